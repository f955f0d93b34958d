// Graph lifecycle and listing: create, delete (at once, or swept in chunks
// behind a "deleting" mark that the next create or delete of the name
// finishes), list and describe. These read the metadata row themselves
// instead of requiring the graph.
#include <algorithm>

#include "core/saturating.h"
#include "engine/data/graph/graph_catalog.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;
using persistence::RowTag;

namespace {

// Compares names by their text alone. The sort and the cursor search in the listing must both use
// this order, because upper_bound is only valid on a range sorted by the same comparison.
bool graph_name_text_less(const GraphName& a, const GraphName& b) { return a.as_str() < b.as_str(); }

}  // namespace

// Succeeds when the name has no metadata row, a tombstoned one, or one marked deleting, whose
// leftover rows are removed first. The returned receipt covers only the commit that writes the new
// metadata row, not the commits of such a sweep.
EngineResult<GraphCreated> GraphCatalog::create_graph(const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_row(record, persistence::encode_graph_metadata_key(store_.space(), graph),
                                             RowClass::GraphMetadata, read_latest()));
  if (row && !row->tombstone) {
    MORVEX_ASSIGN_OR_RETURN(auto stored, store_.graph_metadata_from_row(graph, *row));
    if (!stored.deleting) {
      return std::unexpected(EngineError::build(engine_codes::kAlreadyExistsGraph, "graph already exists"));
    }
    // The leftovers are collected again from what is live now, so chunks committed by an earlier,
    // interrupted sweep are not repeated. This has to finish before the new metadata row is
    // written, or old nodes and edges would turn up in the new graph.
    MORVEX_ASSIGN_OR_RETURN(auto deletions, graph_row_tombstones(record, graph));
    MORVEX_TRY(sweep_deleted_graph_rows(record, graph, std::move(deletions)));
  }
  // The creation point is left empty because the commit that decides it has not happened yet;
  // graph_info then takes the metadata row's own commit instead. Counts are stored as zero rather
  // than absent, which spares graph_info a scan.
  StoredGraphMetadata fresh{graph, std::nullopt, GraphCounts{}, false, false};
  std::vector<RowMutation> mutations;
  mutations.push_back(persistence::RowPut{
      store_.address(record, persistence::encode_graph_metadata_key(store_.space(), graph), RowClass::GraphMetadata),
      encode_graph_metadata_record(fresh)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(mutations), 0));
  GraphCommitPoint point{receipt.version.get(), receipt.timestamp.get()};
  return GraphCreated{GraphInfo{graph, 0, 0, point, point, false}, receipt};
}

// Deletes by one of three routes: finishing a sweep already begun, marking and then sweeping a
// large graph, or removing a small one in a single commit. In each of them the metadata row goes
// no earlier than the other rows.
EngineResult<GraphDeleteOutcome> GraphCatalog::delete_graph(const GraphName& graph, bool force) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_row(record, persistence::encode_graph_metadata_key(store_.space(), graph),
                                             RowClass::GraphMetadata, read_latest()));
  // Deleting an absent graph is not an error: the outcome has no receipt and says false.
  if (!row || row->tombstone) return GraphDeleteOutcome{std::nullopt, graph, false};
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.graph_metadata_from_row(graph, *row));
  // `force` is not consulted here, since the deletion was already accepted when the mark was
  // written.
  if (stored.deleting) {
    MORVEX_ASSIGN_OR_RETURN(auto deletions, graph_row_tombstones(record, graph));
    MORVEX_ASSIGN_OR_RETURN(auto receipt, sweep_deleted_graph_rows(record, graph, std::move(deletions)));
    return GraphDeleteOutcome{receipt, graph, true};
  }
  if (!force) {
    MORVEX_ASSIGN_OR_RETURN(auto nodes, store_.node_rows(record, graph));
    // Only nodes are looked at: an edge cannot outlive its endpoints.
    if (std::any_of(nodes.begin(), nodes.end(), [](const PersistenceReadRow& node) { return !node.tombstone; })) {
      return std::unexpected(EngineError::build(
          engine_codes::kFailedPreconditionGraphNotEmpty,
          "graph `" + graph.as_str() + "` contains visible data; retry with force=true to delete it"));
    }
  }
  MORVEX_ASSIGN_OR_RETURN(auto deletions, graph_row_tombstones(record, graph));
  // The metadata row adds one delete to the single-commit route. With 2047 collected rows
  // everything goes in one commit of 2048 deletes; with 2048 rows it takes three commits: the
  // mark, one chunk and the metadata row.
  if (deletions.size() >= kSweepChunkRows) {
    // From this commit on the graph is gone for every operation, so nothing
    // new lands in it while the sweep runs or after it stops part-way.
    StoredGraphMetadata marked = stored;
    // Only the flag changes; the other stored fields are written back as they were read.
    marked.deleting = true;
    std::vector<RowMutation> mark;
    mark.push_back(persistence::RowPut{
        store_.address(record, persistence::encode_graph_metadata_key(store_.space(), graph), RowClass::GraphMetadata),
        encode_graph_metadata_record(marked)});
    // The mark must be committed before the first chunk. Otherwise a sweep that stopped part-way
    // would leave a graph that still looks whole but has lost rows. This receipt is dropped, as
    // the caller gets the sweep's.
    MORVEX_TRY(store_.commit_batch_maintaining(record, std::move(mark), 0));
    MORVEX_ASSIGN_OR_RETURN(auto receipt, sweep_deleted_graph_rows(record, graph, std::move(deletions)));
    return GraphDeleteOutcome{receipt, graph, true};
  }
  std::vector<RowMutation> mutations;
  mutations.reserve(deletions.size() + 1);
  mutations.push_back(persistence::RowDelete{
      store_.address(record, persistence::encode_graph_metadata_key(store_.space(), graph), RowClass::GraphMetadata)});
  for (auto& deletion : deletions) mutations.push_back(std::move(deletion));
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(mutations), 0));
  return GraphDeleteOutcome{receipt, graph, true};
}

