// Materialization of an inherited layer whose replacement tables stay in
// memory: no table object or branch table manifest is written. One shot
// under the runtime lock (materialize_branch), or in three steps for the
// cache runtime's background maintenance: the begin step marks the layer and
// copies the branch state under the lock, the build streams the layer's rows
// into tables on that copy off the lock, and the install step proves and
// installs them under the lock again.
//
// A task queued for a layer carries a handle naming the layer's source and
// fork version; materializations of nearer layers may have moved the layer
// since, so a handle is matched by source identity, not by position.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_output.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_reachability.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/materialization_outcome.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {

// What a build made: absent output when the layer was gone when the build
// looked (the install then settles the retry), and the tables opened from
// the output's artifacts (empty when it has none).
struct PreparedCacheMaterialization {
  bool report_manifest_debt = false;
  branch::BranchMaterializationRequest branch_request;
  branch::BranchMaterializationHandle handle;
  branch::BranchReachabilitySnapshot reachability;
  std::optional<branch::BranchMaterializationPreparedOutput> output;
  std::vector<branch::BranchOwnedTable> tables;
};

// Made under the lock by the begin step, consumed by its build off the lock.
// Owns a private copy of the branch state, dropped when the build ends.
class CacheMaterializationBuild {
 public:
  CacheMaterializationBuild(bool report_manifest_debt, branch::BranchMaterializationRequest branch_request,
                            branch::BranchMaterializationHandle handle, branch::BranchReachabilitySnapshot reachability,
                            branch::BranchLocalState copy)
      : report_manifest_debt_(report_manifest_debt),
        branch_request_(std::move(branch_request)),
        handle_(std::move(handle)),
        reachability_(std::move(reachability)),
        copy_(std::move(copy)) {}
  CacheMaterializationBuild(CacheMaterializationBuild&&) = default;
  CacheMaterializationBuild& operator=(CacheMaterializationBuild&&) = default;

  // Touches no live state.
  LifecycleResult<PreparedCacheMaterialization> build() &&;

  const branch::BranchMaterializationRequest& branch_request() const { return branch_request_; }
  const branch::BranchMaterializationHandle& handle() const { return handle_; }

 private:
  bool report_manifest_debt_;
  branch::BranchMaterializationRequest branch_request_;
  branch::BranchMaterializationHandle handle_;
  branch::BranchReachabilitySnapshot reachability_;
  branch::BranchLocalState copy_;
};

// The begin step's result: the layer is gone (a finished NoInheritedLayer
// outcome), or a build to run.
using CacheMaterializationStart = std::variant<LifecycleMaterializationOutcome, CacheMaterializationBuild>;

// Marks, builds and installs once. A request for another branch fails before
// anything is marked; a bad prefix or a handle that does not match the layer
// it finds fails after the mark, which then stays (marking is idempotent).
LifecycleResult<LifecycleMaterializationOutcome> materialize_branch(branch::BranchLocalState& state,
                                                                    const LifecycleMaterializationRequest& request);

// The begin step under the lock; marks the target layer.
LifecycleResult<CacheMaterializationStart> begin_cache_materialization_build(
    branch::BranchLocalState& state, const LifecycleMaterializationRequest& request);

// The install step under the lock; the prepared value is consumed whether or
// not the install succeeds, and a failed install changes nothing.
LifecycleResult<LifecycleMaterializationOutcome> install_prepared_cache_materialization(
    branch::BranchLocalState& state, PreparedCacheMaterialization prepared);

}  // namespace morvex::storage::lifecycle
