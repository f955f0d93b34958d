// Graph node handlers: write, read, remove, list and sample the nodes of one
// graph. Each converts the graph name first, then the node id (or the
// listing's prefix and cursor, which are node ids too) and the node's data,
// then resolves the read point of a reading command, then the scope, and
// makes one GraphService call.
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace graph_node {

// Stands in only for an absent limit; a limit of 0 sent by the caller is present and reaches the
// engine as 0.
constexpr uint64_t kDefaultListLimit = 100;
constexpr uint64_t kDefaultSampleCount = 10;

}  // namespace graph_node

// The engine call is an upsert, so one command covers both a new and an existing node, and the
// write outcome carries the difference to the result.
ExecutorResult<Output> GraphHandler::execute_graph_add_node(types::graph_commands::GraphAddNode command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(command.node_id)));
  // The three fields are filled by position, so their order here must match the record's.
  // Conversion stops at the first failure in that same order: with a bad property and a bad
  // binding, the property's error is returned.
  MORVEX_ASSIGN_OR_RETURN(auto data, engine_graph_node_data(graph_input::GraphNodeData{
                                         std::move(command.properties), std::move(command.binding),
                                         std::move(command.object_type)}));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.nodes().upsert_node(graph, node_id, std::move(data))));
  return graph_node_write_output(outcome);
}

// An absent node is a successful answer holding a miss, not an error; errors come only from the
// names, the read point, the scope or the engine call.
ExecutorResult<Output> GraphHandler::execute_graph_get_node(types::graph_commands::GraphGetNode command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(command.node_id)));
  MORVEX_ASSIGN_OR_RETURN(auto selector,
                          graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto node, from_engine(service.nodes().get_node_with_selector(graph, node_id, selector)));
  using Maybe = types::common::Maybe<types::graph::GraphNodeDataOutput>;
  return Output(output::GraphNodeResult{node ? Maybe::hit(graph_node_data_output(*node)) : Maybe::miss()});
}

ExecutorResult<Output> GraphHandler::execute_graph_remove_node(types::graph_commands::GraphRemoveNode command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  // The id is copied here, not moved as in the add and get handlers, because the result below
  // names the deleted node by the text as sent. Moving it would leave that text unspecified.
  MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(command.node_id));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.nodes().delete_node(graph, node_id)));
  return graph_delete_output(outcome, std::move(command.node_id));
}

ExecutorResult<Output> GraphHandler::execute_graph_list_nodes(types::graph_commands::GraphListNodes command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  // Prefix and cursor follow the node-id rule, but the engine takes them as texts.
  MORVEX_TRY(optional_graph_node_id(command.prefix));
  // Both checks run for their errors alone and drop the converted value. They are given copies,
  // since the same texts go to the engine below, and a bad prefix is reported before a bad cursor.
  MORVEX_TRY(optional_graph_node_id(command.cursor));
  MORVEX_ASSIGN_OR_RETURN(auto selector,
                          graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  // An absent limit becomes 100; any other value, 0 or very large, passes through unchanged, so
  // bounds on it are the engine's to apply.
  const uint64_t limit = command.limit.value_or(graph_node::kDefaultListLimit);
  MORVEX_ASSIGN_OR_RETURN(auto page, from_engine(service.nodes().list_nodes_with_selector(graph, command.prefix,
                                                                                  command.cursor, limit, selector)));
  return graph_node_page_output(page);
}

// Sampling resolves no read point and passes no selector, unlike the other reads here, so a caller
// cannot ask for a sample of a past version.
ExecutorResult<Output> GraphHandler::execute_graph_sample(types::graph_commands::GraphSample command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  const uint64_t count = command.count.value_or(graph_node::kDefaultSampleCount);
  MORVEX_ASSIGN_OR_RETURN(auto sample, from_engine(service.nodes().sample_nodes(graph, count)));
  output::GraphSampleResult out;
  // The total is the engine's own figure, not the number of items returned, so the two may differ
  // and neither should be derived from the other.
  out.total_count = sample.total;
  out.items.reserve(sample.nodes.size());
  for (const auto& node : sample.nodes) out.items.push_back(graph_node_data_output(node));
  return Output(std::move(out));
}

}  // namespace morvex::executor::executor
