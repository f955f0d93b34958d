// DurableClose: the end of the durable runtime's life: the close
// sequence, its retry and the final manifest publication, over the close
// outcome it keeps.
// Members are in close.cc.
#pragma once

#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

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
