/*
 * Describes the JSON form of a node, an edge and a batch item as returned to a client, and reads
 * lists of nodes. The flags on each field decide both whether an absent value is written and
 * whether an array may stop before it.
 */
#include "executor/types/graph/graph_element_records.h"

#include "core/json/record_codec.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

// In a node the three optional fields stand before two required ones, so an array cannot really
// end at them: `["g","n1"]` passes over positions 2 to 4 as absent and then fails at position 5,
// `version`. A batch item has its optional fields last, so an array of just index and operation is
// complete.
MORVEX_DESCRIBED_RESULT(GraphNodeDataOutput, MORVEX_FIELD(graph), MORVEX_FIELD(node_id),
                        cj::field<cj::OptionalKind<cj::TreeOrderedContentKind>>("properties", &R::properties,
                                                                                cj::left_out | cj::may_end_array),
                        cj::field<cj::OptionalKind<BindingKind>>("binding", &R::binding,
                                                                 cj::left_out | cj::may_end_array),
                        MORVEX_FIELD(object_type, cj::left_out | cj::may_end_array), MORVEX_FIELD(version),
                        MORVEX_FIELD(timestamp))
MORVEX_DESCRIBED_RESULT(GraphEdgeDataOutput, MORVEX_FIELD(graph), MORVEX_FIELD(src), MORVEX_FIELD(edge_type),
                        MORVEX_FIELD(dst), MORVEX_FIELD(weight),
                        cj::field<cj::OptionalKind<cj::TreeOrderedContentKind>>("properties", &R::properties,
                                                                                cj::left_out | cj::may_end_array),
                        MORVEX_FIELD(version), MORVEX_FIELD(timestamp))
MORVEX_DESCRIBED_RESULT(GraphBatchItemResult, MORVEX_FIELD(operation_index), MORVEX_FIELD(operation),
                        MORVEX_FIELD(created, cj::left_out | cj::may_end_array),
                        MORVEX_FIELD(deleted, cj::left_out | cj::may_end_array))
Result<std::vector<GraphNodeDataOutput>, cj::JsonReadError> read_graph_node_items(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  // Each element is read by GraphNodeDataOutput's own description, so list items follow the same
  // rules as a single node.
  return cj::ListKind<cj::NestedKind<GraphNodeDataOutput>>::read(value, source);
}

}  // namespace morvex::executor::types::graph
