// Neighbors: a node's adjacency rows read straight from storage, legs in the
// fixed order incoming then outgoing, each leg by edge type and then by
// neighbor id in text order, paged by a cursor naming the last hit. No leg is
// read whole: edge types are discovered one at a time through the ordered
// text scan and each type's rows are fetched only up to the hits still
// missing, so a page costs about limit + 1 hits whatever the node's degree.
// When the graph's adjacency index is already held for the latest state, it
// names the types of a leg and how many hits each gives, so the type probes
// are skipped and only the rows of the page are read; an `as_of` read, like
// the analytics at another version, never takes a held index.
#include <algorithm>
#include <tuple>

#include "engine/data/text_rules.h"
#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "engine/data/graph/graph_edges.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/ordered_text_scan.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;

namespace {

// More is reserved only as hits arrive, so a huge limit costs nothing up front.
constexpr uint64_t kNeighborPageReserve = 1024;

struct NeighborLegRows {
  RowClass row_class;
  std::string_view key_error_code;
};

NeighborLegRows neighbor_leg_rows(GraphDirection leg) {
  if (leg == GraphDirection::Outgoing) return {RowClass::GraphEdge, engine_codes::kDataLossGraphEdgeKey};
  return {RowClass::GraphReverseEdge, engine_codes::kDataLossGraphReverseEdgeKey};
}

bool neighbor_direction_includes(GraphDirection direction, GraphDirection leg) {
  return direction == GraphDirection::Both || direction == leg;
}

// One edge type's share of a leg as the index lists it: the rows of that type
// whose neighbor id comes after `start`, `count` of them.
struct NeighborTypeRun {
  const GraphEdgeType* edge_type = nullptr;
  std::optional<std::string_view> start;
  uint64_t count = 0;
};

// The runs of `node`'s leg in reading order, past `position` when given,
// until they hold `wanted` hits. The index's lists are sorted by type rank
// and then neighbor rank, both byte order: the order of the stored rows.
std::vector<NeighborTypeRun> neighbor_type_runs(const GraphAdjacencyIndex& index, uint64_t node, GraphDirection leg,
                                                const std::optional<GraphEdgeType>& edge_type,
                                                const std::optional<NeighborPosition>& position, uint64_t wanted) {
  std::span<const GraphAdjacencyEdge> list =
      leg == GraphDirection::Outgoing ? index.outgoing(node) : index.incoming(node);
  if (edge_type) {
    const auto type_index = index.edge_type_index(*edge_type);
    if (!type_index) return {};
    const uint64_t t = *type_index;
    const auto lo = std::partition_point(list.begin(), list.end(), [t](const auto& e) { return e.edge_type < t; });
    const auto hi = std::partition_point(lo, list.end(), [t](const auto& e) { return e.edge_type <= t; });
    list = list.subspan(static_cast<size_t>(lo - list.begin()), static_cast<size_t>(hi - lo));
  }
  const auto& types = index.edge_types();
  const auto& nodes = index.nodes();
  if (position) {
    const auto resumed = std::make_tuple(std::string_view(position->edge_type.as_str()),
                                         std::string_view(position->neighbor.as_str()));
    const auto past = std::partition_point(list.begin(), list.end(), [&](const GraphAdjacencyEdge& e) {
      return std::make_tuple(std::string_view(types[e.edge_type].as_str()),
                             std::string_view(nodes[e.neighbor].as_str())) <= resumed;
    });
    list = list.subspan(static_cast<size_t>(past - list.begin()));
  }
  std::vector<NeighborTypeRun> runs;
  uint64_t total = 0;
  for (size_t i = 0; i < list.size() && total < wanted;) {
    const uint64_t type = list[i].edge_type;
    size_t end = i;
    while (end < list.size() && list[end].edge_type == type) ++end;
    NeighborTypeRun run{&types[type], std::nullopt, end - i};
    if (position && types[type].as_str() == position->edge_type.as_str()) run.start = position->neighbor.as_str();
    total += run.count;
    runs.push_back(run);
    i = end;
  }
  return runs;
}

}  // namespace

EngineResult<GraphNeighborPage> GraphEdges::neighbors(const GraphName& graph, const GraphNodeId& node_id,
                                                        GraphDirection direction,
                                                        const std::optional<GraphEdgeType>& edge_type,
                                                        const std::optional<std::string>& cursor,
                                                        uint64_t limit) const {
  return neighbors_with_selector(graph, node_id, direction, edge_type, cursor, limit, read_latest());
}

