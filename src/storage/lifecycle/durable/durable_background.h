// DurableBackground: the selectors of background maintenance: each
// starts a queued task under the runtime lock and captures what its build
// reads off the lock (checkpoint, WAL truncation, flush watermark, cache
// preheat, flush, table rewrite), or finishes it at once when it cannot run;
// and the flush watermark's persisting and the preheat's finish, which come
// back under the lock. It keeps the preheat progress and advances the
// checkpoint schedule; the builds are in background_build.h.
// Members are in checkpoint_selection.cc, wal_truncation_selection.cc,
// flush_watermark_selection.cc, flush_watermark_apply.cc,
// cache_preheat_selection.cc, background_flush_selection.cc,
// background_rewrite_start.cc and table_rewrite_selection.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;
struct FlushWatermarkCoverage;             // flush_watermark_coverage.h
struct PreheatStaged;                      // cache_preheat.h

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableBackground {
 public:
  explicit DurableBackground(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // Starts the oldest most urgent queued checkpoint and captures, per branch,
  // a state clone and its tables already named by a published table
  // manifest; finishes it at once when it cannot be taken now.
  DurableBackgroundStepResult start_next_background_checkpoint_maintenance();

  // Starts a queued WAL truncation once the database manifest proves a
  // retention watermark, rotating the active segment so that covered
  // segments become reclaimable by the off-lock build.
  DurableBackgroundStepResult start_next_background_wal_truncation_maintenance();

  // Persists a checkpoint-covered flush watermark at once, or captures the
  // coverage inputs of every active branch (the task stays queued), or defers.
  DurableBackgroundStepResult start_next_background_flush_watermark_maintenance();

  // The runtime's entry for writing the flush watermark (requires Open); the
  // cached durable coverage goes stale on success.
  LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark(uint64_t candidate,
                                                                       const LifecycleFlushWatermarkProof& proof);

  // Re-checks a coverage proof against the runtime as it is now (open; for
  // every active branch no memtable row at or below the candidate, every
  // table between the durable floor and the candidate named by its current
  // table manifest, which the proof covers at that manifest's sequence; a
  // health with an epoch) and
  // persists it. Refusals are WalRetentionProofIncomplete.
  LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark_coverage(const FlushWatermarkCoverage& coverage);

  // Starts the inputs' task, re-checks the off-lock proof against the
  // runtime as it is now and persists it, or finishes the task deferred
  // (stale or unprovable) or failed. None when the task could not start.
  LifecycleResult<std::optional<MaintenanceOutcome>> apply_flush_watermark_coverage(
      const FlushWatermarkCoverageInputs& inputs, const std::optional<FlushWatermarkCoverage>& coverage);

  // Queues and starts a cache preheat step when a pass is requested or can
  // resume and memory and table-writing maintenance allow it.
  DurableBackgroundStepResult start_next_background_cache_preheat();

  // Takes a staged preheat chunk back under the lock: the cursor, the bytes
  // and the hold flag move into the runtime and the task is finished.
  LifecycleResult<MaintenanceOutcome> finish_cache_preheat(PreheatStaged staged);

  // The queued compaction or materialization to start next: the highest
  // score its branch gives it now (a scored task beats an unscored one; the
  // older task wins a tie), skipping any that overlaps an active rewrite.
  std::optional<MaintenanceTask> next_scored_table_rewrite_task() const;

  // Queues the best rewrite of the most urgent branch (the smaller branch id
  // wins a tie); nothing when no branch calls for one. Errors are dropped.
  void resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& branch_id);

  // The first background selector: starts the most urgent queued flush of
  // one branch (a global flush is left to close and explicit maintenance)
  // and captures its build, or finishes it at once when it cannot run
  // (target deleted, no state, write-group rows not yet visible, no budget).
  DurableBackgroundStepResult start_next_background_flush_maintenance();

  // The table rewrite selector: starts the best-scored queued compaction or
  // materialization and captures its build, or finishes it when it no
  // longer applies.
  DurableBackgroundStepResult start_next_background_table_rewrite_maintenance();

 private:
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
