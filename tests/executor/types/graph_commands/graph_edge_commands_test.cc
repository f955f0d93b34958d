#include "executor/types/graph_commands/graph_edge_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/json_parser.h"
#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

core::json::JsonContent graph_edge_json(std::string_view text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : core::json::JsonContent{};
}

GraphAddEdge add_edge(std::optional<double> weight = {}, std::optional<core::json::JsonContent> properties = {}) {
  return GraphAddEdge{.graph = "g",
                      .src = "a",
                      .edge_type = "knows",
                      .dst = "b",
                      .weight = weight,
                      .properties = std::move(properties)};
}

TEST(GraphEdgeCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  const Command bare(CommandKind::graph_add_edge, add_edge());
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})", bare,
       R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b",)"
       R"("weight":null,"properties":null})",
       bare},
      {R"(["graph_add_edge",null,null,"g","a","knows","b"])", bare},
      {R"(["graph_add_edge","main",null,"g","a","knows","b"])",
       Command(CommandKind::graph_add_edge,
               GraphAddEdge{.branch = "main", .graph = "g", .src = "a", .edge_type = "knows", .dst = "b"})},
      // An integer weight is a float; properties of any kind are kept, an object as a value tree holds it.
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b",)"
       R"("weight":2,"properties":{"z":1,"a":2,"z":3}})",
       Command(CommandKind::graph_add_edge, add_edge(2.0, graph_edge_json(R"({"a":2,"z":3})"))),
       R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b",)"
       R"("weight":2.0,"properties":{"a":2,"z":3}})"},
      {R"(["graph_add_edge",null,null,"g","a","knows","b",-0.25,[1,"x"]])",
       Command(CommandKind::graph_add_edge, add_edge(-0.25, graph_edge_json(R"([1,"x"])")))},
      {R"(["graph_add_edge",null,null,"g","a","knows","b",null,"x"])",
       Command(CommandKind::graph_add_edge, add_edge({}, graph_edge_json(R"("x")")))},
      {R"({"type":"graph_get_edge","dst":"b","edge_type":"knows","src":"a","graph":"g","as_of":0})",
       Command(CommandKind::graph_get_edge,
               GraphGetEdge{.graph = "g", .src = "a", .edge_type = "knows", .dst = "b", .as_of = 0}),
       R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","as_of":0})"},
      {R"(["graph_get_edge",null,null,"g","a","knows","b",17])",
       Command(CommandKind::graph_get_edge,
               GraphGetEdge{.graph = "g", .src = "a", .edge_type = "knows", .dst = "b", .as_of = 17})},
      {R"(["graph_get_edge","b","s","g","a","knows","b",null,5])",
       Command(CommandKind::graph_get_edge, GraphGetEdge{.branch = "b",
                                                         .space = "s",
                                                         .graph = "g",
                                                         .src = "a",
                                                         .edge_type = "knows",
                                                         .dst = "b",
                                                         .as_of_time = 5})},
      {R"({"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","space":"s"})",
       Command(CommandKind::graph_remove_edge,
               GraphRemoveEdge{.space = "s", .graph = "g", .src = "a", .edge_type = "knows", .dst = "b"})},
      {R"(["graph_remove_edge",null,null,"g","","",""])",
       Command(CommandKind::graph_remove_edge, GraphRemoveEdge{.graph = "g"})},
  };
  test_cases::expect_graph_bodies(cases);
}

TEST(GraphEdgeCommands, BadBodiesGiveTheFirstFaultInTheText) {
  const GraphBadBody cases[] = {
      {R"({"type":"graph_add_edge","src":"a","edge_type":"knows","dst":"b"})", "missing field `graph`"},
      {R"({"type":"graph_remove_edge","graph":"g","edge_type":"knows"})", "missing field `src`"},
      {R"({"type":"graph_get_edge","graph":"g","src":"a","dst":"b"})", "missing field `edge_type`"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"t"})", "missing field `dst`"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"t","dst":"b","weight":null,"weight":1})",
       "duplicate field `weight`"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"t","dst":"b","weight":true})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"t","dst":"b","weight":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"type":"graph_add_edge","graph":"g","src":null})", "invalid type: null, expected a string"},
      {R"({"type":"graph_add_edge","label":"x"})",
       "unknown field `label`, expected one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`, `weight`, "
       "`properties`"},
      {R"({"type":"graph_get_edge","weight":1})",
       "unknown field `weight`, expected one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`, `as_of`, "
       "`as_of_time`"},
      {R"({"type":"graph_remove_edge","as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `graph`, `src`, `edge_type`, `dst`"},
      {R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"t","dst":"b","as_of":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"t","dst":"b","as_of_time":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["graph_add_edge","g","a","knows","b"])",
       "invalid length 4, expected struct variant Command::GraphAddEdge with 8 elements"},
      {R"(["graph_add_edge"])", "invalid length 2, expected struct variant Command::GraphAddEdge with 8 elements"},
      {R"(["graph_add_edge",null,null,"g","a","t","b",1,{},null])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"(["graph_get_edge",null,null,"g","a"])",
       "invalid length 4, expected struct variant Command::GraphGetEdge with 8 elements"},
      {R"(["graph_get_edge",null,null,"g","a","t","b",1,2,3])", "invalid length 9, expected 8 elements in sequence"},
      {R"(["graph_remove_edge"])",
       "invalid length 2, expected struct variant Command::GraphRemoveEdge with 6 elements"},
      {R"(["graph_remove_edge",null,null,"g","a","t","b",null])", "invalid length 7, expected 6 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
