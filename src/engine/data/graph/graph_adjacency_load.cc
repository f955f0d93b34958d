// A bulk load's index: the base index's nodes and edges re-added through a
// builder at their new positions, then the load's, so that one stable sort
// per list puts an upserted edge right after the one it supersedes.
#include "engine/data/graph/graph_adjacency_load.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "engine/data/graph/graph_change_probe.h"

namespace morvex::engine::data::graph {

namespace {

constexpr GraphAdjacencyBudget kUnbounded{std::numeric_limits<uint64_t>::max(),
                                          std::numeric_limits<uint64_t>::max()};

GraphAdjacencyIndex empty_adjacency_index(const GraphName& graph) {
  GraphAdjacencyIndexBuilder builder(graph, kUnbounded);
  builder.finish_nodes();
  return std::move(builder).finish();
}

// The input's ids that base lacks, each once, in byte order.
std::vector<std::string_view> fresh_node_ids(const GraphAdjacencyIndex& base, std::span<const GraphBulkNode> nodes) {
  std::vector<std::string_view> fresh;
  fresh.reserve(nodes.size());
  for (const auto& node : nodes) {
    const std::string_view id = node.node_id.as_str();
    if (base.node_count() == 0 || !base.node_position(id)) fresh.push_back(id);
  }
  // A load's ids come in order far more often than not.
  if (!std::is_sorted(fresh.begin(), fresh.end())) std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  return fresh;
}

}  // namespace

GraphAdjacencyIndex extend_adjacency_index(const GraphAdjacencyIndex& base, std::span<const GraphBulkNode> nodes,
                                           std::span<const GraphBulkEdge> edges) {
  GraphAdjacencyIndexBuilder builder(base.graph(), kUnbounded);
  // Both lists are in byte order and share no id, so merging them adds the
  // ids in the order finish_nodes wants, and base's positions move only up.
  const std::vector<std::string_view> fresh = fresh_node_ids(base, nodes);
  const auto& held = base.nodes();
  std::vector<uint64_t> moved(held.size());
  size_t next_fresh = 0;
  uint64_t position = 0;
  auto add = [&builder](std::string_view id) {
    auto created = GraphNodeId::create(std::string(id));
    MORVEX_CHECK(created.has_value(), "a loaded node id is valid");
    MORVEX_CHECK(builder.add_node(std::move(*created)).has_value(), "an unbounded builder takes every node");
  };
  for (uint64_t p = 0; p < held.size(); ++p) {
    for (; next_fresh < fresh.size() && fresh[next_fresh] < held[p].as_str(); ++next_fresh, ++position) {
      add(fresh[next_fresh]);
    }
    MORVEX_CHECK(builder.add_node(held[p]).has_value(), "an unbounded builder takes every node");
    moved[p] = position++;
  }
  for (; next_fresh < fresh.size(); ++next_fresh) add(fresh[next_fresh]);
  builder.finish_nodes();

  for (uint64_t p = 0; p < held.size(); ++p) {
    for (const auto& edge : base.outgoing(p)) {
      MORVEX_CHECK(builder.add_edge_at(moved[p], base.edge_types()[edge.edge_type], moved[edge.neighbor], edge.weight)
                       .has_value(),
                   "an unbounded builder takes every edge");
    }
  }
  const GraphAdjacencyIndex& positions = builder.positions();
  for (const auto& edge : edges) {
    const auto source = positions.node_position(edge.source.as_str());
    const auto target = positions.node_position(edge.destination.as_str());
    MORVEX_CHECK(source && target, "a loaded edge's endpoints are nodes of the graph");
    MORVEX_CHECK(builder.add_edge_at(*source, edge.edge_type, *target, edge.data.weight()).has_value(),
                 "an unbounded builder takes every edge");
  }
  return std::move(builder).finish_upserting();
}

uint64_t extended_adjacency_bytes(const GraphAdjacencyIndex& base, std::span<const GraphBulkNode> nodes,
                                  std::span<const GraphBulkEdge> edges) {
  // Per node: its id, two offsets and (the table at most a quarter full
  // after doubling) four slots; per edge two entries.
  uint64_t bytes = base.estimated_bytes();
  for (const auto& node : nodes) {
    bytes += sizeof(GraphNodeId) + node.node_id.as_str().size() + 2 * sizeof(uint64_t) + 4 * sizeof(uint64_t);
  }
  bytes += edges.size() * 2 * sizeof(GraphAdjacencyEdge);
  return bytes;
}

GraphAdjacencyLoadTracker GraphAdjacencyLoadTracker::start(const GraphStore& store,
                                                           const branch::BranchCatalogRecord& record,
                                                           const GraphName& graph) {
  GraphAdjacencyLoadTracker tracker;
  GraphAdjacencyCache* cache = store.adjacency_cache();
  if (cache == nullptr || cache->bypassed()) return tracker;
  auto head = GraphChangeProbe(store).head_version(record);
  if (!head || !*head) return tracker;
  auto held = proven_adjacency_index(store, record, graph);
  if (!held) return tracker;
  if (*held) {
    tracker.base_ = std::move(*held);
  } else {
    // Stored counts equal the live rows, so a graph counted empty has none.
    auto row = store.graph_metadata_row(record, graph, read_latest());
    if (!row || !*row) return tracker;
    auto metadata = store.graph_metadata_from_row(graph, **row);
    if (!metadata || !metadata->counts || metadata->counts->nodes != 0 || metadata->counts->edges != 0) return tracker;
    tracker.base_ = std::make_shared<const GraphAdjacencyIndex>(empty_adjacency_index(graph));
  }
  tracker.expected_head_ = **head;
  return tracker;
}

void GraphAdjacencyLoadTracker::before_commit(const GraphStore& store, const branch::BranchCatalogRecord& record) {
  if (!tracking()) return;
  auto head = GraphChangeProbe(store).head_version(record);
  if (!head || !*head || **head != expected_head_) base_.reset();
}

void GraphAdjacencyLoadTracker::finish(const GraphStore& store, const branch::BranchCatalogRecord& record,
                                       const GraphName& graph, std::span<const GraphBulkNode> nodes,
                                       std::span<const GraphBulkEdge> edges) {
  before_commit(store, record);
  if (!tracking()) return;
  GraphAdjacencyCache* cache = store.adjacency_cache();
  if (cache->bypassed() || extended_adjacency_bytes(*base_, nodes, edges) > cache->stats().budget_bytes) return;
  auto extended = std::make_shared<const GraphAdjacencyIndex>(extend_adjacency_index(*base_, nodes, edges));
  base_.reset();
  const GraphAdjacencyCacheId id{record.storage_branch_id, store.space().as_str(), graph.as_str()};
  cache->insert(id, GraphAdjacencyStamp{record.generation, expected_head_}, std::move(extended));
}

}  // namespace morvex::engine::data::graph
