#include "executor/types/graph/graph_element_records.h"

#include "core/json/record_codec.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace {

constexpr auto kGraphNodeDataOutput = result_record(cj::describe<GraphNodeDataOutput>(
    "GraphNodeDataOutput", cj::field("graph", &GraphNodeDataOutput::graph),
    cj::field("node_id", &GraphNodeDataOutput::node_id),
    cj::field<cj::OptionalKind<cj::TreeOrderedContentKind>>("properties", &GraphNodeDataOutput::properties,
                                                            cj::left_out | cj::may_end_array),
    cj::field<cj::OptionalKind<BindingKind>>("binding", &GraphNodeDataOutput::binding,
                                             cj::left_out | cj::may_end_array),
    cj::field("object_type", &GraphNodeDataOutput::object_type, cj::left_out | cj::may_end_array),
    cj::field("version", &GraphNodeDataOutput::version), cj::field("timestamp", &GraphNodeDataOutput::timestamp)));

constexpr auto kGraphEdgeDataOutput = result_record(cj::describe<GraphEdgeDataOutput>(
    "GraphEdgeDataOutput", cj::field("graph", &GraphEdgeDataOutput::graph), cj::field("src", &GraphEdgeDataOutput::src),
    cj::field("edge_type", &GraphEdgeDataOutput::edge_type), cj::field("dst", &GraphEdgeDataOutput::dst),
    cj::field("weight", &GraphEdgeDataOutput::weight),
    cj::field<cj::OptionalKind<cj::TreeOrderedContentKind>>("properties", &GraphEdgeDataOutput::properties,
                                                            cj::left_out | cj::may_end_array),
    cj::field("version", &GraphEdgeDataOutput::version), cj::field("timestamp", &GraphEdgeDataOutput::timestamp)));

constexpr auto kGraphBatchItemResult = result_record(cj::describe<GraphBatchItemResult>(
    "GraphBatchItemResult", cj::field("operation_index", &GraphBatchItemResult::operation_index),
    cj::field("operation", &GraphBatchItemResult::operation),
    cj::field("created", &GraphBatchItemResult::created, cj::left_out | cj::may_end_array),
    cj::field("deleted", &GraphBatchItemResult::deleted, cj::left_out | cj::may_end_array)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(GraphNodeDataOutput, kGraphNodeDataOutput)
MORVEX_RECORD_CODECS_WITH_TREE(GraphEdgeDataOutput, kGraphEdgeDataOutput)
MORVEX_RECORD_CODECS_WITH_TREE(GraphBatchItemResult, kGraphBatchItemResult)

Result<std::vector<GraphNodeDataOutput>, cj::JsonReadError> read_graph_node_items(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<GraphNodeDataOutput>>::read(value, source);
}

}  // namespace morvex::executor::types::graph
