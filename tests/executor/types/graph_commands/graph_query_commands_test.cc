#include "executor/types/graph_commands/graph_query_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using graph_input::GraphBindingPrimitive;
using graph_input::GraphDirection;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphQueryCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  const Command both(CommandKind::graph_neighbors,
                     GraphNeighbors{.graph = "g", .node_id = "a", .direction = GraphDirection::both});
  const graph_input::GraphBindingTarget kv_target{
      .primitive = GraphBindingPrimitive::kv, .branch = std::nullopt, .space = "s", .key = "k"};
  const graph_input::GraphBindingTarget event_target{
      .primitive = GraphBindingPrimitive::event, .branch = "b2", .space = "s", .key = "7"};
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both"})", both,
       R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both"})"},
      {R"([ "graph_neighbors", null, null, "g", "a", "both"])", both},
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":{"both":null},)"
       R"("cursor":null,"edge_type":null})",
       both},
      {R"(["graph_neighbors","b","s","g","a","incoming","knows","c",0,1,2])",
       Command(CommandKind::graph_neighbors, GraphNeighbors{.branch = "b",
                                                            .space = "s",
                                                            .graph = "g",
                                                            .node_id = "a",
                                                            .direction = GraphDirection::incoming,
                                                            .edge_type = "knows",
                                                            .cursor = "c",
                                                            .limit = 0,
                                                            .as_of = 1,
                                                            .as_of_time = 2}),
       R"({"type":"graph_neighbors","branch":"b","space":"s","graph":"g","node_id":"a","direction":"incoming",)"
       R"("edge_type":"knows","cursor":"c","limit":0,"as_of":1,"as_of_time":2})"},
      {R"({"type":"graph_bindings_for_entity","target":{"primitive":"kv","space":"s","key":"k","note":1}})",
       Command(CommandKind::graph_bindings_for_entity, GraphBindingsForEntity{.target = kv_target}),
       R"({"type":"graph_bindings_for_entity","target":{"primitive":"kv","space":"s","key":"k"}})"},
      {R"(["graph_bindings_for_entity",null,null,["kv",null,"s","k"]])",
       Command(CommandKind::graph_bindings_for_entity, GraphBindingsForEntity{.target = kv_target})},
      {R"(["graph_bindings_for_entity","b",null,)"
       R"({"primitive":"event","branch":"b2","space":"s","key":"7"},"c",5,null,9])",
       Command(
           CommandKind::graph_bindings_for_entity,
           GraphBindingsForEntity{.branch = "b", .target = event_target, .cursor = "c", .limit = 5, .as_of_time = 9}),
       R"({"type":"graph_bindings_for_entity","branch":"b","target":{"primitive":"event","branch":"b2","space":"s",)"
       R"("key":"7"},"cursor":"c","limit":5,"as_of_time":9})"},
  };
  test_cases::expect_graph_bodies(cases);
}

TEST(GraphQueryCommands, BadBodiesGiveTheFirstFaultInTheText) {
  const GraphBadBody cases[] = {
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a"})", "missing field `direction`"},
      {R"({"type":"graph_neighbors","graph":"g"})", "missing field `node_id`"},
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":"forward"})",
       "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both`"},
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":null})",
       "invalid type: null, expected string or map"},
      {R"(["graph_neighbors",null,null,"g","a",null])", "invalid type: null, expected string or map"},
      {R"({"type":"graph_neighbors","direction":"both","direction":"both"})", "duplicate field `direction`"},
      {R"({"type":"graph_neighbors","cursor":null,"cursor":"c"})", "duplicate field `cursor`"},
      {R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both","limit":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_neighbors","max_depth":2})",
       "unknown field `max_depth`, expected one of `branch`, `space`, `graph`, `node_id`, `direction`, `edge_type`, "
       "`cursor`, `limit`, `as_of`, `as_of_time`"},
      {R"(["graph_neighbors",null,null,"g","a"])",
       "invalid length 4, expected struct variant Command::GraphNeighbors with 10 elements"},
      {R"(["graph_neighbors"])", "invalid length 2, expected struct variant Command::GraphNeighbors with 10 elements"},
      {R"(["graph_neighbors",null,null,"g","a","both",null,null,null,null,null,null])",
       "invalid length 11, expected 10 elements in sequence"},
      {R"({"type":"graph_bindings_for_entity"})", "missing field `target`"},
      {R"({"type":"graph_bindings_for_entity","target":null})",
       "invalid type: null, expected struct GraphBindingTarget"},
      {R"({"type":"graph_bindings_for_entity","target":{"primitive":"kv","key":"k"}})", "missing field `space`"},
      {R"({"type":"graph_bindings_for_entity","target":{"primitive":"kv","space":"s","key":"k"},"graph":"g"})",
       "unknown field `graph`, expected one of `branch`, `space`, `target`, `cursor`, `limit`, `as_of`, `as_of_time`"},
      {R"(["graph_bindings_for_entity",null,null])",
       "invalid length 2, expected struct variant Command::GraphBindingsForEntity with 7 elements"},
      {R"(["graph_bindings_for_entity",null,null,["kv",null,"s","k"],null,null,null,null,null])",
       "invalid length 8, expected 7 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
