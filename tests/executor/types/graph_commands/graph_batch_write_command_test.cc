#include "executor/types/graph_commands/graph_batch_write_command.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/json_parser.h"
#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using graph_input::GraphBatchOperation;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphBatchWriteCommand, GoodBodiesReadInBothFormsAndWriteBack) {
  auto properties = core::json::parse_content(R"({"x":1})");
  ASSERT_TRUE(properties.has_value());
  graph_input::GraphNodeData node_data;
  node_data.properties = *properties;
  graph_input::GraphEdgeData edge_data;
  edge_data.weight = 0.5;
  const GraphBatchWrite mixed{
      .graph = "g",
      .operations = {GraphBatchOperation{GraphBatchOperation::UpsertNode{"a", node_data}},
                     GraphBatchOperation{GraphBatchOperation::DeleteNode{"z"}},
                     GraphBatchOperation{GraphBatchOperation::UpsertEdge{"a", "knows", "b", edge_data}},
                     GraphBatchOperation{GraphBatchOperation::DeleteEdge{"a", "knows", "c"}}}};
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_batch_write","graph":"g","operations":[]})",
       Command(CommandKind::graph_batch_write, GraphBatchWrite{.graph = "g"}),
       R"({"type":"graph_batch_write","graph":"g","operations":[]})"},
      {R"(["graph_batch_write","b","s","g",[]])",
       Command(CommandKind::graph_batch_write, GraphBatchWrite{.branch = "b", .space = "s", .graph = "g"})},
      // The operations keep their order; a key unknown to an upsert's data is passed over.
      {R"({"type":"graph_batch_write","graph":"g","operations":[)"
       R"({"type":"upsert_node","node_id":"a","data":{"properties":{"x":1},"colour":"red"}},)"
       R"({"node_id":"z","type":"delete_node"},)"
       R"({"type":"upsert_edge","src":"a","edge_type":"knows","dst":"b","data":{"weight":0.5}},)"
       R"(["delete_edge","a","knows","c"]]})",
       Command(CommandKind::graph_batch_write, mixed)},
  };
  test_cases::expect_graph_bodies(cases);
}

TEST(GraphBatchWriteCommand, BadBodiesGiveTheFirstFaultInTheText) {
  const GraphBadBody cases[] = {
      {R"({"type":"graph_batch_write","graph":"g"})", "missing field `operations`"},
      {R"({"type":"graph_batch_write","operations":[]})", "missing field `graph`"},
      {R"({"type":"graph_batch_write","graph":"g","operations":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"graph_batch_write","graph":"g","operations":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"graph_batch_write","graph":"g",)"
       R"("operations":[{"type":"delete_node","node_id":"a"},{"node_id":"b"}]})",
       "missing field `type`"},
      {R"({"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert","node_id":"a"}]})",
       "unknown variant `upsert`, expected one of `upsert_node`, `delete_node`, `upsert_edge`, `delete_edge`"},
      {R"({"type":"graph_batch_write","graph":"g","operations":[{"type":"delete_node","node_id":"a","weight":1}]})",
       "unknown field `weight`, expected `node_id`"},
      {R"({"type":"graph_batch_write","graph":"g","nodes":[]})",
       "unknown field `nodes`, expected one of `branch`, `space`, `graph`, `operations`"},
      {R"({"type":"graph_batch_write","operations":[],"operations":[]})", "duplicate field `operations`"},
      {R"(["graph_batch_write",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphBatchWrite with 4 elements"},
      {R"(["graph_batch_write"])",
       "invalid length 2, expected struct variant Command::GraphBatchWrite with 4 elements"},
      {R"(["graph_batch_write",null,null,"g",[],null])", "invalid length 5, expected 4 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
