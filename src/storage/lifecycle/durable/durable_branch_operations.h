// DurableBranchOperations: the durable runtime's branch actions:
// create, clear, delete and fork. Each covers the WAL for publication first,
// then hands the branch parts to branch_operations.h.
// Members are in durable_branch_operations.cc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/cache_preheat_progress.h"
#include "storage/lifecycle/durable/checkpoint_schedule.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/commit_parts.h"
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/publish_phase.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/recovery/open_wal_replay_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/storage_open_outcome.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;
struct DurableBackgroundMaintenanceBuilt;  // background_build.h
struct FlushWatermarkCoverage;             // flush_watermark_coverage.h
struct PreheatStaged;                      // cache_preheat.h
struct StagedTableObjectSweep;             // table_object_sweep.h

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableBranchOperations {
 public:
  explicit DurableBranchOperations(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at);

  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation);

  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at);

  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(const core::BranchId& source_branch_id,
                                                                 const core::BranchId& child_branch_id,
                                                                 uint64_t child_generation,
                                                                 core::CommitVersion fork_version,
                                                                 core::CommitVersion retained_floor,
                                                                 std::optional<core::CommitVersion> created_at);

 private:
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
