// Graph edge handlers: write, read and delete one edge named by its source,
// edge type and destination. Each converts the graph name, the source, the
// edge type and the destination in that order (an edge write then its data),
// resolves the read point of a read, then the scope, and makes one
// GraphService call; the engine writes or deletes both rows of the edge in
// one commit after its own checks, so a refused command writes nothing.
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace graph_edge {

// The validated triple of one edge command, in conversion order.
struct EdgeNames {
  engine_graph::GraphName graph;
  engine_graph::GraphNodeId src;
  engine_graph::GraphEdgeType edge_type;
  engine_graph::GraphNodeId dst;
};

ExecutorResult<EdgeNames> edge_names(std::string graph, std::string src, std::string edge_type, std::string dst) {
  MORVEX_ASSIGN_OR_RETURN(auto graph_value, graph_name(std::move(graph)));
  MORVEX_ASSIGN_OR_RETURN(auto src_value, graph_node_id(std::move(src)));
  MORVEX_ASSIGN_OR_RETURN(auto edge_type_value, graph_edge_type(std::move(edge_type)));
  MORVEX_ASSIGN_OR_RETURN(auto dst_value, graph_node_id(std::move(dst)));
  return EdgeNames{std::move(graph_value), std::move(src_value), std::move(edge_type_value), std::move(dst_value)};
}

}  // namespace graph_edge

ExecutorResult<Output> GraphHandler::execute_graph_add_edge(types::graph_commands::GraphAddEdge command) {
  MORVEX_ASSIGN_OR_RETURN(auto names, graph_edge::edge_names(std::move(command.graph), std::move(command.src),
                                                             std::move(command.edge_type), std::move(command.dst)));
  MORVEX_ASSIGN_OR_RETURN(
      auto data, engine_graph_edge_data(graph_input::GraphEdgeData{command.weight, std::move(command.properties)}));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.edges().upsert_edge(names.graph, names.src, names.edge_type,
                                                                        names.dst, std::move(data))));
  return graph_edge_write_output(outcome);
}

ExecutorResult<Output> GraphHandler::execute_graph_get_edge(types::graph_commands::GraphGetEdge command) {
  MORVEX_ASSIGN_OR_RETURN(auto names, graph_edge::edge_names(std::move(command.graph), std::move(command.src),
                                                             std::move(command.edge_type), std::move(command.dst)));
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto edge, from_engine(service.edges().get_edge_with_selector(names.graph, names.src, names.edge_type,
                                                                                names.dst, selector)));
  using Maybe = types::common::Maybe<types::graph::GraphEdgeDataOutput>;
  return Output(output::GraphEdgeResult{edge ? Maybe::hit(graph_edge_data_output(*edge)) : Maybe::miss()});
}

ExecutorResult<Output> GraphHandler::execute_graph_remove_edge(types::graph_commands::GraphRemoveEdge command) {
  MORVEX_ASSIGN_OR_RETURN(
      auto names, graph_edge::edge_names(std::move(command.graph), command.src, command.edge_type, command.dst));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome,
                          from_engine(service.edges().delete_edge(names.graph, names.src, names.edge_type, names.dst)));
  // The result names the edge by the texts as sent.
  return graph_delete_output(outcome, std::nullopt, std::move(command.src), std::move(command.edge_type),
                             std::move(command.dst));
}

}  // namespace morvex::executor::executor
