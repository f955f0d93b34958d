// Deriving the WAL retention proof from the database manifest, deleting the
// covered segments and reporting what happened to each.
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
namespace {

// Turns manifest watermarks into one commit version, has the WAL service delete the segments it
// covers, and converts the result for the maintenance system. The first step checks the task, then
// loads the manifest and yields a request whose proof may be absent. The second, truncate_wal,
// takes the bare watermark and fills an outcome with lists, counts and health. That outcome then
// decides by itself whether the task completed or failed.
constexpr std::string_view kZeroProof = "WAL retention proof must be nonzero";
// Used for the health fault, while kFailedDeletes is the reason of the failed maintenance task;
// both appear when at least one segment delete failed.
constexpr std::string_view kFailedHealth = "WAL truncation failed for one or more segments";
constexpr std::string_view kFailedDeletes = "WAL truncation failed to delete one or more covered segments";
constexpr std::string_view kOrphanSidecar = "WAL truncation left an orphan segment metadata sidecar";

// The larger of the two facts; the flush watermark wins a tie, since it is
// the fact that moves more often.
std::optional<WalRetentionProof> proof_from_manifest(const service::DatabaseManifest& manifest) {
  const auto& snapshot = manifest.snapshot_watermark;
  const auto& flushed = manifest.flushed_through_commit_id;
  // Flushed 90 with snapshot 70 gives 90 from the flush watermark; flushed 70 with snapshot 90
  // falls through to 90 from the snapshot; 80 for both gives 80 from the flush watermark. A
  // missing snapshot is tested first, so it is never dereferenced.
  if (flushed.has_value() && (!snapshot.has_value() || *flushed >= *snapshot)) {
    return WalRetentionProof{*flushed, true};
  }
  if (snapshot.has_value()) return WalRetentionProof{*snapshot, false};
  return std::nullopt;
}

}  // namespace

std::string debug_string(const WalTruncationRequest& request) {
  if (!request.proof.has_value()) return "WalTruncationRequest { proof: None }";
  return "WalTruncationRequest { proof: Some(WalRetentionProof { retention_watermark: " +
         std::to_string(request.proof->retention_watermark) +
         ", from_flush_watermark: " + (request.proof->from_flush_watermark ? "true" : "false") + " }) }";
}

LifecycleResult<WalTruncationRequest> wal_truncation_request_from_maintenance_task(
    const MaintenanceTaskRequest& task, const service::DatabaseManifestService& manifests) {
  // Kind and scope are both checked before the manifest is loaded, so a misdirected task costs no
  // manifest read.
  if (task.kind != MaintenanceTaskKind::WalTruncation) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not WAL truncation"));
  }
  if (task.scope.tag != MaintenanceTaskScope::Tag::Wal) {
    return std::unexpected(LifecycleError::maintenance_task_failed("WAL truncation task must target WAL scope"));
  }
  auto manifest = manifests.load_required();
  if (!manifest.has_value()) {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::Service, "database manifest service failed", std::move(manifest).error()));
  }
  WalTruncationRequest request{proof_from_manifest(*manifest)};
  // An absent proof passes, a zero one does not. Because the larger fact was chosen, zero means
  // that every fact present was zero: flushed 0 with snapshot 5 gives 5 and is accepted.
  if (request.proof.has_value() && request.proof->retention_watermark == 0) {
    return std::unexpected(LifecycleError::wal_retention_proof_incomplete(kZeroProof));
  }
  return request;
}

// Only a result holding a DeleteError counts; any other alternative, or an empty list, gives
// false.
bool LifecycleWalTruncationOutcome::left_orphan_sidecar() const {
  return std::any_of(sidecars.begin(), sidecars.end(), [](const service::WalSidecarDeleteOutcome& sidecar) {
    return std::holds_alternative<backend::DeleteError>(sidecar.result);
  });
}

