/*
 * Pins how the commands that create, delete, list and describe graphs are read from JSON and
 * written back. A command arrives either as an object with a type key or as an array holding the
 * type name and then the fields by position. One table pairs accepted text with the Command it
 * must yield, the other pairs refused text with its message, and the shared test_cases helpers run
 * both. Field order matters throughout: it sets array positions, written order and the lists
 * inside messages.
 */
#include "executor/types/graph_commands/graph_lifecycle_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

// The third string, where a row has one, is the text the value is written as. Keys may be read in
// any order but are written in one fixed order, so input and output can differ.
TEST(GraphLifecycleCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  const Command create_g(CommandKind::graph_create, GraphCreate{.graph = "g"});
  // A null optional equals a missing one, while an empty graph name and a limit of 0 are kept.
  // Keys are matched after unescaping, so the escape for 0x67 spells the g of graph. Arrays may
  // stop early once required fields are filled: in the graph_list row the 10 follows three nulls
  // for branch, space and cursor and so lands on limit. A false force is left out when written.
  // The last value is 2^64 - 1, which a signed or floating intermediate could not hold exactly.
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_create","graph":"g"})", create_g, R"({"type":"graph_create","graph":"g"})"},
      {R"({"graph":"g","type":"graph_create"})", create_g},
      {R"({"type":"graph_create","\u0067raph":"g","branch":null})", create_g},
      {R"(["graph_create",null,null,"g"])", create_g},
      {R"(["graph_create","main","s",""])",
       Command(CommandKind::graph_create, GraphCreate{.branch = "main", .space = "s", .graph = ""})},
      {R"({"type":"graph_delete","graph":"g"})", Command(CommandKind::graph_delete, GraphDelete{.graph = "g"}),
       R"({"type":"graph_delete","graph":"g"})"},
      {R"(["graph_delete",null,null,"g"])", Command(CommandKind::graph_delete, GraphDelete{.graph = "g"})},
      {R"(["graph_delete","b",null,"g",true])",
       Command(CommandKind::graph_delete, GraphDelete{.branch = "b", .graph = "g", .force = true}),
       R"({"type":"graph_delete","branch":"b","graph":"g","force":true})"},
      {R"({"type":"graph_list"})", Command(CommandKind::graph_list, GraphList{}), R"({"type":"graph_list"})"},
      {R"(["graph_list"])", Command(CommandKind::graph_list, GraphList{})},
      {R"(["graph_list",null,null,null,10])", Command(CommandKind::graph_list, GraphList{.limit = 10})},
      {R"({"type":"graph_list","as_of_time":2,"as_of":1,"limit":0,"cursor":"c","space":"s","branch":"b"})",
       Command(CommandKind::graph_list,
               GraphList{.branch = "b", .space = "s", .cursor = "c", .limit = 0, .as_of = 1, .as_of_time = 2}),
       R"({"type":"graph_list","branch":"b","space":"s","cursor":"c","limit":0,"as_of":1,"as_of_time":2})"},
      {R"({"type":"graph_get_meta","graph":"g","as_of":null,"as_of_time":null})",
       Command(CommandKind::graph_get_meta, GraphGetMeta{.graph = "g"})},
      {R"(["graph_get_meta",null,null,"g",18446744073709551615])",
       Command(CommandKind::graph_get_meta, GraphGetMeta{.graph = "g", .as_of = 18446744073709551615ULL})},
  };
  test_cases::expect_graph_bodies(cases);
}

// Faults surface in text order: graph 5 before limit gives the type error, limit before graph 5
// gives the unknown field. Missing fields are reported after the whole object has been read.
TEST(GraphLifecycleCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // Length messages count in two ways. A short array reports the zero-based position, tag
  // excluded, of the first required field left unfilled; graph sits at 2, so both short
  // graph_create rows say 2. A long array reports its elements after the tag, so null, null, g, x
  // gives 4. Null is refused for force, a plain boolean, though it is accepted for optional
  // fields. For u64 fields -1 is an invalid value, while 7.0 is an invalid type even though it is
  // whole.
  const GraphBadBody cases[] = {
      {R"({"type":"graph_create"})", "missing field `graph`"},
      {R"({"type":"graph_create","branch":null,"branch":"main","graph":"g"})", "duplicate field `branch`"},
      {R"({"type":"graph_create","graph":5,"limit":1})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"graph_create","limit":1,"graph":5})",
       "unknown field `limit`, expected one of `branch`, `space`, `graph`"},
      {R"({"type":"graph_create","Graph":"g"})", "unknown field `Graph`, expected one of `branch`, `space`, `graph`"},
      {R"({"type":"graph_create","graph":"g","force":true})",
       "unknown field `force`, expected one of `branch`, `space`, `graph`"},
      {R"({"type":"graph_create","graph":null})", "invalid type: null, expected a string"},
      {R"(["graph_create"])", "invalid length 2, expected struct variant Command::GraphCreate with 3 elements"},
      {R"(["graph_create","main"])", "invalid length 2, expected struct variant Command::GraphCreate with 3 elements"},
      {R"(["graph_create",null,null,"g","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"graph_delete"})", "missing field `graph`"},
      {R"({"type":"graph_delete","graph":"g","force":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"graph_delete","graph":"g","force":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"(["graph_delete",null,null,"g",null])", "invalid type: null, expected a boolean"},
      {R"(["graph_delete",null,null,"g",true,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["graph_delete",null])", "invalid length 2, expected struct variant Command::GraphDelete with 4 elements"},
      {R"({"type":"graph_delete","graph":"g","limit":1})",
       "unknown field `limit`, expected one of `branch`, `space`, `graph`, `force`"},
      {R"({"type":"graph_list","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_list","limit":"10"})", "invalid type: string \"10\", expected u64"},
      {R"({"type":"graph_list","as_of":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"graph_list","as_of":7.0})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"type":"graph_list","as_of_time":-7})", "invalid value: integer `-7`, expected u64"},
      {R"({"type":"graph_list","graph":"g"})",
       "unknown field `graph`, expected one of `branch`, `space`, `cursor`, `limit`, `as_of`, `as_of_time`"},
      {R"({"type":"graph_list","cursor":null,"cursor":"a"})", "duplicate field `cursor`"},
      {R"(["graph_list",null,null,null,null,null,null,null])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"graph_get_meta"})", "missing field `graph`"},
      {R"({"type":"graph_get_meta","graph":"g","force":true})",
       "unknown field `force`, expected one of `branch`, `space`, `graph`, `as_of`, `as_of_time`"},
      {R"(["graph_get_meta",null,null])",
       "invalid length 2, expected struct variant Command::GraphGetMeta with 5 elements"},
      {R"(["graph_get_meta",null,null,"g",1,2,3])", "invalid length 6, expected 5 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
