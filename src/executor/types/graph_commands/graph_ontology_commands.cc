#include "executor/types/graph_commands/graph_ontology_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_ontology_commands {

constexpr cj::FieldSpec kTypeNameField{"name", true};

constexpr std::array<cj::FieldSpec, 5> kDefineObjectTypeFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kTypeNameField, kGraphPropertyMapField}};
constexpr std::array<cj::FieldSpec, 8> kDefineLinkTypeFields{{kGraphBranchField,
                                                              kGraphSpaceField,
                                                              kGraphNameField,
                                                              kTypeNameField,
                                                              {"source", true},
                                                              {"target", true},
                                                              {"cardinality", false},
                                                              kGraphPropertyMapField}};
// Both deletes name one type of the graph.
constexpr std::array<cj::FieldSpec, 4> kDeleteTypeFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kTypeNameField}};

}  // namespace graph_ontology_commands

namespace ontology = graph_ontology_commands;

GraphReadResult<GraphDefineObjectType> read_graph_define_object_type(const cj::JsonContent& body) {
  return read_graph_body<GraphDefineObjectType>(body, ontology::kDefineObjectTypeFields, "GraphDefineObjectType",
                                                &GraphDefineObjectType::branch, &GraphDefineObjectType::space,
                                                &GraphDefineObjectType::graph, &GraphDefineObjectType::name,
                                                &GraphDefineObjectType::properties);
}

GraphReadResult<GraphDefineLinkType> read_graph_define_link_type(const cj::JsonContent& body) {
  return read_graph_body<GraphDefineLinkType>(
      body, ontology::kDefineLinkTypeFields, "GraphDefineLinkType", &GraphDefineLinkType::branch,
      &GraphDefineLinkType::space, &GraphDefineLinkType::graph, &GraphDefineLinkType::name,
      &GraphDefineLinkType::source, &GraphDefineLinkType::target, &GraphDefineLinkType::cardinality,
      &GraphDefineLinkType::properties);
}

GraphReadResult<GraphDeleteObjectType> read_graph_delete_object_type(const cj::JsonContent& body) {
  return read_graph_body<GraphDeleteObjectType>(body, ontology::kDeleteTypeFields, "GraphDeleteObjectType",
                                                &GraphDeleteObjectType::branch, &GraphDeleteObjectType::space,
                                                &GraphDeleteObjectType::graph, &GraphDeleteObjectType::name);
}

GraphReadResult<GraphDeleteLinkType> read_graph_delete_link_type(const cj::JsonContent& body) {
  return read_graph_body<GraphDeleteLinkType>(body, ontology::kDeleteTypeFields, "GraphDeleteLinkType",
                                              &GraphDeleteLinkType::branch, &GraphDeleteLinkType::space,
                                              &GraphDeleteLinkType::graph, &GraphDeleteLinkType::name);
}

void GraphDefineObjectType::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_define_object_type", *this, ontology::kDefineObjectTypeFields,
                   &GraphDefineObjectType::branch, &GraphDefineObjectType::space, &GraphDefineObjectType::graph,
                   &GraphDefineObjectType::name, &GraphDefineObjectType::properties);
}

void GraphDefineLinkType::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_define_link_type", *this, ontology::kDefineLinkTypeFields,
                   &GraphDefineLinkType::branch, &GraphDefineLinkType::space, &GraphDefineLinkType::graph,
                   &GraphDefineLinkType::name, &GraphDefineLinkType::source, &GraphDefineLinkType::target,
                   &GraphDefineLinkType::cardinality, &GraphDefineLinkType::properties);
}

void GraphDeleteObjectType::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_delete_object_type", *this, ontology::kDeleteTypeFields,
                   &GraphDeleteObjectType::branch, &GraphDeleteObjectType::space, &GraphDeleteObjectType::graph,
                   &GraphDeleteObjectType::name);
}

void GraphDeleteLinkType::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_delete_link_type", *this, ontology::kDeleteTypeFields,
                   &GraphDeleteLinkType::branch, &GraphDeleteLinkType::space, &GraphDeleteLinkType::graph,
                   &GraphDeleteLinkType::name);
}

}  // namespace morvex::executor::types::graph_commands
