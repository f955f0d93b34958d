#include "executor/types/graph_commands/graph_edge_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_edge_commands {

constexpr cj::FieldSpec kSrc{"src", true};
constexpr cj::FieldSpec kEdgeType{"edge_type", true};
constexpr cj::FieldSpec kDst{"dst", true};

constexpr std::array<cj::FieldSpec, 8> kAddEdgeFields{{kGraphBranchField,
                                                       kGraphSpaceField,
                                                       kGraphNameField,
                                                       kSrc,
                                                       kEdgeType,
                                                       kDst,
                                                       {"weight", false},
                                                       {"properties", false}}};
constexpr std::array<cj::FieldSpec, 8> kGetEdgeFields{{kGraphBranchField, kGraphSpaceField, kGraphNameField, kSrc,
                                                       kEdgeType, kDst, kGraphAsOfField, kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 6> kRemoveEdgeFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kSrc, kEdgeType, kDst}};

}  // namespace graph_edge_commands

namespace edges = graph_edge_commands;

GraphReadResult<GraphAddEdge> read_graph_add_edge(const cj::JsonContent& body) {
  return read_graph_body<GraphAddEdge>(body, edges::kAddEdgeFields, "GraphAddEdge", &GraphAddEdge::branch,
                                       &GraphAddEdge::space, &GraphAddEdge::graph, &GraphAddEdge::src,
                                       &GraphAddEdge::edge_type, &GraphAddEdge::dst, &GraphAddEdge::weight,
                                       &GraphAddEdge::properties);
}

GraphReadResult<GraphGetEdge> read_graph_get_edge(const cj::JsonContent& body) {
  return read_graph_body<GraphGetEdge>(body, edges::kGetEdgeFields, "GraphGetEdge", &GraphGetEdge::branch,
                                       &GraphGetEdge::space, &GraphGetEdge::graph, &GraphGetEdge::src,
                                       &GraphGetEdge::edge_type, &GraphGetEdge::dst, &GraphGetEdge::as_of,
                                       &GraphGetEdge::as_of_time);
}

GraphReadResult<GraphRemoveEdge> read_graph_remove_edge(const cj::JsonContent& body) {
  return read_graph_body<GraphRemoveEdge>(body, edges::kRemoveEdgeFields, "GraphRemoveEdge", &GraphRemoveEdge::branch,
                                          &GraphRemoveEdge::space, &GraphRemoveEdge::graph, &GraphRemoveEdge::src,
                                          &GraphRemoveEdge::edge_type, &GraphRemoveEdge::dst);
}

void GraphAddEdge::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_add_edge", *this, edges::kAddEdgeFields, &GraphAddEdge::branch, &GraphAddEdge::space,
                   &GraphAddEdge::graph, &GraphAddEdge::src, &GraphAddEdge::edge_type, &GraphAddEdge::dst,
                   &GraphAddEdge::weight, &GraphAddEdge::properties);
}

void GraphGetEdge::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_get_edge", *this, edges::kGetEdgeFields, &GraphGetEdge::branch, &GraphGetEdge::space,
                   &GraphGetEdge::graph, &GraphGetEdge::src, &GraphGetEdge::edge_type, &GraphGetEdge::dst,
                   &GraphGetEdge::as_of, &GraphGetEdge::as_of_time);
}

void GraphRemoveEdge::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_remove_edge", *this, edges::kRemoveEdgeFields, &GraphRemoveEdge::branch,
                   &GraphRemoveEdge::space, &GraphRemoveEdge::graph, &GraphRemoveEdge::src, &GraphRemoveEdge::edge_type,
                   &GraphRemoveEdge::dst);
}

}  // namespace morvex::executor::types::graph_commands
