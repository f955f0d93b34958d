/*
 * Pins the JSON forms of the three graph analytics commands: shortest paths, pagerank and
 * breadth-first search. As elsewhere, one table matches accepted texts to Command values and the
 * other matches refused texts to messages, with the test_cases helpers doing the checks. These
 * commands add lists, a weight map, floating-point numbers, a direction and a nested budget to the
 * usual fields. Their arrays are not interchangeable, because the fields after the starting node
 * come in a different order in each command.
 */
#include "executor/types/graph_commands/graph_path_commands.h"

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

TEST(GraphPathCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  // Sets all eleven fields of the command, so the rows using it cover each array position. One row
  // names the keys in reverse order and another is purely positional, and both must give this
  // value. The repeated knows checks that edge types stay a list, with duplicates and order kept.
  // The outer max_nodes of 9 and the budget's max_nodes of 1 differ on purpose, so a mix-up
  // between them would show.
  const GraphBfs full_bfs{.branch = "b",
                          .space = "s",
                          .graph = "g",
                          .start = "a",
                          .max_depth = 0,
                          .max_nodes = 9,
                          .edge_types = std::vector<std::string>{"knows", "knows"},
                          .direction = GraphDirection::both,
                          .budget = GraphAnalyticsBudget{.max_nodes = 1, .max_edges = 2},
                          .as_of = 3,
                          .as_of_time = 4};
  // An empty edge_types list or personalization map is a set value and is written back as empty,
  // unlike null, which means absent. Budget has two spellings, an object or the array 1, 2 for
  // max_nodes and max_edges, and is written as an object without any unset limit. Integers given
  // for floating fields come back with a decimal part: damping 1 is written 1.0 and 0 is written
  // 0.0. A tolerance of -0.5 is accepted, so no range is applied on reading. In the weights, b
  // goes from 2 to 0.5 while a keeps 0.25.
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_sssp","graph":"g","source":"a"})",
       Command(CommandKind::graph_sssp, GraphSssp{.graph = "g", .source = "a"}),
       R"({"type":"graph_sssp","graph":"g","source":"a"})"},
      // In this body the fifth and sixth elements are the direction and the edge types.
      {R"(["graph_sssp",null,null,"g","a","both",["knows"]])",
       Command(CommandKind::graph_sssp, GraphSssp{.graph = "g",
                                                  .source = "a",
                                                  .direction = GraphDirection::both,
                                                  .edge_types = std::vector<std::string>{"knows"}}),
       R"({"type":"graph_sssp","graph":"g","source":"a","direction":"both","edge_types":["knows"]})"},
      {R"({"type":"graph_sssp","source":"a","edge_types":[],"graph":"g","budget":null})",
       Command(CommandKind::graph_sssp,
               GraphSssp{.graph = "g", .source = "a", .edge_types = std::vector<std::string>{}}),
       R"({"type":"graph_sssp","graph":"g","source":"a","edge_types":[]})"},
      {R"({"type":"graph_pagerank","graph":"g"})", Command(CommandKind::graph_pagerank, GraphPagerank{.graph = "g"})},
      {R"(["graph_pagerank",null,null,"g"])", Command(CommandKind::graph_pagerank, GraphPagerank{.graph = "g"})},
      // Weights are held by node id, a repeated id keeping its later weight; an integer damping is a float.
      {R"({"type":"graph_pagerank","graph":"g","damping":1,"max_iterations":20,"tolerance":-0.5,)"
       R"("personalization":{"b":2,"a":0.25,"b":0.5},"budget":{"max_nodes":5}})",
       Command(CommandKind::graph_pagerank,
               GraphPagerank{.graph = "g",
                             .damping = 1.0,
                             .max_iterations = 20,
                             .tolerance = -0.5,
                             .personalization = std::map<std::string, double>{{"a", 0.25}, {"b", 0.5}},
                             .budget = GraphAnalyticsBudget{.max_nodes = 5, .max_edges = std::nullopt}}),
       R"({"type":"graph_pagerank","graph":"g","damping":1.0,"max_iterations":20,"tolerance":-0.5,)"
       R"("personalization":{"a":0.25,"b":0.5},"budget":{"max_nodes":5}})"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":{},"damping":0})",
       Command(CommandKind::graph_pagerank,
               GraphPagerank{.graph = "g", .damping = 0.0, .personalization = std::map<std::string, double>{}}),
       R"({"type":"graph_pagerank","graph":"g","damping":0.0,"personalization":{}})"},
      {R"({"type":"graph_bfs","graph":"g","start":"a"})",
       Command(CommandKind::graph_bfs, GraphBfs{.graph = "g", .start = "a"}),
       R"({"type":"graph_bfs","graph":"g","start":"a"})"},
      {R"({"type":"graph_bfs","graph":"g","start":"a","max_depth":null,"edge_types":null,"direction":null,)"
       R"("budget":null})",
       Command(CommandKind::graph_bfs, GraphBfs{.graph = "g", .start = "a"})},
      {R"(["graph_bfs",null,null,"g","a"])", Command(CommandKind::graph_bfs, GraphBfs{.graph = "g", .start = "a"})},
      {R"({"as_of_time":4,"as_of":3,"budget":[1,2],"direction":"both","edge_types":["knows","knows"],)"
       R"("max_nodes":9,"max_depth":0,"start":"a","graph":"g","space":"s","branch":"b","type":"graph_bfs"})",
       Command(CommandKind::graph_bfs, full_bfs),
       R"({"type":"graph_bfs","branch":"b","space":"s","graph":"g","start":"a","max_depth":0,"max_nodes":9,)"
       R"("edge_types":["knows","knows"],"direction":"both","budget":{"max_nodes":1,"max_edges":2},"as_of":3,)"
       R"("as_of_time":4})"},
      {R"(["graph_bfs","b","s","g","a",0,9,["knows","knows"],"both",{"max_nodes":1,"max_edges":2},3,4])",
       Command(CommandKind::graph_bfs, full_bfs)},
  };
  test_cases::expect_graph_bodies(cases);
}

