/*
 * Pins the JSON forms of the commands that define and delete object types and link types in a
 * graph's ontology. The tests feed tables of accepted and refused texts to the test_cases helpers,
 * as values to match and messages to expect. Much of the detail concerns the properties map, which
 * nests a definition under each property name and treats repeats, nulls and unknown keys by its
 * own rules. Name, source, target and cardinality are plain strings at this level.
 */
#include "executor/types/graph_commands/graph_ontology_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphOntologyCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  // Three rows must read as this value. One of them gives an empty properties object and another
  // stops its array before properties, so an empty map and a missing one are the same thing here.
  const Command person(CommandKind::graph_define_object_type, GraphDefineObjectType{.graph = "g", .name = "Person"});
  // Each definition is a value type, which may be absent, followed by the required flag. Age has a
  // type and is not required; name has no type and is required. Upper-case A (0x41) sorts before n
  // (0x6E) in byte order, so Age is written first although the object input names it second.
  const graph::GraphPropertyMap properties{{"Age", {"int", false}}, {"name", {std::nullopt, true}}};
  // Reached from both an object and an array, with the definitions inside spelled differently: Age
  // as a one-element array or as an object with value_type, name as an object or as the array
  // null, true. A flag that is not given reads as false.
  const Command typed_person(CommandKind::graph_define_object_type,
                             GraphDefineObjectType{.branch = "b", .graph = "g", .name = "Person",
                                                   .properties = properties});
  // The optional cardinality is unset and properties is empty. The row that passes a null
  // cardinality and an empty map must read as this same value, and neither field appears in the
  // written text.
  const Command knows(CommandKind::graph_define_link_type,
                      GraphDefineLinkType{.graph = "g", .name = "knows", .source = "A", .target = "B"});
  // The written definition carries required even when it is false but drops an absent value_type:
  // w given as an empty object comes back with required false and nothing else. This differs from
  // fields of the command itself, where an empty properties map is dropped whole. Cardinality
  // takes the text whatever, so reading does not restrict it to known words. In the typed row, the
  // second name replaces the first as a whole, turning required from false to true.
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_define_object_type","graph":"g","name":"Person"})", person,
       R"({"type":"graph_define_object_type","graph":"g","name":"Person"})"},
      {R"({"type":"graph_define_object_type","name":"Person","properties":{},"graph":"g","space":null})", person},
      {R"(["graph_define_object_type",null,null,"g","Person"])", person},
      // Names in any order come out in byte order; a repeated name keeps
      // the later definition; unknown keys inside a definition are skipped.
      {R"({"type":"graph_define_object_type","graph":"g","name":"Person","branch":"b","properties":)"
       R"({"name":{"required":false},"Age":["int"],"name":{"required":true,"note":"x"}}})",
       typed_person,
       R"({"type":"graph_define_object_type","branch":"b","graph":"g","name":"Person","properties":)"
       R"({"Age":{"value_type":"int","required":false},"name":{"required":true}}})"},
      {R"(["graph_define_object_type","b",null,"g","Person",{"Age":{"value_type":"int"},"name":[null,true]}])",
       typed_person},
      {R"({"type":"graph_define_link_type","graph":"g","name":"knows","source":"A","target":"B"})", knows,
       R"({"type":"graph_define_link_type","graph":"g","name":"knows","source":"A","target":"B"})"},
      {R"({"type":"graph_define_link_type","graph":"g","name":"knows","source":"A","target":"B",)"
       R"("cardinality":null,"properties":{}})",
       knows},
      {R"(["graph_define_link_type",null,null,"g","knows","A","B"])", knows},
      {R"(["graph_define_link_type","b","s","g","knows","A","B","whatever",{"w":{}}])",
       Command(CommandKind::graph_define_link_type,
               GraphDefineLinkType{.branch = "b", .space = "s", .graph = "g", .name = "knows", .source = "A",
                                   .target = "B", .cardinality = "whatever", .properties = {{"w", {}}}}),
       R"({"type":"graph_define_link_type","branch":"b","space":"s","graph":"g","name":"knows","source":"A",)"
       R"("target":"B","cardinality":"whatever","properties":{"w":{"required":false}}})"},
      {R"({"type":"graph_delete_object_type","graph":"g","name":"P"})",
       Command(CommandKind::graph_delete_object_type, GraphDeleteObjectType{.graph = "g", .name = "P"}),
       R"({"type":"graph_delete_object_type","graph":"g","name":"P"})"},
      {R"(["graph_delete_link_type",null,"s","g","k"])",
       Command(CommandKind::graph_delete_link_type, GraphDeleteLinkType{.space = "s", .graph = "g", .name = "k"}),
       R"({"type":"graph_delete_link_type","space":"s","graph":"g","name":"k"})"},
  };
  test_cases::expect_graph_bodies(cases);
}

