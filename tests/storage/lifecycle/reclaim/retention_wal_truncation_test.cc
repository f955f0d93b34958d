// WAL truncation over a real database manifest and a real WAL in a temp
// directory: the retention proof a manifest yields, the segments deleted and
// kept, the bytes on disk shrinking, and replay of what remains.
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/service_backends.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
namespace retention_wal_truncation_test {
namespace {

const service::DatabaseId kDatabase = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Fixture for turning a maintenance task into a truncation request. The manifest service works
// over the backend in env, so env is declared first: it is built before manifests and destroyed
// after it.
class WalTruncationRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manifests.create_initial(kDatabase, "identity").has_value()); }
  // Loads the current manifest, replaces the watermark fields and publishes it again, so the rest
  // of the manifest keeps what SetUp created. Passing nullopt clears a field that an earlier call
  // set.
  void record(std::optional<uint64_t> watermark, std::optional<uint64_t> flushed) {
    auto manifest = manifests.load_required().value();
    manifest.snapshot_watermark = watermark;
    // The snapshot id is present exactly when its watermark is. Its value plays no part in the
    // expected proofs.
    manifest.snapshot_id = watermark.has_value() ? std::optional<uint64_t>(3) : std::nullopt;
    manifest.flushed_through_commit_id = flushed;
    ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  }

  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  service::DatabaseManifestService manifests{env.handle};
};

TEST_F(WalTruncationRequestTest, ProofIsTheLargerRecordedWatermark) {
  // The proof is the larger of the two watermarks, and its second member is true when the flushed
  // one is at least as large as the snapshot's. Snapshot 40 with flushed 55 gives 55 and true,
  // with flushed 30 gives 40 and false, and a tie at 40 gives true. With neither recorded the
  // request still succeeds but carries no proof.
  struct Case {
    std::optional<uint64_t> snapshot, flushed;
    std::optional<WalRetentionProof> proof;
  };
  const Case cases[] = {
      {40, 55, WalRetentionProof{55, true}},
      {40, 30, WalRetentionProof{40, false}},
      {40, 40, WalRetentionProof{40, true}},
      {40, std::nullopt, WalRetentionProof{40, false}},
      {std::nullopt, 7, WalRetentionProof{7, true}},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // The cases share one manifest. That works because record overwrites both watermarks each time,
  // so nothing carries over from the case before.
  for (const Case& c : cases) {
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

  // Starting from a valid WAL truncation task and changing just the scope gets past the kind
  // check, so the refusal below comes from the scope.
  MaintenanceTaskRequest global = MaintenanceTaskRequest::wal_truncation();
  global.scope = MaintenanceTaskScope::global();
  auto scoped = wal_truncation_request_from_maintenance_task(global, manifests);
  EXPECT_EQ(scoped.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(scoped.error().reason(), "WAL truncation task must target WAL scope");

  // From here on every backend read is denied, whatever the name. The task itself is valid, so the
  // failure has to come from loading the manifest, and the service's own error stays reachable as
  // the source.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::PermissionDenied, "denied"));
  };
  auto unread = wal_truncation_request_from_maintenance_task(MaintenanceTaskRequest::wal_truncation(), manifests);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(unread.error().reason(), "database manifest service failed");
  EXPECT_NE(unread.error().source_as<service::ManifestServiceError>(), nullptr);
}


using backend::BackendError;
using backend::BackendErrorKind;
using morvex::testing::object_name;
using service::WalRecord;
using service::WalService;

// Both ends are included, so span(4, 6) yields 4, 5, 6, and a first above last yields an empty
// list.
std::vector<uint64_t> span(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t v = first; v <= last; ++v) out.push_back(v);
  return out;
}

// Swaps the first four characters of the segment's object name for meta/wal/, so a segment and its
// sidecar share the rest of the name but sit in different directories.
ObjectName sidecar(uint64_t id) { return object_name("meta/wal/" + morvex::testing::wal_segment_name(id).substr(4)); }
ObjectName segment(uint64_t id) { return object_name(morvex::testing::wal_segment_name(id)); }

// The failure is marked as happening before removal, which matches the disk: the hooks that return
// it leave the object in place.
backend::DeleteError delete_error(const ObjectName& name, BackendErrorKind kind) {
  return backend::DeleteError(name, BackendError(kind, "injected"), backend::DeleteFailureKind::FailedBeforeRemoval);
}

// Fixture with a WAL in a temp directory. The WAL service goes through counting_, where tests
// inject failures, while the helpers look at the disk through local_ and are not affected by them.
// Member order matters: each backend is declared after what it works on, so it is destroyed first.
class WalTruncationTest : public ::testing::Test {
 protected:
  // The handle only borrows counting_, so a service must not outlive the fixture. The segment size
  // of 1 MiB is far above what the few small records need, which leaves segment boundaries to
  // explicit rotation.
  Result<WalService, service::WalServiceError> open() {
    service::WalServiceConfig config;
    config.segment_size = 1 << 20;
    config.append_buffer_bytes = 0;
    return WalService::open(backend::BackendHandle::borrowed(counting_), morvex::testing::kWalDatabaseId, 1,
                            service::WalDurabilityPolicy::Standard, config);
  }
  // One segment per list, each with a sidecar; the last one stays active.
  void write_log(const std::vector<std::vector<uint64_t>>& segments) {
    auto wal = open().value();
    for (size_t i = 0; i < segments.size(); ++i) {
      // Rotating before every list but the first puts list i into segment i + 1 and leaves the
      // last list's segment active. Rotating after each list would leave an empty active segment
      // instead.
      if (i > 0) {
        ASSERT_TRUE(wal.rotate_segment());
      }
      for (const uint64_t version : segments[i]) ASSERT_TRUE(wal.append_commit_record(morvex::testing::wal_record(version, 64)));
      // The sidecar goes straight to local_ as a single byte. The tests check whether it exists,
      // not what it holds.
      ASSERT_TRUE(local_.write_object(sidecar(i + 1), format::Bytes{7}));
    }
    ASSERT_TRUE(wal.close());
  }
  // Every record above `after` in log order, as recovery replays them.
  std::vector<WalRecord> replay(uint64_t after) {
    // A fresh service is opened for each replay, so the result reflects what is on disk and not
    // the memory of a service that has just truncated.
    auto wal = open().value();
    std::vector<WalRecord> out;
    auto fact = wal.visit_records_after(after, [&](WalRecord&& record) {
      out.push_back(std::move(record));
      return service::WalVisitControl::Continue;
    });
    // A complete visit ends with an empty optional. Any other value fails the test, though the
    // records gathered so far are still returned.
    EXPECT_EQ(fact.value(), std::nullopt);
    return out;
  }
  std::vector<uint64_t> versions_after(uint64_t after) {
    std::vector<uint64_t> out;
    for (const auto& record : replay(after)) out.push_back(record.commit_version().get());
    return out;
  }
  uint64_t wal_bytes_on_disk() const {
    uint64_t total = 0;
    // Counts the files directly under wal. Sidecars live under meta/wal, so deleting them does not
    // change this total.
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "wal")) total += entry.file_size();
    return total;
  }
  bool exists(const ObjectName& name) const { return local_.object_metadata(name).has_value(); }

  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend local_{root_.path().string()};
  morvex::testing::CountingBackend counting_{local_};
};

