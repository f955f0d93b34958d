// The row readers every graph operation shares: one node or edge record, a
// scanned node or edge row turned into a record or a result, a node's
// incident edges, the ontology row, and the counting scan. Each decoder
// checks the stored value against the key it was read under; none checks
// that the graph exists, and none writes.

#include "core/saturating.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_stored_ontology.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;
using persistence::RowTag;

// None means no live node at the selector. It does not tell whether the graph exists, so an
// operation that must report a missing graph checks that first.
EngineResult<std::optional<GraphNodeRecord>> GraphStore::node_record_with_selector(
    const branch::BranchCatalogRecord& record, const GraphName& graph, const GraphNodeId& node_id,
    const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, read_row(record, persistence::encode_graph_node_key(space(), graph, node_id),
                                             RowClass::GraphNode, selector));
  // The tombstone test has to precede decoding, or a deleted node whose row has no value would be
  // reported as data loss.
  if (!row || row->tombstone) return std::optional<GraphNodeRecord>{};
  MORVEX_ASSIGN_OR_RETURN(auto node, node_record_from_row(*row));
  return std::optional<GraphNodeRecord>{std::move(node)};
}

// The graph and node id come from the row's key, so a scanned row can be decoded without the
// caller knowing which node it holds. The key is decoded first, so a bad key is reported before a
// missing value.
EngineResult<GraphNodeRecord> GraphStore::node_record_from_row(const PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_node_key(space(), row.key));
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossGraphNodeRecord, "stored graph node row is missing a value"));
  }
  return decode_graph_node_record(key.graph, key.node, *row.value);
}

// Version and timestamp are taken from the row, because the record does not supply them; they are
// those of the commit that wrote the row being read.
EngineResult<GraphNode> GraphStore::node_from_row(const PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto node, node_record_from_row(row));
  return GraphNode{std::move(node.graph), std::move(node.node_id), std::move(node.data), row.commit_version,
                   row.commit_timestamp};
}

// Looks up one exact edge at the latest state, and needs all of source, type and destination to
// form the key. It takes no selector, so it cannot answer for an older point.
EngineResult<std::optional<GraphEdgeRecord>> GraphStore::edge_record(const branch::BranchCatalogRecord& record,
                                                                       const GraphName& graph,
                                                                       const GraphNodeId& source,
                                                                       const GraphEdgeType& edge_type,
                                                                       const GraphNodeId& destination) const {
  MORVEX_ASSIGN_OR_RETURN(
      auto row, read_row(record, persistence::encode_graph_edge_key(space(), graph, source, edge_type, destination),
                         RowClass::GraphEdge, read_latest()));
  if (!row || row->tombstone) return std::optional<GraphEdgeRecord>{};
  MORVEX_ASSIGN_OR_RETURN(auto edge, edge_record_from_forward_row(*row));
  return std::optional<GraphEdgeRecord>{std::move(edge)};
}

// In a forward key the first node is the source and the second the destination. The row's class is
// not checked here, so the caller picks this decoder or the reverse one by the class it scanned.
EngineResult<GraphEdgeRecord> GraphStore::edge_record_from_forward_row(const PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_edge_key(space(), row.key));
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossGraphEdgeRecord, "stored graph edge row is missing a value"));
  }
  return decode_graph_edge_record(key.graph, key.first_node, key.edge_type, key.second_node, *row.value);
}

// For an edge from a to b, the reverse key gives b as first_node and a as second_node. Passing
// them on swapped yields a record with source a and destination b, the same as the forward row
// gives.
EngineResult<GraphEdgeRecord> GraphStore::edge_record_from_reverse_row(const PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_reverse_edge_key(space(), row.key));
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossGraphEdgeRecord, "stored graph reverse edge row is missing a value"));
  }
  // The reverse key leads with the destination; the record names the edge forward.
  return decode_graph_edge_record(key.graph, key.second_node, key.edge_type, key.first_node, *row.value);
}

// Copies the record's fields and leaves the record usable. The caller supplies the version and
// timestamp from the row it decoded.
GraphEdge GraphStore::edge_from_record(const GraphEdgeRecord& record, uint64_t version, uint64_t timestamp) {
  return GraphEdge{record.graph, record.src, record.edge_type, record.dst, record.data, version, timestamp};
}