EngineResult<GraphNeighborPage> GraphEdges::neighbors_at(const GraphName& graph, const GraphNodeId& node_id,
                                                           GraphDirection direction,
                                                           const std::optional<GraphEdgeType>& edge_type,
                                                           const std::optional<std::string>& cursor, uint64_t limit,
                                                           core::CommitVersion version) const {
  return neighbors_with_selector(graph, node_id, direction, edge_type, cursor, limit, read_at_version(version));
}

EngineResult<GraphNeighborPage> GraphEdges::neighbors_with_selector(const GraphName& graph,
                                                                      const GraphNodeId& node_id,
                                                                      GraphDirection direction,
                                                                      const std::optional<GraphEdgeType>& edge_type,
                                                                      const std::optional<std::string>& cursor,
                                                                      uint64_t limit,
                                                                      const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  std::optional<NeighborPosition> position;
  if (cursor) {
    MORVEX_ASSIGN_OR_RETURN(position, parse_neighbor_cursor(*cursor));
  }
  GraphNeighborPage page;
  if (limit == 0) return page;
  MORVEX_ASSIGN_OR_RETURN(auto queried, store_.node_record_with_selector(record, graph, node_id, selector));
  if (!queried) return page;
  std::shared_ptr<const GraphAdjacencyIndex> index;
  std::optional<uint64_t> indexed_node;
  if (!selector) {
    MORVEX_ASSIGN_OR_RETURN(index, cached_adjacency_index(store_, record, graph));
    if (index) indexed_node = index->node_position(node_id);
  }

  // The hit past the page only decides whether a cursor is handed out; a
  // limit of UINT64_MAX cannot be exceeded, so it saturates.
  const uint64_t target = one_more(limit);
  std::vector<GraphNeighbor> hits;
  hits.reserve(std::min(target, kNeighborPageReserve));
  for (GraphDirection leg : {GraphDirection::Incoming, GraphDirection::Outgoing}) {
    if (!neighbor_direction_includes(direction, leg) || hits.size() >= target) continue;
    if (position && neighbor_leg_rank(leg) < neighbor_leg_rank(position->leg)) continue;
    const bool resuming = position && position->leg == leg;
    const std::optional<NeighborPosition>& resume = resuming ? position : std::nullopt;
    if (!indexed_node) {
      MORVEX_TRY(neighbor_leg_into(record, graph, node_id, leg, edge_type, resume, target, selector, hits));
      continue;
    }
    const NeighborLegRows rows = neighbor_leg_rows(leg);
    for (const NeighborTypeRun& run :
         neighbor_type_runs(*index, *indexed_node, leg, edge_type, resume, target - hits.size())) {
      const RowBytes prefix =
          leg == GraphDirection::Outgoing
              ? persistence::encode_graph_outgoing_edge_type_prefix(store_.space(), graph, node_id, *run.edge_type)
              : persistence::encode_graph_incoming_edge_type_prefix(store_.space(), graph, node_id, *run.edge_type);
      MORVEX_TRY(neighbor_rows_into(record, graph, leg, rows.row_class, rows.key_error_code, prefix, run.start,
                                    std::min(target, hits.size() + run.count), selector, hits));
    }
  }

  if (hits.size() > limit) {
    hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end());
    const GraphNeighbor& last = hits.back();
    page.next_cursor =
        neighbor_cursor_text(last.direction, last.edge.edge_type, last.node.node_id, last.edge.destination);
    page.has_more = true;
  }
  page.neighbors = std::move(hits);
  return page;
}

