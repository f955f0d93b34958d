// The graph batch write: node and edge upserts and deletes applied in order
// as one commit, or not at all. Every operation is converted before the scope
// is resolved, and the first refusal (of a conversion or of the engine) fails
// the whole command without naming a position. The answer has one "ok" item
// per operation sharing the batch's receipt; a delete that found nothing is
// an item that did not apply, never an error.
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/batch.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

ExecutorResult<Output> GraphHandler::execute_graph_batch_write(types::graph_commands::GraphBatchWrite command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  const std::vector<std::string> operation_names = graph_batch_operation_names(command.operations);
  MORVEX_ASSIGN_OR_RETURN(auto operations, engine_graph_batch_operations(std::move(command.operations)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().batch_write(graph, operations)));

  std::optional<types::common::CommitReceipt> commit;
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  std::vector<BatchItem<types::graph::GraphBatchItemResult>> items;
  items.reserve(outcome.items.size());
  for (const auto& item : outcome.items) items.push_back(graph_batch_item_result(item, operation_names, commit));
  return Output(output::GraphBatchWriteResult{outcome.graph.as_str(), atomic_batch_result(std::move(items))});
}

}  // namespace morvex::executor::executor