// Joins two scans, one of forward rows leaving the node and one of reverse rows entering it, since
// a forward prefix can only find edges by their source. With edges a to b, c to a and a to a, the
// scans for node a give two rows each and the map holds three edges. The self-loop is found twice
// but has one triple.
EngineResult<GraphIncidentEdges> GraphStore::stored_incident_edges(const branch::BranchCatalogRecord& record,
                                                                     const GraphName& graph,
                                                                     const GraphNodeId& node_id) const {
  GraphIncidentEdges edges;
  MORVEX_ASSIGN_OR_RETURN(
      auto outgoing, scan_all(record, RowClass::GraphEdge,
                              persistence::encode_graph_outgoing_edge_prefix(space(), graph, node_id), read_latest()));
  for (const auto& row : outgoing) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto edge, edge_record_from_forward_row(row));
    // The triple copies its parts before the edge is moved into the map; moving first would build
    // the key from emptied fields.
    GraphEdgeTriple triple{edge.src, edge.edge_type, edge.dst};
    edges.insert_or_assign(std::move(triple), std::move(edge));
  }
  MORVEX_ASSIGN_OR_RETURN(
      auto incoming, scan_all(record, RowClass::GraphReverseEdge,
                              persistence::encode_graph_incoming_edge_prefix(space(), graph, node_id), read_latest()));
  for (const auto& row : incoming) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto edge, edge_record_from_reverse_row(row));
    GraphEdgeTriple triple{edge.src, edge.edge_type, edge.dst};
    // A self-loop is already in the map from the outgoing scan, and the record from its reverse
    // row replaces that one.
    edges.insert_or_assign(std::move(triple), std::move(edge));
  }
  return edges;
}

// Returns the row and not the record, so a caller can use its commit version, or test that an
// ontology exists without paying for a decode.
EngineResult<std::optional<PersistenceReadRow>> GraphStore::ontology_row(const branch::BranchCatalogRecord& record,
                                                                           const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, read_row(record, persistence::encode_graph_ontology_key(space(), graph),
                                             RowClass::GraphOntology, read_latest()));
  if (!row || row->tombstone) return std::optional<PersistenceReadRow>{};
  return row;
}

// Unlike the node and edge decoders, this one does not decode the row's key. The caller must pass
// the graph the row was read under, and only a live row.
EngineResult<GraphOntologyRecord> GraphStore::ontology_record_from_row(const GraphName& graph,
                                                                         const PersistenceReadRow& row) const {
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossGraphOntologyRecord, "stored graph ontology row is missing a value"));
  }
  return decode_graph_ontology_record(graph, *row.value);
}

EngineResult<std::optional<GraphOntologyRecord>> GraphStore::frozen_ontology(
    const branch::BranchCatalogRecord& record, const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, ontology_row(record, graph));
  if (!row) return std::optional<GraphOntologyRecord>{};
  MORVEX_ASSIGN_OR_RETURN(auto ontology, ontology_record_from_row(graph, *row));
  // An ontology in any other status gives the same none as a graph without one. A caller that must
  // tell the two apart reads ontology_row instead.
  if (ontology.status != GraphOntologyStatus::Frozen) return std::optional<GraphOntologyRecord>{};
  return std::optional<GraphOntologyRecord>{std::move(ontology)};
}

// Counts live nodes and edges and finds the newest commit among all their rows, deleted ones
// included. A live node at version 5 and a deleted edge at version 9 give one node, no edges and
// newest 9. With no rows at all, newest stays unset.
EngineResult<GraphState> GraphStore::scan_graph_state(const branch::BranchCatalogRecord& record,
                                                        const GraphName& graph, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto nodes, scan_all(record, RowClass::GraphNode,
                                               persistence::encode_graph_node_prefix(space(), graph), selector));
  // Only forward rows are read, so an edge counts once even though it also has a reverse row.
  MORVEX_ASSIGN_OR_RETURN(auto edges, edge_rows(record, graph, selector));
  GraphState state;
  auto note_newest = [&state](const PersistenceReadRow& row) {
    if (!state.newest || row.commit_version > state.newest->version) {
      state.newest = GraphCommitPoint{row.commit_version, row.commit_timestamp};
    }
  };
  for (const auto& row : nodes) {
    // Runs before the tombstone test on purpose: a deletion is a change too, and skipping it would
    // leave newest at an older commit.
    note_newest(row);
    if (row.tombstone) continue;
    // The decoded record is thrown away; the call is there to fail the scan on a damaged row
    // instead of counting it.
    MORVEX_TRY(node_record_from_row(row));
    // At the top of its range the count stays there instead of wrapping to zero.
    state.node_count = core::saturating_add(state.node_count, 1);
  }
  for (const auto& row : edges) {
    note_newest(row);
    if (row.tombstone) continue;
    MORVEX_TRY(edge_record_from_forward_row(row));
    state.edge_count = core::saturating_add(state.edge_count, 1);
  }
  return state;
}

}  // namespace morvex::engine::data::graph
