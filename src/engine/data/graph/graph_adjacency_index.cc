// The adjacency index's reads and its builder. Positions come from one sort
// of the node ids, type indexes from one sort of the type names at finish;
// the hash tables only resolve names to them and are never iterated.
#include "engine/data/graph/graph_adjacency_index.h"

#include <algorithm>
#include <numeric>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

EngineError graph_analytics_budget_exceeded(uint64_t limit, std::string_view kind) {
  return EngineError::build(engine_codes::kResourceExhaustedGraphAnalyticsBudget,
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

std::optional<uint64_t> GraphAdjacencyIndex::node_position(std::string_view node_id) const {
  return node_position_hashed(node_id, position_hash(node_id));
}

uint64_t GraphAdjacencyIndex::position_hash(std::string_view node_id) const {
  return std::hash<std::string_view>{}(node_id);
}

void GraphAdjacencyIndex::prefetch_slot(uint64_t hash) const {
  if (!id_slots_.empty()) __builtin_prefetch(&id_slots_[hash & (id_slots_.size() - 1)]);
}

void GraphAdjacencyIndex::prefetch_slot_node(uint64_t hash) const {
  if (id_slots_.empty()) return;
  const uint64_t held = id_slots_[hash & (id_slots_.size() - 1)];
  if (held != 0) __builtin_prefetch(&nodes_[held - 1]);
}

std::optional<uint64_t> GraphAdjacencyIndex::node_position_hashed(std::string_view node_id, uint64_t hash) const {
  if (id_slots_.empty()) return std::nullopt;
  const uint64_t mask = id_slots_.size() - 1;
  for (uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t held = id_slots_[slot];
    if (held == 0) return std::nullopt;
    if (nodes_[held - 1].as_str() == node_id) return held - 1;
  }
}

void GraphAdjacencyIndex::index_positions() {
  uint64_t slots = 16;
  while (slots < 2 * nodes_.size()) slots *= 2;
  id_slots_.assign(slots, 0);
  const uint64_t mask = slots - 1;
  for (uint64_t p = 0; p < nodes_.size(); ++p) {
    uint64_t slot = std::hash<std::string_view>{}(nodes_[p].as_str()) & mask;
    while (id_slots_[slot] != 0) slot = (slot + 1) & mask;
    id_slots_[slot] = p + 1;
  }
}

std::optional<uint64_t> GraphAdjacencyIndex::edge_type_index(const GraphEdgeType& edge_type) const {
  // std::string compares as unsigned bytes, the shorter of a common prefix first.
  auto found = std::lower_bound(edge_types_.begin(), edge_types_.end(), edge_type,
                                [](const GraphEdgeType& a, const GraphEdgeType& b) { return a.as_str() < b.as_str(); });
  if (found == edge_types_.end() || found->as_str() != edge_type.as_str()) return std::nullopt;
  return static_cast<uint64_t>(found - edge_types_.begin());
}

uint64_t GraphAdjacencyIndex::estimated_bytes() const {
  uint64_t bytes = sizeof(GraphAdjacencyIndex);
  for (const auto& node : nodes_) bytes += sizeof(GraphNodeId) + node.as_str().capacity();
  for (const auto& type : edge_types_) bytes += sizeof(GraphEdgeType) + type.as_str().capacity();
  bytes += (out_offsets_.capacity() + in_offsets_.capacity()) * sizeof(uint64_t);
  bytes += (out_edges_.capacity() + in_edges_.capacity()) * sizeof(GraphAdjacencyEdge);
  bytes += negative_edge_types_.capacity();
  bytes += id_slots_.capacity() * sizeof(uint64_t);
  return bytes;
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
  auto bytewise = [](const GraphNodeId& a, const GraphNodeId& b) { return a.as_str() < b.as_str(); };
  // Node rows arrive in key order, which is byte order whenever the ids are
  // of one length (as a loader's numbered ids are): one pass proves it and
  // spares the sort's many string compares.
  if (!std::is_sorted(nodes.begin(), nodes.end(), bytewise)) std::sort(nodes.begin(), nodes.end(), bytewise);
  index_.index_positions();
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
        EngineError::build(engine_codes::kDataLossGraphIndex, "graph edge names a node with no visible row"));
  }
  return add_edge_at(*source, edge_type, *target, weight);
}

diagnostics::EngineResult<void> GraphAdjacencyIndexBuilder::add_edge_at(uint64_t source,
                                                                        const GraphEdgeType& edge_type,
                                                                        uint64_t target, double weight) {
  if (index_.edge_count_ >= budget_.max_edges) {
    return std::unexpected(graph_analytics_budget_exceeded(budget_.max_edges, "edges"));
  }
  MORVEX_CHECK(source < index_.nodes_.size() && target < index_.nodes_.size(),
               "edge endpoint outside the adjacency index");
  // Stored edges come grouped by source and type, so the last type seen is
  // nearly always the one asked for.
  uint64_t type = last_type_;
  if (index_.edge_types_.empty() || index_.edge_types_[last_type_].as_str() != edge_type.as_str()) {
    auto [slot, inserted] = type_indexes_.try_emplace(edge_type.as_str(), index_.edge_types_.size());
    if (inserted) {
      index_.edge_types_.push_back(edge_type);
      index_.negative_edge_types_.push_back(0);
    }
    type = slot->second;
    last_type_ = type;
  }
  staged_.push_back(StagedEdge{source, target, type, weight});
  if (weight < 0.0) {
    index_.has_negative_weight_ = true;
    index_.negative_edge_types_[type] = 1;
  }
  ++index_.edge_count_;
  return {};
}