// Number types convert one way: an integer is accepted for damping, but 20.0 is refused for
// max_iterations, and a quoted number is refused for both f64 and u64 fields. Null stands for an
// absent optional field but not for an entry inside one, so a null edge type or a null weight is a
// fault.
TEST(GraphPathCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // The pagerank row with damping twice also lacks graph, yet reports the duplicate, since missing
  // fields are looked for last. Short arrays give the position of the first required gap:
  // graph_sssp with null, null, g stops before source at 3, while one null leaves graph at 2.
  // Surplus is counted after the tag, so null, null, g, a and six more nulls make 10 against 9. In
  // the graph_bfs array that holds both, that word stands at position 4, where max_depth expects a
  // u64, so it fails before the edge list is reached.
  const GraphBadBody cases[] = {
      {R"({"type":"graph_sssp","graph":"g"})", "missing field `source`"},
      {R"({"type":"graph_sssp"})", "missing field `graph`"},
      {R"({"type":"graph_sssp","graph":"g","start":"a"})",
       "unknown field `start`, expected one of `branch`, `space`, `graph`, `source`, `direction`, `edge_types`, "
       "`budget`, `as_of`, `as_of_time`"},
      {R"(["graph_sssp",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphSssp with 9 elements"},
      {R"(["graph_sssp",null])", "invalid length 2, expected struct variant Command::GraphSssp with 9 elements"},
      {R"(["graph_sssp",null,null,"g","a",null,null,null,null,null,null])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"({"type":"graph_sssp","graph":"g","source":"a","edge_types":"knows"})",
       "invalid type: string \"knows\", expected a sequence"},
      {R"({"type":"graph_sssp","graph":"g","source":"a","edge_types":["knows",null]})",
       "invalid type: null, expected a string"},
      {R"({"type":"graph_pagerank","graph":"g","max_iterations":20.0})",
       "invalid type: floating point `20.0`, expected u64"},
      {R"({"type":"graph_pagerank","graph":"g","damping":"0.85"})", "invalid type: string \"0.85\", expected f64"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":{"a":null}})", "invalid type: null, expected f64"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":[1]})", "invalid type: sequence, expected a map"},
      {R"({"type":"graph_pagerank","damping":null,"damping":0.5})", "duplicate field `damping`"},
      {R"({"type":"graph_pagerank","graph":"g","seed":1})",
       "unknown field `seed`, expected one of `branch`, `space`, `graph`, `damping`, `max_iterations`, `tolerance`, "
       "`personalization`, `budget`, `as_of`, `as_of_time`"},
      {R"(["graph_pagerank",null,null])",
       "invalid length 2, expected struct variant Command::GraphPagerank with 10 elements"},
      {R"(["graph_pagerank",null,null,"g",null,null,null,null,null,null,null,null])",
       "invalid length 11, expected 10 elements in sequence"},
      {R"({"type":"graph_bfs","graph":"g"})", "missing field `start`"},
      {R"({"type":"graph_bfs"})", "missing field `graph`"},
      // An unknown key is reported before the missing fields.
      {R"({"type":"graph_bfs","max_dept":1})",
       "unknown field `max_dept`, expected one of `branch`, `space`, `graph`, `start`, `max_depth`, `max_nodes`, "
       "`edge_types`, `direction`, `budget`, `as_of`, `as_of_time`"},
      {R"({"type":"graph_bfs","graph":"g","graph":"h","start":"a"})", "duplicate field `graph`"},
      {R"({"type":"graph_bfs","graph":"g","start":"a","max_depth":-2})", "invalid value: integer `-2`, expected u64"},
      {R"({"type":"graph_bfs","graph":"g","start":"a","max_nodes":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"type":"graph_bfs","graph":"g","start":"a","direction":"forward"})",
       "unknown variant `forward`, expected one of `outgoing`, `incoming`, `both`"},
      {R"({"type":"graph_bfs","graph":null,"start":"a"})", "invalid type: null, expected a string"},
      {R"({"type":"graph_bfs","graph":"g","start":5})", "invalid type: integer `5`, expected a string"},
      // The places that hold direction and edge types in a shortest-path body hold the limits here.
      {R"(["graph_bfs",null,null,"g","a","both",["knows"]])", "invalid type: string \"both\", expected u64"},
      {R"(["graph_bfs",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphBfs with 11 elements"},
      {R"(["graph_bfs"])", "invalid length 2, expected struct variant Command::GraphBfs with 11 elements"},
      {R"(["graph_bfs",null,null,"g","a",null,null,null,null,null,null,null,null])",
       "invalid length 12, expected 11 elements in sequence"},
      // A fault inside an element is reported before the surplus.
      {R"(["graph_bfs",null,null,"g","a",-1,null,null,null,null,null,null,null])",
       "invalid value: integer `-1`, expected u64"},
  };
  // The expected strings spell out the full field lists, so adding, renaming or moving a field in
  // one of these commands means updating its unknown-field and length rows together with the
  // struct.
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