// Only collects and commits nothing. The metadata row is left out on purpose, because each caller
// decides when it goes: in the same commit for a small graph, after the last chunk for a sweep.
// Rows that are already tombstones are skipped, which is what lets an interrupted sweep resume.
EngineResult<std::vector<RowMutation>> GraphCatalog::graph_row_tombstones(const branch::BranchCatalogRecord& record,
                                                                          const GraphName& graph) const {
  std::vector<RowMutation> deletions;
  auto add_live = [&](const std::vector<PersistenceReadRow>& rows, RowClass row_class) {
    for (const auto& row : rows) {
      if (!row.tombstone) deletions.push_back(persistence::RowDelete{store_.address(record, row.key, row_class)});
    }
  };
  // A binding key leads with its target, so the space's whole binding family is read.
  MORVEX_ASSIGN_OR_RETURN(
      auto bindings, store_.scan_all(record, RowClass::GraphBinding,
                              persistence::encode_user_key(RowTag::GraphBinding, store_.space().as_str(), {}), read_latest()));
  // Rows of other graphs come up here too, so each live key is decoded to compare its graph name.
  // A key that fails to decode ends the whole collection with that error, even if it belongs to
  // another graph.
  for (const auto& row : bindings) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_binding_key(store_.space(), row.key));
    if (key.graph == graph)
      deletions.push_back(persistence::RowDelete{store_.address(record, row.key, RowClass::GraphBinding)});
  }
  // From here on the reads are already limited to this graph, so the keys need no decoding.
  MORVEX_ASSIGN_OR_RETURN(auto types,
                          store_.scan_all(record, RowClass::GraphTypeIndex,
                                   persistence::encode_graph_type_index_graph_prefix(store_.space(), graph), read_latest()));
  add_live(types, RowClass::GraphTypeIndex);
  MORVEX_ASSIGN_OR_RETURN(auto reverse,
                          store_.scan_all(record, RowClass::GraphReverseEdge,
                                   persistence::encode_graph_reverse_edge_prefix(store_.space(), graph), read_latest()));
  add_live(reverse, RowClass::GraphReverseEdge);
  MORVEX_ASSIGN_OR_RETURN(auto forward, store_.edge_rows(record, graph, read_latest()));
  add_live(forward, RowClass::GraphEdge);
  MORVEX_ASSIGN_OR_RETURN(auto nodes, store_.node_rows(record, graph));
  add_live(nodes, RowClass::GraphNode);
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.ontology_row(record, graph));
  if (ontology) {
    deletions.push_back(persistence::RowDelete{
        store_.address(record, persistence::encode_graph_ontology_key(store_.space(), graph), RowClass::GraphOntology)});
  }
  return deletions;
}

// Expects the graph to be marked deleting already. For 5000 deletions it commits chunks of 2048,
// 2048 and 904 rows, then the metadata row alone, four commits in all. An empty list skips the
// loop and leaves just the last commit.
EngineResult<DataCommitReceipt> GraphCatalog::sweep_deleted_graph_rows(const branch::BranchCatalogRecord& record,
                                                                       const GraphName& graph,
                                                                       std::vector<RowMutation> deletions) const {
  uint64_t total = 0;
  for (size_t start = 0; start < deletions.size(); start += kSweepChunkRows) {
    const size_t end = std::min(deletions.size(), start + kSweepChunkRows);
    // Moves the mutations out of `deletions`; the chunks do not overlap, so no moved-from element
    // is read again.
    std::vector<RowMutation> chunk(std::make_move_iterator(deletions.begin() + static_cast<std::ptrdiff_t>(start)),
                                   std::make_move_iterator(deletions.begin() + static_cast<std::ptrdiff_t>(end)));
    // A failure leaves the graph marked deleting; the next create or delete resumes.
    MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(chunk), 0));
    total = core::saturating_add(total, receipt.delete_count);
  }
  // The marked metadata row goes last because it is the only record that a sweep is unfinished.
  // Without it, a later create would find no graph and would not clear the remaining rows.
  std::vector<RowMutation> last;
  last.push_back(persistence::RowDelete{
      store_.address(record, persistence::encode_graph_metadata_key(store_.space(), graph), RowClass::GraphMetadata)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(last), 0));
  // The receipt keeps the last commit's version and timestamp, but its delete count is widened to
  // cover every chunk of this call. Chunks committed by an earlier, interrupted call are not
  // included.
  receipt.put_count = 0;
  receipt.delete_count = core::saturating_add(total, receipt.delete_count);
  return receipt;
}

