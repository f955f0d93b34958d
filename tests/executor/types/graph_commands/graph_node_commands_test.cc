/*
 * Pins the JSON reading and writing of the commands that add, get, remove, list and sample graph
 * nodes. Accepted texts are compared with Command values built in place, and refused texts with
 * their messages, through the same pair of test_cases helpers for both tables. Adding a node is
 * the richest case, since it carries free-form properties and a nested binding whose rules on
 * unknown keys differ from those of the command around it.
 */
#include "executor/types/graph_commands/graph_node_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/json_parser.h"
#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using graph_input::GraphBindingPrimitive;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

// Parses literal JSON into the content type that the properties field holds, so expected values
// can be written as text. It goes through core::json directly rather than through the command
// reader under test.
core::json::JsonContent graph_node_json(std::string_view text) {
  auto content = core::json::parse_content(text);
  // A non-fatal check is needed here: the fatal ASSERT macros of GoogleTest work only in functions
  // returning void. The streamed text tells which literal failed.
  EXPECT_TRUE(content.has_value()) << text;
  // Execution continues after a failed check, so the empty case must be handled before
  // dereferencing. The test then goes on with default content and is already marked as failed.
  return content ? *content : core::json::JsonContent{};
}

TEST(GraphNodeCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  // The fully populated node shared by an object row and an array row, with space alone left unset
  // at the command level. The object row supplies x twice, as 1 and then 3, with a between them;
  // the later x wins and a comes first, which gives the a 2, x 3 used here.
  GraphAddNode full{.branch = "b",
                    .graph = "g",
                    .node_id = "a",
                    .properties = graph_node_json(R"({"a":2,"x":3})"),
                    .object_type = "Person"};
  // The unset branch inside the target is separate from the command's own branch b. It must stay
  // absent in the written text, where the target shows just primitive, space and key.
  full.binding = graph_input::GraphEntityBinding{
      .target = {.primitive = GraphBindingPrimitive::json, .branch = std::nullopt, .space = "s", .key = "doc"}};
  // Long texts are split into adjacent raw literals that the compiler joins, so the comma between
  // fields has to stay inside one of the pieces. In the full array row the binding is itself
  // positional: the outer array has one element, the target, and the inner one gives primitive,
  // branch, space and key, as json, null, s, doc. Properties accept an array or an empty object as
  // well as a filled one, while null means absent. A count or limit of 0 is kept as a real value.
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_add_node","graph":"g","node_id":"a"})",
       Command(CommandKind::graph_add_node, GraphAddNode{.graph = "g", .node_id = "a"}),
       R"({"type":"graph_add_node","graph":"g","node_id":"a"})"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","properties":null,"binding":null,"object_type":null})",
       Command(CommandKind::graph_add_node, GraphAddNode{.graph = "g", .node_id = "a"})},
      {R"(["graph_add_node","main",null,"g","a"])",
       Command(CommandKind::graph_add_node, GraphAddNode{.branch = "main", .graph = "g", .node_id = "a"})},
      // Properties are kept as a value tree holds them; a key unknown to the binding is passed over.
      {R"({"type":"graph_add_node","branch":"b","graph":"g","node_id":"a","properties":{"x":1,"a":2,"x":3},)"
       R"("binding":{"target":{"primitive":"json","space":"s","key":"doc","note":1},"extra":true},)"
       R"("object_type":"Person"})",
       Command(CommandKind::graph_add_node, full),
       R"({"type":"graph_add_node","branch":"b","graph":"g","node_id":"a","properties":{"a":2,"x":3},)"
       R"("binding":{"target":{"primitive":"json","space":"s","key":"doc"}},"object_type":"Person"})"},
      {R"(["graph_add_node","b",null,"g","a",{"a":2,"x":3},[["json",null,"s","doc"]],"Person"])",
       Command(CommandKind::graph_add_node, full)},
      {R"(["graph_add_node",null,null,"g","a",[1,2]])",
       Command(CommandKind::graph_add_node,
               GraphAddNode{.graph = "g", .node_id = "a", .properties = graph_node_json("[1,2]")})},
      {R"(["graph_add_node",null,null,"g","a",{}])",
       Command(CommandKind::graph_add_node,
               GraphAddNode{.graph = "g", .node_id = "a", .properties = graph_node_json("{}")})},
      {R"({"type":"graph_get_node","graph":"g","node_id":"a","as_of":3,"as_of_time":4})",
       Command(CommandKind::graph_get_node, GraphGetNode{.graph = "g", .node_id = "a", .as_of = 3, .as_of_time = 4})},
      {R"(["graph_get_node","main",null,"g","a"])",
       Command(CommandKind::graph_get_node, GraphGetNode{.branch = "main", .graph = "g", .node_id = "a"})},
      {R"(["graph_remove_node","main",null,"g","a"])",
       Command(CommandKind::graph_remove_node, GraphRemoveNode{.branch = "main", .graph = "g", .node_id = "a"}),
       R"({"type":"graph_remove_node","branch":"main","graph":"g","node_id":"a"})"},
      {R"(["graph_list_nodes",null,null,"g"])", Command(CommandKind::graph_list_nodes, GraphListNodes{.graph = "g"})},
      {R"({"type":"graph_list_nodes","graph":"g","prefix":"p","cursor":"c","limit":0,"as_of":1,"as_of_time":null})",
       Command(CommandKind::graph_list_nodes,
               GraphListNodes{.graph = "g", .prefix = "p", .cursor = "c", .limit = 0, .as_of = 1}),
       R"({"type":"graph_list_nodes","graph":"g","prefix":"p","cursor":"c","limit":0,"as_of":1})"},
      {R"(["graph_sample",null,null,"g"])", Command(CommandKind::graph_sample, GraphSample{.graph = "g"}),
       R"({"type":"graph_sample","graph":"g"})"},
      {R"({"type":"graph_sample","graph":"g","count":0})",
       Command(CommandKind::graph_sample, GraphSample{.graph = "g", .count = 0})},
  };
  test_cases::expect_graph_bodies(cases);
}

