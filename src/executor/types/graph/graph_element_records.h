// The records that carry graph elements back to a client:
//   GraphNodeDataOutput {graph, node_id, properties, binding, object_type, version, timestamp}
//                                        one node as read; the three optionals left out when absent
//   GraphEdgeDataOutput {graph, src, edge_type, dst, weight, properties, version, timestamp}
//                                        one edge as read; properties left out when absent,
//                                        a non-finite weight written as null (and refused on reading)
//   GraphBatchItemResult {operation_index, operation, created, deleted}
//                                        what one operation of a batch write did;
//                                        created and deleted left out when absent
// Each is written as compact text (members in the order above) or into a
// value tree (members in byte order), and read back from buffered content or
// a value tree, as an object (unknown members skipped, a repeated member
// refused) or an array (element p is field p; an optional element may be null
// or missing when the array ends before it; the first missing required
// element is reported by its position). Readers check JSON types only. A
// node's binding is the record commands carry, so both sides of a round trip
// read and write it with the same code.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_input/graph_binding.h"

namespace morvex::executor::types::graph {

using graph_input::GraphBindingPrimitive;
using graph_input::GraphBindingTarget;
using graph_input::GraphEntityBinding;

struct GraphNodeDataOutput {
  std::string graph;
  std::string node_id;
  std::optional<core::json::JsonContent> properties;  // held in value-tree form; a held null is written
  std::optional<GraphEntityBinding> binding;
  std::optional<std::string> object_type;  // the ontology object type
  uint64_t version = 0;                    // commit version of the state read
  uint64_t timestamp = 0;                  // that commit's timestamp, microseconds since the Unix epoch

  MORVEX_RECORD_MEMBERS(GraphNodeDataOutput);
};

struct GraphEdgeDataOutput {
  std::string graph;
  std::string src;
  std::string edge_type;
  std::string dst;
  double weight = 0.0;
  std::optional<core::json::JsonContent> properties;  // held in value-tree form
  uint64_t version = 0;
  uint64_t timestamp = 0;

  MORVEX_RECORD_MEMBERS(GraphEdgeDataOutput);
};

struct GraphBatchItemResult {
  uint64_t operation_index = 0;  // position in the command's operation list
  std::string operation;         // that operation's tag, "unknown" when there is none
  std::optional<bool> created;   // an upsert: true when it created, false when it updated
  std::optional<bool> deleted;   // a delete: true when it removed, false when nothing was there

  MORVEX_RECORD_MEMBERS(GraphBatchItemResult);
};

// The items of "graph_node_page" and "graph_sample_result".
Result<std::vector<GraphNodeDataOutput>, core::json::JsonReadError> read_graph_node_items(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::graph
