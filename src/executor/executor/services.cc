// Scope and read-version resolution shared by every data handler: one fixed
// order of checks and the engine's own errors, so that a command's first
// problem is reported the same way by every family.
#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/executor/engine_call.h"
#include "executor/executor/executor.h"

namespace morvex::executor::executor {

ExecutorResult<engine::branch::BranchName> Executor::scope_branch(const std::optional<std::string>& branch) const {
  if (!branch) return default_branch_name_;
  return from_engine(engine::branch::BranchName::create(*branch));
}

ExecutorResult<engine::data::kv::ProductSpace> Executor::scope_space(const std::optional<std::string>& space) const {
  if (!space) return default_space_name_;
  return from_engine(engine::data::kv::ProductSpace::create(*space));
}

ExecutorResult<engine::data::kv::KvService> Executor::kv_service(const std::optional<std::string>& branch,
                                                                 const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  // The database checks open, control-plane health and the branch, in that
  // order; the space is only validated: its use decides whether it exists.
  return from_engine(database_->kv(branch_name, product_space));
}

ExecutorResult<std::optional<uint64_t>> Executor::resolve_as_of(const std::optional<std::string>& branch,
                                                                std::optional<uint64_t> as_of,
                                                                std::optional<uint64_t> as_of_time) {
  if (as_of) {
    if (as_of_time) {
      return std::unexpected(error::render_status(
          "invalid_argument.executor.as_of_conflict",
          "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"));
    }
    // Passed on as given: the engine's versioned read decides what it means.
    return as_of;
  }
  if (!as_of_time) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto version,
                          from_engine(database_->resolve_wall_clock(branch_name, core::Timestamp(*as_of_time))));
  return std::optional<uint64_t>(version.get());
}

ExecutorResult<engine::data::json::JsonService> Executor::json_service(const std::optional<std::string>& branch,
                                                                     const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  return from_engine(database_->json(branch_name, product_space));
}

}  // namespace morvex::executor::executor
