// DurableClose: the end of the durable runtime's life: the close
// sequence, its retry and the final manifest publication, over the close
// outcome it keeps.
// Members are in close.cc.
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
class DurableClose {
 public:
  explicit DurableClose(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // Ends the runtime's life by its lifecycle state: an open (or a failed
  // close's) runtime finishes maintenance already started, quiesces commits,
  // closes the WAL and releases the writer lock; a closed one answers with
  // its stored outcome, marked repeated. Called by the storage API holding
  // the runtime mutex after it shut down the background workers. A failure
  // leaves the runtime Closing so that the close can be called again.
  LifecycleResult<LifecycleCloseOutcome> close();

 private:
  // The close sequence itself; requires Closing.
  LifecycleResult<LifecycleCloseOutcome> finish_close();

  // Closing: records that the close must be retried; otherwise nothing.
  LifecycleResult<void> mark_close_retry_pending();

  // Publishes the database manifest once more, unchanged, when the health
  // changed since the open reported it.
  LifecycleResult<void> force_final_manifest_fsync_on_health_change();
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
