// GraphStore: the rows of one space's graphs on one branch and the one
// commit every graph write ends in. It owns the data service view and the
// database's adjacency cache pointer that the activity parts (graph catalog,
// nodes, edges, batch and bulk writes, bindings, ontology) stand on: the
// graph check, the metadata rewrite with adjusted counts, and the row readers
// and decoders. What a write puts and deletes is planned apart
// (graph_write_planner.h), as are the head and change probes that let
// caches and loads skip reads (graph_change_probe.h). A short-lived view
// like the service that owns it: no state between calls, one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/graph/graph_adjacency_cache.h"
#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_metadata_record.h"
#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_ontology_record.h"
#include "engine/data/graph/graph_outcome.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::graph {

using persistence::PersistenceReadRow;
using persistence::RowMutation;
using RowBytes = std::vector<uint8_t>;

// (source, edge type, destination), compared bytewise in that order.
using GraphEdgeTriple = std::tuple<GraphNodeId, GraphEdgeType, GraphNodeId>;
using GraphIncidentEdges = std::map<GraphEdgeTriple, GraphEdgeRecord>;

class GraphStore {
 public:
  explicit GraphStore(DataServiceView view, GraphAdjacencyCache* adjacency_cache = nullptr)
      : view_(std::move(view)), adjacency_cache_(adjacency_cache) {}

  const DataServiceView& view() const { return view_; }
  const kv::ProductSpace& space() const { return view_.space(); }
  // The database's adjacency indexes; none for a store without them.
  GraphAdjacencyCache* adjacency_cache() const { return adjacency_cache_; }

  // --- frame (graph_store.cc) ---
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }
  // None when the graph is absent, deleted or being deleted at the selector.
  EngineResult<std::optional<PersistenceReadRow>> graph_metadata_row(const branch::BranchCatalogRecord& record,
                                                                     const GraphName& graph,
                                                                     const ReadSelector& selector) const;
  EngineResult<StoredGraphMetadata> graph_metadata_from_row(const GraphName& graph,
                                                            const PersistenceReadRow& row) const;
  EngineResult<void> require_graph_with_selector(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                 const ReadSelector& selector) const;
  // The put of the graph's metadata row with counts moved by the deltas;
  // `importing` absent keeps the stored flag.
  EngineResult<RowMutation> metadata_mutation_marking(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                      int64_t node_delta, int64_t edge_delta,
                                                      std::optional<bool> importing) const;
  // One commit: the space's registration rows when new, then `mutations` in
  // order. The receipt counts puts and deletes of metadata, node, edge and
  // ontology rows only, less the `metadata_rows` puts the caller added.
  EngineResult<DataCommitReceipt> commit_batch_maintaining(const branch::BranchCatalogRecord& record,
                                                           std::vector<RowMutation> mutations,
                                                           uint64_t metadata_rows) const;
  // Deleted rows included, with their deleted flag.
  EngineResult<std::vector<PersistenceReadRow>> node_rows(const branch::BranchCatalogRecord& record,
                                                          const GraphName& graph) const;
  EngineResult<std::vector<PersistenceReadRow>> node_rows(const branch::BranchCatalogRecord& record,
                                                          const GraphName& graph, const ReadSelector& selector) const;
  EngineResult<std::vector<PersistenceReadRow>> edge_rows(const branch::BranchCatalogRecord& record,
                                                          const GraphName& graph, const ReadSelector& selector) const;
  // The rows node_rows returns, handed to `visit` one at a time without
  // being copied out; a false answer ends the scan.
  EngineResult<void> node_rows_each(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                    const ReadSelector& selector,
                                    const std::function<bool(const persistence::PersistenceReadRowView&)>& visit) const;
  // The forward rows edge_rows returns, handed to `visit` one at a time
  // without being copied out; a false answer ends the scan.
  EngineResult<void> edge_rows_each(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                    const ReadSelector& selector,
                                    const std::function<bool(const persistence::PersistenceReadRowView&)>& visit) const;
  persistence::RowAddress address(const branch::BranchCatalogRecord& record, RowBytes key,
                                  persistence::RowClass row_class) const;

  // --- row readers (graph_store_rows.cc); none checks the graph ---
  EngineResult<std::optional<GraphNodeRecord>> node_record_with_selector(const branch::BranchCatalogRecord& record,
                                                                         const GraphName& graph,
                                                                         const GraphNodeId& node_id,
                                                                         const ReadSelector& selector) const;
  EngineResult<GraphNodeRecord> node_record_from_row(const PersistenceReadRow& row) const;
  EngineResult<GraphNode> node_from_row(const PersistenceReadRow& row) const;
  EngineResult<std::optional<GraphEdgeRecord>> edge_record(const branch::BranchCatalogRecord& record,
                                                           const GraphName& graph, const GraphNodeId& source,
                                                           const GraphEdgeType& edge_type,
                                                           const GraphNodeId& destination) const;
  EngineResult<GraphEdgeRecord> edge_record_from_forward_row(const PersistenceReadRow& row) const;
  EngineResult<GraphEdgeRecord> edge_record_from_reverse_row(const PersistenceReadRow& row) const;
  static GraphEdge edge_from_record(const GraphEdgeRecord& record, uint64_t version, uint64_t timestamp);
  EngineResult<GraphIncidentEdges> stored_incident_edges(const branch::BranchCatalogRecord& record,
                                                         const GraphName& graph, const GraphNodeId& node_id) const;
  // None for no row or a tombstone; the live row undecoded.
  EngineResult<std::optional<PersistenceReadRow>> ontology_row(const branch::BranchCatalogRecord& record,
                                                               const GraphName& graph) const;
  EngineResult<GraphOntologyRecord> ontology_record_from_row(const GraphName& graph,
                                                             const PersistenceReadRow& row) const;
  // The stored ontology only when frozen.
  EngineResult<std::optional<GraphOntologyRecord>> frozen_ontology(const branch::BranchCatalogRecord& record,
                                                                   const GraphName& graph) const;
  EngineResult<GraphState> scan_graph_state(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                            const ReadSelector& selector) const;

  // Every row under `prefix`, deleted ones included, without a limit.
  EngineResult<std::vector<PersistenceReadRow>> scan_all(const branch::BranchCatalogRecord& record,
                                                         persistence::RowClass row_class, const RowBytes& prefix,
                                                         const ReadSelector& selector) const;
  EngineResult<std::optional<PersistenceReadRow>> read_row(const branch::BranchCatalogRecord& record, RowBytes key,
                                                           persistence::RowClass row_class,
                                                           const ReadSelector& selector) const;

 private:
  DataServiceView view_;
  GraphAdjacencyCache* adjacency_cache_ = nullptr;
};

// invalid_argument.engine.graph_edge_endpoint.
diagnostics::EngineError missing_edge_endpoint();

}  // namespace morvex::engine::data::graph
