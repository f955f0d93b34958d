// Read-version resolution shared by every data handler: one fixed order of
// checks and the engine's own errors, so that a command's first problem is
// reported the same way by every family. Each family resolves its own scope
// (KvHandler::kv_service and its likes) in the same order.
#include "executor/handler/family_handler.h"

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "executor/error/error_codes.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

ExecutorResult<engine::branch::BranchName> FamilyHandler::scope_branch(const std::optional<std::string>& branch) const {
  if (!branch) return default_branch_name_;
  return from_engine(engine::branch::BranchName::create(*branch));
}

ExecutorResult<engine::data::kv::ProductSpace> FamilyHandler::scope_space(
    const std::optional<std::string>& space) const {
  if (!space) return default_space_name_;
  return from_engine(engine::data::kv::ProductSpace::create(*space));
}

ExecutorResult<void> FamilyHandler::borrow_scope(const std::optional<std::string>& branch,
                                                 const std::optional<std::string>& space, ScopeNames& names) const {
  names.default_branch_ = &default_branch_name_;
  names.default_space_ = &default_space_name_;
  if (branch) {
    MORVEX_ASSIGN_OR_RETURN(names.named_branch_, from_engine(engine::branch::BranchName::create(*branch)));
  }
  if (space) {
    MORVEX_ASSIGN_OR_RETURN(names.named_space_, from_engine(engine::data::kv::ProductSpace::create(*space)));
  }
  return {};
}

ExecutorResult<std::optional<uint64_t>> FamilyHandler::resolve_as_of(const std::optional<std::string>& branch,
                                                                     std::optional<uint64_t> as_of,
                                                                     std::optional<uint64_t> as_of_time) {
  if (as_of) {
    if (as_of_time) {
      return std::unexpected(error::render_status(
          executor_codes::kInvalidArgumentAsOfConflict,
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

}  // namespace morvex::executor::executor