GraphAdjacencyIndex GraphAdjacencyIndexBuilder::finish() && { return finish_lists(false); }

GraphAdjacencyIndex GraphAdjacencyIndexBuilder::finish_upserting() && { return finish_lists(true); }

GraphAdjacencyIndex GraphAdjacencyIndexBuilder::finish_lists(bool upserting) {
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

  // Each direction's lists are laid out once at their final offsets and
  // filled in the order the edges were added, so the stable sort below keeps
  // that order among entries that tie.
  const uint64_t node_count = index_.nodes_.size();
  auto& out_offsets = index_.out_offsets_;
  auto& in_offsets = index_.in_offsets_;
  out_offsets.assign(node_count + 1, 0);
  in_offsets.assign(node_count + 1, 0);
  for (const auto& edge : staged_) {
    ++out_offsets[edge.src + 1];
    ++in_offsets[edge.dst + 1];
  }
  for (uint64_t p = 0; p < node_count; ++p) {
    out_offsets[p + 1] += out_offsets[p];
    in_offsets[p + 1] += in_offsets[p];
  }
  index_.out_edges_.resize(staged_.size());
  index_.in_edges_.resize(staged_.size());
  {
    std::vector<uint64_t> out_fill(out_offsets.begin(), out_offsets.end() - 1);
    std::vector<uint64_t> in_fill(in_offsets.begin(), in_offsets.end() - 1);
    for (const auto& edge : staged_) {
      const uint64_t type = rank_of[edge.type];
      index_.out_edges_[out_fill[edge.src]++] = GraphAdjacencyEdge{edge.dst, type, edge.weight};
      index_.in_edges_[in_fill[edge.dst]++] = GraphAdjacencyEdge{edge.src, type, edge.weight};
    }
  }
  staged_ = {};
  auto by_type_then_neighbor = [](const GraphAdjacencyEdge& a, const GraphAdjacencyEdge& b) {
    return a.edge_type != b.edge_type ? a.edge_type < b.edge_type : a.neighbor < b.neighbor;
  };
  auto sort_lists = [&](std::vector<GraphAdjacencyEdge>& edges, const std::vector<uint64_t>& offsets) {
    for (uint64_t p = 0; p < node_count; ++p) {
      auto first = edges.begin() + static_cast<std::ptrdiff_t>(offsets[p]);
      auto last = edges.begin() + static_cast<std::ptrdiff_t>(offsets[p + 1]);
      // Rows arrive in key order, which is already list order for most lists.
      if (!std::is_sorted(first, last, by_type_then_neighbor)) std::stable_sort(first, last, by_type_then_neighbor);
    }
  };
  sort_lists(index_.out_edges_, out_offsets);
  sort_lists(index_.in_edges_, in_offsets);
  if (upserting) collapse_repeated_edges();
  type_indexes_.clear();
  return std::move(index_);
}

void GraphAdjacencyIndexBuilder::collapse_repeated_edges() {
  // One edge added twice sits twice in its source's outgoing list and twice
  // in its target's incoming list, each time next to itself after the stable
  // sort and in the order added: keeping the last of every run keeps the
  // same (last) one in both lists.
  const uint64_t node_count = index_.nodes_.size();
  auto collapse = [node_count](std::vector<GraphAdjacencyEdge>& edges, std::vector<uint64_t>& offsets) {
    uint64_t kept = 0;
    uint64_t begin = 0;
    for (uint64_t p = 0; p < node_count; ++p) {
      const uint64_t end = offsets[p + 1];
      for (uint64_t i = begin; i < end; ++i) {
        const bool superseded =
            i + 1 < end && edges[i + 1].edge_type == edges[i].edge_type && edges[i + 1].neighbor == edges[i].neighbor;
        if (!superseded) edges[kept++] = edges[i];
      }
      offsets[p + 1] = kept;
      begin = end;
    }
    edges.resize(kept);
  };
  collapse(index_.out_edges_, index_.out_offsets_);
  collapse(index_.in_edges_, index_.in_offsets_);
  index_.edge_count_ = index_.out_edges_.size();
  // A superseded weight no longer counts: the flags come from the kept edges.
  std::fill(index_.negative_edge_types_.begin(), index_.negative_edge_types_.end(), uint8_t{0});
  index_.has_negative_weight_ = false;
  for (const auto& edge : index_.out_edges_) {
    if (edge.weight < 0.0) {
      index_.has_negative_weight_ = true;
      index_.negative_edge_types_[edge.edge_type] = 1;
    }
  }
}

}  // namespace morvex::engine::data::graph
