// GraphAdjacencyLoadTracker: keeps the database's cached adjacency index of
// a graph in step with a bulk load, so that the first analytics command after
// the load finds the index instead of scanning every row the load just wrote.
// The load's input is in memory, and a bulk load only upserts nodes and
// edges, so the index after it is the index before it extended by the input:
// its nodes joined with the input's ids, its edges with the input's edges,
// the one given last winning where several name one (source, type, target).
//
// The index before the load must be known exactly: the cached one at the
// branch head when the load starts (or one proven unchanged since), or an
// empty one when the graph's stored counts say it holds nothing. Between the
// load's commits nothing else may commit on the branch: each commit checks
// that the head is the one the load's last commit left, and a mismatch stops
// the tracking. The extended index is built only when the cache can hold it
// and is stamped with the head the last commit left, so a load too large for
// the cache pays nothing. Whatever stops the tracking leaves the cache as the
// ordinary road expects it: a stale entry that the next analytics command
// proves stale and rebuilds from the rows; so does any read error the tracker
// meets, which stops it without failing the load (the load's own reads and
// commits report such errors where they matter).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_bulk_insert.h"
#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

class GraphAdjacencyLoadTracker {
 public:
  // Before the load's first commit. Tracks nothing without a cache, with the
  // cache bypassed, or when the index before the load is not known.
  static GraphAdjacencyLoadTracker start(const GraphStore& store, const branch::BranchCatalogRecord& record,
                                         const GraphName& graph);

  bool tracking() const { return base_ != nullptr; }
  // While tracking, the index of the graph as the load found it: every live
  // node of the graph then, so a load can tell a stored endpoint by it
  // instead of reading the endpoint's row.
  const GraphAdjacencyIndex* base() const { return base_.get(); }
  // Right before one of the load's commits: stops the tracking unless the
  // branch head is the one the load's last commit (or its start) left.
  void before_commit(const GraphStore& store, const branch::BranchCatalogRecord& record);
  // Right after that commit, with its version.
  void committed(uint64_t version) { expected_head_ = version; }
  // After the last commit: the index extended by the input goes into the
  // cache when it fits there and the head is still the last commit's.
  void finish(const GraphStore& store, const branch::BranchCatalogRecord& record, const GraphName& graph,
              std::span<const GraphBulkNode> nodes, std::span<const GraphBulkEdge> edges);

 private:
  GraphAdjacencyLoadTracker() = default;

  std::shared_ptr<const GraphAdjacencyIndex> base_;
  uint64_t expected_head_ = 0;
};

// `base` with the nodes and edges of a bulk load upserted into it, in input
// order. Every edge's endpoints are among base's nodes and the input's; the
// result has no budget (the cache's lookups check a command's own).
GraphAdjacencyIndex extend_adjacency_index(const GraphAdjacencyIndex& base, std::span<const GraphBulkNode> nodes,
                                           std::span<const GraphBulkEdge> edges);

// Roughly the most bytes extend_adjacency_index's result holds: what a
// tracker weighs against the cache's budget before building it.
uint64_t extended_adjacency_bytes(const GraphAdjacencyIndex& base, std::span<const GraphBulkNode> nodes,
                                  std::span<const GraphBulkEdge> edges);

}  // namespace morvex::engine::data::graph
