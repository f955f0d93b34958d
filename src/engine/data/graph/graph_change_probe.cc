// The probes read the head before and after what they scan: an answer given
// across a commit could let a cache or a load skip rows that commit wrote.
#include "engine/data/graph/graph_change_probe.h"

#include <utility>

#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using persistence::RowClass;

EngineResult<std::optional<uint64_t>> GraphChangeProbe::head_version(const branch::BranchCatalogRecord& record) const {
  return store_.view().persistence().branch_head_version(record.storage_branch_id);
}

EngineResult<bool> GraphChangeProbe::graph_topology_changed_since(const branch::BranchCatalogRecord& record,
                                                                  const GraphName& graph, uint64_t version) const {
  const kv::ProductSpace& space = store_.space();
  for (auto [row_class, prefix] : {std::pair{RowClass::GraphNode, persistence::encode_graph_node_prefix(space, graph)},
                                   std::pair{RowClass::GraphEdge, persistence::encode_graph_edge_prefix(space, graph)}}) {
    MORVEX_ASSIGN_OR_RETURN(auto rows, store_.view().persistence().scan_prefix_inner(
                                           record.storage_branch_id, row_class, prefix, read_latest(), std::nullopt,
                                           version));
    if (!rows.empty()) return true;
  }
  return false;
}

// A graph with deleted edges holds their tombstones: past as many as the
// load has edges the scan would cost more than the reads it saves, so it
// gives up and the reads are made.
EngineResult<std::optional<uint64_t>> GraphChangeProbe::proven_edge_free_head(const branch::BranchCatalogRecord& record,
                                                                              const GraphName& graph,
                                                                              size_t scan_bound) const {
  MORVEX_ASSIGN_OR_RETURN(auto before, head_version(record));
  bool edge_free = true;
  size_t visited = 0;
  MORVEX_TRY(store_.edge_rows_each(record, graph, read_latest(), [&](const persistence::PersistenceReadRowView& row) {
    edge_free = row.tombstone && ++visited <= scan_bound;
    return edge_free;
  }));
  MORVEX_ASSIGN_OR_RETURN(auto after, head_version(record));
  if (!edge_free || !before || before != after) return std::optional<uint64_t>{};
  return before;
}

// The stored counts equal the live node rows, and a deleted row reads as
// absent, so a graph counted without nodes has no stored node to read.
EngineResult<std::optional<uint64_t>> GraphChangeProbe::proven_node_free_head(const branch::BranchCatalogRecord& record,
                                                                              const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto before, head_version(record));
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.graph_metadata_row(record, graph, read_latest()));
  if (!row)
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kNotFoundGraph, "graph does not exist"));
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.graph_metadata_from_row(graph, *row));
  MORVEX_ASSIGN_OR_RETURN(auto after, head_version(record));
  if (!stored.counts || stored.counts->nodes != 0 || !before || before != after) return std::optional<uint64_t>{};
  return before;
}

}  // namespace morvex::engine::data::graph
