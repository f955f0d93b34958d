// Conversions of commit registry and branch state failures into lifecycle errors.
#include "storage/lifecycle/branch/branch_lifecycle_errors.h"

namespace morvex::storage::lifecycle {

// Translates failures of the two layers below into lifecycle errors, so that callers in the branch
// catalog handle a single error type. Commit errors that have a lifecycle counterpart are rebuilt
// from their branch id and numbers, and the rest are wrapped whole with the original as source.
// Branch state errors have no such mapping and go straight to the wrapping form.
LifecycleError commit_error(commit::CommitRuntimeError error) {
  using K = commit::CommitRuntimeError::Kind;
  switch (error.kind()) {
    case K::BranchAlreadyExists: return LifecycleError::branch_already_exists(error.branch_id());
    case K::BranchNotFound: return LifecycleError::branch_not_found(error.branch_id());
    // The commit layer's reason is a static text, as the lifecycle state must be.
    case K::BranchNotWritable: return LifecycleError::branch_not_writable(error.branch_id(), error.reason());
    case K::BranchGenerationMismatch:
      return LifecycleError::branch_generation_mismatch(error.branch_id(), error.first_number(),
                                                        error.second_number());
    case K::BranchGenerationExhausted:
      return LifecycleError::branch_generation_exhausted(error.branch_id(), error.first_number());
    // A kind added to the commit layer later lands here and is wrapped, until it gets a case of
    // its own.
    default: break;
  }
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::CommitRuntime, "branch lifecycle commit registry failed",
                                          std::move(error));
}

LifecycleError branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime, "branch lifecycle branch runtime failed",
                                          std::move(error));
}

}  // namespace morvex::storage::lifecycle
