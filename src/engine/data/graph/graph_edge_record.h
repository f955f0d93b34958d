// GraphEdgeRecord and the value of an edge row. An edge is stored twice, under
// its forward key and its reverse key, with the same bytes in both: the
// record always names the edge in forward orientation.
//
//   0x01 {"graph":str,"src":str,"edge_type":str,"dst":str,
//         "weight":<shortest round-trip number>,"properties":{...}|null}
//
// The reader also takes the six members as an array. The decoder checks the
// record against the key's components (given in forward orientation, so a
// reverse row's endpoints are passed swapped back) and reports every defect
// as data_loss.engine.graph_edge_record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphEdgeRecord {
  GraphName graph;
  GraphNodeId src;
  GraphEdgeType edge_type;
  GraphNodeId dst;
  GraphEdgeData data;

  bool operator==(const GraphEdgeRecord&) const = default;
};

std::vector<uint8_t> encode_graph_edge_record(const GraphEdgeRecord& record);
// The same bytes from the parts, for writers that hold them apart and would
// otherwise copy each into a record first.
std::vector<uint8_t> encode_graph_edge_record(const GraphName& graph, const GraphNodeId& src,
                                              const GraphEdgeType& edge_type, const GraphNodeId& dst,
                                              const GraphEdgeData& data);
diagnostics::EngineResult<GraphEdgeRecord> decode_graph_edge_record(const GraphName& graph, const GraphNodeId& src,
                                                                    const GraphEdgeType& edge_type,
                                                                    const GraphNodeId& dst,
                                                                    std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
