// BranchHandler: the branch commands, which never fall back to the
// executor's default branch, over the database the executor lends it for
// one command.
//
// API:
//   BranchHandler(context).execute_branch_*(command)
#pragma once

#include "executor/command/branch_commands.h"
#include "executor/handler/family_handler.h"

namespace morvex::executor::executor {

class BranchHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  ExecutorResult<Output> execute_branch_list();
  ExecutorResult<Output> execute_branch_get(command::BranchGet command);
  ExecutorResult<Output> execute_branch_create(command::BranchCreate command);
  ExecutorResult<Output> execute_branch_fork_current(command::BranchForkCurrent command);
  ExecutorResult<Output> execute_branch_fork_at_version(command::BranchForkAtVersion command);
  ExecutorResult<Output> execute_branch_fork_at_timestamp(command::BranchForkAtTimestamp command);
  ExecutorResult<Output> execute_branch_delete(command::BranchDelete command);
  ExecutorResult<Output> execute_branch_diff(command::BranchDiff command);
  ExecutorResult<Output> execute_branch_preview(command::BranchPreview command);
  ExecutorResult<Output> execute_branch_merge(command::BranchMerge command);
};

}  // namespace morvex::executor::executor
