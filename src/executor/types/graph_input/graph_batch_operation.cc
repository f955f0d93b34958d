/*
 * Reads and writes one batch operation as a tagged union. Each alternative has its own member
 * description, and OperationKind joins these to the tag table: reading yields the variant that the
 * record holds, writing takes it back. The tags, the descriptions, the variant's alternatives and
 * the enumerators of Kind are matched by position alone, so the four must keep one order.
 */
#include "executor/types/graph_input/graph_batch_operation.h"

#include "core/json/command_fields.h"
#include "core/json/tagged_union.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_batch_operation {
namespace {

using Op = GraphBatchOperation;
using DataKind = cj::TextWrittenKind<GraphNodeData>;
using EdgeDataKind = cj::TextWrittenKind<GraphEdgeData>;

// Every field is required and read where it stands, so a bad value wins over
// a later unknown key and over a missing field.
constexpr auto kUpsertNode = cj::as_met_body(cj::describe<Op::UpsertNode>(
    "variant GraphBatchOperation::UpsertNode", cj::field("node_id", &Op::UpsertNode::node_id),
    cj::field<DataKind>("data", &Op::UpsertNode::data)));
constexpr auto kDeleteNode = cj::as_met_body(cj::describe<Op::DeleteNode>(
    "variant GraphBatchOperation::DeleteNode", cj::field("node_id", &Op::DeleteNode::node_id)));
// The order of the fields is the order of an array's places after the kind, as in ["upsert_edge",
// "a", "knows", "b", {}].
constexpr auto kUpsertEdge = cj::as_met_body(cj::describe<Op::UpsertEdge>(
    "variant GraphBatchOperation::UpsertEdge", cj::field("src", &Op::UpsertEdge::src),
    cj::field("edge_type", &Op::UpsertEdge::edge_type), cj::field("dst", &Op::UpsertEdge::dst),
    cj::field<EdgeDataKind>("data", &Op::UpsertEdge::data)));
constexpr auto kDeleteEdge = cj::as_met_body(cj::describe<Op::DeleteEdge>(
    "variant GraphBatchOperation::DeleteEdge", cj::field("src", &Op::DeleteEdge::src),
    cj::field("edge_type", &Op::DeleteEdge::edge_type), cj::field("dst", &Op::DeleteEdge::dst)));

// Position 2, for example, is "upsert_edge", kUpsertEdge, the variant's UpsertEdge and
// Kind::upsert_edge. A new kind goes at the same position in each, and the count 4 grows with it.
constexpr cj::UnionTags<4> kOperationTags{"GraphBatchOperation",
                                          {"upsert_node", "delete_node", "upsert_edge", "delete_edge"}};

using OperationKind = cj::InternallyTaggedKind<kOperationTags, kUpsertNode, kDeleteNode, kUpsertEdge, kDeleteEdge>;

}  // namespace
}  // namespace graph_batch_operation

namespace gbo = graph_batch_operation;

// The enumerator is the index, unchecked, so `kind` must be one of the four.
std::string_view name(GraphBatchOperation::Kind kind) { return gbo::kOperationTags.tags[static_cast<size_t>(kind)]; }

void GraphBatchOperation::serialize(cj::JsonWriter& writer) const { gbo::OperationKind::write(writer, operation); }

Result<GraphBatchOperation, cj::JsonReadError> GraphBatchOperation::deserialize(const cj::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(auto operation, gbo::OperationKind::read(value, cj::ContentSource::buffered));
  return GraphBatchOperation{std::move(operation)};
}

}  // namespace morvex::executor::types::graph_input
