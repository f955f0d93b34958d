// The two graph writes that touch many rows at once. A bulk insert converts
// every node and then every edge before the scope is resolved (first bad
// element wins, its position unnamed) and hands both lists to the engine,
// which checks the whole load before committing it chunk by chunk. A delete
// policy converts the bound entity's target and lets the engine delete,
// unbind or leave every node bound to it, in one commit or none; the effect
// reports how many bound nodes were found and whether anything was written.
#include <utility>
#include <vector>

#include "engine/data/graph/graph_bulk_insert.h"
#include "engine/data/graph/graph_delete_policy.h"
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace graph_bulk {

using types::common::MutationEffect;
using types::common::MutationEffectKind;

ExecutorResult<std::vector<engine_graph::GraphBulkNode>> engine_graph_bulk_nodes(
    std::vector<graph_input::GraphBulkNode> nodes) {
  std::vector<engine_graph::GraphBulkNode> out;
  out.reserve(nodes.size());
  for (auto& node : nodes) {
    MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(node.node_id)));
    MORVEX_ASSIGN_OR_RETURN(auto data, engine_graph_node_data(graph_input::GraphNodeData{
                                           std::move(node.properties).take(), std::move(node.binding),
                                           std::move(node.object_type)}));
    out.push_back(engine_graph::GraphBulkNode{std::move(node_id), std::move(data)});
  }
  return out;
}

ExecutorResult<std::vector<engine_graph::GraphBulkEdge>> engine_graph_bulk_edges(
    std::vector<graph_input::GraphBulkEdge> edges) {
  std::vector<engine_graph::GraphBulkEdge> out;
  out.reserve(edges.size());
  // A load converts millions of edges, so each name is checked by the engine
  // where the input holds it and moved once, straight into its place in the
  // list, rather than handed up through a result per layer; a refusal is the
  // one those layers give.
  auto refused = [](const engine::diagnostics::EngineError& error) {
    return std::unexpected(error::ExecutorError::from(error));
  };
  for (auto& edge : edges) {
    auto source = engine_graph::GraphNodeId::check(edge.src);
    if (!source) return refused(source.error());
    auto edge_type = engine_graph::GraphEdgeType::check(edge.edge_type);
    if (!edge_type) return refused(edge_type.error());
    auto destination = engine_graph::GraphNodeId::check(edge.dst);
    if (!destination) return refused(destination.error());
    if (edge.properties) {
      MORVEX_ASSIGN_OR_RETURN(auto data, engine_graph_edge_data(graph_input::GraphEdgeData{
                                             edge.weight, std::move(edge.properties).take()}));
      out.emplace_back(std::move(*source), std::move(*edge_type), std::move(*destination), std::move(data));
      continue;
    }
    // An edge sent without a weight weighs 1.0, which is always finite.
    auto data = engine_graph::GraphEdgeData::create(edge.weight.value_or(1.0), std::nullopt);
    if (!data) return refused(data.error());
    out.emplace_back(std::move(*source), std::move(*edge_type), std::move(*destination), std::move(*data));
  }
  return out;
}

Output graph_bulk_insert_output(const engine_graph::GraphBulkInsertOutcome& outcome) {
  output::GraphBulkInsertResult out;
  out.graph = outcome.graph.as_str();
  out.nodes_inserted = outcome.nodes_inserted;
  out.edges_inserted = outcome.edges_inserted;
  out.commits = outcome.commits;
  if (outcome.commit) out.commit = commit_receipt(*outcome.commit);
  return Output(std::move(out));
}

// Both sides list the three policies in the same order.
engine_graph::GraphDeletePolicy engine_graph_delete_policy(graph_input::GraphDeletePolicy policy) {
  return static_cast<engine_graph::GraphDeletePolicy>(static_cast<uint8_t>(policy));
}

// Found nodes count as matched even when the policy leaves them; only a
// commit makes the effect applied, and its kind follows what was written.
MutationEffect delete_policy_effect(const engine_graph::GraphDeletePolicyOutcome& outcome) {
  MutationEffectKind kind = MutationEffectKind::unchanged;
  if (outcome.commit) {
    if (outcome.policy == engine_graph::GraphDeletePolicy::Cascade) kind = MutationEffectKind::deleted;
    if (outcome.policy == engine_graph::GraphDeletePolicy::Detach) kind = MutationEffectKind::updated;
  }
  return MutationEffect{outcome.commit.has_value(), kind, outcome.affected > 0, outcome.affected};
}

}  // namespace graph_bulk

ExecutorResult<Output> GraphHandler::execute_graph_bulk_insert(types::graph_commands::GraphBulkInsert command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto nodes, graph_bulk::engine_graph_bulk_nodes(std::move(command.nodes)));
  MORVEX_ASSIGN_OR_RETURN(auto edges, graph_bulk::engine_graph_bulk_edges(std::move(command.edges)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().bulk_insert(graph, nodes, edges, command.chunk_size)));
  return graph_bulk::graph_bulk_insert_output(outcome);
}

ExecutorResult<Output> GraphHandler::execute_graph_apply_delete_policy(
    types::graph_commands::GraphApplyDeletePolicy command) {
  MORVEX_ASSIGN_OR_RETURN(auto target, engine_graph_binding_target(std::move(command.target)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.bindings().apply_binding_delete_policy(
                                            target, graph_bulk::engine_graph_delete_policy(command.policy))));
  output::GraphDeletePolicyResult out;
  out.policy = std::string(engine_graph::name(outcome.policy));
  out.effect = graph_bulk::delete_policy_effect(outcome);
  if (outcome.commit) out.commit = commit_receipt(*outcome.commit);
  return Output(std::move(out));
}

}  // namespace morvex::executor::executor
