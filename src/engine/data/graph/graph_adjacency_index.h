// GraphAdjacencyIndex: an immutable in-memory snapshot of one graph's
// topology, compacted so that the analytics run over integers only. Nodes
// are addressed by position, the rank of their id in byte order (an id that
// is a proper prefix of another comes first); edge types by index, the rank
// of their name in byte order among the types that occur on indexed edges.
// Every node has an outgoing and an incoming list of GraphAdjacencyEdge,
// each sorted by (edge type index, neighbor position); an edge appears once
// in its source's outgoing list and once in its target's incoming list, so a
// self-loop shows up once in each list of its node. The lists of one
// direction lie back to back in one array, node by node, with an offset per
// node (compressed sparse rows): two allocations however many nodes there
// are, and a walk over every list reads memory in order.
//
// GraphAdjacencyIndexBuilder stages an index under a node and edge budget:
// every node first (add_node), then finish_nodes fixes the positions, then
// every edge (add_edge), then finish sorts. Positions, type indexes and list
// orders never depend on the order items were added nor on hash order.
//
// A finished index may be read by any number of threads at once; a builder
// belongs to one caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/data/graph/graph_edge_data.h"
#include "core/result.h"
#include "engine/data/graph/graph_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::graph {

// One entry of an adjacency list: the other end of the edge (the target in
// an outgoing list, the source in an incoming one), its type index and its
// weight as stored.
struct GraphAdjacencyEdge {
  uint64_t neighbor = 0;
  uint64_t edge_type = 0;
  double weight = 0.0;

  bool operator==(const GraphAdjacencyEdge&) const = default;
};

// The lists a direction names for one node, in reading order: outgoing only,
// incoming only, or outgoing then incoming for both (and for any value other
// than outgoing and incoming).
struct GraphAdjacencyLists {
  std::span<const GraphAdjacencyEdge> first;
  std::span<const GraphAdjacencyEdge> second;
};

// The most nodes and edges one index may hold; 0 admits none of that kind.
struct GraphAdjacencyBudget {
  uint64_t max_nodes = 0;
  uint64_t max_edges = 0;
};

class GraphAdjacencyIndexBuilder;

class GraphAdjacencyIndex {
 public:
  const GraphName& graph() const { return graph_; }
  // Sorted bytewise; position p is nodes()[p].
  const std::vector<GraphNodeId>& nodes() const { return nodes_; }
  uint64_t node_count() const { return nodes_.size(); }
  // Sorted bytewise; type index i is edge_types()[i].
  const std::vector<GraphEdgeType>& edge_types() const { return edge_types_; }
  uint64_t edge_count() const { return edge_count_; }
  bool has_negative_weight() const { return has_negative_weight_; }
  // Whether an indexed edge of that type has a weight below zero (-0.0 is
  // not). `type_index` must be below edge_types().size().
  bool negative_edge_type(uint64_t type_index) const {
    MORVEX_CHECK(type_index < negative_edge_types_.size(), "edge type index outside the adjacency index");
    return negative_edge_types_[type_index] != 0;
  }

  // `position` must be below node_count().
  std::span<const GraphAdjacencyEdge> outgoing(uint64_t position) const {
    MORVEX_CHECK(position < nodes_.size(), "node position outside the adjacency index");
    return std::span<const GraphAdjacencyEdge>(out_edges_.data() + out_offsets_[position],
                                               out_offsets_[position + 1] - out_offsets_[position]);
  }
  std::span<const GraphAdjacencyEdge> incoming(uint64_t position) const {
    MORVEX_CHECK(position < nodes_.size(), "node position outside the adjacency index");
    return std::span<const GraphAdjacencyEdge>(in_edges_.data() + in_offsets_[position],
                                               in_offsets_[position + 1] - in_offsets_[position]);
  }
  GraphAdjacencyLists lists(uint64_t position, GraphDirection direction) const;

  std::optional<uint64_t> node_position(const GraphNodeId& node_id) const { return node_position(node_id.as_str()); }
  std::optional<uint64_t> node_position(std::string_view node_id) const;
  // node_position in two halves, for a caller that knows the ids it will
  // look up some steps ahead: the id's hash, and prefetches of the table
  // slot it starts at and then (once that slot has arrived) of the node it
  // names, so the lookup itself finds both in cache.
  uint64_t position_hash(std::string_view node_id) const;
  void prefetch_slot(uint64_t hash) const;
  void prefetch_slot_node(uint64_t hash) const;
  std::optional<uint64_t> node_position_hashed(std::string_view node_id, uint64_t hash) const;
  // Binary search of edge_types(); nothing for a name no indexed edge carries.
  std::optional<uint64_t> edge_type_index(const GraphEdgeType& edge_type) const;

