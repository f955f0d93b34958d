// Completing a durable open: the recovered shell becomes the running
// LifecycleDurableLocalRuntime.
#include <utility>

#include "storage/lifecycle/durable/durable_runtime.h"

namespace morvex::storage::lifecycle::durable {

// Refuses each call with invalid_open_plan and reads none of its arguments, which is why they are
// unnamed. The caller gets an error value and no shell.
LifecycleResult<LifecycleDurableLocalShell> LifecycleDurableLocalShell::assemble(LifecycleDurableLocalOpenRequest,
                                                                                 backend::BackendHandle, uint64_t) {
  return std::unexpected(LifecycleError::invalid_open_plan("durable local assembly is not available yet"));
}

// Gives the same refusal as assemble. The shell arrives by value, so it is destroyed when the call
// ends, not handed back.
LifecycleResult<LifecycleDurableLocalRuntime> LifecycleDurableLocalShell::complete_recovery(
    LifecycleDurableLocalShell, const recovery::LifecycleRecoveryOutcome&) {
  return std::unexpected(LifecycleError::invalid_open_plan("durable local assembly is not available yet"));
}

}  // namespace morvex::storage::lifecycle::durable
