#include "executor/types/graph_commands/graph_node_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_node_commands {

constexpr cj::FieldSpec kNodeId{"node_id", true};

constexpr std::array<cj::FieldSpec, 7> kAddNodeFields{{kGraphBranchField,
                                                       kGraphSpaceField,
                                                       kGraphNameField,
                                                       kNodeId,
                                                       {"properties", false},
                                                       {"binding", false},
                                                       {"object_type", false}}};
constexpr std::array<cj::FieldSpec, 6> kGetNodeFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kNodeId, kGraphAsOfField, kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 4> kRemoveNodeFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kNodeId}};
constexpr std::array<cj::FieldSpec, 8> kListNodesFields{{kGraphBranchField,
                                                         kGraphSpaceField,
                                                         kGraphNameField,
                                                         {"prefix", false},
                                                         kGraphCursorField,
                                                         kGraphLimitField,
                                                         kGraphAsOfField,
                                                         kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 4> kSampleFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, {"count", false}}};

}  // namespace graph_node_commands

namespace nodes = graph_node_commands;

GraphReadResult<GraphAddNode> read_graph_add_node(const cj::JsonContent& body) {
  return read_graph_body<GraphAddNode>(body, nodes::kAddNodeFields, "GraphAddNode", &GraphAddNode::branch,
                                       &GraphAddNode::space, &GraphAddNode::graph, &GraphAddNode::node_id,
                                       &GraphAddNode::properties, &GraphAddNode::binding, &GraphAddNode::object_type);
}

GraphReadResult<GraphGetNode> read_graph_get_node(const cj::JsonContent& body) {
  return read_graph_body<GraphGetNode>(body, nodes::kGetNodeFields, "GraphGetNode", &GraphGetNode::branch,
                                       &GraphGetNode::space, &GraphGetNode::graph, &GraphGetNode::node_id,
                                       &GraphGetNode::as_of, &GraphGetNode::as_of_time);
}

GraphReadResult<GraphRemoveNode> read_graph_remove_node(const cj::JsonContent& body) {
  return read_graph_body<GraphRemoveNode>(body, nodes::kRemoveNodeFields, "GraphRemoveNode", &GraphRemoveNode::branch,
                                          &GraphRemoveNode::space, &GraphRemoveNode::graph, &GraphRemoveNode::node_id);
}

GraphReadResult<GraphListNodes> read_graph_list_nodes(const cj::JsonContent& body) {
  return read_graph_body<GraphListNodes>(body, nodes::kListNodesFields, "GraphListNodes", &GraphListNodes::branch,
                                         &GraphListNodes::space, &GraphListNodes::graph, &GraphListNodes::prefix,
                                         &GraphListNodes::cursor, &GraphListNodes::limit, &GraphListNodes::as_of,
                                         &GraphListNodes::as_of_time);
}

GraphReadResult<GraphSample> read_graph_sample(const cj::JsonContent& body) {
  return read_graph_body<GraphSample>(body, nodes::kSampleFields, "GraphSample", &GraphSample::branch,
                                      &GraphSample::space, &GraphSample::graph, &GraphSample::count);
}

void GraphAddNode::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_add_node", *this, nodes::kAddNodeFields, &GraphAddNode::branch, &GraphAddNode::space,
                   &GraphAddNode::graph, &GraphAddNode::node_id, &GraphAddNode::properties, &GraphAddNode::binding,
                   &GraphAddNode::object_type);
}

void GraphGetNode::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_get_node", *this, nodes::kGetNodeFields, &GraphGetNode::branch, &GraphGetNode::space,
                   &GraphGetNode::graph, &GraphGetNode::node_id, &GraphGetNode::as_of, &GraphGetNode::as_of_time);
}

void GraphRemoveNode::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_remove_node", *this, nodes::kRemoveNodeFields, &GraphRemoveNode::branch,
                   &GraphRemoveNode::space, &GraphRemoveNode::graph, &GraphRemoveNode::node_id);
}

void GraphListNodes::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_list_nodes", *this, nodes::kListNodesFields, &GraphListNodes::branch,
                   &GraphListNodes::space, &GraphListNodes::graph, &GraphListNodes::prefix, &GraphListNodes::cursor,
                   &GraphListNodes::limit, &GraphListNodes::as_of, &GraphListNodes::as_of_time);
}

void GraphSample::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_sample", *this, nodes::kSampleFields, &GraphSample::branch, &GraphSample::space,
                   &GraphSample::graph, &GraphSample::count);
}

}  // namespace morvex::executor::types::graph_commands