// The background road: the covered active segment is rotated away under the
// lock, the copy deletes off it while the live service keeps appending, and
// a reopened log replays exactly what it replayed above the proof before.
TEST_F(WalTruncationTest, DeletesCoveredSegmentsAndReplayAboveTheProofIsUnchanged) {
  // Four segments end at versions 3, 6, 9 and 12. A proof of 6 covers the first two, and the
  // fourth is active.
  write_log({span(1, 3), span(4, 6), span(7, 9), span(10, 12)});
  const std::vector<WalRecord> before = replay(6);
  const uint64_t bytes_before = wal_bytes_on_disk();
  // The sizes have to be read now, since truncation removes both files.
  const uint64_t first_two = std::filesystem::file_size(morvex::testing::object_file(root_.path(), segment(1).text())) +
                             std::filesystem::file_size(morvex::testing::object_file(root_.path(), segment(2).text()));

  auto live = open().value();
  // False means nothing was rotated: the active segment reaches version 12, beyond the proof.
  // Segment 4 therefore stays active and takes the append of version 13 below.
  EXPECT_FALSE(live.rotate_active_segment_for_reclaim(6).value());  // the active segment holds 10..12
  WalService copy = live.clone_for_background_retention();
  auto outcome = truncate_wal(copy, 6, true);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_TRUE(live.append_commit_record(morvex::testing::wal_record(13, 64)));
  ASSERT_TRUE(live.close());

  EXPECT_EQ(outcome->retention_watermark, 6u);
  EXPECT_EQ(outcome->deleted_count, 2u);
  EXPECT_EQ(outcome->retained_count, 1u);  // segment 3; the active segment 4 is not counted
  EXPECT_EQ(outcome->failed_count, 0u);
  ASSERT_EQ(outcome->deleted.size(), 2u);
  EXPECT_EQ(outcome->deleted[0].object, segment(1));
  EXPECT_EQ(outcome->deleted[1].segment_id, 2u);
  ASSERT_EQ(outcome->sidecars.size(), 2u);
  EXPECT_EQ(outcome->sidecars[1].object, sidecar(2));
  EXPECT_FALSE(std::get<backend::DeleteOutcome>(outcome->sidecars[1].result).already_absent);
  EXPECT_EQ(outcome->health, std::nullopt);
  EXPECT_FALSE(outcome->left_orphan_sidecar());

  EXPECT_FALSE(exists(segment(1)) || exists(segment(2)) || exists(sidecar(1)) || exists(sidecar(2)));
  EXPECT_TRUE(exists(segment(3)) && exists(sidecar(3)) && exists(segment(4)));
  // The two deleted segments' bytes are gone; the live append added one frame.
  EXPECT_EQ(wal_bytes_on_disk(),
            bytes_before - first_two + morvex::testing::wal_frame_size(morvex::testing::wal_record(13, 64)));
  std::vector<WalRecord> after = replay(6);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().commit_version().get(), 13u);
  // With the appended version 13 removed, whole records are compared and not just their versions,
  // so a changed payload would show as well.
  after.pop_back();
  EXPECT_EQ(after, before);
  EXPECT_EQ(versions_after(0), span(7, 13));

  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  EXPECT_EQ(converted.kind, MaintenanceTaskKind::WalTruncation);
  EXPECT_TRUE(converted.is_completed());
  EXPECT_EQ(converted.reason, std::nullopt);
  EXPECT_EQ(converted.source_error, std::nullopt);
  // Units are deleted segments. The two sidecars removed with them are not added.
  EXPECT_EQ(converted.unit_count, 2u);
  EXPECT_EQ(converted.fault_count, 0u);
  EXPECT_EQ(converted.task_count, 1u);
  EXPECT_FALSE(converted.retryable);
}

