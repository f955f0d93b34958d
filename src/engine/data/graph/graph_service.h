// GraphService: the property-graph data model over one branch and one space.
// A graph is its metadata row plus node rows, forward and reverse edge rows,
// type-index rows, binding rows and at most one ontology row (key layout in
// data_model_keys.h). Every write looks the branch up, requires the graph,
// reads what it depends on at the latest state and ends in exactly one commit
// that also rewrites the graph's metadata row with adjusted counts, so the
// stored counts always equal the live node rows and forward edge rows. Only
// the swept deletion of a large graph takes several commits; it marks the
// graph deleting first, and whoever next creates or deletes that name
// finishes it.
//
// Reads come as the plain form (latest), `_at` (as of a commit version) and
// `_with_selector` (the body). A short-lived view (see DataServiceView): no
// state between calls, one caller at a time; writers of one graph rely on the
// executor's one-command-at-a-time execution.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/version.h"
#include "engine/data/data_service_view.h"
#include "engine/data/graph/graph_adjacency_cache.h"
#include "engine/data/graph/graph_batch_write.h"
#include "engine/data/graph/graph_binding_outcome.h"
#include "engine/data/graph/graph_bulk_insert.h"
#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_metadata_record.h"
#include "engine/data/graph/graph_neighbor.h"
#include "engine/data/graph/graph_neighbor_cursor.h"
#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_ontology.h"
#include "engine/data/graph/graph_ontology_freeze_outcome.h"
#include "engine/data/graph/graph_ontology_summary.h"
#include "engine/data/graph/graph_ontology_record.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_catalog.h"
#include "engine/data/graph/graph_bindings.h"
#include "engine/data/graph/graph_ontologies.h"
#include "engine/data/graph/graph_outcome.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::graph {

class BatchOverlay;

class GraphService {
 public:
  // Without a cache every analytics command builds its adjacency index anew.
  explicit GraphService(DataServiceView view, GraphAdjacencyCache* adjacency_cache = nullptr)
      : store_(std::move(view), adjacency_cache) {}

  // The rows, readers and commit the parts share.
  const GraphStore& store() const { return store_; }
  const kv::ProductSpace& space() const { return store_.space(); }
  // The database's adjacency indexes; none for a service without them.
  GraphAdjacencyCache* adjacency_cache() const { return store_.adjacency_cache(); }

  // Each graph's ontology: defining, deleting and freezing types, reading it back.
  GraphOntologies ontologies() const { return GraphOntologies(store_); }

  // Nodes bound to entities of other models, and the delete policy over them.
  GraphBindings bindings() const { return GraphBindings(store_); }

  // Creating, deleting, listing and describing the space's graphs.
  GraphCatalog catalog() const { return GraphCatalog(store_); }

