#include "executor/types/graph/graph_traversal_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_traversal_records {

constexpr auto kGraphBfsEdgeData = result_record(cj::describe<GraphBfsEdgeData>(
    "GraphBfsEdgeData", cj::field("src", &GraphBfsEdgeData::src), cj::field("dst", &GraphBfsEdgeData::dst),
    cj::field("edge_type", &GraphBfsEdgeData::edge_type), cj::field("weight", &GraphBfsEdgeData::weight)));

constexpr auto kGraphBfsData = result_record(cj::describe<GraphBfsData>(
    "GraphBfsData", cj::field("graph", &GraphBfsData::graph), cj::field("start", &GraphBfsData::start),
    cj::field("visited", &GraphBfsData::visited),
    cj::field<NodeMapKind<NodeDepthMap>>("depths", &GraphBfsData::depths), cj::field("edges", &GraphBfsData::edges),
    cj::field("truncated", &GraphBfsData::truncated)));

}  // namespace graph_traversal_records

MORVEX_RECORD_CODECS_WITH_TREE(GraphBfsEdgeData, graph_traversal_records::kGraphBfsEdgeData)
MORVEX_RECORD_CODECS_WITH_TREE(GraphBfsData, graph_traversal_records::kGraphBfsData)

}  // namespace morvex::executor::types::graph
