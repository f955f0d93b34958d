#include "storage/service/object_publisher.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "storage/backend/memory_backend.h"

namespace morvex::storage::service {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;

// A backend claiming any capability set; it records publish calls and answers
// them with a fixed outcome or error.
class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(BackendCapabilities capabilities) : capabilities_(capabilities) {}

  BackendCapabilities capabilities() const override { return capabilities_; }
  Result<Bytes, BackendError> read_object(const ObjectName&) const override { return refuse(); }
  Result<Bytes, BackendError> read_range(const ObjectName&, uint64_t, uint64_t) const override { return refuse(); }
  Result<BackendMetadata, BackendError> write_object(const ObjectName&, ByteSpan) const override { return refuse(); }
  Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const override {
    return std::unexpected(DeleteError(name, BackendError(BackendErrorKind::Unknown, "unused"),
                                       DeleteFailureKind::FailedBeforeRemoval));
  }
  Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix&) const override { return refuse(); }
  Result<BackendMetadata, BackendError> object_metadata(const ObjectName&) const override { return refuse(); }
  Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                      PublishMode mode) const override {
    ++calls;
    last_mode = mode;
    last_bytes.assign(bytes.begin(), bytes.end());
    if (fail) return std::unexpected(PublishError(name, BackendError(BackendErrorKind::NoSpace, "disk full"),
                                                  PublishFailureKind::VisibilityUnknown));
    return PublishOutcome{name, {std::nullopt, bytes.size()}, PublishDurability::Durable};
  }

  mutable int calls = 0;
  mutable PublishMode last_mode = PublishMode::CreateOnly;
  mutable Bytes last_bytes;
  bool fail = false;

 private:
  static std::unexpected<BackendError> refuse() {
    return std::unexpected(BackendError(BackendErrorKind::Unknown, "unused"));
  }
  BackendCapabilities capabilities_;
};

TEST(ObjectPublisherTest, RefusesBackendsWithoutDurableCapabilities) {
  using C = BackendCapability;
  struct Case {
    BackendCapabilities capabilities;
    const char* message;
  } cases[] = {
      {BackendCapabilities(), "backend does not support durable_publish"},  // publish is tested first
      {BackendCapabilities{C::DurableSync}, "backend does not support durable_publish"},
      {BackendCapabilities{C::DurablePublish}, "backend does not support durable_sync"},
      {MemoryBackend::kCapabilities, "backend does not support durable_publish"},
  };
  const ObjectName name = object_name("manifest/current");
  for (const auto& c : cases) {
    RecordingBackend backend(c.capabilities);
    const auto result =
        ObjectPublisher::publish_durable(BackendHandle::borrowed(backend), name, Bytes{1}, PublishMode::Replace);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), PublishFailureKind::Unsupported);
    EXPECT_EQ(result.error().object(), name);
    EXPECT_EQ(result.error().source(), BackendError(BackendErrorKind::UnsupportedOperation, c.message));
    EXPECT_EQ(backend.calls, 0);
  }
}

TEST(ObjectPublisherTest, PassesThroughToTheBackendOnce) {
  RecordingBackend backend(BackendCapabilities{BackendCapability::DurablePublish, BackendCapability::DurableSync});
  const ObjectName name = object_name("wal/0000000000000001");
  const auto handle = BackendHandle::borrowed(backend);
  const auto ok = ObjectPublisher::publish_durable(handle, name, Bytes{1, 2}, PublishMode::CreateOnly);
  EXPECT_EQ(ok.value(), (PublishOutcome{name, {std::nullopt, 2}, PublishDurability::Durable}));
  EXPECT_EQ(backend.calls, 1);
  EXPECT_EQ(backend.last_mode, PublishMode::CreateOnly);
  EXPECT_EQ(backend.last_bytes, (Bytes{1, 2}));

  backend.fail = true;
  const auto failed = ObjectPublisher::publish_durable(handle, name, Bytes{3}, PublishMode::Replace);
  EXPECT_EQ(failed.error(), PublishError(name, BackendError(BackendErrorKind::NoSpace, "disk full"),
                                         PublishFailureKind::VisibilityUnknown));
  EXPECT_EQ(backend.calls, 2);
  EXPECT_EQ(backend.last_mode, PublishMode::Replace);
}

}  // namespace
}  // namespace morvex::storage::service
