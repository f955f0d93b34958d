// DurableExplicitMaintenance: the operations explicit maintenance
// asks for by name: rotation, a flush of frozen memtables, compaction to a
// fixed point, a checkpoint, a retention proof and snapshot pruning. Each
// requires the runtime open ("operation is not admitted in current lifecycle
// state") and runs on the caller's thread under the runtime mutex.
// Members are in explicit_maintenance.cc.
#pragma once

#include "core/branch.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableExplicitMaintenance {
 public:
  explicit DurableExplicitMaintenance(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // Rotates the branch's active memtable into its frozen list and republishes
  // its read view. A budget too short for the rotation succeeds without
  // rotating when the branch already holds frozen memtables.
  LifecycleResult<void> rotate_active_for_flush(const core::BranchId& branch_id);

  // Flushes the branch's frozen memtables and publishes its table manifest (a
  // publish failure becomes health debt, not an error). A busy publish slot,
  // or write-group rows applied to the branch above the visible version,
  // give an empty outcome and touch nothing.
  LifecycleResult<FlushFrozenOutcome> flush_frozen(const FlushFrozenRequest& request);

  // Compacts the branch until no candidate is left. A busy publish slot gives
  // a drain outcome that ran no pass; a drain that replaced tables queues the
  // branch's table-object retention.
  LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_tables_to_fixed_point(
      const LifecycleCompactionDrainRequest& request);

  // A checkpoint of every branch on behalf of `branch_id`, with the next
  // snapshot id; a table counts as covered only when its branch's published
  // manifest names it. Marks the coverage watermark stale.
  LifecycleResult<LifecycleCheckpointOutcome> checkpoint_for_explicit_maintenance(const core::BranchId& branch_id,
                                                                                  bool follow_up);

  // `keep_latest_snapshots` carries the live snapshot id and
  // `allow_degraded_health` the flag that allows a fresh proof. A
  // TableObjects scope is the reclaim sweep of that branch (queues a
  // quarantine task when it finds something unreachable).
  LifecycleResult<LifecycleRetentionOutcome> prove_retention(const LifecycleRetentionRequest& request);

  LifecycleResult<LifecycleSnapshotPruningOutcome> prune_snapshots(const LifecycleRetentionRequest& request);

 private:
  // The reclaim sweep of `branch_id`'s table objects for prove_retention:
  // decides only, and queues a quarantine task when something is unreachable.
  LifecycleResult<LifecycleRetentionOutcome> reclaim_table_objects(const core::BranchId& branch_id);

  // Before an explicit checkpoint: a branch whose published manifest misses
  // one of its tables publishes it again; when the branches' memtables
  // together hold more than a snapshot should carry, each branch's memtables
  // are flushed into published tables, which the checkpoint then takes as
  // its base.
  LifecycleResult<void> flush_memtables_before_checkpoint();

  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
