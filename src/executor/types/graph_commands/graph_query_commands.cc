#include "executor/types/graph_commands/graph_query_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_query_commands {

constexpr std::array<cj::FieldSpec, 10> kNeighborsFields{{kGraphBranchField,
                                                          kGraphSpaceField,
                                                          kGraphNameField,
                                                          {"node_id", true},
                                                          {"direction", true},
                                                          {"edge_type", false},
                                                          kGraphCursorField,
                                                          kGraphLimitField,
                                                          kGraphAsOfField,
                                                          kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 7> kBindingsFields{{kGraphBranchField,
                                                        kGraphSpaceField,
                                                        {"target", true},
                                                        kGraphCursorField,
                                                        kGraphLimitField,
                                                        kGraphAsOfField,
                                                        kGraphAsOfTimeField}};

}  // namespace graph_query_commands

namespace queries = graph_query_commands;

GraphReadResult<GraphNeighbors> read_graph_neighbors(const cj::JsonContent& body) {
  return read_graph_body<GraphNeighbors>(
      body, queries::kNeighborsFields, "GraphNeighbors", &GraphNeighbors::branch, &GraphNeighbors::space,
      &GraphNeighbors::graph, &GraphNeighbors::node_id, &GraphNeighbors::direction, &GraphNeighbors::edge_type,
      &GraphNeighbors::cursor, &GraphNeighbors::limit, &GraphNeighbors::as_of, &GraphNeighbors::as_of_time);
}

GraphReadResult<GraphBindingsForEntity> read_graph_bindings_for_entity(const cj::JsonContent& body) {
  return read_graph_body<GraphBindingsForEntity>(
      body, queries::kBindingsFields, "GraphBindingsForEntity", &GraphBindingsForEntity::branch,
      &GraphBindingsForEntity::space, &GraphBindingsForEntity::target, &GraphBindingsForEntity::cursor,
      &GraphBindingsForEntity::limit, &GraphBindingsForEntity::as_of, &GraphBindingsForEntity::as_of_time);
}

void GraphNeighbors::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_neighbors", *this, queries::kNeighborsFields, &GraphNeighbors::branch,
                   &GraphNeighbors::space, &GraphNeighbors::graph, &GraphNeighbors::node_id, &GraphNeighbors::direction,
                   &GraphNeighbors::edge_type, &GraphNeighbors::cursor, &GraphNeighbors::limit, &GraphNeighbors::as_of,
                   &GraphNeighbors::as_of_time);
}

void GraphBindingsForEntity::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_bindings_for_entity", *this, queries::kBindingsFields,
                   &GraphBindingsForEntity::branch, &GraphBindingsForEntity::space, &GraphBindingsForEntity::target,
                   &GraphBindingsForEntity::cursor, &GraphBindingsForEntity::limit, &GraphBindingsForEntity::as_of,
                   &GraphBindingsForEntity::as_of_time);
}

}  // namespace morvex::executor::types::graph_commands
