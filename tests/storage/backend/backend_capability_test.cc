/*
 * Pins the capability numbering, the set arithmetic built on it and the sets the two backends
 * report, then checks what a storage mode finds missing in a given set. A capability's position in
 * the enumeration is its bit in the mask, so the hexadecimal masks below depend on that order. The
 * last test feeds such sets to StorageModeRequest::missing_capabilities, whose answers are
 * compared as ordered lists rather than as masks.
 */
#include "storage/backend/backend_capability.h"

#include <gtest/gtest.h>

#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"
#include "storage/backend/storage_mode_request.h"

namespace morvex::storage::backend {
namespace {

using C = BackendCapability;
using Caps = std::vector<BackendCapability>;

TEST(BackendCapabilityTest, NamesAndBitsFollowTheEnumerationOrder) {
  // The position in this table is the enumerator's value, and the loop indexes it up to
  // kBackendCapabilityCount, so a new capability needs its row at the matching place.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"read_object", "ReadObject"},         {"read_range", "ReadRange"},
      {"write_object", "WriteObject"},       {"delete_object", "DeleteObject"},
      {"list_prefix", "ListPrefix"},         {"object_metadata", "ObjectMetadata"},
      {"append_object", "AppendObject"},     {"conditional_create", "ConditionalCreate"},
      {"conditional_update", "ConditionalUpdate"}, {"durable_publish", "DurablePublish"},
      {"conditional_publish", "ConditionalPublish"}, {"durable_sync", "DurableSync"},
      {"single_writer_lock", "SingleWriterLock"}, {"lease", "Lease"},
      {"consistent_list", "ConsistentList"}, {"monotonic_metadata", "MonotonicMetadata"},
  };
  for (size_t i = 0; i < kBackendCapabilityCount; ++i) {
    const auto c = static_cast<C>(i);
    EXPECT_EQ(name(c), expected[i].first);
    EXPECT_EQ(debug_string(c), expected[i].second);
    // Bit i belongs to enumerator i: Lease, at index 13, gives 0x2000.
    EXPECT_EQ(BackendCapabilities({c}).bits(), 1u << i);
    EXPECT_EQ(BackendError::unsupported(c).message(), "backend does not support " + std::string(expected[i].first));
    EXPECT_EQ(BackendError::unsupported(c).kind(), BackendErrorKind::UnsupportedOperation);
  }
}

TEST(BackendCapabilityTest, BackendsReportTheirFixedSets) {
  EXPECT_EQ(MemoryBackend().capabilities().bits(), 0x3f);
  // 0x1a7f is bits 0 to 6 plus 9, 11 and 12: the six basic operations, AppendObject,
  // DurablePublish, DurableSync and SingleWriterLock. The root does not exist, so the answer
  // cannot depend on what is on disk.
  EXPECT_EQ(LocalFsBackend("/nonexistent-morvex-root").capabilities().bits(), 0x1a7f);
  EXPECT_EQ(debug_string(MemoryBackend().capabilities()),
            "BackendCapabilities([ReadObject, ReadRange, WriteObject, DeleteObject, ListPrefix, ObjectMetadata])");
}

TEST(BackendCapabilityTest, MissingKeepsTheRequiredOrder) {
  const BackendCapabilities set{C::ReadRange, C::Lease};
  const C required[] = {C::Lease, C::DurableSync, C::ReadRange, C::ReadObject};
  // Lease and ReadRange are held and drop out; the other two stay in the order of the required
  // list, although ReadObject has the lower bit.
  EXPECT_EQ(set.missing(required), (Caps{C::DurableSync, C::ReadObject}));
  EXPECT_EQ(BackendCapabilities(0xffff).missing(required), Caps{});
}

TEST(StorageModeRequestTest, MissingCapabilities) {
  const BackendCapabilities memory = MemoryBackend::kCapabilities;
  const BackendCapabilities local{C::ReadObject,   C::ReadRange,      C::WriteObject,
                                  C::DeleteObject, C::ListPrefix,     C::ObjectMetadata,
                                  C::AppendObject, C::DurablePublish, C::DurableSync,
                                  C::SingleWriterLock};
  // The set is spelled by name above and by mask here, so a renumbered enumeration fails on this
  // line and not only in the backend's own constant.
  EXPECT_EQ(local.bits(), 0x1a7f);
  EXPECT_EQ(LocalFsBackend::kCapabilities, local);
  const BackendCapabilities basic6 = memory;
  const auto standard = StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Standard);
  const auto always = StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Always);
  const auto object = StorageModeRequest::object_durable_candidate();
  // Leaves out the publish primitives, which the object cases add one by one: either
  // ConditionalPublish or ConditionalCreate together with ConditionalUpdate is enough.
  const BackendCapabilities object_base =
      basic6.with(C::ConsistentList).with(C::MonotonicMetadata);
  // The order within missing matters. Cache does without ObjectMetadata, which the durable modes
  // need: clearing bit 5 (0x20) from the local mask leaves just that one missing. For object
  // storage with neither half of the create and update pair, only ConditionalPublish is reported;
  // with one half present, the other half is reported after it.
  struct Case {
    const char* label;
    StorageModeRequest request;
    BackendCapabilities capabilities;
    Caps missing;
  } cases[] = {
      {"cache/memory", StorageModeRequest::cache(), memory, {}},
      {"cache/local", StorageModeRequest::cache(), local, {}},
      {"cache/empty", StorageModeRequest::cache(), BackendCapabilities(),
       {C::ReadObject, C::ReadRange, C::WriteObject, C::DeleteObject, C::ListPrefix}},
      {"standard/memory", standard, memory, {C::AppendObject, C::DurablePublish, C::DurableSync, C::SingleWriterLock}},
      {"always/memory", always, memory, {C::AppendObject, C::DurablePublish, C::DurableSync, C::SingleWriterLock}},
      {"standard/local", standard, local, {}},
      {"always/local", always, local, {}},
      {"standard/no metadata", standard, BackendCapabilities(0x1a7f & ~0x20), {C::ObjectMetadata}},
      {"object/basic6", object, basic6, {C::ConsistentList, C::MonotonicMetadata, C::ConditionalPublish}},
      {"object/local", object, local, {C::ConsistentList, C::MonotonicMetadata, C::ConditionalPublish}},
      {"object/publish", object, object_base.with(C::ConditionalPublish), {}},
      {"object/create+update", object, object_base.with(C::ConditionalCreate).with(C::ConditionalUpdate), {}},
      {"object/create only", object, object_base.with(C::ConditionalCreate),
       {C::ConditionalPublish, C::ConditionalUpdate}},
      {"object/update only", object, object_base.with(C::ConditionalUpdate),
       {C::ConditionalPublish, C::ConditionalCreate}},
      {"object/none", object, BackendCapabilities(),
       {C::ReadObject, C::ReadRange, C::WriteObject, C::DeleteObject, C::ListPrefix, C::ObjectMetadata,
        C::ConsistentList, C::MonotonicMetadata, C::ConditionalPublish}},
      {"object/all", object, BackendCapabilities(0xffff), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StorageModeRequest::missing_capabilities(c.request, c.capabilities), c.missing) << c.label;
  }
}

}  // namespace
}  // namespace morvex::storage::backend
