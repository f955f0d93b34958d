// Bulk insert: everything is validated before the first commit (binding
// targets, the frozen ontology, every edge's endpoints in the input or in
// storage), then nodes and afterwards edges are upserted in chunks, each one
// commit holding its rows and the graph's metadata row, which stays marked
// importing until the last chunk commits. A later chunk reads what earlier
// ones committed; within a chunk a repeated node is planned against its
// earlier occurrence, so no type-index or binding row of a superseded
// occurrence is left behind.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_service.h"

namespace morvex::engine::data::graph {

namespace {

// An input edge's (source, type, destination), viewing the input's own
// strings: a chunk asks whether it met an edge before for every edge.
struct BulkEdgeKey {
  std::string_view source;
  std::string_view edge_type;
  std::string_view destination;
  bool operator==(const BulkEdgeKey&) const = default;
};

struct BulkEdgeKeyHash {
  size_t operator()(const BulkEdgeKey& key) const {
    const std::hash<std::string_view> hash;
    size_t h = hash(key.source);
    h = h * 0x9E3779B97F4A7C15ULL ^ hash(key.edge_type);
    return h * 0x9E3779B97F4A7C15ULL ^ hash(key.destination);
  }
};

// The chunk boundaries [begin, end) of `count` items.
std::vector<std::pair<size_t, size_t>> graph_bulk_chunks(size_t count, uint64_t chunk_size) {
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t begin = 0; begin < count; begin += chunk_size) {
    chunks.emplace_back(begin, std::min<size_t>(count, begin + chunk_size));
  }
  return chunks;
}

}  // namespace

EngineResult<GraphBulkInsertOutcome> GraphService::bulk_insert(const GraphName& graph,
                                                               const std::vector<GraphBulkNode>& nodes,
                                                               const std::vector<GraphBulkEdge>& edges,
                                                               std::optional<uint64_t> chunk_size) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_TRY(require_graph_with_selector(record, graph, read_latest()));
  GraphBulkInsertOutcome outcome{std::nullopt, graph, 0, 0, 0};
  if (nodes.empty() && edges.empty()) return outcome;
  const uint64_t chunk = settle_graph_bulk_chunk_size(chunk_size);
  MORVEX_ASSIGN_OR_RETURN(auto ontology, frozen_ontology(record, graph));

  // Validation: nothing is written until all of it passes. Every edge looks
  // up both endpoints, so the lookups hash rather than search a tree and
  // hand out the node's data in place rather than a copy of it.
  std::unordered_map<std::string_view, const GraphNodeData*> input_nodes;
  input_nodes.reserve(nodes.size());
  for (const auto& node : nodes) {
    if (node.data.binding) MORVEX_TRY(validate_binding_target(view_.branch().as_str(), node.data.binding->target));
    if (ontology) MORVEX_TRY(ontology->validate_node(node.data));
    input_nodes.insert_or_assign(node.node_id.as_str(), &node.data);
  }
  // Endpoints found only in storage; node-based, so a held pointer stays valid.
  std::unordered_map<std::string, std::optional<GraphNodeData>> stored_endpoints;
  auto endpoint = [&](const GraphNodeId& node_id) -> EngineResult<const GraphNodeData*> {
    if (auto found = input_nodes.find(node_id.as_str()); found != input_nodes.end()) return found->second;
    auto known = stored_endpoints.find(node_id.as_str());
    if (known == stored_endpoints.end()) {
      MORVEX_ASSIGN_OR_RETURN(auto stored, node_record_with_selector(record, graph, node_id, read_latest()));
      std::optional<GraphNodeData> data;
      if (stored) data = std::move(stored->data);
      known = stored_endpoints.emplace(node_id.as_str(), std::move(data)).first;
    }
    return known->second ? &*known->second : nullptr;
  };
  for (const auto& edge : edges) {
    MORVEX_ASSIGN_OR_RETURN(const GraphNodeData* source, endpoint(edge.source));
    MORVEX_ASSIGN_OR_RETURN(const GraphNodeData* destination, endpoint(edge.destination));
    if (source == nullptr || destination == nullptr) return std::unexpected(missing_edge_endpoint());
    if (ontology) MORVEX_TRY(ontology->validate_edge(edge.edge_type, *source, *destination));
  }

  const auto node_chunks = graph_bulk_chunks(nodes.size(), chunk);
  const auto edge_chunks = graph_bulk_chunks(edges.size(), chunk);
  const size_t total_chunks = node_chunks.size() + edge_chunks.size();
  auto commit_chunk = [&](MutationMap rows, int64_t node_delta, int64_t edge_delta) -> EngineResult<void> {
    const bool more_follow = outcome.commits + 1 < total_chunks;
    MORVEX_ASSIGN_OR_RETURN(auto metadata,
                            metadata_mutation_marking(record, graph, node_delta, edge_delta, more_follow));
    auto& metadata_put = std::get<persistence::RowPut>(metadata);
    rows.put(std::move(metadata_put.address), std::move(metadata_put.value));
    MORVEX_ASSIGN_OR_RETURN(auto receipt, commit_batch_maintaining(record, std::move(rows).into_mutations(), 1));
    outcome.commit = receipt;
    ++outcome.commits;
    return {};
  };

  for (const auto& [begin, end] : node_chunks) {
    MutationMap rows;
    // The chunk's own view: what storage held, then each occurrence planned.
    std::map<GraphNodeId, std::optional<GraphNodeRecord>> chunk_view;
    int64_t new_nodes = 0;
    for (size_t i = begin; i < end; ++i) {
      const GraphBulkNode& node = nodes[i];
      auto known = chunk_view.find(node.node_id);
      if (known == chunk_view.end()) {
        MORVEX_ASSIGN_OR_RETURN(auto stored, node_record_with_selector(record, graph, node.node_id, read_latest()));
        if (!stored) ++new_nodes;
        known = chunk_view.emplace(node.node_id, std::move(stored)).first;
      }
      plan_node_upsert(record, graph, node.node_id, known->second, node.data, rows);
      known->second = GraphNodeRecord{graph, node.node_id, node.data};
    }
    MORVEX_TRY(commit_chunk(std::move(rows), new_nodes, 0));
  }

  for (const auto& [begin, end] : edge_chunks) {
    MutationMap rows;
    std::unordered_set<BulkEdgeKey, BulkEdgeKeyHash> seen;
    seen.reserve(end - begin);
    int64_t new_edges = 0;
    for (size_t i = begin; i < end; ++i) {
      const GraphBulkEdge& edge = edges[i];
      if (seen.insert(BulkEdgeKey{edge.source.as_str(), edge.edge_type.as_str(), edge.destination.as_str()}).second) {
        MORVEX_ASSIGN_OR_RETURN(auto stored, edge_record(record, graph, edge.source, edge.edge_type, edge.destination));
        if (!stored) ++new_edges;
      }
      plan_edge_put(record, GraphEdgeRecord{graph, edge.source, edge.edge_type, edge.destination, edge.data}, rows);
    }
    MORVEX_TRY(commit_chunk(std::move(rows), 0, new_edges));
  }

  outcome.nodes_inserted = nodes.size();
  outcome.edges_inserted = edges.size();
  return outcome;
}

}  // namespace morvex::engine::data::graph