EngineResult<GraphNamePage> GraphCatalog::list_graphs(const std::optional<GraphName>& cursor, uint64_t limit) const {
  return list_graphs_with_selector(cursor, limit, read_latest());
}

EngineResult<GraphNamePage> GraphCatalog::list_graphs_at(const std::optional<GraphName>& cursor, uint64_t limit,
                                                         core::CommitVersion version) const {
  return list_graphs_with_selector(cursor, limit, read_at_version(version));
}

// Reads and sorts all metadata rows of the space for each page, whatever the limit, because the
// scan's key order cannot be cut into pages of text order. The branch is looked up before the
// limit is tested, so a failed lookup is reported even for a limit of 0.
EngineResult<GraphNamePage> GraphCatalog::list_graphs_with_selector(const std::optional<GraphName>& cursor,
                                                                    uint64_t limit,
                                                                    const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  GraphNamePage page;
  // Also protects the end of the method, where names.back() needs at least one name on the page.
  if (limit == 0) return page;
  MORVEX_ASSIGN_OR_RETURN(
      auto rows, store_.scan_all(record, RowClass::GraphMetadata,
                          persistence::encode_user_key(RowTag::GraphMetadata, store_.space().as_str(), {}), selector));
  std::vector<GraphName> names;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto name, persistence::decode_graph_metadata_key(store_.space(), row.key));
    MORVEX_ASSIGN_OR_RETURN(auto stored, store_.graph_metadata_from_row(name, row));
    // The mark is judged as of the selector, so a read at a version before the mark still lists
    // the graph.
    if (!stored.deleting) names.push_back(std::move(name));
  }
  // Key order puts shorter names first; listings are in text order.
  std::sort(names.begin(), names.end(), graph_name_text_less);
  // The cursor is exclusive and need not name an existing graph. With names a, b, c, d, cursor a
  // and limit 2, the page holds b and c, three names remained, and the next cursor is c. A cursor
  // at or past the last name gives an empty page.
  auto first = cursor ? std::upper_bound(names.begin(), names.end(), *cursor, graph_name_text_less) : names.begin();
  const uint64_t remaining = static_cast<uint64_t>(names.end() - first);
  const uint64_t taken = std::min(remaining, limit);
  page.names.assign(std::make_move_iterator(first),
                    std::make_move_iterator(first + static_cast<std::ptrdiff_t>(taken)));
  if (remaining > limit) {
    page.next_cursor = page.names.back();
    page.has_more = true;
  }
  return page;
}

EngineResult<std::optional<GraphInfo>> GraphCatalog::graph_info(const GraphName& graph) const {
  return graph_info_with_selector(graph, read_latest());
}

EngineResult<std::optional<GraphInfo>> GraphCatalog::graph_info_at(const GraphName& graph,
                                                                   core::CommitVersion version) const {
  return graph_info_with_selector(graph, read_at_version(version));
}

// An absent metadata row gives an empty optional, not an error. Creation and update points both
// start from the row's own commit; a stored creation point replaces the first, and only the scan
// below can move the second.
EngineResult<std::optional<GraphInfo>> GraphCatalog::graph_info_with_selector(const GraphName& graph,
                                                                              const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.graph_metadata_row(record, graph, selector));
  if (!row) return std::optional<GraphInfo>{};
  MORVEX_ASSIGN_OR_RETURN(auto name, persistence::decode_graph_metadata_key(store_.space(), row->key));
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.graph_metadata_from_row(name, *row));
  const GraphCommitPoint own{row->commit_version, row->commit_timestamp};
  GraphInfo info{name, 0, 0, stored.created.value_or(own), own, stored.importing};
  // Stored counts answer without touching node or edge rows. When they are absent, the graph is
  // scanned under the same selector, so a read at a version also counts as of that version.
  if (stored.counts) {
    info.node_count = stored.counts->nodes;
    info.edge_count = stored.counts->edges;
  } else {
    MORVEX_ASSIGN_OR_RETURN(auto state, store_.scan_graph_state(record, graph, selector));
    info.node_count = state.node_count;
    info.edge_count = state.edge_count;
    // The update point only moves forward: with the metadata row at version 10, a newest row at 14
    // makes it 14, while one at 7 leaves it at 10.
    if (state.newest && state.newest->version > own.version) info.updated = *state.newest;
  }
  return std::optional<GraphInfo>{std::move(info)};
}

}  // namespace morvex::engine::data::graph
