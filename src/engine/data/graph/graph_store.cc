// The frame every graph operation stands on: the graph check, the metadata
// rewrite with adjusted counts and the one commit of a write, with the graph
// counting rule (derived rows, the reverse edge, binding and type-index rows,
// are never counted).
#include "engine/data/graph/graph_store.h"

#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;

namespace {

// The error carries a data loss code, so a caller can tell a damaged metadata row from a graph
// that is simply absent.
EngineError graph_metadata_row_missing_value() {
  return EngineError::build(engine_codes::kDataLossGraphMetadata, "stored graph metadata row is missing a value");
}

// An allow-list: a row class not named here counts as zero, so a new class stays out of receipts
// until it is added. Puts of one GraphNode, one GraphEdge and one GraphReverseEdge row count as
// two.
bool graph_row_class_counted(RowClass row_class) {
  return row_class == RowClass::GraphMetadata || row_class == RowClass::GraphNode || row_class == RowClass::GraphEdge ||
         row_class == RowClass::GraphOntology;
}

}  // namespace

// Declared in the header and so kept outside the unnamed namespace, which lets other graph code
// return the same error.
EngineError missing_edge_endpoint() {
  return EngineError::build(engine_codes::kInvalidArgumentGraphEdgeEndpoint,
                            "graph edge endpoints must exist before an edge can be written");
}

// The address holds only the key, the storage branch and the row class. The space and graph are
// part of the encoded key, so a key must be built with this store's space() before it comes here.
persistence::RowAddress GraphStore::address(const branch::BranchCatalogRecord& record, RowBytes key,
                                              RowClass row_class) const {
  return persistence::RowAddress{std::move(key), record.storage_branch_id, row_class};
}

// Passes on what persistence answers without looking at the tombstone flag. Callers have to treat
// both an empty optional and a tombstone as absent, as graph_metadata_row and ontology_row do.
EngineResult<std::optional<PersistenceReadRow>> GraphStore::read_row(const branch::BranchCatalogRecord& record,
                                                                       RowBytes key, RowClass row_class,
                                                                       const ReadSelector& selector) const {
  return view_.persistence().read_row(address(record, std::move(key), row_class), selector);
}

// The whole result is held in memory at once, so its cost grows with the number of rows under the
// prefix, deleted ones too. Callers skip tombstones before they decode.
EngineResult<std::vector<PersistenceReadRow>> GraphStore::scan_all(const branch::BranchCatalogRecord& record,
                                                                     RowClass row_class, const RowBytes& prefix,
                                                                     const ReadSelector& selector) const {
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, row_class, prefix, selector, std::nullopt,
                                               std::nullopt);
}

// Tombstones are not told apart here, and a row without a value is reported as data loss. Callers
// must therefore drop deleted rows first.
EngineResult<StoredGraphMetadata> GraphStore::graph_metadata_from_row(const GraphName& graph,
                                                                        const PersistenceReadRow& row) const {
  if (!row.value) return std::unexpected(graph_metadata_row_missing_value());
  return decode_graph_metadata_record(graph, *row.value);
}

// Decodes the row only to see its deleting flag, then returns the row itself, because callers also
// need its commit version and timestamp. A value that cannot be decoded comes back as an error,
// not as an absent graph.
EngineResult<std::optional<PersistenceReadRow>> GraphStore::graph_metadata_row(
    const branch::BranchCatalogRecord& record, const GraphName& graph, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, read_row(record, persistence::encode_graph_metadata_key(space(), graph),
                                             RowClass::GraphMetadata, selector));
  if (!row || row->tombstone) return std::optional<PersistenceReadRow>{};
  MORVEX_ASSIGN_OR_RETURN(auto metadata, graph_metadata_from_row(graph, *row));
  // A graph marked as deleting looks the same as a missing one, so both the graph check and the
  // metadata rewrite answer not found for it.
  if (metadata.deleting) return std::optional<PersistenceReadRow>{};
  return row;
}

// The answer holds for the given selector only. A write still relies on metadata_mutation_marking,
// which looks the graph up again at the latest state.
EngineResult<void> GraphStore::require_graph_with_selector(const branch::BranchCatalogRecord& record,
                                                             const GraphName& graph,
                                                             const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, graph_metadata_row(record, graph, selector));
  if (!row) return std::unexpected(EngineError::build(engine_codes::kNotFoundGraph, "graph does not exist"));
  MORVEX_TRY(graph_metadata_from_row(graph, *row));
  return {};
}

