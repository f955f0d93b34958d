// The result of a breadth-first walk of one graph ("graph_bfs_result"):
//   GraphBfsData     {graph, start, visited, depths, edges, truncated}
//                    the nodes in the order visited (the start first), each
//                    node's depth, the tree edge that first reached each node
//                    but the start, and whether a limit cut the walk short
//   GraphBfsEdgeData {src, dst, edge_type, weight}
//                    one tree edge, its ends as the walk went (against the
//                    edge's own direction where it followed it backwards)
// Every member is always written, empty lists and maps too; a weight that is
// not finite is written as null and is then refused on reading. Read back as
// an object (unknown members skipped, a repeated one refused) or as an array
// of every member.
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"
#include "executor/types/graph/graph_node_maps.h"

namespace morvex::executor::types::graph {

struct GraphBfsEdgeData {
  std::string src;
  std::string dst;
  std::string edge_type;
  double weight = 0.0;

  MORVEX_RECORD_MEMBERS(GraphBfsEdgeData);
};

struct GraphBfsData {
  std::string graph;
  std::string start;
  std::vector<std::string> visited;  // breadth-first order, duplicates kept as given
  NodeDepthMap depths;               // tree edges from the start node
  std::vector<GraphBfsEdgeData> edges;
  bool truncated = false;

  MORVEX_RECORD_MEMBERS(GraphBfsData);
};

}  // namespace morvex::executor::types::graph
