// The value of a type-index row (one per node that has an object type, so the
// nodes of a type are one prefix scan). It repeats its row key's components:
//
//   0x01 {"graph":str,"object_type":str,"node_id":str}
//
// The reader also takes the three as an array; every defect is
// data_loss.engine.graph_type_index_record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphTypeIndexRecord {
  GraphName graph;
  GraphTypeName object_type;
  GraphNodeId node_id;

  bool operator==(const GraphTypeIndexRecord&) const = default;
};

std::vector<uint8_t> encode_graph_type_index_record(const GraphName& graph, const GraphTypeName& object_type,
                                                    const GraphNodeId& node_id);
// The three components come from the row key.
diagnostics::EngineResult<GraphTypeIndexRecord> decode_graph_type_index_record(const GraphName& graph,
                                                                               const GraphTypeName& object_type,
                                                                               const GraphNodeId& node_id,
                                                                               std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