// Plans the metadata put but commits nothing: the caller adds it to the batch whose node and edge
// changes the deltas describe. With stored counts of 10 nodes and 4 edges, deltas of +2 and -1
// give a row with 12 and 3. Call it once per graph and commit, since a second call before the
// commit starts from the same stored counts, and its put would lose the first call's deltas.
EngineResult<RowMutation> GraphStore::metadata_mutation_marking(const branch::BranchCatalogRecord& record,
                                                                  const GraphName& graph, int64_t node_delta,
                                                                  int64_t edge_delta,
                                                                  std::optional<bool> importing) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, graph_metadata_row(record, graph, read_latest()));
  if (!row) return std::unexpected(EngineError::build(engine_codes::kNotFoundGraph, "graph does not exist"));
  MORVEX_ASSIGN_OR_RETURN(auto stored, graph_metadata_from_row(graph, *row));
  // Creation writes no creation point, so the row still carries its version
  // until the first counted write pins it.
  GraphCommitPoint created = stored.created.value_or(GraphCommitPoint{row->commit_version, row->commit_timestamp});
  GraphCounts counts;
  // Stored counts make this a single row read. Without them the graph is scanned once in full, and
  // the rewritten row then carries counts for later writes. That scan decodes every live row, so
  // one damaged node or edge row fails the write.
  if (stored.counts) {
    counts = *stored.counts;
  } else {
    MORVEX_ASSIGN_OR_RETURN(auto state, scan_graph_state(record, graph, read_latest()));
    counts = GraphCounts{state.node_count, state.edge_count};
  }
  // The deltas apply after a scan as well, because the scan reads stored rows and cannot see the
  // changes the caller is still planning. A failed adjustment ends the call before any mutation is
  // built.
  MORVEX_ASSIGN_OR_RETURN(auto adjusted, counts.adjusted(node_delta, edge_delta));
  // The creation point is written back on each rewrite, since the new row gets a commit version of
  // its own and the first one could no longer be read from it.
  StoredGraphMetadata rewritten{graph, created, adjusted, false, importing.value_or(stored.importing)};
  return RowMutation{persistence::RowPut{
      address(record, persistence::encode_graph_metadata_key(space(), graph), RowClass::GraphMetadata),
      encode_graph_metadata_record(rewritten)}};
}

// The receipt's put and delete counts are replaced with graph counts, so callers see changed graph
// rows and not the derived rows stored beside them.
EngineResult<DataCommitReceipt> GraphStore::commit_batch_maintaining(const branch::BranchCatalogRecord& record,
                                                                       std::vector<RowMutation> mutations,
                                                                       uint64_t metadata_rows) const {
  uint64_t puts = 0;
  uint64_t deletes = 0;
  // Counting has to come before the commit, which moves the mutations away.
  for (const auto& mutation : mutations) {
    if (const auto* put = std::get_if<persistence::RowPut>(&mutation)) {
      puts += graph_row_class_counted(put->address.row_class) ? 1 : 0;
    } else {
      // Anything that is not a put must be a RowDelete here; std::get throws for any other
      // alternative, so a new kind of mutation needs its own branch.
      deletes += graph_row_class_counted(std::get<persistence::RowDelete>(mutation).address.row_class) ? 1 : 0;
    }
  }
  static const EngineError kEmptyGraphCommit =
      EngineError::build(engine_codes::kInternalGraphEmptyCommit, "graph commit holds no row changes");
  MORVEX_ASSIGN_OR_RETURN(auto receipt, view_.commit_batch(record, std::move(mutations), kEmptyGraphCommit));
  // Three counted puts with one metadata row give 2. The comparison keeps the unsigned subtraction
  // from wrapping: 0 puts with one metadata row give 0, not a huge number. Deletes are not
  // reduced, as metadata_rows covers puts only.
  receipt.put_count = puts > metadata_rows ? puts - metadata_rows : 0;
  receipt.delete_count = deletes;
  return receipt;
}

EngineResult<std::vector<PersistenceReadRow>> GraphStore::node_rows(const branch::BranchCatalogRecord& record,
                                                                      const GraphName& graph) const {
  return node_rows(record, graph, read_latest());
}

EngineResult<std::vector<PersistenceReadRow>> GraphStore::node_rows(const branch::BranchCatalogRecord& record,
                                                                      const GraphName& graph,
                                                                      const ReadSelector& selector) const {
  return scan_all(record, RowClass::GraphNode, persistence::encode_graph_node_prefix(space(), graph), selector);
}

// The visitor also gets deleted rows and must check for them itself. It can only answer true or
// false, so a visitor that fails has to keep its error in a captured variable, return false and
// let the caller look at it after the scan.
EngineResult<void> GraphStore::node_rows_each(
    const branch::BranchCatalogRecord& record, const GraphName& graph, const ReadSelector& selector,
    const std::function<bool(const persistence::PersistenceReadRowView&)>& visit) const {
  return view_.persistence().scan_prefix_each(record.storage_branch_id, RowClass::GraphNode,
                                              persistence::encode_graph_node_prefix(space(), graph), selector, visit);
}

// Scans the forward class only, so an edge is visited once; its reverse row lies under another row
// class.
EngineResult<void> GraphStore::edge_rows_each(
    const branch::BranchCatalogRecord& record, const GraphName& graph, const ReadSelector& selector,
    const std::function<bool(const persistence::PersistenceReadRowView&)>& visit) const {
  return view_.persistence().scan_prefix_each(record.storage_branch_id, RowClass::GraphEdge,
                                              persistence::encode_graph_edge_prefix(space(), graph), selector, visit);
}

EngineResult<std::vector<PersistenceReadRow>> GraphStore::edge_rows(const branch::BranchCatalogRecord& record,
                                                                      const GraphName& graph,
                                                                      const ReadSelector& selector) const {
  return scan_all(record, RowClass::GraphEdge, persistence::encode_graph_edge_prefix(space(), graph), selector);
}

}  // namespace morvex::engine::data::graph
