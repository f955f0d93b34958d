// HubHandler: the hub family's commands. The five browse commands check what
// they can locally (limit, size bounds, dataset name, `since`) before the hub
// URL is even resolved, then make one request through a transport built for
// the command and convert the hub's answer into the command surface's record;
// "hub_clone" resolves the hub first, then the names, and clones into a new
// durable database at `dest` (relative to this process's working directory),
// reporting each step to an optional progress sink. None of them reads or
// writes the executor's own database, so they run alike on any executor.
//
// API:
//   HubHandler(context).execute_hub_*(command)
//   HubHandler(context).execute_hub_clone_with_progress(command, sink)   sink may be null
//   clone_progress_output(dataset, event)     one hub_clone_progress result
#pragma once

#include <string>

#include "executor/command/hub_commands.h"
#include "executor/handler/family_handler.h"
#include "executor/hub/hub_clone_progress_sink.h"
#include "hub/clone/dataset_clone.h"

namespace morvex::executor::executor {

class HubHandler : public FamilyHandler {
 public:
  explicit HubHandler(const HandlerContext& context) : FamilyHandler(context) {}

  ExecutorResult<Output> execute_hub_info(const command::HubInfo& command);
  ExecutorResult<Output> execute_hub_list_datasets(const command::HubListDatasets& command);
  ExecutorResult<Output> execute_hub_get_dataset(const command::HubGetDataset& command);
  ExecutorResult<Output> execute_hub_list_refs(const command::HubListRefs& command);
  ExecutorResult<Output> execute_hub_list_yanked(const command::HubListYanked& command);
  // The command form: no step reaches anyone, only the final result.
  ExecutorResult<Output> execute_hub_clone(const command::HubClone& command);
  ExecutorResult<Output> execute_hub_clone_with_progress(const command::HubClone& command,
                                                         HubCloneProgressSink* progress);
};

Output clone_progress_output(const std::string& dataset, const ::morvex::hub::clone::CloneProgress& event);

}  // namespace morvex::executor::executor