EngineResult<void> GraphEdges::neighbor_leg_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                   const GraphNodeId& node_id, GraphDirection leg,
                                                   const std::optional<GraphEdgeType>& edge_type,
                                                   const std::optional<NeighborPosition>& position, uint64_t target,
                                                   const ReadSelector& selector,
                                                   std::vector<GraphNeighbor>& hits) const {
  const NeighborLegRows rows = neighbor_leg_rows(leg);
  const bool outgoing = leg == GraphDirection::Outgoing;

  if (edge_type) {
    std::optional<std::string_view> start;
    if (position) {
      const std::string& resumed = position->edge_type.as_str();
      // A cursor past the requested type means that type was finished earlier.
      if (resumed > edge_type->as_str()) return {};
      if (resumed == edge_type->as_str()) start = position->neighbor.as_str();
    }
    const RowBytes prefix =
        outgoing ? persistence::encode_graph_outgoing_edge_type_prefix(store_.space(), graph, node_id, *edge_type)
                 : persistence::encode_graph_incoming_edge_type_prefix(store_.space(), graph, node_id, *edge_type);
    return neighbor_rows_into(record, graph, leg, rows.row_class, rows.key_error_code, prefix, start, target, selector,
                              hits);
  }

  // The edge types under the leg, smallest first: each text length is a
  // bucket of its own, and once a type is taken its bucket skips every
  // other row of that type, so only one row per type is read to find it.
  const RowBytes leg_prefix = outgoing ? persistence::encode_graph_outgoing_edge_prefix(store_.space(), graph, node_id)
                                       : persistence::encode_graph_incoming_edge_prefix(store_.space(), graph, node_id);
  persistence::OrderedTextScan types{selector,
                                     leg_prefix,
                                     &store_.view().persistence(),
                                     std::string(rows.key_error_code),
                                     record.storage_branch_id,
                                     rows.row_class};
  std::optional<std::string_view> resume_type;
  if (position) resume_type = position->edge_type.as_str();
  MORVEX_ASSIGN_OR_RETURN(auto buckets, types.open_buckets(resume_type, true, std::nullopt));
  while (hits.size() < target) {
    MORVEX_ASSIGN_OR_RETURN(auto picked, types.fill_and_pick(buckets, 1));
    if (!picked) break;
    persistence::BucketCursor& bucket = buckets[*picked];
    const PersistenceReadRow first = std::move(bucket.pending.front());
    bucket.pending.clear();
    MORVEX_ASSIGN_OR_RETURN(std::string_view type_text, types.component(first.key));
    const std::string type(type_text);
    bucket.next_start = persistence::next_prefix(persistence::text_bucket_key(leg_prefix, type.size(), type, 0x00));
    MORVEX_TRY(outgoing ? store_.edge_record_from_forward_row(first) : store_.edge_record_from_reverse_row(first));
    auto checked = GraphEdgeType::create(type);
    if (!is_valid_utf8(type) || !checked) {
      return std::unexpected(EngineError::build(std::string(rows.key_error_code),
                                                "stored adjacency row key names an edge type that does not validate"));
    }
    std::optional<std::string_view> start;
    if (position && type == position->edge_type.as_str()) start = position->neighbor.as_str();
    const RowBytes prefix =
        outgoing ? persistence::encode_graph_outgoing_edge_type_prefix(store_.space(), graph, node_id, *checked)
                 : persistence::encode_graph_incoming_edge_type_prefix(store_.space(), graph, node_id, *checked);
    MORVEX_TRY(neighbor_rows_into(record, graph, leg, rows.row_class, rows.key_error_code, prefix, start, target,
                                  selector, hits));
  }
  return {};
}

EngineResult<void> GraphEdges::neighbor_rows_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                    GraphDirection leg, RowClass row_class,
                                                    std::string_view key_error_code, const RowBytes& prefix,
                                                    std::optional<std::string_view> start, uint64_t target,
                                                    const ReadSelector& selector,
                                                    std::vector<GraphNeighbor>& hits) const {
  const uint64_t wanted = target > hits.size() ? target - hits.size() : 0;
  if (wanted == 0) return {};
  persistence::OrderedTextScan scan{
      selector, prefix, &store_.view().persistence(), std::string(key_error_code), record.storage_branch_id, row_class};
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan.rows_after(start, std::nullopt, wanted));
  const bool outgoing = leg == GraphDirection::Outgoing;
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(auto edge_record,
                            outgoing ? store_.edge_record_from_forward_row(row) : store_.edge_record_from_reverse_row(row));
    GraphEdge edge = GraphStore::edge_from_record(edge_record, row.commit_version, row.commit_timestamp);
    const GraphNodeId& neighbor_id = outgoing ? edge.destination : edge.source;
    RowBytes node_key = persistence::encode_graph_node_key(store_.space(), graph, neighbor_id);
    MORVEX_ASSIGN_OR_RETURN(auto node_row, store_.read_row(record, std::move(node_key), RowClass::GraphNode, selector));
    if (!node_row || node_row->tombstone) {
      return std::unexpected(
          EngineError::build(engine_codes::kDataLossGraphIndex, "stored graph edge index points at a missing node"));
    }
    MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_from_row(*node_row));
    std::optional<GraphBindingTargetStatus> status;
    if (node.data.binding) {
      MORVEX_ASSIGN_OR_RETURN(status,
                              binding_target_status(store_.view().persistence(), record, node.data.binding->target, selector));
    }
    hits.push_back(GraphNeighbor{std::move(node), std::move(edge), leg, status});
  }
  return {};
}

}  // namespace morvex::engine::data::graph