TEST_F(WalTruncationTest, ASegmentEndingAtTheProofGoesOneAboveItStays) {
  // The proof is inclusive: with 5, segment 1 ends exactly there and goes, while segment 2 ends at
  // 8 and is the one retained. Segment 3 is active and not counted.
  write_log({span(1, 5), span(6, 8), {9}});
  auto wal = open().value();
  auto outcome = truncate_wal(wal, 5, false).value();
  EXPECT_EQ(outcome.deleted_count, 1u);
  EXPECT_EQ(outcome.retained_count, 1u);
  EXPECT_FALSE(exists(segment(1)));
  EXPECT_TRUE(exists(segment(2)));
  // Reclaim rotation makes the fully covered active segment deletable too.
  outcome = truncate_wal(wal, 9, true).value();
  EXPECT_EQ(outcome.deleted_count, 1u);
  EXPECT_EQ(outcome.retained_count, 0u);
  EXPECT_TRUE(exists(segment(3)));
  ASSERT_TRUE(wal.rotate_active_segment_for_reclaim(9).value());
  outcome = truncate_wal(wal, 9, true).value();
  EXPECT_EQ(outcome.deleted_count, 1u);
  EXPECT_FALSE(exists(segment(3)));
  EXPECT_TRUE(versions_after(0).empty());
}

