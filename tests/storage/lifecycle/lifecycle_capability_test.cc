/*
 * Checks how opening a storage mode is matched against what a backend can do. A plan goes in
 * together with a backend or a bare capability set; out comes either an outcome listing the
 * requirements, or a refusal listing both the requirements and what is missing. The object mode
 * adds a choice of fencing on top of its fixed requirements, and an invalid plan is refused with
 * its own error.
 */
#include "storage/lifecycle/lifecycle_capability.h"

#include <gtest/gtest.h>

#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"

namespace morvex::storage::lifecycle {
namespace {

using C = backend::BackendCapability;
using backend::BackendCapabilities;

// Leaves the other plan fields at their defaults, which validate for each mode used here, so a
// refusal in these tests comes from the capabilities unless the test alters the plan.
StorageOpenPlan plan_for(StorageMode mode) {
  StorageOpenPlan plan;
  plan.storage_mode = mode;
  return plan;
}

TEST(LifecycleCapabilityTest, MemoryBackendPassesCacheWithoutDurabilityFacts) {
  backend::MemoryBackend memory;
  auto outcome = validate_backend_capabilities_for_open(memory, plan_for(StorageMode::Cache));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->storage_mode, StorageMode::Cache);
  EXPECT_EQ(outcome->capabilities, backend::MemoryBackend::kCapabilities);
  EXPECT_EQ(outcome->required,
            (std::vector<C>{C::ReadObject, C::ReadRange, C::WriteObject, C::DeleteObject, C::ListPrefix}));
  EXPECT_TRUE(outcome->missing.empty());
  EXPECT_EQ(outcome->request_kind, 0);
  // Absent rather than false: the flag has a meaning only for the durable local modes, where it
  // separates Always (true) from Standard (false).
  EXPECT_FALSE(outcome->always_durability.has_value());
  EXPECT_EQ(outcome->fencing, ObjectFencing::NotApplicable);
}

TEST(LifecycleCapabilityTest, LocalBackendPassesDurableModes) {
  // Validation must get by on the capabilities the backend declares; touching the root directory
  // would break this test.
  backend::LocalFsBackend local("/nonexistent-root-is-not-touched");
  for (auto [mode, always] : {std::pair{StorageMode::DurableLocalStandard, false},
                              std::pair{StorageMode::DurableLocalAlways, true}}) {
    auto outcome = validate_backend_capabilities_for_open(local, plan_for(mode));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->required.size(), 10u);
    EXPECT_EQ(outcome->request_kind, 1);
    EXPECT_EQ(outcome->always_durability, always);
    EXPECT_EQ(outcome->fencing, ObjectFencing::NotApplicable);
  }
  // The memory backend lacks what durability needs.
  backend::MemoryBackend memory;
  auto refused = validate_backend_capabilities_for_open(memory, plan_for(StorageMode::DurableLocalStandard));
  ASSERT_FALSE(refused.has_value());
  // Durable local needs ten capabilities, and the five required for cache are among them. The
  // memory backend has those five, so four missing means it also has one of the other five; giving
  // it another of them changes this count.
  EXPECT_EQ(refused.error().missing_capabilities().size(), 4u);
}

TEST(LifecycleCapabilityTest, MissingDurableSyncListsTheTenRequirements) {
  // Nine of the ten durable requirements, passed as a plain set so that no backend with exactly
  // this gap is needed.
  const BackendCapabilities without_sync{C::ReadObject,    C::ReadRange,      C::WriteObject,    C::DeleteObject,
                                         C::ListPrefix,    C::ObjectMetadata, C::AppendObject,   C::DurablePublish,
                                         C::SingleWriterLock};
  auto refused = validate_capabilities_for_open(without_sync, plan_for(StorageMode::DurableLocalAlways));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::CapabilityMismatch);
  EXPECT_EQ(refused.error().storage_mode(), StorageMode::DurableLocalAlways);
  EXPECT_EQ(refused.error().to_string(),
            "storage capability mismatch for durable-local-always: required read_object, read_range, write_object, "
            "delete_object, list_prefix, object_metadata, append_object, durable_publish, durable_sync, "
            "single_writer_lock; missing durable_sync");
}

TEST(LifecycleCapabilityTest, ObjectDurableFencingFollowsTheBackend) {
  // The fixed requirements of the object mode without any fencing capability; the rows below add
  // fencing to it.
  const BackendCapabilities base{C::ReadObject,     C::ReadRange,      C::WriteObject,    C::DeleteObject,
                                 C::ListPrefix,     C::ObjectMetadata, C::ConsistentList, C::MonotonicMetadata};
  // Fencing is met by ConditionalPublish alone or by ConditionalCreate and ConditionalUpdate
  // together, and publish wins when all three are there. When neither way is complete, the refusal
  // names ConditionalPublish as required. Its missing list also names the absent half of a
  // half-present pair: with create only, publish and update are missing; with none, just publish.
  struct Case {
    BackendCapabilities caps;
    bool ok;
    ObjectFencing fencing;
    std::vector<C> fencing_required;
    std::vector<C> missing;
  } cases[] = {
      {base.with(C::ConditionalPublish), true, ObjectFencing::ConditionalPublish, {C::ConditionalPublish}, {}},
      {base.with(C::ConditionalPublish).with(C::ConditionalCreate).with(C::ConditionalUpdate), true,
       ObjectFencing::ConditionalPublish, {C::ConditionalPublish}, {}},
      {base.with(C::ConditionalCreate).with(C::ConditionalUpdate), true, ObjectFencing::ConditionalCreateAndUpdate,
       {C::ConditionalCreate, C::ConditionalUpdate}, {}},
      {base.with(C::ConditionalCreate), false, ObjectFencing::NotApplicable, {C::ConditionalPublish},
       {C::ConditionalPublish, C::ConditionalUpdate}},
      {base, false, ObjectFencing::NotApplicable, {C::ConditionalPublish}, {C::ConditionalPublish}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(backend::debug_string(c.caps));
    // The expected list is the mode's own requirements followed by the fencing ones. The
    // comparison is between vectors, so the order counts as well as the content.
    std::vector<C> required = storage_mode_request(StorageMode::ObjectDurableCandidate).required();
    required.insert(required.end(), c.fencing_required.begin(), c.fencing_required.end());
    auto result = validate_capabilities_for_open(c.caps, plan_for(StorageMode::ObjectDurableCandidate));
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_EQ(result->fencing, c.fencing);
      EXPECT_EQ(result->request_kind, 2);
      EXPECT_EQ(result->required, required);
      EXPECT_FALSE(result->always_durability.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      // Copied into a vector so that it can be compared with the expected list, order included.
      EXPECT_EQ(std::vector<C>(result.error().required_capabilities().begin(),
                               result.error().required_capabilities().end()),
                required);
      EXPECT_EQ(std::vector<C>(result.error().missing_capabilities().begin(),
                               result.error().missing_capabilities().end()),
                c.missing);
    }
  }
}

TEST(LifecycleCapabilityTest, InvalidPlanErrorComesFirstAndUnchanged) {
  StorageOpenPlan plan = plan_for(StorageMode::Cache);
  plan.lossy_recovery_fallback = true;
  // The expected error comes from the plan itself, so the whole error object is compared and not
  // just its text. The memory backend meets the cache requirements, which leaves the plan as the
  // only reason to refuse.
  const auto expected = plan.validate();
  ASSERT_FALSE(expected.has_value());
  backend::MemoryBackend memory;
  auto refused = validate_backend_capabilities_for_open(memory, plan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), expected.error());
}

}  // namespace
}  // namespace morvex::storage::lifecycle
