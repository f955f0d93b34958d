// One node and one edge of a graph bulk insert: the node data behind a
// required `node_id`, the edge data behind the required `src`, `edge_type`
// and `dst`. Unlike the batch payloads these refuse keys they do not know.
// Read from buffered content as an object or an array by position (optional
// places may be left off its end; properties are boxed, as a load holds a
// million of these at once); the lists `nodes` and `edges` are read
// element by element, the first failure ending the read. Written compact in
// declaration order, absent members left out.
//
// API:
//   read_graph_bulk_nodes(content) / read_graph_bulk_edges(content)   a JSON array of them
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_input/graph_boxed_properties.h"
#include "executor/types/graph_input/graph_element_data.h"

namespace morvex::executor::types::graph_input {

struct GraphBulkNode {
  std::string node_id;
  GraphBoxedProperties properties;  // held as a value tree holds it
  std::optional<GraphEntityBinding> binding;
  std::optional<std::string> object_type;

  MORVEX_COMMAND_MEMBERS(GraphBulkNode);
};

struct GraphBulkEdge {
  std::string src;
  std::string edge_type;
  std::string dst;
  std::optional<double> weight;
  GraphBoxedProperties properties;  // held as a value tree holds it

  MORVEX_COMMAND_MEMBERS(GraphBulkEdge);
};

Result<std::vector<GraphBulkNode>, core::json::JsonReadError> read_graph_bulk_nodes(
    const core::json::JsonContent& value);
Result<std::vector<GraphBulkEdge>, core::json::JsonReadError> read_graph_bulk_edges(
    const core::json::JsonContent& value);

}  // namespace morvex::executor::types::graph_input
