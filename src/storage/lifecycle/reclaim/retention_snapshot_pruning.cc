// Snapshot pruning requests, the pruning itself and its maintenance outcome.
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"

#include <algorithm>
#include <utility>

#include "core/enum_names.h"
#include "storage/lifecycle/reclaim/retention_decision.h"

namespace morvex::storage::lifecycle {
namespace {

// Carries a retention proof through request, pruning and reporting. The request is checked once
// when created, then prune_snapshots_with_proof branches on the proof's status and calls the
// snapshot service only on the complete path. The service's report is moved list by list into an
// outcome, which in turn can be read as a maintenance result or as debug text. No state is shared
// between calls; everything travels by value inside the request and the outcome.
constexpr std::string_view kDeleteFailureFault = "snapshot pruning delete failure";

// Uses the same reason constant that maintenance_outcome() gives when it defers, so the health
// fault and the deferral carry one text.
RecoveryHealth incomplete_proof_health() {
  return RecoveryHealth::degraded(2, {RecoveryFault{kRetentionProofIncompleteReason, std::nullopt,
                                                    kFaultKindMaintenanceDebt}});
}

// Ids 3 and 7 give "[3, 7]", and an empty list gives "[]".
std::string snapshot_list(const std::vector<service::SnapshotObject>& snapshots) {
  std::string out = "[";
  for (size_t i = 0; i < snapshots.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(snapshots[i].snapshot_id);
  }
  return out + "]";
}

}  // namespace

LifecycleResult<LifecycleSnapshotPruningRequest> LifecycleSnapshotPruningRequest::create(
    LifecycleRetentionProof proof, uint64_t keep_latest_snapshots) {
  // Runs before the completeness check and whatever the status, so even an incomplete proof that
  // names snapshot 0 is refused here.
  if (proof.manifest_snapshot && *proof.manifest_snapshot == 0) {
    return std::unexpected(LifecycleError::invalid_config("live_snapshot_id", "live snapshot id must be nonzero"));
  }
  // Past this point a request whose proof is complete has a live snapshot id that is present and
  // nonzero, which the pruning relies on when it passes the id on without looking at it again.
  if (proof.is_complete() && (!proof.manifest_snapshot || !proof.wal_retention_proof)) {
    return std::unexpected(LifecycleError::retention_blocked("snapshot pruning requires manifest snapshot proof"));
  }
  // The constructor reads manifest_snapshot and then moves the proof. Members are initialised in
  // declaration order, so live_snapshot_id_ has to stay declared ahead of proof_ to keep the read
  // before the move.
  return LifecycleSnapshotPruningRequest(std::move(proof), keep_latest_snapshots);
}

// The only table name() consults: a new status needs its own row here.
constexpr core::EnumName<LifecycleSnapshotPruningStatus> kLifecycleSnapshotPruningStatusNames[] = {
    {LifecycleSnapshotPruningStatus::Completed, "Completed"},
    {LifecycleSnapshotPruningStatus::ProofIncomplete, "ProofIncomplete"},
    {LifecycleSnapshotPruningStatus::HealthBlocked, "HealthBlocked"},
};
std::string_view name(LifecycleSnapshotPruningStatus status) {
  return core::enum_name(kLifecycleSnapshotPruningStatusNames, status, "Completed");
}

LifecycleSnapshotPruningOutcome LifecycleSnapshotPruningOutcome::from_completed_report(
    service::SnapshotDeleteReport report) {
  LifecycleSnapshotPruningOutcome outcome;
  outcome.pruned = std::move(report.deleted);
  outcome.delete_outcomes = std::move(report.outcomes);
  outcome.retained = std::move(report.retained);
  outcome.delete_failures = std::move(report.failures);
  // Tests the outcome's list, not the report's, because the report's list has just been moved
  // from.
  if (!outcome.delete_failures.empty()) {
    // The faults are identical copies: three failed deletes give three equal faults, and which
    // snapshots failed can be read only from delete_failures.
    std::vector<RecoveryFault> faults(outcome.delete_failures.size(),
                                      RecoveryFault{kDeleteFailureFault, std::nullopt, kFaultKindMaintenanceDebt});
    outcome.recovery_health = RecoveryHealth::degraded(2, std::move(faults));
  }
  outcome.status = LifecycleSnapshotPruningStatus::Completed;
  return outcome;
}

// Walks three of the four lists; delete_outcomes adds no names.
std::vector<std::string> LifecycleSnapshotPruningOutcome::snapshot_object_names() const {
  std::vector<std::string> names;
  names.reserve(pruned.size() + retained.size() + delete_failures.size());
  for (const auto& snapshot : pruned) names.push_back(snapshot.object.text());
  for (const auto& snapshot : retained) names.push_back(snapshot.object.text());
  for (const auto& failure : delete_failures) names.push_back(failure.object.text());
  return names;
}

MaintenanceOutcome LifecycleSnapshotPruningOutcome::maintenance_outcome() const {
  constexpr MaintenanceTaskKind kind = MaintenanceTaskKind::SnapshotPruning;
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kind);
  if (status == LifecycleSnapshotPruningStatus::ProofIncomplete) {
    outcome = MaintenanceOutcome::deferred(kind, kRetentionProofIncompleteReason);
  } else if (status == LifecycleSnapshotPruningStatus::HealthBlocked) {
    outcome = MaintenanceOutcome::deferred(kind, kRetentionHealthBlockedReason);
  }
  // Held back by its proof: a later task with a fresh proof may go through.
  outcome.blocked = status != LifecycleSnapshotPruningStatus::Completed;
  // Failed deletes alone leave both flags false, since their status is still Completed.
  outcome.retryable = outcome.blocked;
  outcome.objects = snapshot_object_names();
  outcome.object_count = outcome.objects.size();
  // Objects and units count different things: with 2 pruned, 3 retained and 1 failed, object_count
  // is 6 while unit_count is 2.
  outcome.unit_count = pruned.size();
  if (recovery_health) outcome = std::move(outcome).with_recovery_health(*recovery_health);
  return outcome;
}

