// Space command handlers. The space commands fall back to the executor's
// default branch. Both names are validated first, then the database hands
// out its space view of the branch (open, healthy, branch present), which
// makes one engine call; engine errors pass through unchanged.
#include "executor/space/space_handler.h"

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/handler/engine_call.h"
#include "executor/output/output.h"
#include "executor/space/space_convert.h"

namespace morvex::executor::executor {

namespace {

ExecutorResult<engine::branch::BranchName> space_branch_name(std::string text) {
  return from_engine(engine::branch::BranchName::create(std::move(text)));
}

ExecutorResult<engine::data::kv::ProductSpace> space_name(std::string text) {
  return from_engine(engine::data::kv::ProductSpace::create(std::move(text)));
}

}  // namespace

ExecutorResult<engine::api::SpaceService> SpaceHandler::space_service(const std::optional<std::string>& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto name, space_branch_name(branch.value_or(default_branch_)));
  return from_engine(database_->spaces(name));
}

ExecutorResult<Output> SpaceHandler::execute_space_list(const command::SpaceList& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, space_service(command.branch));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, from_engine(service.list()));
  output::SpaceList result;
  result.items.reserve(spaces.size());
  for (const auto& space : spaces) result.items.push_back(space.as_str());
  return Output(std::move(result));
}

ExecutorResult<Output> SpaceHandler::execute_space_create(command::SpaceCreate command) {
  // Both names are checked before the database is looked at.
  MORVEX_ASSIGN_OR_RETURN(auto name, space_branch_name(command.branch.value_or(default_branch_)));
  MORVEX_ASSIGN_OR_RETURN(auto space, space_name(std::move(command.space)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->spaces(name)));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.create(space)));
  return output_space_create(outcome);
}

ExecutorResult<Output> SpaceHandler::execute_space_exists(command::SpaceExists command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, space_branch_name(command.branch.value_or(default_branch_)));
  MORVEX_ASSIGN_OR_RETURN(auto space, space_name(std::move(command.space)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->spaces(name)));
  MORVEX_ASSIGN_OR_RETURN(bool exists, from_engine(service.exists(space)));
  return Output(output::BoolValue{exists});
}

ExecutorResult<Output> SpaceHandler::execute_space_delete(command::SpaceDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, space_branch_name(command.branch.value_or(default_branch_)));
  MORVEX_ASSIGN_OR_RETURN(auto space, space_name(std::move(command.space)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->spaces(name)));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.remove(space, command.force)));
  return output_space_delete(outcome);
}

}  // namespace morvex::executor::executor
