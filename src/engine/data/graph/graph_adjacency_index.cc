// The adjacency index's reads and its builder. Positions come from one sort
// of the node ids, type indexes from one sort of the type names at finish;
// the hash maps only resolve names during the build and are never iterated.
#include "engine/data/graph/graph_adjacency_index.h"

#include <algorithm>
#include <numeric>

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

EngineError graph_analytics_budget_exceeded(uint64_t limit, std::string_view kind) {
  return EngineError::build("resource_exhausted.engine.graph_analytics_budget",
                            "graph exceeds the analytics budget of " + std::to_string(limit) + " " + std::string(kind) +
                                "; retry with a larger GraphAnalyticsBudget");
}

GraphAdjacencyLists GraphAdjacencyIndex::lists(uint64_t position, GraphDirection direction) const {
  switch (direction) {
    case GraphDirection::Outgoing:
      return GraphAdjacencyLists{outgoing(position), {}};
    case GraphDirection::Incoming:
      return GraphAdjacencyLists{incoming(position), {}};
    default:
      return GraphAdjacencyLists{outgoing(position), incoming(position)};
  }
}

std::optional<uint64_t> GraphAdjacencyIndex::node_position(const GraphNodeId& node_id) const {
  auto found = node_positions_.find(node_id.as_str());
  if (found == node_positions_.end()) return std::nullopt;
  return found->second;
}

std::optional<uint64_t> GraphAdjacencyIndex::edge_type_index(const GraphEdgeType& edge_type) const {
  // std::string compares as unsigned bytes, the shorter of a common prefix first.
  auto found = std::lower_bound(edge_types_.begin(), edge_types_.end(), edge_type,
                                [](const GraphEdgeType& a, const GraphEdgeType& b) { return a.as_str() < b.as_str(); });
  if (found == edge_types_.end() || found->as_str() != edge_type.as_str()) return std::nullopt;
  return static_cast<uint64_t>(found - edge_types_.begin());
}

diagnostics::EngineResult<void> GraphAdjacencyIndexBuilder::add_node(GraphNodeId node_id) {
  if (index_.nodes_.size() >= budget_.max_nodes) {
    return std::unexpected(graph_analytics_budget_exceeded(budget_.max_nodes, "nodes"));
  }
  index_.nodes_.push_back(std::move(node_id));
  return {};
}

void GraphAdjacencyIndexBuilder::finish_nodes() {
  auto& nodes = index_.nodes_;
  std::sort(nodes.begin(), nodes.end(),
            [](const GraphNodeId& a, const GraphNodeId& b) { return a.as_str() < b.as_str(); });
  index_.node_positions_.clear();
  index_.node_positions_.reserve(nodes.size());
  for (uint64_t p = 0; p < nodes.size(); ++p) index_.node_positions_.emplace(nodes[p].as_str(), p);
  index_.outgoing_.assign(nodes.size(), {});
  index_.incoming_.assign(nodes.size(), {});
}

diagnostics::EngineResult<void> GraphAdjacencyIndexBuilder::add_edge(const GraphNodeId& src,
                                                                     const GraphEdgeType& edge_type,
                                                                     const GraphNodeId& dst, double weight) {
  if (index_.edge_count_ >= budget_.max_edges) {
    return std::unexpected(graph_analytics_budget_exceeded(budget_.max_edges, "edges"));
  }
  auto source = index_.node_position(src);
  auto target = index_.node_position(dst);
  if (!source || !target) {
    return std::unexpected(
        EngineError::build("data_loss.engine.graph_index", "graph edge names a node with no visible row"));
  }
  auto [slot, inserted] = type_indexes_.try_emplace(edge_type.as_str(), index_.edge_types_.size());
  if (inserted) {
    index_.edge_types_.push_back(edge_type);
    index_.negative_edge_types_.push_back(0);
  }
  const uint64_t type = slot->second;
  staged_.push_back(StagedEdge{*source, *target, type, weight});
  if (weight < 0.0) {
    index_.has_negative_weight_ = true;
    index_.negative_edge_types_[type] = 1;
  }
  ++index_.edge_count_;
  return {};
}

GraphAdjacencyIndex GraphAdjacencyIndexBuilder::finish() && {
  auto& types = index_.edge_types_;
  // by_rank[new index] = first-seen index; rank_of[first-seen index] = new index.
  std::vector<uint64_t> by_rank(types.size());
  std::iota(by_rank.begin(), by_rank.end(), uint64_t{0});
  std::sort(by_rank.begin(), by_rank.end(),
            [&types](uint64_t a, uint64_t b) { return types[a].as_str() < types[b].as_str(); });
  std::vector<uint64_t> rank_of(types.size());
  for (uint64_t rank = 0; rank < by_rank.size(); ++rank) rank_of[by_rank[rank]] = rank;

  std::vector<GraphEdgeType> sorted_types;
  std::vector<uint8_t> sorted_flags;
  sorted_types.reserve(types.size());
  sorted_flags.reserve(types.size());
  for (uint64_t old_index : by_rank) {
    sorted_types.push_back(std::move(types[old_index]));
    sorted_flags.push_back(index_.negative_edge_types_[old_index]);
  }
  index_.edge_types_ = std::move(sorted_types);
  index_.negative_edge_types_ = std::move(sorted_flags);

  // Each list is allocated once at its final length and filled in the order
  // the edges were added, so the stable sort below keeps that order among
  // entries that tie.
  auto& outgoing = index_.outgoing_;
  auto& incoming = index_.incoming_;
  {
    std::vector<uint64_t> out_degree(outgoing.size(), 0);
    std::vector<uint64_t> in_degree(incoming.size(), 0);
    for (const auto& edge : staged_) {
      ++out_degree[edge.src];
      ++in_degree[edge.dst];
    }
    for (uint64_t p = 0; p < outgoing.size(); ++p) {
      outgoing[p].reserve(out_degree[p]);
      incoming[p].reserve(in_degree[p]);
    }
  }
  for (const auto& edge : staged_) {
    const uint64_t type = rank_of[edge.type];
    outgoing[edge.src].push_back(GraphAdjacencyEdge{edge.dst, type, edge.weight});
    incoming[edge.dst].push_back(GraphAdjacencyEdge{edge.src, type, edge.weight});
  }
  staged_ = {};
  auto by_type_then_neighbor = [](const GraphAdjacencyEdge& a, const GraphAdjacencyEdge& b) {
    return a.edge_type != b.edge_type ? a.edge_type < b.edge_type : a.neighbor < b.neighbor;
  };
  for (auto* list_set : {&outgoing, &incoming}) {
    for (auto& list : *list_set) std::stable_sort(list.begin(), list.end(), by_type_then_neighbor);
  }
  type_indexes_.clear();
  return std::move(index_);
}

}  // namespace morvex::engine::data::graph
