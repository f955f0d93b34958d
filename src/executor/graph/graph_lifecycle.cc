// Graph lifecycle handlers: create, delete, list and describe whole graphs.
// Each converts its texts first (the graph name, or the listing's cursor,
// which is a graph name too), then resolves the read point of a reading
// command, then the scope, and makes one GraphService call.
#include "engine/diagnostics/error_codes.h"
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace graph_lifecycle {

constexpr uint64_t kDefaultListLimit = 100;

}  // namespace graph_lifecycle

ExecutorResult<Output> GraphHandler::execute_graph_create(types::graph_commands::GraphCreate command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto created, from_engine(service.catalog().create_graph(graph)));
  using types::common::MutationEffectKind;
  return Output(output::GraphCreateResult{graph_info_data(created.first),
                                          {true, MutationEffectKind::created, false, 1},
                                          commit_receipt(created.second)});
}

ExecutorResult<Output> GraphHandler::execute_graph_delete(types::graph_commands::GraphDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.catalog().delete_graph(graph, command.force)));
  return graph_delete_output(outcome);
}

ExecutorResult<Output> GraphHandler::execute_graph_list(types::graph_commands::GraphList command) {
  MORVEX_ASSIGN_OR_RETURN(auto cursor, optional_graph_name(std::move(command.cursor)));
  MORVEX_ASSIGN_OR_RETURN(auto selector,
                          graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  const uint64_t limit = command.limit.value_or(graph_lifecycle::kDefaultListLimit);
  MORVEX_ASSIGN_OR_RETURN(auto page, from_engine(service.catalog().list_graphs_with_selector(cursor, limit, selector)));
  std::optional<std::string> next;
  if (page.next_cursor) next = page.next_cursor->as_str();
  return Output(
      output::GraphNamePage{collect_names(page.names), output::PageInfo<std::string>::make(page.has_more, next)});
}

ExecutorResult<Output> GraphHandler::execute_graph_get_meta(types::graph_commands::GraphGetMeta command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto selector,
                          graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto info, from_engine(service.catalog().graph_info_with_selector(graph, selector)));
  // The engine answers none for an absent graph; this command names that a failure.
  if (!info) return std::unexpected(error::render_status(engine_codes::kNotFoundGraph, "graph does not exist"));
  return Output(output::GraphInfoResult{graph_info_data(*info)});
}

}  // namespace morvex::executor::executor