TEST_F(WalTruncationTest, OneFailedDeleteOfThreeIsReportedAndRetried) {
  write_log({{1}, {2}, {3}, {4}});
  // Only segment 2 refuses deletion. Segment 3 comes after it and must still go, so one failure
  // does not end the pass.
  counting_.fail_delete = [&](const ObjectName& name) -> std::optional<backend::DeleteError> {
    if (name == segment(2)) return delete_error(name, BackendErrorKind::PermissionDenied);
    return std::nullopt;
  };
  auto wal = open().value();
  auto outcome = truncate_wal(wal, 3, true).value();
  EXPECT_EQ(outcome.deleted_count, 2u);
  EXPECT_EQ(outcome.failed_count, 1u);
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].segment_id, 2u);
  EXPECT_EQ(outcome.sidecars.size(), 2u);  // only deleted segments lose their sidecar
  EXPECT_TRUE(exists(segment(2)) && exists(sidecar(2)));
  EXPECT_FALSE(exists(segment(1)) || exists(segment(3)));
  const RecoveryHealth debt = RecoveryHealth::degraded(
      2, {RecoveryFault{"WAL truncation failed for one or more segments", std::nullopt, 9}});
  EXPECT_EQ(outcome.health, debt);

  // Any failed segment makes the whole task failed and retryable, while the counts keep the
  // partial progress: two units deleted and one unfinished.
  const MaintenanceOutcome converted = outcome.maintenance_outcome();
  EXPECT_TRUE(converted.is_failed());
  EXPECT_EQ(converted.reason, "WAL truncation failed to delete one or more covered segments");
  EXPECT_EQ(converted.reason_class, MaintenanceReasonClass::Failure);
  ASSERT_TRUE(converted.source_error.has_value());
  EXPECT_EQ(converted.source_error->to_string(),
            "maintenance task failed: WAL truncation failed to delete one or more covered segments");
  EXPECT_EQ(converted.recovery_health, debt);
  EXPECT_EQ(converted.fault_count, 1u);
  EXPECT_EQ(converted.unit_count, 2u);
  EXPECT_EQ(converted.unfinished_count, 1u);
  EXPECT_TRUE(converted.retryable);

  counting_.fail_delete = nullptr;
  // The same service and proof find segment 2 again, because a failed delete leaves it in the log.
  // Nothing but the active segment with version 4 remains afterwards.
  auto retried = truncate_wal(wal, 3, true).value();
  EXPECT_EQ(retried.deleted_count, 1u);
  EXPECT_EQ(retried.failed_count, 0u);
  EXPECT_TRUE(retried.maintenance_outcome().is_completed());
  EXPECT_EQ(versions_after(0), std::vector<uint64_t>{4});
}

TEST_F(WalTruncationTest, ASidecarLeftBehindStillCountsTheSegmentAsDeleted) {
  write_log({{1}, {2}});
  counting_.fail_delete = [&](const ObjectName& name) -> std::optional<backend::DeleteError> {
    // The segment's own delete succeeds and just its sidecar fails, so the data is gone while its
    // metadata stays behind.
    if (name == sidecar(1)) return delete_error(name, BackendErrorKind::PermissionDenied);
    return std::nullopt;
  };
  auto wal = open().value();
  auto outcome = truncate_wal(wal, 1, false).value();
  EXPECT_EQ(outcome.deleted_count, 1u);
  EXPECT_EQ(outcome.failed_count, 0u);
  EXPECT_EQ(outcome.health, std::nullopt);
  EXPECT_TRUE(outcome.left_orphan_sidecar());
  EXPECT_FALSE(exists(segment(1)));
  EXPECT_TRUE(exists(sidecar(1)));
  // The two views differ here: the truncation outcome counts no failed segment and reports no
  // health problem, yet the maintenance outcome is failed because of the orphan.
  const MaintenanceOutcome converted = outcome.maintenance_outcome();
  EXPECT_TRUE(converted.is_failed());
  EXPECT_EQ(converted.reason, "WAL truncation left an orphan segment metadata sidecar");
  EXPECT_EQ(converted.source_error->reason(), "WAL truncation left an orphan segment metadata sidecar");
  EXPECT_EQ(converted.recovery_health, std::nullopt);
  EXPECT_EQ(converted.unit_count, 1u);
}

TEST_F(WalTruncationTest, ZeroProofAndWholeServiceFailuresDeleteNothingReported) {
  write_log({{1}, {2}, {3}});
  auto wal = open().value();
  // A zero proof covers no version and is refused as an error, not treated as a pass that deletes
  // nothing.
  auto zero = truncate_wal(wal, 0, true);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), LifecycleError::Kind::WalRetentionProofIncomplete);
  EXPECT_EQ(zero.error().reason(), "WAL retention proof must be nonzero");
  EXPECT_TRUE(exists(segment(1)) && exists(segment(2)));

  // Unlike a failed delete, which is reported per segment, an unreadable segment fails the whole
  // call. Segment 2 is readable and covered by the proof of 3, yet it stays too.
  counting_.fail_read_object = [&](const ObjectName& name) -> std::optional<BackendError> {
    if (name == segment(1)) return BackendError(BackendErrorKind::PermissionDenied, "denied");
    return std::nullopt;
  };
  auto failed = truncate_wal(wal, 3, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(failed.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(failed.error().to_string(), "lifecycle lower layer service failed: WAL service failed");
  EXPECT_NE(failed.error().source_as<service::WalServiceError>(), nullptr);
  EXPECT_TRUE(exists(segment(1)) && exists(segment(2)));
}

}  // namespace
}  // namespace retention_wal_truncation_test
}  // namespace morvex::storage::lifecycle
