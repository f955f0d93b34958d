// Crash recovery of the seeded branch, the second phase of a durable open:
// from the assembled shell it loads the checkpoint snapshot the database
// manifest names and installs the seeded branch's checkpoint rows, loads the
// seeded branch's quarantine inventory, stages its table manifest, proves
// the manifest's flush watermark, visits the WAL above the replay floor
// (watermark check, torn-tail repair) and installs what it found into the
// shell. What the shell cannot hold goes to completion in the outcome.
//
// Strict recovery (the default) fails the open at any problem; lossy
// recovery, only when the open plan enables it, records a fixed set of
// problems as faults (at most `max_faults`) and reports a degraded health.
//
// Single-threaded: the shell belongs to the opening thread and no runtime
// lock exists yet.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/recovery/recovery_request.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle::recovery {

// Borrows the shell for the duration of one recovery; owns nothing.
class LifecycleRecoveryRuntime {
 public:
  explicit LifecycleRecoveryRuntime(durable::LifecycleDurableLocalShell& shell) : shell_(shell) {}

  // The request the shell's open plan calls for.
  static LifecycleResult<LifecycleRecoveryRequest> request_for(const durable::LifecycleDurableLocalShell& shell) {
    return LifecycleRecoveryRequest::from_open_plan(shell.plan());
  }

  // Changes only the shell's seeded branch state and durable table catalog
  // (and cuts a torn WAL tail). On error the shell is left for the caller to
  // drop; a tail repaired before the error stays repaired.
  LifecycleResult<LifecycleRecoveryOutcome> recover(const LifecycleRecoveryRequest& request);

 private:
  durable::LifecycleDurableLocalShell& shell_;
};

// The flush watermark of the database manifest, proven by the installed
// checkpoint (at or below its watermark), by the staged seeded branch (its
// tables reach the watermark and their commit ranges leave no gap above the
// checkpoint's watermark, or 0), or by the tables of the other branches'
// current manifests reaching it (`other_branches_reach`, their largest
// commit version). Unproven: under lossy recovery with a
// listed but missing snapshot a SnapshotMissing fault and none; otherwise
// RecoveryFailed "manifest flush watermark requires recovered flushed table
// state".
LifecycleResult<std::optional<uint64_t>> validate_flush_watermark_is_recoverable(
    std::optional<uint64_t> flushed_through_commit_id, const LifecycleRecoveredCheckpoint& checkpoint,
    std::optional<uint64_t> staged_flush_fact, const LifecycleTableManifestRecoveryStage* stage,
    std::optional<uint64_t> other_branches_reach, bool lossy, std::vector<RecoveryFault>& faults,
    uint64_t max_faults);

}  // namespace morvex::storage::lifecycle::recovery
