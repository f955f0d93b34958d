// The graph analytics handlers: BFS, shortest paths, weakly connected
// components, clustering coefficients, label propagation and PageRank. Each
// validates the graph name and then its own parameters, fills in its
// defaults, loads the whole graph into one adjacency index bounded by the
// command's budget, runs one algorithm over it and maps the answer's node
// positions back to ids. Nothing is written. The index of the latest state
// is the database's shared one while the graph is unchanged (an `as_of`
// builds its own for the command), and a graph over the budget is refused
// rather than analysed in part.
#include <memory>
#include <utility>
#include <vector>

#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "engine/data/graph/graph_clustering.h"
#include "engine/data/graph/graph_components.h"
#include "engine/data/graph/graph_label_propagation.h"
#include "engine/data/graph/graph_pagerank.h"
#include "engine/data/graph/graph_traversal.h"
#include "executor/graph/graph_analytics_convert.h"
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace graph_analytics {

// The two budget limits bound how much of the graph is loaded, while the BFS limits bound one
// traversal over the loaded index. The defaults stand in only for fields a command leaves out: an
// explicit 0 is a present value and is passed on as 0.
constexpr uint64_t kDefaultBudgetNodes = 1'000'000;
constexpr uint64_t kDefaultBudgetEdges = 8'000'000;
constexpr uint64_t kDefaultBfsDepth = 100;
constexpr uint64_t kDefaultBfsNodes = 10'000;
constexpr uint64_t kDefaultCdlpIterations = 10;
constexpr uint64_t kDefaultPagerankIterations = 20;
constexpr double kDefaultDamping = 0.85;
constexpr double kDefaultTolerance = 1e-6;

// An empty list stays an empty selection (no edge is followed), unlike none.
ExecutorResult<engine_graph::GraphEdgeTypeFilter> edge_type_filter(std::optional<std::vector<std::string>> texts) {
  if (!texts) return engine_graph::GraphEdgeTypeFilter();
  std::vector<engine_graph::GraphEdgeType> types;
  types.reserve(texts->size());
  for (auto& text : *texts) {
    // The first text that is refused ends the conversion with its error, so no partial filter is
    // built. If the second of three texts is bad, the third is not looked at.
    MORVEX_ASSIGN_OR_RETURN(auto edge_type, graph_edge_type(std::move(text)));
    types.push_back(std::move(edge_type));
  }
  return engine_graph::GraphEdgeTypeFilter(std::move(types));
}

engine_graph::GraphDirection direction_or(const std::optional<graph_input::GraphDirection>& direction,
                                          engine_graph::GraphDirection fallback) {
  // The fallback is chosen by the caller because the algorithms differ: BFS and shortest paths
  // default to Outgoing, label propagation to Both.
  return direction ? engine_graph_direction(*direction) : fallback;
}

}  // namespace graph_analytics

namespace ga = graph_analytics;

// The common loading step of all six handlers. It settles the limits, then the read point, then
// the scope, and asks the engine for the index. The result is const and may be shared with other
// commands, so a handler must hold the pointer while it works and must not change the index.
ExecutorResult<std::shared_ptr<const engine_graph::GraphAdjacencyIndex>> GraphHandler::graph_analytics_index(
    const std::optional<std::string>& branch, const std::optional<std::string>& space,
    const engine_graph::GraphName& graph, const std::optional<types::graph_input::GraphAnalyticsBudget>& budget,
    std::optional<uint64_t> as_of, std::optional<uint64_t> as_of_time) {
  // Each limit falls back to its own default, so a budget naming one keeps the other.
  engine_graph::GraphAdjacencyBudget limits{ga::kDefaultBudgetNodes, ga::kDefaultBudgetEdges};
  // A budget with only max_nodes = 500 gives limits of 500 nodes and 8,000,000 edges.
  if (budget && budget->max_nodes) limits.max_nodes = *budget->max_nodes;
  if (budget && budget->max_edges) limits.max_edges = *budget->max_edges;
  // The read point is resolved before graph_service is called, so an error in it is returned ahead
  // of one from the service.
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, branch, as_of, as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(branch, space));
  // A failure to build the index, such as a graph over its limits, becomes the command's error
  // here, before an algorithm has run.
  return from_engine(engine_graph::shared_adjacency_index(service.store(), graph, limits, selector));
}

