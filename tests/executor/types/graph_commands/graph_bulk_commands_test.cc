#include "executor/types/graph_commands/graph_bulk_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/json_parser.h"
#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using graph_input::GraphBindingPrimitive;
using graph_input::GraphBulkEdge;
using graph_input::GraphBulkNode;
using graph_input::GraphDeletePolicy;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphBulkCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  auto properties = core::json::parse_content(R"({"x":1})");
  ASSERT_TRUE(properties.has_value());
  const GraphBulkInsert loaded{.branch = "b",
                               .space = "s",
                               .graph = "g",
                               .nodes = {GraphBulkNode{"a", *properties, std::nullopt, "Person"},
                                         GraphBulkNode{"a", std::nullopt, std::nullopt, std::nullopt}},
                               .edges = {GraphBulkEdge{"a", "knows", "b", 0.5, std::nullopt}},
                               .chunk_size = 1000};
  const graph_input::GraphBindingTarget target{
      .primitive = GraphBindingPrimitive::json, .branch = std::nullopt, .space = "s", .key = "k"};
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_bulk_insert","graph":"g"})",
       Command(CommandKind::graph_bulk_insert, GraphBulkInsert{.graph = "g"}),
       R"({"type":"graph_bulk_insert","graph":"g"})"},
      {R"({"type":"graph_bulk_insert","graph":"g","nodes":[],"edges":[],"chunk_size":null})",
       Command(CommandKind::graph_bulk_insert, GraphBulkInsert{.graph = "g"}),
       R"({"type":"graph_bulk_insert","graph":"g"})"},
      {R"(["graph_bulk_insert",null,null,"g"])",
       Command(CommandKind::graph_bulk_insert, GraphBulkInsert{.graph = "g"})},
      {R"(["graph_bulk_insert",null,null,"g",[],[],0])",
       Command(CommandKind::graph_bulk_insert, GraphBulkInsert{.graph = "g", .chunk_size = 0}),
       R"({"type":"graph_bulk_insert","graph":"g","chunk_size":0})"},
      // The same node id twice stays two elements, in order.
      {R"({"chunk_size":1000,"edges":[{"src":"a","edge_type":"knows","dst":"b","weight":0.5}],)"
       R"("nodes":[{"node_id":"a","properties":{"x":1},"object_type":"Person"},["a"]],)"
       R"("graph":"g","space":"s","branch":"b","type":"graph_bulk_insert"})",
       Command(CommandKind::graph_bulk_insert, loaded),
       R"({"type":"graph_bulk_insert","branch":"b","space":"s","graph":"g",)"
       R"("nodes":[{"node_id":"a","properties":{"x":1},"object_type":"Person"},{"node_id":"a"}],)"
       R"("edges":[{"src":"a","edge_type":"knows","dst":"b","weight":0.5}],"chunk_size":1000})"},
      {R"({"type":"graph_apply_delete_policy","target":{"primitive":"json","space":"s","key":"k","x":1},)"
       R"("policy":"detach"})",
       Command(CommandKind::graph_apply_delete_policy,
               GraphApplyDeletePolicy{.target = target, .policy = GraphDeletePolicy::detach}),
       R"({"type":"graph_apply_delete_policy","target":{"primitive":"json","space":"s","key":"k"},)"
       R"("policy":"detach"})"},
      {R"(["graph_apply_delete_policy",null,null,{"primitive":"json","space":"s","key":"k"},"detach"])",
       Command(CommandKind::graph_apply_delete_policy,
               GraphApplyDeletePolicy{.target = target, .policy = GraphDeletePolicy::detach})},
      {R"({"policy":{"keep_dangling":null},"space":"t","target":{"primitive":"json","space":"s","key":"k"},)"
       R"("branch":"b","type":"graph_apply_delete_policy"})",
       Command(CommandKind::graph_apply_delete_policy,
               GraphApplyDeletePolicy{
                   .branch = "b", .space = "t", .target = target, .policy = GraphDeletePolicy::keep_dangling}),
       R"({"type":"graph_apply_delete_policy","branch":"b","space":"t",)"
       R"("target":{"primitive":"json","space":"s","key":"k"},"policy":"keep_dangling"})"},
  };
  test_cases::expect_graph_bodies(cases);
}

TEST(GraphBulkCommands, BadBodiesGiveTheFirstFaultInTheText) {
  const GraphBadBody cases[] = {
      {R"({"type":"graph_bulk_insert"})", "missing field `graph`"},
      {R"({"type":"graph_bulk_insert","graph":"g","nodes":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"graph_bulk_insert","graph":"g","edges":{}})", "invalid type: map, expected a sequence"},
      {R"(["graph_bulk_insert",null,null,"g",null,null,50])", "invalid type: null, expected a sequence"},
      {R"({"type":"graph_bulk_insert","graph":"g","nodes":[],"nodes":[]})", "duplicate field `nodes`"},
      {R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a"},{"properties":1}]})",
       "missing field `node_id`"},
      {R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a","colour":"red"}]})",
       "unknown field `colour`, expected one of `node_id`, `properties`, `binding`, `object_type`"},
      {R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","w":1}]})",
       "unknown field `w`, expected one of `src`, `edge_type`, `dst`, `weight`, `properties`"},
      {R"({"type":"graph_bulk_insert","graph":"g","chunk_size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_bulk_insert","graph":"g","operations":[]})",
       "unknown field `operations`, expected one of `branch`, `space`, `graph`, `nodes`, `edges`, `chunk_size`"},
      {R"(["graph_bulk_insert",null])",
       "invalid length 2, expected struct variant Command::GraphBulkInsert with 6 elements"},
      {R"(["graph_bulk_insert",null,null,"g",[],[],1,null])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"graph_apply_delete_policy","policy":"cascade"})", "missing field `target`"},
      {R"({"type":"graph_apply_delete_policy"})", "missing field `target`"},
      {R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"s","key":"k"}})",
       "missing field `policy`"},
      {R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"s","key":"k"},"policy":null})",
       "invalid type: null, expected string or map"},
      {R"({"type":"graph_apply_delete_policy","target":null,"policy":"detach"})",
       "invalid type: null, expected struct GraphBindingTarget"},
      {R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"s","key":"k"},"policy":"delete"})",
       "unknown variant `delete`, expected one of `cascade`, `detach`, `keep_dangling`"},
      {R"({"type":"graph_apply_delete_policy","graph":"g"})",
       "unknown field `graph`, expected one of `branch`, `space`, `target`, `policy`"},
      {R"(["graph_apply_delete_policy",null,null,{"primitive":"kv","space":"s","key":"k"}])",
       "invalid length 3, expected struct variant Command::GraphApplyDeletePolicy with 4 elements"},
      {R"(["graph_apply_delete_policy",null])",
       "invalid length 2, expected struct variant Command::GraphApplyDeletePolicy with 4 elements"},
      {R"(["graph_apply_delete_policy",null,null,{"primitive":"kv","space":"s","key":"k"},"detach",null])",
       "invalid length 5, expected 4 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
