// The records of the graph listings and of graph metadata:
//   GraphNeighborHit {graph, node_id, src, edge_type, dst, direction, node, edge, target_status}
//                    one neighbour of a node with the edge that reaches it;
//                    target_status left out when absent (the neighbour has no binding)
//   GraphBindingHit  {graph, node_id, binding, version, timestamp}
//                    one node bound to a given entity
//   GraphInfoData    {graph, node_count, edge_count, created_version, created_timestamp,
//                     updated_version, updated_timestamp, import_pending}
//                    the metadata of one graph
// A neighbour hit repeats five texts of its node and edge at its top level;
// GraphNeighborHit::make is the one way handlers build it, so the copies
// always agree with the records they come from. Written as compact text or
// into a value tree, read back from buffered content or a value tree as an
// object (unknown members skipped, a repeated one refused) or an array of
// every field (only the hit's trailing target_status may be left off).
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"
#include "executor/types/graph/graph_element_records.h"
#include "executor/types/graph/graph_record_fields.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph {

using graph_input::GraphDirection;

struct GraphNeighborHit {
  std::string graph;    // the neighbour's graph, as in node
  std::string node_id;  // the neighbour, as in node
  std::string src;      // the connecting edge's ends and type, as in edge
  std::string edge_type;
  std::string dst;
  GraphDirection direction = GraphDirection::outgoing;  // the leg the neighbour was reached through
  GraphNodeDataOutput node;
  GraphEdgeDataOutput edge;
  // "present", "deleted", "missing", "malformed_target" or "unsupported":
  // what stands under the neighbour's binding.
  std::optional<std::string> target_status;

  // Copies the five texts out of `node` and `edge` and checks nothing else.
  static GraphNeighborHit make(GraphNodeDataOutput node, GraphEdgeDataOutput edge, GraphDirection direction,
                               std::optional<std::string> target_status);

  MORVEX_RECORD_MEMBERS(GraphNeighborHit);
};

struct GraphBindingHit {
  std::string graph;
  std::string node_id;
  GraphEntityBinding binding;
  uint64_t version = 0;    // commit version reported with the binding
  uint64_t timestamp = 0;  // that commit's timestamp, microseconds since the Unix epoch

  MORVEX_RECORD_MEMBERS(GraphBindingHit);
};

struct GraphInfoData {
  std::string graph;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t created_version = 0;
  uint64_t created_timestamp = 0;
  uint64_t updated_version = 0;
  uint64_t updated_timestamp = 0;
  bool import_pending = false;

  MORVEX_RECORD_MEMBERS(GraphInfoData);
};

// The items of "graph_neighbor_page" and "graph_binding_page".
Result<std::vector<GraphNeighborHit>, core::json::JsonReadError> read_graph_neighbor_hits(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
Result<std::vector<GraphBindingHit>, core::json::JsonReadError> read_graph_binding_hits(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::graph