// Properties is a map and not an optional, so null is refused there while a null cardinality is
// accepted. The same holds one level down: a null definition and a null required flag are both
// faults.
TEST(GraphOntologyCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // Repeats are judged by level. A property name may occur twice in the map, but required twice
  // within one definition is a duplicate field, as is graph twice in a command. The repeated graph
  // has the value 5, yet the message is about the duplicate and not the type, so the key is
  // checked before its value is read. For graph_define_link_type the required fields end with
  // target at position 5, which is why null, null, g, k, A reports length 5; adding a tenth array
  // element after the tag's eight fields reports 9.
  const GraphBadBody cases[] = {
      {R"({"type":"graph_define_object_type"})", "missing field `graph`"},
      {R"({"type":"graph_define_object_type","graph":"g"})", "missing field `name`"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":null})",
       "invalid type: null, expected a map"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":{"a":null}})",
       "invalid type: null, expected struct GraphPropertyDef"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":{"a":{"required":null}}})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":{"a":{"required":true,)"
       R"("required":false}}})",
       "duplicate field `required`"},
      {R"({"type":"graph_define_object_type","graph":"g","name":"P","source":"A"})",
       "unknown field `source`, expected one of `branch`, `space`, `graph`, `name`, `properties`"},
      {R"(["graph_define_object_type"])",
       "invalid length 2, expected struct variant Command::GraphDefineObjectType with 5 elements"},
      {R"(["graph_define_object_type",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphDefineObjectType with 5 elements"},
      {R"(["graph_define_object_type",null,null,"g","P",{},1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"graph_define_link_type","graph":"g","name":"k","target":"B"})", "missing field `source`"},
      {R"({"type":"graph_define_link_type","graph":"g","name":"k","source":"A"})", "missing field `target`"},
      {R"({"type":"graph_define_link_type","name":"k","source":"A","target":"B"})", "missing field `graph`"},
      {R"({"type":"graph_define_link_type","graph":"g","name":"k","source":"A","target":"B","cardinality":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"graph_define_link_type","graph":"g","kind":"x"})",
       "unknown field `kind`, expected one of `branch`, `space`, `graph`, `name`, `source`, `target`, "
       "`cardinality`, `properties`"},
      {R"(["graph_define_link_type",null,null,"g","k","A"])",
       "invalid length 5, expected struct variant Command::GraphDefineLinkType with 8 elements"},
      {R"(["graph_define_link_type",null])",
       "invalid length 2, expected struct variant Command::GraphDefineLinkType with 8 elements"},
      {R"(["graph_define_link_type",null,null,"g","k","A","B",null,{},1])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"type":"graph_delete_link_type","graph":"g","name":"k","properties":{}})",
       "unknown field `properties`, expected one of `branch`, `space`, `graph`, `name`"},
      {R"({"type":"graph_delete_object_type","graph":"g","graph":5,"name":"P"})", "duplicate field `graph`"},
      {R"({"type":"graph_delete_object_type","name":"P"})", "missing field `graph`"},
      {R"(["graph_delete_object_type",null,null,"g","P",null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["graph_delete_object_type",null,null,"g"])",
       "invalid length 3, expected struct variant Command::GraphDeleteObjectType with 4 elements"},
      {R"(["graph_delete_link_type"])",
       "invalid length 2, expected struct variant Command::GraphDeleteLinkType with 4 elements"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