  // The heap bytes the index holds, roughly; what a cache of indexes counts.
  uint64_t estimated_bytes() const;

  bool operator==(const GraphAdjacencyIndex&) const = default;

 private:
  // Fills id_slots_ from nodes_.
  void index_positions();

  friend class GraphAdjacencyIndexBuilder;
  explicit GraphAdjacencyIndex(GraphName graph) : graph_(std::move(graph)) {}

  GraphName graph_;
  std::vector<GraphNodeId> nodes_;
  std::vector<GraphEdgeType> edge_types_;
  // Node p's outgoing list is out_edges_[out_offsets_[p], out_offsets_[p + 1]);
  // likewise incoming. Both offset arrays hold node_count() + 1 entries.
  std::vector<uint64_t> out_offsets_{0};
  std::vector<GraphAdjacencyEdge> out_edges_;
  std::vector<uint64_t> in_offsets_{0};
  std::vector<GraphAdjacencyEdge> in_edges_;
  std::vector<uint8_t> negative_edge_types_;
  // Open addressing over the ids: a power-of-two table at most half full,
  // each slot 0 or a position plus one, probed linearly from the id's hash.
  // Positions rather than pointers, so a copy of the index stays whole.
  std::vector<uint64_t> id_slots_;
  uint64_t edge_count_ = 0;
  bool has_negative_weight_ = false;
};

class GraphAdjacencyIndexBuilder {
 public:
  GraphAdjacencyIndexBuilder(GraphName graph, GraphAdjacencyBudget budget)
      : index_(std::move(graph)), budget_(budget) {}

  // The budget error once max_nodes ids are held; ids must be distinct.
  diagnostics::EngineResult<void> add_node(GraphNodeId node_id);
  // Sorts the ids and fixes every position; nodes must not be added after it.
  void finish_nodes();
  // The budget error once max_edges edges are held, else
  // data_loss.engine.graph_index when an endpoint is not a node (always so
  // before finish_nodes). A refused edge changes nothing.
  diagnostics::EngineResult<void> add_edge(const GraphNodeId& src, const GraphEdgeType& edge_type,
                                           const GraphNodeId& dst, double weight);
  // The position of a node added before finish_nodes, for callers that
  // resolve endpoints themselves.
  std::optional<uint64_t> node_position(std::string_view node_id) const { return index_.node_position(node_id); }
  // The index's split lookup (GraphAdjacencyIndex::position_hash), after finish_nodes.
  const GraphAdjacencyIndex& positions() const { return index_; }
  // add_edge with both endpoints already resolved to positions below the
  // node count: only the budget error.
  diagnostics::EngineResult<void> add_edge_at(uint64_t source, const GraphEdgeType& edge_type, uint64_t target,
                                              double weight);
  // Ranks the edge types by name and sorts every list.
  GraphAdjacencyIndex finish() &&;
  // finish, where edges added more than once under one (source, type,
  // target) leave only the one added last: the index of the graph that
  // upserting the edges in that order leaves behind.
  GraphAdjacencyIndex finish_upserting() &&;

 private:
  GraphAdjacencyIndex finish_lists(bool upserting);
  void collapse_repeated_edges();

  // An accepted edge by positions and first-seen type index, in the order
  // added; finish lays them out into lists sized exactly, in that order.
  struct StagedEdge {
    uint64_t src;
    uint64_t dst;
    uint64_t type;
    double weight;
  };

  // The index under construction: its lists stay empty until finish.
  GraphAdjacencyIndex index_;
  GraphAdjacencyBudget budget_;
  std::unordered_map<std::string, uint64_t> type_indexes_;
  // The first-seen index of the type the last edge carried.
  uint64_t last_type_ = 0;
  std::vector<StagedEdge> staged_;
};

// resource_exhausted.engine.graph_analytics_budget naming the limit reached
// and "nodes" or "edges".
diagnostics::EngineError graph_analytics_budget_exceeded(uint64_t limit, std::string_view kind);

}  // namespace morvex::engine::data::graph
