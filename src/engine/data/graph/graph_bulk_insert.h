// The input and outcome of a bulk insert: nodes and edges loaded into an
// existing graph in chunks, one commit per chunk, nodes before edges. The
// chunk size is capped so that a chunk always fits in one storage commit:
// a node writes at most five rows (node, type index and binding put, the
// previous type-index and binding rows removed), an edge two (forward and
// reverse), and every chunk adds the graph's metadata row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"

namespace morvex::engine::data::graph {

struct GraphBulkNode {
  GraphNodeId node_id;
  GraphNodeData data;
};

struct GraphBulkEdge {
  GraphNodeId source;
  GraphEdgeType edge_type;
  GraphNodeId destination;
  GraphEdgeData data;
};

struct GraphBulkInsertOutcome {
  // The last chunk's commit; absent when nothing was committed.
  std::optional<DataCommitReceipt> commit;
  GraphName graph;
  // Input counts, repeats and already stored items included.
  uint64_t nodes_inserted = 0;
  uint64_t edges_inserted = 0;
  uint64_t commits = 0;
};

inline constexpr uint64_t kGraphBulkDefaultChunk = 512;
inline constexpr uint64_t kGraphBulkMaxChunk = 800;
inline constexpr uint64_t kGraphBulkRowsPerNode = 5;
inline constexpr uint64_t kGraphBulkRowsPerEdge = 2;
// Row mutations one storage commit may hold.
inline constexpr uint64_t kGraphCommitRowBound = 4'096;
static_assert(kGraphBulkMaxChunk * kGraphBulkRowsPerNode + 1 <= kGraphCommitRowBound);
static_assert(kGraphBulkMaxChunk * kGraphBulkRowsPerEdge + 1 <= kGraphCommitRowBound);

// Absent is the default; 0 is taken as 1 and anything above the cap as the cap.
inline uint64_t settle_graph_bulk_chunk_size(std::optional<uint64_t> requested) {
  if (!requested) return kGraphBulkDefaultChunk;
  if (*requested == 0) return 1;
  return *requested > kGraphBulkMaxChunk ? kGraphBulkMaxChunk : *requested;
}

}  // namespace morvex::engine::data::graph