// When several required fields are missing, the first in field order is named: an empty
// graph_add_node reports graph, not node_id. The field list in an unknown-field message belongs to
// the one command, so properties is refused on graph_get_node and limit on graph_sample, which has
// count instead.
TEST(GraphNodeCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // Shifted arguments show up as length faults: in the three-element graph_get_node array, g fills
  // branch and a fills space, so graph at position 2 is the first gap. With null, null, g the gap
  // is node_id, hence length 3. A surplus is counted without the tag: graph_add_node with four
  // nulls after its four leading elements gives 8 against 7. Inside a binding, an empty object
  // lacks target while an empty array has length 0. A repeated object_type is refused even when
  // its first value was null, because the key counts as seen.
  const GraphBadBody cases[] = {
      {R"({"type":"graph_add_node","node_id":"a"})", "missing field `graph`"},
      {R"({"type":"graph_add_node"})", "missing field `graph`"},
      {R"({"type":"graph_get_node","graph":"g"})", "missing field `node_id`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","weight":1})",
       "unknown field `weight`, expected one of `branch`, `space`, `graph`, `node_id`, `properties`, `binding`, "
       "`object_type`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","colour":"red"})",
       "unknown field `colour`, expected one of `branch`, `space`, `graph`, `node_id`, `properties`, `binding`, "
       "`object_type`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","binding":{}})", "missing field `target`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","binding":[]})",
       "invalid length 0, expected struct GraphEntityBinding with 1 element"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","binding":"kv"})",
       "invalid type: string \"kv\", expected struct GraphEntityBinding"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a",)"
       R"("binding":{"target":{"primitive":"file","space":"s","key":"k"}}})",
       "unknown variant `file`, expected one of `kv`, `json`, `vector`, `event`, `graph`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","object_type":null,"object_type":"T"})",
       "duplicate field `object_type`"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"a","object_type":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"graph_get_node","graph":"g","node_id":"a","properties":{}})",
       "unknown field `properties`, expected one of `branch`, `space`, `graph`, `node_id`, `as_of`, `as_of_time`"},
      {R"({"type":"graph_remove_node","graph":"g","node_id":"a","as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `graph`, `node_id`"},
      {R"({"type":"graph_list_nodes","graph":"g","node_id":"a"})",
       "unknown field `node_id`, expected one of `branch`, `space`, `graph`, `prefix`, `cursor`, `limit`, `as_of`, "
       "`as_of_time`"},
      {R"({"type":"graph_sample","graph":"g","limit":1})",
       "unknown field `limit`, expected one of `branch`, `space`, `graph`, `count`"},
      {R"({"type":"graph_list_nodes","graph":"g","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_sample","graph":"g","count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"(["graph_get_node","g","a"])",
       "invalid length 2, expected struct variant Command::GraphGetNode with 6 elements"},
      {R"(["graph_remove_node",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphRemoveNode with 4 elements"},
      {R"(["graph_add_node",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphAddNode with 7 elements"},
      {R"(["graph_list_nodes"])", "invalid length 2, expected struct variant Command::GraphListNodes with 8 elements"},
      {R"(["graph_sample",null])", "invalid length 2, expected struct variant Command::GraphSample with 4 elements"},
      {R"(["graph_add_node",null,null,"g","a",null,null,null,null])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["graph_get_node",null,null,"g","a",null,null,null])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["graph_remove_node",null,null,"g","a",null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["graph_sample",null,null,"g",1,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["graph_list_nodes",null,null,"g",null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