// The failures need their own loop because snapshot_list accepts only SnapshotObject.
// delete_outcomes is left out of the text.
std::string debug_string(const LifecycleSnapshotPruningOutcome& outcome) {
  std::string failures = "[";
  for (size_t i = 0; i < outcome.delete_failures.size(); ++i) {
    if (i != 0) failures += ", ";
    failures += std::to_string(outcome.delete_failures[i].snapshot_id);
  }
  failures += "]";
  return "LifecycleSnapshotPruningOutcome { pruned: " + snapshot_list(outcome.pruned) +
         ", retained: " + snapshot_list(outcome.retained) + ", delete_failures: " + failures +
         ", recovery_health: " +
         (outcome.recovery_health ? "Some(" + debug_string(*outcome.recovery_health) + ")" : std::string("None")) +
         ", status: " + std::string(name(outcome.status)) + " }";
}

LifecycleResult<LifecycleSnapshotPruningOutcome> prune_snapshots_with_proof(
    const service::SnapshotService& snapshots, const LifecycleSnapshotPruningRequest& request) {
  const LifecycleRetentionProof& proof = request.proof();
  LifecycleSnapshotPruningOutcome outcome;
  switch (proof.status) {
    case LifecycleRetentionProofStatus::Incomplete:
      // Returning here leaves every list empty, so the maintenance outcome built from it reports
      // no objects and no units.
      outcome.recovery_health = incomplete_proof_health();
      outcome.status = LifecycleSnapshotPruningStatus::ProofIncomplete;
      return outcome;
    case LifecycleRetentionProofStatus::HealthBlocked:
      outcome.recovery_health = proof.recovery_health;
      outcome.status = LifecycleSnapshotPruningStatus::HealthBlocked;
      return outcome;
    case LifecycleRetentionProofStatus::Complete: break;
  }
  // A keep count of 0 becomes 1 and a count of 5 stays 5. The explicit template argument lets the
  // literal 1 be compared with a uint64_t.
  auto report = snapshots.prune_snapshots(request.live_snapshot_id(),
                                          std::max<uint64_t>(request.keep_latest_snapshots(), 1));
  // The service's own error is moved inside the lower-layer error, so its cause stays available to
  // the caller.
  if (!report) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "snapshot pruning failed",
                                                            std::move(report).error()));
  }
  return LifecycleSnapshotPruningOutcome::from_completed_report(std::move(*report));
}

}  // namespace morvex::storage::lifecycle