MaintenanceOutcome LifecycleWalTruncationOutcome::maintenance_outcome() const {
  std::optional<std::string_view> failure;
  // Reads the stored count, not failed.size(), so whoever fills an outcome must keep the two
  // equal, as truncate_wal does. When segments and sidecars both failed, only the segment reason
  // is reported.
  if (failed_count != 0) {
    failure = kFailedDeletes;
  } else if (left_orphan_sidecar()) {
    // This failure can come without any health attached, since truncate_wal sets health for failed
    // segment deletes alone.
    failure = kOrphanSidecar;
  }
  MaintenanceOutcome outcome = failure.has_value()
                                   ? MaintenanceOutcome::failed(MaintenanceTaskKind::WalTruncation, *failure)
                                         .with_source_error(LifecycleError::maintenance_task_failed(*failure))
                                   : MaintenanceOutcome::completed(MaintenanceTaskKind::WalTruncation);
  // A later truncation with the same or a higher proof tries the deletes again.
  outcome.retryable = failure.has_value();
  // Set for failures too, so a partly successful truncation still shows its progress: 4 deleted
  // and 1 failed reports 4 units.
  outcome.unit_count = deleted_count;
  if (health.has_value()) outcome = std::move(outcome).with_recovery_health(*health);
  return outcome;
}

LifecycleResult<LifecycleWalTruncationOutcome> truncate_wal(service::WalService& wal, uint64_t retention_watermark,
                                                            bool from_flush_watermark) {
  (void)from_flush_watermark;
  // Checked again here because the watermark arrives as a plain number that need not have come
  // from a checked request.
  if (retention_watermark == 0) return std::unexpected(LifecycleError::wal_retention_proof_incomplete(kZeroProof));
  auto report = wal.delete_covered_segments(retention_watermark);
  if (!report.has_value()) {
    return std::unexpected(
        LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(report).error()));
  }
  // Serves only the retained count below and has no influence on what was deleted.
  const uint64_t active_id = wal.active_segment().segment_id;
  LifecycleWalTruncationOutcome outcome;
  outcome.deleted = std::move(report->deleted_outcomes);
  outcome.failed = std::move(report->failures);
  outcome.sidecars = std::move(report->sidecar_outcomes);
  outcome.retention_watermark = retention_watermark;
  // The counts come from the outcome's own vectors, because the report's have been moved from by
  // now.
  outcome.deleted_count = outcome.deleted.size();
  outcome.failed_count = outcome.failed.size();
  // Reading the report is still fine here, as this list was not moved. With active segment 9 and
  // retained ids 6, 8 and 9 the count is 2, because the active segment does not count as held
  // back.
  outcome.retained_count = static_cast<uint64_t>(
      std::count_if(report->retained_segment_ids.begin(), report->retained_segment_ids.end(),
                    [&](uint64_t id) { return id < active_id; }));
  // Three failed segments still give a single fault; the number is found in failed_count.
  if (outcome.failed_count != 0) {
    outcome.health = RecoveryHealth::degraded(2, {RecoveryFault{kFailedHealth, std::nullopt, kFaultKindMaintenanceDebt}});
  }
  return outcome;
}

// Deleted segments are shown by object name, failed ones by segment id, and sidecars only as a
// number.
std::string debug_string(const LifecycleWalTruncationOutcome& o) {
  using std::to_string;
  std::string out = "LifecycleWalTruncationOutcome { deleted: [";
  for (size_t i = 0; i < o.deleted.size(); ++i) {
    if (i > 0) out += ", ";
    out += o.deleted[i].object.text();
  }
  out += "], failed: [";
  for (size_t i = 0; i < o.failed.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(o.failed[i].segment_id);
  }
  out += "], sidecars: " + to_string(o.sidecars.size()) + ", health: ";
  out += o.health.has_value() ? "Some(" + debug_string(*o.health) + ")" : "None";
  return out + ", retention_watermark: " + to_string(o.retention_watermark) +
         ", deleted_count: " + to_string(o.deleted_count) + ", retained_count: " + to_string(o.retained_count) +
         ", failed_count: " + to_string(o.failed_count) + " }";
}

}  // namespace morvex::storage::lifecycle
