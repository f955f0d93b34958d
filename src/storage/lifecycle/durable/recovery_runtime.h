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
// It lives beside the shell it fills; the steps it runs (checkpoint, table
// manifests, WAL, faults) sit one layer down in recovery/.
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

namespace morvex::storage::lifecycle::durable {

// Borrows the shell for the duration of one recovery; owns nothing.
class LifecycleRecoveryRuntime {
 public:
  explicit LifecycleRecoveryRuntime(LifecycleDurableLocalShell& shell) : shell_(shell) {}

  // The request the shell's open plan calls for.
  static LifecycleResult<recovery::LifecycleRecoveryRequest> request_for(const LifecycleDurableLocalShell& shell) {
    return recovery::LifecycleRecoveryRequest::from_open_plan(shell.plan());
  }

  // Changes only the shell's seeded branch state and durable table catalog
  // (and cuts a torn WAL tail). On error the shell is left for the caller to
  // drop; a tail repaired before the error stays repaired.
  LifecycleResult<recovery::LifecycleRecoveryOutcome> recover(const recovery::LifecycleRecoveryRequest& request);

 private:
  LifecycleDurableLocalShell& shell_;
};

}  // namespace morvex::storage::lifecycle::durable