  // --- nodes (graph_service_nodes.cc) ---
  EngineResult<GraphWriteOutcome> upsert_node(const GraphName& graph, const GraphNodeId& node_id,
                                              GraphNodeData data) const;
  EngineResult<GraphDeleteOutcome> delete_node(const GraphName& graph, const GraphNodeId& node_id) const;
  EngineResult<std::optional<GraphNode>> get_node(const GraphName& graph, const GraphNodeId& node_id) const;
  EngineResult<std::optional<GraphNode>> get_node_at(const GraphName& graph, const GraphNodeId& node_id,
                                                     core::CommitVersion version) const;
  EngineResult<std::optional<GraphNode>> get_node_with_selector(const GraphName& graph, const GraphNodeId& node_id,
                                                                const ReadSelector& selector) const;
  EngineResult<GraphNodePage> list_nodes(const GraphName& graph, const std::optional<std::string>& prefix,
                                         const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNodePage> list_nodes_at(const GraphName& graph, const std::optional<std::string>& prefix,
                                            const std::optional<std::string>& cursor, uint64_t limit,
                                            core::CommitVersion version) const;
  EngineResult<GraphNodePage> list_nodes_with_selector(const GraphName& graph, const std::optional<std::string>& prefix,
                                                       const std::optional<std::string>& cursor, uint64_t limit,
                                                       const ReadSelector& selector) const;
  EngineResult<GraphNodeSample> sample_nodes(const GraphName& graph, uint64_t n) const;

  // --- edges (graph_service_edges.cc) ---
  EngineResult<GraphEdgeWriteOutcome> upsert_edge(const GraphName& graph, const GraphNodeId& source,
                                                  const GraphEdgeType& edge_type, const GraphNodeId& destination,
                                                  GraphEdgeData data) const;
  EngineResult<GraphDeleteOutcome> delete_edge(const GraphName& graph, const GraphNodeId& source,
                                               const GraphEdgeType& edge_type, const GraphNodeId& destination) const;
  EngineResult<std::optional<GraphEdge>> get_edge(const GraphName& graph, const GraphNodeId& source,
                                                  const GraphEdgeType& edge_type, const GraphNodeId& destination) const;
  EngineResult<std::optional<GraphEdge>> get_edge_at(const GraphName& graph, const GraphNodeId& source,
                                                     const GraphEdgeType& edge_type, const GraphNodeId& destination,
                                                     core::CommitVersion version) const;
  EngineResult<std::optional<GraphEdge>> get_edge_with_selector(const GraphName& graph, const GraphNodeId& source,
                                                                const GraphEdgeType& edge_type,
                                                                const GraphNodeId& destination,
                                                                const ReadSelector& selector) const;

  // --- batch write (graph_service_batch.cc) ---
  // Every operation in order against the batch's overlay, then one commit;
  // the first failing operation fails the whole batch and nothing is written.
  EngineResult<GraphBatchWriteOutcome> batch_write(const GraphName& graph, const GraphBatchWrite& batch) const;
  // The overlay's entry, else the stored state at the latest version, which
  // the overlay then remembers (absent included).
  EngineResult<std::optional<GraphNodeRecord>> overlay_node(const branch::BranchCatalogRecord& record,
                                                            const GraphName& graph, const GraphNodeId& node_id,
                                                            BatchOverlay& overlay) const;
  EngineResult<std::optional<GraphEdgeRecord>> overlay_edge(const branch::BranchCatalogRecord& record,
                                                            const GraphName& graph, const GraphEdgeTriple& triple,
                                                            BatchOverlay& overlay) const;

  // --- bulk insert (graph_service_bulk.cc) ---
  // Validates the whole input, then commits the nodes and afterwards the
  // edges in chunks, the graph marked importing until the last chunk.
  EngineResult<GraphBulkInsertOutcome> bulk_insert(const GraphName& graph, const std::vector<GraphBulkNode>& nodes,
                                                   const std::vector<GraphBulkEdge>& edges,
                                                   std::optional<uint64_t> chunk_size) const;

  // --- neighbors (graph_service_neighbors.cc) ---
  // Incoming hits before outgoing ones, each leg by edge type, then neighbor
  // id, in text order; a node absent at the selector has none.
  EngineResult<GraphNeighborPage> neighbors(const GraphName& graph, const GraphNodeId& node_id,
                                            GraphDirection direction, const std::optional<GraphEdgeType>& edge_type,
                                            const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNeighborPage> neighbors_at(const GraphName& graph, const GraphNodeId& node_id,
                                               GraphDirection direction, const std::optional<GraphEdgeType>& edge_type,
                                               const std::optional<std::string>& cursor, uint64_t limit,
                                               core::CommitVersion version) const;
  EngineResult<GraphNeighborPage> neighbors_with_selector(const GraphName& graph, const GraphNodeId& node_id,
                                                          GraphDirection direction,
                                                          const std::optional<GraphEdgeType>& edge_type,
                                                          const std::optional<std::string>& cursor, uint64_t limit,
                                                          const ReadSelector& selector) const;
  // Appends the hits under `prefix` (one edge type of one leg) whose neighbor
  // id comes strictly after `start`, until `hits` holds `target` of them.
  EngineResult<void> neighbor_rows_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                        GraphDirection leg, persistence::RowClass row_class,
                                        std::string_view key_error_code, const RowBytes& prefix,
                                        std::optional<std::string_view> start, uint64_t target,
                                        const ReadSelector& selector, std::vector<GraphNeighbor>& hits) const;

  // --- nodes by type (graph_service_types.cc) ---
  // The nodes whose type-index row names `object_type`, in node-id text
  // order; the ontology is not consulted.
  EngineResult<GraphNodePage> nodes_by_type(const GraphName& graph, const GraphTypeName& object_type,
                                            const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNodePage> nodes_by_type_at(const GraphName& graph, const GraphTypeName& object_type,
                                               const std::optional<std::string>& cursor, uint64_t limit,
                                               core::CommitVersion version) const;
  EngineResult<GraphNodePage> nodes_by_type_with_selector(const GraphName& graph, const GraphTypeName& object_type,
                                                          const std::optional<std::string>& cursor, uint64_t limit,
                                                          const ReadSelector& selector) const;

 private:

  // --- neighbors (graph_service_neighbors.cc) ---
  // One leg's hits, resumed after `position` when it names this leg.
  EngineResult<void> neighbor_leg_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                       const GraphNodeId& node_id, GraphDirection leg,
                                       const std::optional<GraphEdgeType>& edge_type,
                                       const std::optional<NeighborPosition>& position, uint64_t target,
                                       const ReadSelector& selector, std::vector<GraphNeighbor>& hits) const;

  GraphStore store_;
};

}  // namespace morvex::engine::data::graph
