// GraphBatchWrite: an ordered list of node and edge operations applied to one
// graph as a single commit, each operation seeing the ones before it; and
// what the batch reports per operation. Names, ids and data arrive validated.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"

namespace morvex::engine::data::graph {

struct GraphBatchUpsertNode {
  GraphNodeId node_id;
  GraphNodeData data;
};

struct GraphBatchDeleteNode {
  GraphNodeId node_id;
};

struct GraphBatchUpsertEdge {
  GraphNodeId source;
  GraphEdgeType edge_type;
  GraphNodeId destination;
  GraphEdgeData data;
};

struct GraphBatchDeleteEdge {
  GraphNodeId source;
  GraphEdgeType edge_type;
  GraphNodeId destination;
};

using GraphBatchOperation =
    std::variant<GraphBatchUpsertNode, GraphBatchDeleteNode, GraphBatchUpsertEdge, GraphBatchDeleteEdge>;
using GraphBatchWrite = std::vector<GraphBatchOperation>;

struct GraphBatchOpOutcome {
  // The operation's 0-based position in the list.
  uint64_t operation_index = 0;
  // Upserts only: nothing was there just before this operation.
  std::optional<bool> created;
  // Deletes only: something was there just before this operation.
  std::optional<bool> deleted;

  bool operator==(const GraphBatchOpOutcome&) const = default;
};

struct GraphBatchWriteOutcome {
  // Absent when the batch changed no row.
  std::optional<DataCommitReceipt> commit;
  GraphName graph;
  std::vector<GraphBatchOpOutcome> items;
};

}  // namespace morvex::engine::data::graph
