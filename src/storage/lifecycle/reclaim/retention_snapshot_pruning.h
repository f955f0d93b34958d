// Snapshot pruning under a retention proof: deletes the checkpoint snapshots
// before the keep window of the newest ones, never the snapshot the database
// manifest names as live, and only when the proof is complete. An incomplete
// or health-blocked proof defers without touching the snapshot service; a
// failed delete of one snapshot does not stop the others and becomes a
// health-debt fault.
//
// Plain values and a free function; any thread may call it (the snapshot
// service takes no lock of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/snapshot_service.h"

namespace morvex::storage::lifecycle {

class LifecycleSnapshotPruningRequest {
 public:
  // InvalidConfig {"live_snapshot_id", "live snapshot id must be nonzero"}
  // for a proof naming snapshot 0; RetentionBlocked "snapshot pruning
  // requires manifest snapshot proof" for a complete proof lacking the
  // manifest snapshot or the WAL retention proof. A proof that is not
  // complete is accepted here and refused by the pruning itself.
  static LifecycleResult<LifecycleSnapshotPruningRequest> create(LifecycleRetentionProof proof,
                                                                 uint64_t keep_latest_snapshots);

  // The proof's manifest snapshot; nonzero when present.
  std::optional<uint64_t> live_snapshot_id() const { return live_snapshot_id_; }
  const LifecycleRetentionProof& proof() const { return proof_; }
  uint64_t keep_latest_snapshots() const { return keep_latest_snapshots_; }

 private:
  LifecycleSnapshotPruningRequest(LifecycleRetentionProof proof, uint64_t keep_latest_snapshots)
      : live_snapshot_id_(proof.manifest_snapshot), proof_(std::move(proof)),
        keep_latest_snapshots_(keep_latest_snapshots) {}

  std::optional<uint64_t> live_snapshot_id_;
  LifecycleRetentionProof proof_;
  uint64_t keep_latest_snapshots_ = 1;
};

enum class LifecycleSnapshotPruningStatus : uint8_t {
  Completed = 0,
  ProofIncomplete = 1,
  HealthBlocked = 2,
};

std::string_view name(LifecycleSnapshotPruningStatus status);

struct LifecycleSnapshotPruningOutcome {
  std::vector<service::SnapshotObject> pruned;
  std::vector<service::SnapshotDeleteOutcome> delete_outcomes;
  std::vector<service::SnapshotObject> retained;
  std::vector<service::SnapshotDeleteFailure> delete_failures;
  // Level-2 health debt for an incomplete proof or failed deletes; the
  // proof's own health when it blocked.
  std::optional<RecoveryHealth> recovery_health;
  LifecycleSnapshotPruningStatus status = LifecycleSnapshotPruningStatus::Completed;

  // The outcome of a finished prune: the report's lists, one health-debt
  // fault "snapshot pruning delete failure" per failed delete.
  static LifecycleSnapshotPruningOutcome from_completed_report(service::SnapshotDeleteReport report);

  // The names of the pruned, then the retained, then the failed snapshots.
  std::vector<std::string> snapshot_object_names() const;

  // Kind SnapshotPruning with the pruned count as the task's units; a proof
  // that was incomplete or health-blocked defers it, failed deletes do not
  // (they show as health faults).
  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecycleSnapshotPruningOutcome& outcome);

// Prunes under the request's proof. Only a complete proof reaches the
// snapshot service, which keeps the newest max(keep, 1) snapshots and the
// live one; a failure of the service as a whole is LowerLayer service
// "snapshot pruning failed" (nothing was deleted that the error hides: the
// service lists before it deletes and reports single failures in the report).
LifecycleResult<LifecycleSnapshotPruningOutcome> prune_snapshots_with_proof(
    const service::SnapshotService& snapshots, const LifecycleSnapshotPruningRequest& request);

}  // namespace morvex::storage::lifecycle
