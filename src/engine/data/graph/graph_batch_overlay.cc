/*
 * Keeps node and edge states in ordered maps and hands back pointers into them, so a caller can
 * tell an entry never looked at (null) from one known to be absent (an empty optional). Edge
 * writes also feed a per-node index, which the lookup by endpoint walks.
 */
#include "engine/data/graph/graph_batch_overlay.h"

namespace morvex::engine::data::graph {

const std::optional<GraphNodeRecord>* BatchOverlay::find_node(const GraphNodeId& node_id) const {
  auto found = nodes_.find(node_id);
  return found == nodes_.end() ? nullptr : &found->second;
}

void BatchOverlay::set_node(const GraphNodeId& node_id, std::optional<GraphNodeRecord> node) {
  nodes_.insert_or_assign(node_id, std::move(node));
}

const std::optional<GraphEdgeRecord>* BatchOverlay::find_edge(const GraphEdgeTriple& triple) const {
  auto found = edges_.find(triple);
  return found == edges_.end() ? nullptr : &found->second;
}

void BatchOverlay::set_edge(const GraphEdgeTriple& triple, std::optional<GraphEdgeRecord> edge) {
  auto [it, inserted] = edges_.insert_or_assign(triple, std::move(edge));
  // The endpoints are part of the key, so overwriting an entry, even with an absent record, needs
  // no change to the index.
  if (!inserted) return;
  edges_by_node_[std::get<0>(triple)].insert(triple);
  // A self-loop puts the triple in the same set twice, and the set keeps it once.
  edges_by_node_[std::get<2>(triple)].insert(triple);
}

std::vector<std::pair<GraphEdgeTriple, std::optional<GraphEdgeRecord>>> BatchOverlay::edges_touching(
    const GraphNodeId& node_id) const {
  std::vector<std::pair<GraphEdgeTriple, std::optional<GraphEdgeRecord>>> out;
  auto found = edges_by_node_.find(node_id);
  if (found == edges_by_node_.end()) return out;
  out.reserve(found->second.size());
  for (const auto& triple : found->second) out.emplace_back(triple, edges_.find(triple)->second);
  return out;
}

}  // namespace morvex::engine::data::graph
