// GraphBindingRecord and the value of a binding row: the node record's JSON
// shape with no properties and no object type, only the binding
//
//   0x01 {"graph":str,"node_id":str,"properties":null,"binding":{"target":{...}}}
//
// A binding row's key leads with the target, so the nodes bound to one entity
// are one prefix. The decoder reads whatever well-formed "properties" and
// "object_type" the row holds but keeps neither; every defect is
// data_loss.engine.graph_binding_record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/graph/graph_entity_binding.h"
#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphBindingRecord {
  GraphName graph;
  GraphNodeId node_id;
  GraphEntityBinding binding;

  bool operator==(const GraphBindingRecord&) const = default;
};

std::vector<uint8_t> encode_graph_binding_record(const GraphBindingRecord& record);
// `graph` and `node_id` come from the row key the value was read under.
diagnostics::EngineResult<GraphBindingRecord> decode_graph_binding_record(const GraphName& graph,
                                                                          const GraphNodeId& node_id,
                                                                          std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
