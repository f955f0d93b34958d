// GraphNodeRecord and the value of a node row (also the shape binding rows
// reuse):
//
//   0x01 {"graph":str,"node_id":str,"properties":{...}|null,
//         "binding":{"target":{...}}|null,"object_type":str}
//
// "object_type" is left out when the node has none; properties are written
// with members sorted by name, so one record always encodes to the same bytes
// (branch comparison compares stored values byte for byte). The reader also
// takes [graph, node_id, properties, binding(, object_type)]. The decoder
// checks the record against the row key it was read under and reports every
// defect as data_loss.engine.graph_node_record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_stored_binding.h"

namespace morvex::engine::data::graph {

struct GraphNodeRecord {
  GraphName graph;
  GraphNodeId node_id;
  GraphNodeData data;

  bool operator==(const GraphNodeRecord&) const = default;
};

// The JSON of a node row as read, before any name rule is applied.
struct StoredGraphNode {
  std::string graph;
  std::string node_id;
  std::optional<core::json::JsonContent> properties;
  std::optional<StoredGraphBinding> binding;
  std::optional<std::string> object_type;
};

// The full row value (version byte and JSON).
std::vector<uint8_t> encode_stored_graph_node(const StoredGraphNode& stored);
Result<StoredGraphNode, core::json::JsonReadError> read_stored_graph_node(std::string_view json_text);

std::vector<uint8_t> encode_graph_node_record(const GraphNodeRecord& record);
// `graph` and `node_id` come from the row key the value was read under.
diagnostics::EngineResult<GraphNodeRecord> decode_graph_node_record(const GraphName& graph, const GraphNodeId& node_id,
                                                                    std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
