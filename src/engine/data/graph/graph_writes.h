// GraphWrites: many node and edge writes of one graph at once. A batch plans
// every operation in order against an overlay of what it has already planned
// and commits once, or fails whole; a bulk load validates the whole input,
// then commits nodes and afterwards edges in chunks, the graph marked
// importing until the last one, keeping the cached adjacency index in step.
// Owns nothing but its borrow of the store, the write planner over the
// store's space and the change probe over the store.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/data/graph/graph_batch_write.h"
#include "engine/data/graph/graph_bulk_insert.h"
#include "engine/data/graph/graph_change_probe.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_write_planner.h"

namespace morvex::engine::data::graph {

class BatchOverlay;

class GraphWrites {
 public:
  explicit GraphWrites(const GraphStore& store) : store_(store), planner_(store.space()), probe_(store) {}

  // --- batch write (graph_writes_batch.cc) ---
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

  // --- bulk insert (graph_writes_bulk.cc) ---
  // Validates the whole input, then commits the nodes and afterwards the
  // edges in chunks, the graph marked importing until the last chunk.
  EngineResult<GraphBulkInsertOutcome> bulk_insert(const GraphName& graph, const std::vector<GraphBulkNode>& nodes,
                                                   const std::vector<GraphBulkEdge>& edges,
                                                   std::optional<uint64_t> chunk_size) const;

 private:
  const GraphStore& store_;
  GraphWritePlanner planner_;
  GraphChangeProbe probe_;
};

}  // namespace morvex::engine::data::graph
