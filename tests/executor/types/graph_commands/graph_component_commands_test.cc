#include "executor/types/graph_commands/graph_component_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using graph_input::GraphAnalyticsBudget;
using graph_input::GraphDirection;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphComponentCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  const GraphWcc full_wcc{.branch = "b",
                          .space = "s",
                          .graph = "g",
                          .budget = GraphAnalyticsBudget{.max_nodes = std::nullopt, .max_edges = 7},
                          .as_of = 3,
                          .as_of_time = 4};
  const GraphLcc full_lcc{.branch = "b",
                          .space = "s",
                          .graph = "g",
                          .budget = GraphAnalyticsBudget{.max_nodes = std::nullopt, .max_edges = 7},
                          .as_of = 3,
                          .as_of_time = 4};
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_wcc","graph":"g"})", Command(CommandKind::graph_wcc, GraphWcc{.graph = "g"}),
       R"({"type":"graph_wcc","graph":"g"})"},
      {R"(["graph_wcc",null,null,"g"])", Command(CommandKind::graph_wcc, GraphWcc{.graph = "g"})},
      {R"({"type":"graph_wcc","budget":null,"graph":"g","as_of":null})",
       Command(CommandKind::graph_wcc, GraphWcc{.graph = "g"})},
      // Both read points given are read; the handler refuses the pair.
      {R"({"as_of_time":4,"type":"graph_wcc","as_of":3,"budget":{"max_edges":7},"space":"s","graph":"g",)"
       R"("branch":"b"})",
       Command(CommandKind::graph_wcc, full_wcc),
       R"({"type":"graph_wcc","branch":"b","space":"s","graph":"g","budget":{"max_edges":7},"as_of":3,)"
       R"("as_of_time":4})"},
      {R"(["graph_wcc","b","s","g",[null,7],3,4])", Command(CommandKind::graph_wcc, full_wcc)},
      {R"({"type":"graph_lcc","branch":"b","space":"s","graph":"g","budget":{"max_edges":7},"as_of":3,"as_of_time":4})",
       Command(CommandKind::graph_lcc, full_lcc)},
      {R"({"type":"graph_lcc","graph":"g","budget":{}})",
       Command(CommandKind::graph_lcc, GraphLcc{.graph = "g", .budget = GraphAnalyticsBudget{}}),
       R"({"type":"graph_lcc","graph":"g","budget":{}})"},
      {R"({"type":"graph_cdlp","graph":"g"})", Command(CommandKind::graph_cdlp, GraphCdlp{.graph = "g"})},
      {R"({"type":"graph_cdlp","graph":"g","direction":null,"max_iterations":0})",
       Command(CommandKind::graph_cdlp, GraphCdlp{.graph = "g", .max_iterations = 0}),
       R"({"type":"graph_cdlp","graph":"g","max_iterations":0})"},
      {R"(["graph_cdlp",null,null,"g",5])",
       Command(CommandKind::graph_cdlp, GraphCdlp{.graph = "g", .max_iterations = 5})},
      {R"(["graph_cdlp",null,"s","g",5,{"incoming":null},{"max_nodes":9},1,2])",
       Command(CommandKind::graph_cdlp,
               GraphCdlp{.space = "s",
                         .graph = "g",
                         .max_iterations = 5,
                         .direction = GraphDirection::incoming,
                         .budget = GraphAnalyticsBudget{.max_nodes = 9, .max_edges = std::nullopt},
                         .as_of = 1,
                         .as_of_time = 2}),
       R"({"type":"graph_cdlp","space":"s","graph":"g","max_iterations":5,"direction":"incoming",)"
       R"("budget":{"max_nodes":9},"as_of":1,"as_of_time":2})"},
  };
  test_cases::expect_graph_bodies(cases);
}

TEST(GraphComponentCommands, BadBodiesGiveTheFirstFaultInTheText) {
  const GraphBadBody cases[] = {
      {R"({"type":"graph_wcc"})", "missing field `graph`"},
      {R"({"type":"graph_lcc","direction":"both"})",
       "unknown field `direction`, expected one of `branch`, `space`, `graph`, `budget`, `as_of`, `as_of_time`"},
      {R"({"type":"graph_wcc","graph":"g","max_iterations":3})",
       "unknown field `max_iterations`, expected one of `branch`, `space`, `graph`, `budget`, `as_of`, `as_of_time`"},
      {R"({"type":"graph_cdlp","graph":"g","start":"a"})",
       "unknown field `start`, expected one of `branch`, `space`, `graph`, `max_iterations`, `direction`, `budget`, "
       "`as_of`, `as_of_time`"},
      {R"({"type":"graph_wcc","graph":"g","graph":"h"})", "duplicate field `graph`"},
      {R"({"type":"graph_wcc","graph":"g","budget":5})",
       "invalid type: integer `5`, expected struct GraphAnalyticsBudget"},
      {R"({"type":"graph_lcc","graph":"g","budget":{"max_node":1}})",
       "unknown field `max_node`, expected `max_nodes` or `max_edges`"},
      {R"(["graph_wcc",null,null,"g",5])", "invalid type: integer `5`, expected struct GraphAnalyticsBudget"},
      {R"({"type":"graph_cdlp","graph":"g","max_iterations":10.0})",
       "invalid type: floating point `10.0`, expected u64"},
      {R"({"type":"graph_cdlp","graph":"g","max_iterations":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_cdlp","graph":"g","direction":"forward"})",
       "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both`"},
      {R"({"type":"graph_cdlp","graph":"g","direction":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"type":"graph_wcc","graph":5})", "invalid type: integer `5`, expected a string"},
      {R"(["graph_wcc",null,"g"])", "invalid length 2, expected struct variant Command::GraphWcc with 6 elements"},
      {R"(["graph_lcc"])", "invalid length 2, expected struct variant Command::GraphLcc with 6 elements"},
      {R"(["graph_cdlp",null,"g"])", "invalid length 2, expected struct variant Command::GraphCdlp with 8 elements"},
      {R"(["graph_wcc",null,null,"g",null,null,null,null])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["graph_cdlp",null,null,"g",null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
