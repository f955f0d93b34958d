/*
 * Pins the JSON forms of the commands that freeze, fetch and summarise an ontology and that list
 * nodes by object type. Accepted texts are matched to Command values and refused ones to messages
 * through the test_cases helpers. The commands share branch, space and graph at the front but
 * differ in what follows, so several rows exist to show which trailing fields each one takes.
 */
#include "executor/types/graph_commands/graph_ontology_state_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor/types/graph_commands/graph_command_cases.h"

namespace morvex::executor::types::graph_commands {
namespace {

using command::Command;
using command::CommandKind;
using test_cases::GraphBadBody;
using test_cases::GraphGoodBody;

TEST(GraphOntologyStateCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  const Command freeze(CommandKind::graph_freeze_ontology, GraphFreezeOntology{.graph = "g"});
  // Used by an object row with a null limit and by an array that stops after object_type. Both
  // must give a value with no cursor, limit or instant set.
  const Command by_type(CommandKind::graph_nodes_by_type, GraphNodesByType{.graph = "g", .object_type = "P"});
  // The longest array row shows how positions map to fields: null, null, g, P fill branch, space,
  // graph and object_type, then the empty string is the cursor, 0 the limit, null as_of and 5
  // as_of_time. The null is needed as a placeholder; without it the 5 would land on as_of. When
  // written, as_of disappears, but the empty cursor and the zero limit stay because they are set
  // values.
  const std::vector<GraphGoodBody> cases{
      {R"({"type":"graph_freeze_ontology","graph":"g"})", freeze, R"({"type":"graph_freeze_ontology","graph":"g"})"},
      {R"(["graph_freeze_ontology",null,null,"g"])", freeze},
      {R"(["graph_get_ontology",null,null,"g"])",
       Command(CommandKind::graph_get_ontology, GraphGetOntology{.graph = "g"}),
       R"({"type":"graph_get_ontology","graph":"g"})"},
      {R"(["graph_get_ontology",null,null,"g",17])",
       Command(CommandKind::graph_get_ontology, GraphGetOntology{.graph = "g", .as_of = 17})},
      // Both instants together are the handler's to refuse.
      {R"({"type":"graph_ontology_summary","as_of_time":2,"as_of":1,"graph":"g","space":"s","branch":"b"})",
       Command(CommandKind::graph_ontology_summary,
               GraphOntologySummary{.branch = "b", .space = "s", .graph = "g", .as_of = 1, .as_of_time = 2}),
       R"({"type":"graph_ontology_summary","branch":"b","space":"s","graph":"g","as_of":1,"as_of_time":2})"},
      {R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P","limit":null})", by_type,
       R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P"})"},
      {R"(["graph_nodes_by_type",null,null,"g","P"])", by_type},
      {R"(["graph_nodes_by_type",null,null,"g","P","",0,null,5])",
       Command(CommandKind::graph_nodes_by_type,
               GraphNodesByType{.graph = "g", .object_type = "P", .cursor = "", .limit = 0, .as_of_time = 5}),
       R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P","cursor":"","limit":0,"as_of_time":5})"},
  };
  test_cases::expect_graph_bodies(cases);
}

// Freezing takes no instant, so as_of is an unknown field there, while the same key is accepted by
// the three other commands.
TEST(GraphOntologyStateCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // Three elements after the tag are not enough for graph_nodes_by_type: g, P and c are taken as
  // branch, space and graph, which leaves object_type at position 3 as the first gap. If graph and
  // object_type are both missing, graph is named because it comes first. A null limit followed by
  // 5 is still a duplicate, so null does not leave the field open to be set later.
  const GraphBadBody cases[] = {
      {R"({"type":"graph_freeze_ontology","graph":"g","as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `graph`"},
      {R"(["graph_freeze_ontology",null,null,"g","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["graph_freeze_ontology"])",
       "invalid length 2, expected struct variant Command::GraphFreezeOntology with 3 elements"},
      {R"({"type":"graph_freeze_ontology"})", "missing field `graph`"},
      {R"({"type":"graph_get_ontology","graph":"g","as_of":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(["graph_get_ontology",null])",
       "invalid length 2, expected struct variant Command::GraphGetOntology with 5 elements"},
      {R"(["graph_get_ontology",null,null,"g",1,2,3])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"graph_ontology_summary","graph":"g","cursor":"c"})",
       "unknown field `cursor`, expected one of `branch`, `space`, `graph`, `as_of`, `as_of_time`"},
      {R"(["graph_ontology_summary"])",
       "invalid length 2, expected struct variant Command::GraphOntologySummary with 5 elements"},
      {R"({"type":"graph_nodes_by_type","graph":"g"})", "missing field `object_type`"},
      {R"({"type":"graph_nodes_by_type","object_type":"P"})", "missing field `graph`"},
      {R"({"type":"graph_nodes_by_type"})", "missing field `graph`"},
      {R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P","limit":null,"limit":5})",
       "duplicate field `limit`"},
      {R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P","cursor":7})",
       "invalid type: integer `7`, expected a string"},
      {R"(["graph_nodes_by_type","g","P","c"])",
       "invalid length 3, expected struct variant Command::GraphNodesByType with 8 elements"},
      {R"(["graph_nodes_by_type",null,null,"g","P",null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P","node":"n"})",
       "unknown field `node`, expected one of `branch`, `space`, `graph`, `object_type`, `cursor`, `limit`, "
       "`as_of`, `as_of_time`"},
  };
  test_cases::expect_graph_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::graph_commands
