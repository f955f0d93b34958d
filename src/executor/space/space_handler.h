// SpaceHandler: the space commands, which fall back to the executor's
// default branch, over the scope the executor lends it for one command.
//
// API:
//   SpaceHandler(context).space_service(branch)
//   SpaceHandler(context).execute_space_*(command)
#pragma once

#include <optional>
#include <string>

#include "engine/api/space_service.h"
#include "executor/command/space_commands.h"
#include "executor/handler/family_handler.h"

namespace morvex::executor::executor {

class SpaceHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  ExecutorResult<engine::api::SpaceService> space_service(const std::optional<std::string>& branch);
  ExecutorResult<Output> execute_space_list(const command::SpaceList& command);
  ExecutorResult<Output> execute_space_create(command::SpaceCreate command);
  ExecutorResult<Output> execute_space_exists(command::SpaceExists command);
  ExecutorResult<Output> execute_space_delete(command::SpaceDelete command);
};

}  // namespace morvex::executor::executor
