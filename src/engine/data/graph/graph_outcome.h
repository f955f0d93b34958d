// What the graph service hands back: nodes and edges as read (with the commit
// point of the row they came from), the outcomes of writes and deletions, the
// description of one graph, pages of listings and the counting scan's state.
// Every value is owned by the caller; commits are reported as
// DataCommitReceipt with the graph counting rule applied to its counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_metadata_record.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"

namespace morvex::engine::data::graph {

struct GraphNode {
  GraphName graph;
  GraphNodeId node_id;
  GraphNodeData data;
  uint64_t version = 0;
  uint64_t timestamp = 0;

  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  GraphName graph;
  GraphNodeId source;
  GraphEdgeType edge_type;
  GraphNodeId destination;
  GraphEdgeData data;
  uint64_t version = 0;
  uint64_t timestamp = 0;

  bool operator==(const GraphEdge&) const = default;
};

struct GraphWriteOutcome {
  DataCommitReceipt commit;
  GraphName graph;
  // The node id of a node write, the type name of a type definition.
  std::string id;
  bool created = false;
};

struct GraphEdgeWriteOutcome {
  DataCommitReceipt commit;
  GraphName graph;
  GraphNodeId source;
  GraphEdgeType edge_type;
  GraphNodeId destination;
  bool created = false;
};

struct GraphDeleteOutcome {
  // Absent when nothing was there to delete, so nothing was committed.
  std::optional<DataCommitReceipt> commit;
  GraphName graph;
  bool deleted = false;
};

struct GraphInfo {
  GraphName graph;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  GraphCommitPoint created;
  GraphCommitPoint updated;
  bool import_pending = false;

  bool operator==(const GraphInfo&) const = default;
};

using GraphCreated = std::pair<GraphInfo, DataCommitReceipt>;

struct GraphNamePage {
  std::vector<GraphName> names;
  std::optional<GraphName> next_cursor;
  bool has_more = false;
};

struct GraphNodePage {
  std::vector<GraphNode> nodes;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};

struct GraphNodeSample {
  uint64_t total = 0;
  std::vector<GraphNode> nodes;
};

// What the counting scan finds: live nodes and forward edges, and the newest
// commit among every row it read, deletions included.
struct GraphState {
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  std::optional<GraphCommitPoint> newest;

  bool operator==(const GraphState&) const = default;
};

}  // namespace morvex::engine::data::graph
