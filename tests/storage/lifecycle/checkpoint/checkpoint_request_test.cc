// Checkpoint requests derived from queued tasks over a real database manifest,
// and the next snapshot id a runtime keeps after an outcome.
#include "storage/lifecycle/checkpoint/checkpoint_request.h"

#include <limits>

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"

namespace morvex::storage::lifecycle {
namespace checkpoint_request_test {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
const service::DatabaseId kDatabase = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class CheckpointRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manifests.create_initial(kDatabase, "identity").has_value()); }
  // Id and watermark are set or cleared together, as a pair. The watermark of 10 is only a filler,
  // since the derived request depends on the id alone.
  void record_snapshot_id(std::optional<uint64_t> id) {
    auto manifest = manifests.load_required().value();
    manifest.snapshot_id = id;
    manifest.snapshot_watermark = id.has_value() ? std::optional<uint64_t>(10) : std::nullopt;
    ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  }
  // `next` stands for the counter a runtime keeps between checkpoints; leaving it out makes the
  // manifest the fallback. Branch 0x11 and header value 42 are fixed so that the tests can find
  // them again in the request.
  LifecycleResult<LifecycleCheckpointRequest> derive(const MaintenanceTaskRequest& task,
                                                     std::optional<uint64_t> next = std::nullopt) {
    return checkpoint_request_from_maintenance_task_with_snapshot_id(task, test::branch(0x11), manifests, 42, next);
  }

  morvex::testing::ServiceBackend env = morvex::testing::memory_service_backend();
  service::DatabaseManifestService manifests{env.handle};
};

TEST_F(CheckpointRequestTest, SnapshotIdComesFromOptionsThenCounterThenManifest) {
  struct Case {
    std::optional<uint64_t> option, next, recorded;
    uint64_t expected;
  };
  // An explicit option wins over the counter, and the counter over the manifest. Both are used as
  // given, so 12 stays 12 and 9 stays 9. Only the recorded id is advanced, 6 to 7, and with
  // nothing recorded the first id is 1.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 1},
      {std::nullopt, std::nullopt, 6, 7},
      {std::nullopt, 9, 6, 9},
      {12, 9, 6, 12},
      // The id is only checked against the manifest at publication.
      {3, std::nullopt, 6, 3},
  };
  for (const Case& c : cases) {
    // Runs for each case, since std::nullopt has to clear an id recorded by the case before.
    record_snapshot_id(c.recorded);
    MaintenanceTaskRequest task =
        MaintenanceTaskRequest::checkpoint_with_options(
            {.snapshot_id = c.option, .truncate_wal = true, .skip_artifact_budget_check = false});
    auto request = derive(task, c.next);
    ASSERT_TRUE(request.has_value()) << request.error().to_string();
    // Compares the whole request, so the fixed branch and header value, the copied flags and the
    // unset persist_flush_watermark are checked along with the id.
    EXPECT_EQ(*request, (LifecycleCheckpointRequest{.extra_sections = {},
                                                    .branch_id = test::branch(0x11),
                                                    .snapshot_id = c.expected,
                                                    .snapshot_header_value = 42,
                                                    .persist_flush_watermark = false,
                                                    .truncate_wal = true,
                                                    .skip_budget_check = false}))
        << debug_string(*request);
  }

  // A task without options: both flags false, the global scope accepted.
  MaintenanceTaskRequest plain = MaintenanceTaskRequest::checkpoint_with_options({});
  // Removes the options altogether, which is a different input from options left at their
  // defaults.
  plain.checkpoint_options.reset();
  plain.scope = MaintenanceTaskScope::global();
  auto request = derive(plain).value();
  EXPECT_FALSE(request.truncate_wal || request.skip_budget_check || request.persist_flush_watermark);
  CheckpointTaskOptions skip_options;
  // The loop above sets only truncate_wal, so this covers the other flag and shows that the two
  // are not swapped.
  skip_options.skip_artifact_budget_check = true;
  MaintenanceTaskRequest skip = MaintenanceTaskRequest::checkpoint_with_options(skip_options);
  EXPECT_TRUE(derive(skip).value().skip_budget_check);
}

TEST_F(CheckpointRequestTest, RefusalsCarryTheirExactErrors) {
  const MaintenanceTaskRequest task = MaintenanceTaskRequest::checkpoint_with_options({});

  auto wrong_kind = derive(MaintenanceTaskRequest::wal_truncation());
  EXPECT_EQ(wrong_kind.error().to_string(), "maintenance task failed: maintenance task kind is not checkpoint");

  MaintenanceTaskRequest wal_scope = task;
  wal_scope.scope = MaintenanceTaskScope::wal();
  EXPECT_EQ(derive(wal_scope).error().to_string(),
            "maintenance task failed: checkpoint task must target checkpoint scope");

  // Zero is an explicit but invalid id and is not treated as absent; otherwise the request would
  // fall back to the manifest and succeed with 1.
  MaintenanceTaskRequest zero = MaintenanceTaskRequest::checkpoint_with_options(
      {.snapshot_id = 0, .truncate_wal = false, .skip_artifact_budget_check = false});
  auto zero_option = derive(zero);
  EXPECT_EQ(zero_option.error().kind(), LifecycleError::Kind::InvalidConfig);
  EXPECT_EQ(zero_option.error().field(), "checkpoint_snapshot_id");
  EXPECT_EQ(zero_option.error().reason(), "checkpoint snapshot id must be nonzero");
  // A zero counter must give an error equal to that of a zero option, so the check applies to the
  // chosen id whichever source it came from.
  EXPECT_EQ(derive(task, 0).error(), zero_option.error());

  // Adding one to the largest recorded id would wrap to 0, which is not a valid id, so the
  // derivation fails instead. Neither option nor counter is given, because either would be used in
  // place of the recorded id.
  record_snapshot_id(kMax);
  auto overflow = derive(task);
  EXPECT_EQ(overflow.error().to_string(), "checkpoint publication failed: checkpoint snapshot id overflow");
  EXPECT_EQ(overflow.error().code(), "failed_precondition.lifecycle.checkpoint_publication");

  // Installed last, because the overflow case above needs to read the manifest.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::PermissionDenied, "denied"));
  };
  auto unread = derive(task);
  EXPECT_EQ(unread.error().to_string(), "lifecycle lower layer service failed: database manifest service failed");
  EXPECT_NE(unread.error().source_as<service::ManifestServiceError>(), nullptr);
  // The kind and scope are checked before the manifest is read.
  EXPECT_EQ(derive(wal_scope).error().reason(), "checkpoint task must target checkpoint scope");
}

// The counter moves only when the outcome carries a snapshot id: an unpublished outcome gives no
// value, so there is nothing to advance to, and id 7 gives 8.
TEST(CheckpointNextSnapshotId, MovesPastEveryPublishedSnapshot) {
  LifecycleCheckpointOutcome outcome =
      LifecycleCheckpointOutcome::unpublished(test::branch(1), LifecycleCheckpointStatus::NoVisibleRows);
  EXPECT_EQ(next_snapshot_id_after_checkpoint(outcome).value(), std::nullopt);
  outcome.snapshot_id = 7;
  EXPECT_EQ(next_snapshot_id_after_checkpoint(outcome).value(), 8u);
  // The largest id has no successor, so this reports the same overflow error as deriving a request
  // from a manifest that records it.
  outcome.snapshot_id = kMax;
  EXPECT_EQ(next_snapshot_id_after_checkpoint(outcome).error().to_string(),
            "checkpoint publication failed: checkpoint snapshot id overflow");
}

}  // namespace
}  // namespace checkpoint_request_test
}  // namespace morvex::storage::lifecycle