// Name, start node and edge types are all converted before the index is requested, so a malformed
// text costs no graph load. The start id also goes to the output converter, next to the index that
// turns positions back into ids.
ExecutorResult<Output> GraphHandler::execute_graph_bfs(types::graph_commands::GraphBfs command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto start, graph_node_id(std::move(command.start)));
  engine_graph::GraphBfsOptions options;
  options.max_depth = command.max_depth.value_or(ga::kDefaultBfsDepth);
  options.max_nodes = command.max_nodes.value_or(ga::kDefaultBfsNodes);
  MORVEX_ASSIGN_OR_RETURN(options.edge_types, ga::edge_type_filter(std::move(command.edge_types)));
  options.direction = ga::direction_or(command.direction, engine_graph::GraphDirection::Outgoing);
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  // The reference borrows from `shared`, which stays in scope until the output is built. Binding
  // it to a temporary pointer instead could leave it dangling.
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  // The traversal can still fail after a successful load, and its error is returned in place of an
  // output.
  MORVEX_ASSIGN_OR_RETURN(auto result, from_engine(engine_graph::bfs(index, start, options)));
  return graph_bfs_output(index, start, result);
}

// Follows the same order as BFS but has no depth or node limit of its own, so the analytics budget
// is the only bound set here.
ExecutorResult<Output> GraphHandler::execute_graph_sssp(types::graph_commands::GraphSssp command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto source, graph_node_id(std::move(command.source)));
  engine_graph::GraphSsspOptions options;
  options.direction = ga::direction_or(command.direction, engine_graph::GraphDirection::Outgoing);
  MORVEX_ASSIGN_OR_RETURN(options.edge_types, ga::edge_type_filter(std::move(command.edge_types)));
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  MORVEX_ASSIGN_OR_RETURN(auto result, from_engine(engine_graph::sssp_with(index, source, options)));
  // The direction that was really used, default included, goes to the output. A command without
  // one is therefore reported with Outgoing.
  return graph_sssp_output(index, options.direction, result);
}

ExecutorResult<Output> GraphHandler::execute_graph_wcc(types::graph_commands::GraphWcc command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  // Components take no options and their result is used directly, so once the index is loaded no
  // engine error is left to translate.
  return graph_wcc_output(index, engine_graph::wcc(index));
}

ExecutorResult<Output> GraphHandler::execute_graph_lcc(types::graph_commands::GraphLcc command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  // Like components, the coefficients are computed over the whole index with nothing to configure,
  // so name, scope, read point and budget are the only inputs that matter.
  return graph_lcc_output(index, engine_graph::lcc(index));
}

ExecutorResult<Output> GraphHandler::execute_graph_cdlp(types::graph_commands::GraphCdlp command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  // The count is handed to the algorithm unchecked by this handler, and a command without one runs
  // with a limit of 10.
  const uint64_t max_iterations = command.max_iterations.value_or(ga::kDefaultCdlpIterations);
  const auto direction = ga::direction_or(command.direction, engine_graph::GraphDirection::Both);
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  return graph_cdlp_output(index, engine_graph::cdlp(index, max_iterations, direction));
}

// One handler serves both the plain and the personalised ranking. They share the options and the
// index and part only once the graph is loaded.
ExecutorResult<Output> GraphHandler::execute_graph_pagerank(types::graph_commands::GraphPagerank command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  // The options are checked before the graph is read, so a bad damping wins over a missing graph.
  MORVEX_ASSIGN_OR_RETURN(auto options, from_engine(engine_graph::GraphPageRankOptions::create(
                                            command.max_iterations.value_or(ga::kDefaultPagerankIterations),
                                            command.damping.value_or(ga::kDefaultDamping),
                                            command.tolerance.value_or(ga::kDefaultTolerance))));
  MORVEX_ASSIGN_OR_RETURN(auto shared, graph_analytics_index(command.branch, command.space, graph, command.budget,
                                                            command.as_of, command.as_of_time));
  const engine_graph::GraphAdjacencyIndex& index = *shared;
  // The choice rests on whether the field is present, not on its content, so an empty
  // personalization still takes the second path. The last argument tells the output converter
  // which of the two rankings it was given.
  if (!command.personalization) return graph_pagerank_output(index, engine_graph::pagerank(index, options), false);
  // The weights are converted from the command's form first, and both this step and the
  // personalised run can fail, unlike the plain run above, whose result is used directly.
  MORVEX_ASSIGN_OR_RETURN(auto weights, engine_graph_personalization(std::move(*command.personalization)));
  MORVEX_ASSIGN_OR_RETURN(auto result,
                          from_engine(engine_graph::personalized_pagerank(index, options, weights)));
  return graph_pagerank_output(index, result, true);
}

}  // namespace morvex::executor::executor
