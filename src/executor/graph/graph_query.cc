// The paged graph queries that reach past one node: the neighbours of a node
// and the nodes bound to one entity. Both take a default limit of 100 with no
// upper bound and hand their cursor text to the engine unread; the engine
// refuses a neighbour cursor it could not have produced, while any binding
// cursor simply bounds the page from below.
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace graph_query {

constexpr uint64_t kDefaultPageLimit = 100;

}  // namespace graph_query

ExecutorResult<Output> GraphHandler::execute_graph_neighbors(types::graph_commands::GraphNeighbors command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(command.node_id)));
  std::optional<engine_graph::GraphEdgeType> edge_type;
  if (command.edge_type) {
    MORVEX_ASSIGN_OR_RETURN(edge_type, graph_edge_type(std::move(*command.edge_type)));
  }
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  const uint64_t limit = command.limit.value_or(graph_query::kDefaultPageLimit);
  MORVEX_ASSIGN_OR_RETURN(
      auto page, from_engine(service.edges().neighbors_with_selector(graph, node_id, engine_graph_direction(command.direction),
                                                             edge_type, command.cursor, limit, selector)));
  return graph_neighbor_page_output(page);
}

ExecutorResult<Output> GraphHandler::execute_graph_bindings_for_entity(
    types::graph_commands::GraphBindingsForEntity command) {
  // The target's branch is only matched against, so no default is filled in.
  MORVEX_ASSIGN_OR_RETURN(auto target, engine_graph_binding_target(std::move(command.target)));
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  const uint64_t limit = command.limit.value_or(graph_query::kDefaultPageLimit);
  MORVEX_ASSIGN_OR_RETURN(
      auto page, from_engine(service.bindings().bindings_for_entity_with_selector(target, command.cursor, limit, selector)));
  return graph_binding_page_output(page);
}

}  // namespace morvex::executor::executor
