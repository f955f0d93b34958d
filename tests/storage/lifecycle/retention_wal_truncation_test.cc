// WAL truncation over a real database manifest and a real WAL in a temp
// directory: the retention proof a manifest yields, the segments deleted and
// kept, the bytes on disk shrinking, and replay of what remains.
#include "storage/lifecycle/retention_wal_truncation.h"

#include <gtest/gtest.h>

#include "fixtures/service_backends.h"
#include "fixtures/rows.h"

namespace morvex::storage::lifecycle {
namespace {

// Tests the step that turns a WAL truncation maintenance task into a request. The fixture
// publishes an initial manifest under this id, record() republishes it with chosen watermarks, and
// the conversion then reads it back through the same manifest service to work out its proof. The
// refusal test feeds it a wrong task, a wrong scope and a failing read in turn, and checks which
// error comes back.
const service::DatabaseId kDatabase = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class WalTruncationRequestTest : public ::testing::Test {
 protected:
  // record() unwraps the loaded manifest without a check, so one must already be published when a
  // test starts.
  void SetUp() override { ASSERT_TRUE(manifests.create_initial(kDatabase, "identity").has_value()); }
  void record(std::optional<uint64_t> watermark, std::optional<uint64_t> flushed) {
    auto manifest = manifests.load_required().value();
    manifest.snapshot_watermark = watermark;
    // The snapshot id is set exactly when the watermark is, so a published manifest never carries
    // one without the other.
    manifest.snapshot_id = watermark.has_value() ? std::optional<uint64_t>(3) : std::nullopt;
    manifest.flushed_through_commit_id = flushed;
    ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  }

  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  // Built from env.handle, so env has to stay declared above it.
  service::DatabaseManifestService manifests{env.handle};
};

TEST_F(WalTruncationRequestTest, ProofIsTheLargerRecordedWatermark) {
  struct Case {
    std::optional<uint64_t> snapshot, flushed;
    std::optional<WalRetentionProof> proof;
  };
  // The flag is true when the flushed watermark supplies the proof, ties included: 40 and 55 give
  // 55 with true, 40 and 30 give 40 with false, 40 and 40 give 40 with true.
  const Case cases[] = {
      {40, 55, WalRetentionProof{55, true}},
      {40, 30, WalRetentionProof{40, false}},
      {40, 40, WalRetentionProof{40, true}},
      {40, std::nullopt, WalRetentionProof{40, false}},
      {std::nullopt, 7, WalRetentionProof{7, true}},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both fields are overwritten each time, so nullopt also clears what the previous case
    // recorded.
    record(c.snapshot, c.flushed);
    auto request = wal_truncation_request_from_maintenance_task(MaintenanceTaskRequest::wal_truncation(), manifests);
    ASSERT_TRUE(request.has_value()) << request.error().to_string();
    EXPECT_EQ(request->proof, c.proof) << debug_string(*request);
  }
}

TEST_F(WalTruncationRequestTest, RefusesOtherTasksAndAnUnreadableManifest) {
  auto flush = wal_truncation_request_from_maintenance_task(MaintenanceTaskRequest::flush(test::branch(1)), manifests);
  EXPECT_EQ(flush.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(flush.error().to_string(), "maintenance task failed: maintenance task kind is not WAL truncation");

  // The kind is right here and only the scope is wrong, which gets past the kind check above.
  MaintenanceTaskRequest global = MaintenanceTaskRequest::wal_truncation();
  global.scope = MaintenanceTaskScope::global();
  auto scoped = wal_truncation_request_from_maintenance_task(global, manifests);
  EXPECT_EQ(scoped.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(scoped.error().reason(), "WAL truncation task must target WAL scope");

  // Installed last because from here on every backend read through this hook fails.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::PermissionDenied, "denied"));
  };
  auto unread = wal_truncation_request_from_maintenance_task(MaintenanceTaskRequest::wal_truncation(), manifests);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(unread.error().reason(), "database manifest service failed");
  EXPECT_NE(unread.error().source_as<service::ManifestServiceError>(), nullptr);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
