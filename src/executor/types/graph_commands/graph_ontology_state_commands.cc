#include "executor/types/graph_commands/graph_ontology_state_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_ontology_state_commands {

constexpr std::array<cj::FieldSpec, 3> kFreezeFields{{kGraphBranchField, kGraphSpaceField, kGraphNameField}};
// The ontology read and its summary take the same fields.
constexpr std::array<cj::FieldSpec, 5> kOntologyReadFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kGraphAsOfField, kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 8> kNodesByTypeFields{{kGraphBranchField, kGraphSpaceField, kGraphNameField,
                                                           {"object_type", true}, kGraphCursorField, kGraphLimitField,
                                                           kGraphAsOfField, kGraphAsOfTimeField}};

}  // namespace graph_ontology_state_commands

namespace state = graph_ontology_state_commands;

GraphReadResult<GraphFreezeOntology> read_graph_freeze_ontology(const cj::JsonContent& body) {
  return read_graph_body<GraphFreezeOntology>(body, state::kFreezeFields, "GraphFreezeOntology",
                                              &GraphFreezeOntology::branch, &GraphFreezeOntology::space,
                                              &GraphFreezeOntology::graph);
}

GraphReadResult<GraphGetOntology> read_graph_get_ontology(const cj::JsonContent& body) {
  return read_graph_body<GraphGetOntology>(body, state::kOntologyReadFields, "GraphGetOntology",
                                           &GraphGetOntology::branch, &GraphGetOntology::space,
                                           &GraphGetOntology::graph, &GraphGetOntology::as_of,
                                           &GraphGetOntology::as_of_time);
}

GraphReadResult<GraphOntologySummary> read_graph_ontology_summary(const cj::JsonContent& body) {
  return read_graph_body<GraphOntologySummary>(body, state::kOntologyReadFields, "GraphOntologySummary",
                                               &GraphOntologySummary::branch, &GraphOntologySummary::space,
                                               &GraphOntologySummary::graph, &GraphOntologySummary::as_of,
                                               &GraphOntologySummary::as_of_time);
}

GraphReadResult<GraphNodesByType> read_graph_nodes_by_type(const cj::JsonContent& body) {
  return read_graph_body<GraphNodesByType>(body, state::kNodesByTypeFields, "GraphNodesByType",
                                           &GraphNodesByType::branch, &GraphNodesByType::space,
                                           &GraphNodesByType::graph, &GraphNodesByType::object_type,
                                           &GraphNodesByType::cursor, &GraphNodesByType::limit,
                                           &GraphNodesByType::as_of, &GraphNodesByType::as_of_time);
}

void GraphFreezeOntology::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_freeze_ontology", *this, state::kFreezeFields, &GraphFreezeOntology::branch,
                   &GraphFreezeOntology::space, &GraphFreezeOntology::graph);
}

void GraphGetOntology::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_get_ontology", *this, state::kOntologyReadFields, &GraphGetOntology::branch,
                   &GraphGetOntology::space, &GraphGetOntology::graph, &GraphGetOntology::as_of,
                   &GraphGetOntology::as_of_time);
}

void GraphOntologySummary::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_ontology_summary", *this, state::kOntologyReadFields,
                   &GraphOntologySummary::branch, &GraphOntologySummary::space, &GraphOntologySummary::graph,
                   &GraphOntologySummary::as_of, &GraphOntologySummary::as_of_time);
}

void GraphNodesByType::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_nodes_by_type", *this, state::kNodesByTypeFields, &GraphNodesByType::branch,
                   &GraphNodesByType::space, &GraphNodesByType::graph, &GraphNodesByType::object_type,
                   &GraphNodesByType::cursor, &GraphNodesByType::limit, &GraphNodesByType::as_of,
                   &GraphNodesByType::as_of_time);
}

}  // namespace morvex::executor::types::graph_commands
