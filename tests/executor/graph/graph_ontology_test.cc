// The graph ontology handlers end to end through Executor::execute: the exact
// write, delete, freeze and read records, the order in which a bad command's
// fields are refused (and that a refused command stores nothing), the freeze
// and its checks, node pages of one object type chained by their cursors, and
// reads as of an earlier commit.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"

namespace morvex::executor::executor {
namespace graph_ontology_test {

using testing::add_node;
using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::masked;
using testing::open;
using testing::run_ok;
using testing::write_version;

// These commands name graph `g`, so a test has to create a graph of that name before it uses them.
constexpr const char* kGetOntology = R"({"type":"graph_get_ontology","graph":"g"})";
constexpr const char* kSummary = R"({"type":"graph_ontology_summary","graph":"g"})";
constexpr const char* kFreeze = R"({"type":"graph_freeze_ontology","graph":"g"})";
// Expected for any ontology change tried after the freeze, whichever command makes it.
constexpr const char* kFrozenCode = "failed_precondition.engine.graph_ontology_frozen";
constexpr const char* kFrozenMessage = "graph ontology is frozen and cannot change";
// Two different refusals share this code, an ontology without types and a link to an undeclared
// type, so the message has to be compared to tell them apart.
constexpr const char* kFreezeCode = "failed_precondition.engine.graph_ontology_freeze";

// `extra` is raw JSON placed right after the quoted name, so it must start with a comma. For
// example, `P` with `,"branch":"nope"` ends in `"name":"P","branch":"nope"}`. Names are not
// escaped, and one holding a quote or a backslash would change or break the JSON.
std::string define_object(std::string_view name, std::string_view extra = "") {
  return R"({"type":"graph_define_object_type","graph":"g","name":")" + std::string(name) + "\"" +
         std::string(extra) + "}";
}

// Follows the same rules as `define_object`: names go in unescaped and `extra` begins with its own
// comma. Source and target are required here, while cardinality and properties are passed through
// `extra`.
std::string define_link(std::string_view name, std::string_view source, std::string_view target,
                        std::string_view extra = "") {
  return R"({"type":"graph_define_link_type","graph":"g","name":")" + std::string(name) + R"(","source":")" +
         std::string(source) + R"(","target":")" + std::string(target) + "\"" + std::string(extra) + "}";
}

// The type goes under the key `object_type`, not `name` as in the definitions. Limits, cursors and
// read points are added through `extra`.
std::string by_type(std::string_view object_type, std::string_view extra = "") {
  return R"({"type":"graph_nodes_by_type","graph":"g","object_type":")" + std::string(object_type) + "\"" +
         std::string(extra) + "}";
}

// Everything an ontology command could change: the ontology and the graph.
std::string stored_state(Executor& executor) {
  // Both readings are joined into one string, so a single comparison covers them. Once an ontology
  // exists its text includes a version and a timestamp, so even a rewrite with the same content
  // would show. Graph `g` must exist, because a refused read would fail the test.
  return run_ok(executor, kGetOntology) + testing::graph_snapshot(executor, "g");
}

// Takes a whole page and reads its `items`. The explicit string conversion throws if an id is not
// a string, so a malformed record can't pass unnoticed.
std::vector<std::string> node_ids(const nlohmann::json& page) {
  std::vector<std::string> ids;
  for (const auto& node : page["items"]) ids.push_back(node["node_id"].get<std::string>());
  return ids;
}

// Defines types step by step and checks each write record, then reads the ontology back as one
// exact text. The receipts gathered on the way show what each definition committed.
TEST(GraphOntologyHandlers, DefinitionsAreAnsweredAndReadBackExactly) {
  Executor executor = open();
  create_graph(executor, "g");
  // A graph without an ontology reads as null; a missing graph is an error.
  EXPECT_EQ(run_ok(executor, kGetOntology), R"({"type":"graph_ontology_result","data":null})");
  EXPECT_EQ(run_ok(executor, kSummary), R"({"type":"graph_ontology_summary_result","data":null})");
  // Reading is where the two kinds of absence differ: null for a graph without an ontology, an
  // error for a graph that does not exist.
  expect_graph_refusal(executor, R"({"type":"graph_get_ontology","graph":"h"})", "not_found.engine.graph",
                       "graph does not exist");

  // Property maps come out in byte order of their names, whatever order the command gave.
  std::vector<testing::SeenReceipt> receipts;
  // The start that both replies about `Person` have in common. It stops inside the effect object,
  // just before `kind`, which is where `created` and `updated` part.
  const std::string written = R"({"type":"graph_ontology_write_result","data":{"graph":"g","kind":"object",)"
                              R"("type_name":"Person","effect":{"applied":true,)";
  // Masking puts `$C` in place of the commit, whose values change from run to run, and adds the
  // commit's figures to `receipts` so they can be checked separately.
  EXPECT_EQ(masked(run_ok(executor, define_object("Person", R"(,"properties":{"name":{"value_type":"string"}})")),
                   &receipts),
            written + R"("kind":"created","matched":false,"affected_count":1},"commit":$C}})");
  // The second definition replaces the first and is not merged with it: `name` had a value type of
  // `string` before and is read back below with only `required`.
  EXPECT_EQ(masked(run_ok(executor, define_object("Person", R"(,"properties":{"name":{"required":true},"Zip":{},)"
                                                            R"("age":{"value_type":"int"}})")),
                   &receipts),
            written + R"("kind":"updated","matched":true,"affected_count":1},"commit":$C}})");
  EXPECT_EQ(masked(run_ok(executor, define_link("knows", "Person", "Person",
                                                R"(,"cardinality":"many-to-many","properties":{"since":{}})")),
                   &receipts),
            R"({"type":"graph_ontology_write_result","data":{"graph":"g","kind":"link","type_name":"knows",)"
            R"("effect":{"applied":true,"kind":"created","matched":false,"affected_count":1},"commit":$C}})");
  // `Thing` is not declared yet and the link type is accepted all the same, since a draft may
  // point at missing types. This reply is not masked, so it adds no receipt and the count stays at
  // three.
  run_ok(executor, define_link("likes", "Person", "Thing"));
  // The test must stop here if a receipt is missing, because the lines below index the vector
  // without a check.
  ASSERT_EQ(receipts.size(), 3U);
  // Each definition is one commit of the ontology row alone.
  EXPECT_EQ(receipts[1].version, receipts[0].version + 1);
  EXPECT_EQ(receipts[2].version, receipts[1].version + 1);
  for (const auto& receipt : receipts) {
    // One put and no deletes per definition, even when an existing type is replaced.
    EXPECT_EQ(receipt.puts, 1U);
    EXPECT_EQ(receipt.deletes, 0U);
  }

  // The version of this last definition is kept because the ontology as a whole must report it,
  // whichever type is looked at.
  const uint64_t last = write_version(executor, define_object("Thing"));
  const nlohmann::json read = graph_data(executor, kGetOntology);
  EXPECT_EQ(read["version"], last);
  // Types are listed by name and not by time of definition. `Zip` precedes `age` because uppercase
  // letters have smaller byte values. A property without `required` is read back with false, and
  // `Thing`, defined without properties, has no such key at all.
  EXPECT_EQ(masked(run_ok(executor, kGetOntology)),
            R"({"type":"graph_ontology_result","data":{"graph":"g","status":"draft","object_types":[)"
            R"({"name":"Person","properties":{"Zip":{"required":false},"age":{"value_type":"int","required":false},)"
            R"("name":{"required":true}}},{"name":"Thing"}],)"
            R"("link_types":[{"name":"knows","source":"Person","target":"Person","cardinality":"many-to-many",)"
            R"("properties":{"since":{"required":false}}},{"name":"likes","source":"Person","target":"Thing"}],)"
            R"("version":$V,"timestamp":$T}})");
}

// Deletes declared and undeclared types. Both succeed, and only the effect and the presence of a
// commit tell them apart.
TEST(GraphOntologyHandlers, DeletesReportWhetherTheTypeWasDeclared) {
  Executor executor = open();
  create_graph(executor, "g");
  run_ok(executor, define_object("Person"));
  run_ok(executor, define_link("knows", "Person", "Person"));
  EXPECT_EQ(masked(run_ok(executor, R"({"type":"graph_delete_object_type","graph":"g","name":"Person"})")),
            R"({"type":"graph_ontology_delete_result","data":{"graph":"g","kind":"object","type_name":"Person",)"
            R"("effect":{"applied":true,"kind":"deleted","matched":true,"affected_count":1},"commit":$C}})");
  // The link type that names the deleted object type stays.
  const std::string before = stored_state(executor);
  // A second delete of the same type is answered with `not_found` and has no `commit` key.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_delete_object_type","graph":"g","name":"Person"})"),
            R"({"type":"graph_ontology_delete_result","data":{"graph":"g","kind":"object","type_name":"Person",)"
            R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_delete_link_type","graph":"g","name":"Person"})"),
            R"({"type":"graph_ontology_delete_result","data":{"graph":"g","kind":"link","type_name":"Person",)"
            R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
  // Neither of the two deletes above found anything, so the ontology must keep even its version.
  EXPECT_EQ(stored_state(executor), before);
  // `knows` still names `Person` at both ends although that type is gone. Deleting an object type
  // does not cascade; such a gap is only refused when the ontology is frozen.
  EXPECT_EQ(graph_data(executor, kGetOntology)["link_types"][0]["name"], "knows");
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_delete_link_type","graph":"g","name":"knows"})")["effect"]["kind"],
            "deleted");
  // Deleting from a graph that never had an ontology commits nothing either.
  create_graph(executor, "bare");
  // An absent `commit` key is how the reply shows that nothing was written.
  EXPECT_FALSE(graph_data(executor, R"({"type":"graph_delete_link_type","graph":"bare","name":"k"})")
                   .contains("commit"));
  // The ontology still reads as null, so the failed delete did not leave an empty one behind.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_get_ontology","graph":"bare"})"),
            R"({"type":"graph_ontology_result","data":null})");
  expect_graph_refusal(executor, R"({"type":"graph_delete_object_type","graph":"none","name":"P"})",
                       "not_found.engine.graph", "graph does not exist");
}

// Goes from a graph without types, through a draft with a gap, to a frozen ontology. After that it
// checks that ontology changes are refused and that graph writes are held to the declared types.
TEST(GraphOntologyHandlers, FreezingChecksTheDraftAndThenRefusesEveryChange) {
  Executor executor = open();
  create_graph(executor, "g");
  // No ontology was ever defined here, and the freeze answers as it would for one without types.
  expect_graph_refusal(executor, kFreeze, kFreezeCode,
                       "ontology cannot freeze: ontology declares no object or link types");
  run_ok(executor, define_object("Person"));
  // `Car` is left undeclared on purpose so that the next freeze fails on the link's target.
  run_ok(executor, define_link("owns", "Person", "Car"));
  expect_graph_refusal(executor, kFreeze, kFreezeCode,
                       "ontology cannot freeze: link type `owns` target references undeclared object type `Car`");
  // Taken before `Car` is declared, so the later inequality covers that definition as well as the
  // freeze. The status check after it is what shows the freeze itself.
  const std::string draft = stored_state(executor);
  run_ok(executor, define_object("Car"));
  // The counts are the declared types: `Person` and `Car` make two, `owns` makes one.
  EXPECT_EQ(masked(run_ok(executor, kFreeze)),
            R"({"type":"graph_ontology_freeze_result","data":{"graph":"g","object_types":2,"link_types":1,)"
            R"("commit":$C}})");
  EXPECT_NE(stored_state(executor), draft);
  EXPECT_EQ(graph_data(executor, kGetOntology)["status"], "frozen");

  const std::string frozen = stored_state(executor);
  // The frozen check comes before any look at the change itself. Defining `Person` exactly as it
  // stands is refused, and so is deleting `Nothing`, which a draft would answer with `not_found`.
  // Freezing again is an error too. The elements are wrapped in `std::string` because a braced
  // list in a loop needs one common type.
  for (const std::string& change :
       {define_object("Person"), define_link("owns", "Person", "Car"), std::string(kFreeze),
        std::string(R"({"type":"graph_delete_object_type","graph":"g","name":"Nothing"})"),
        std::string(R"({"type":"graph_delete_link_type","graph":"g","name":"owns"})")}) {
    expect_graph_refusal(executor, change, kFrozenCode, kFrozenMessage);
  }
  EXPECT_EQ(stored_state(executor), frozen);

  // Writes are checked against the frozen ontology from now on.
  add_node(executor, "g", "ann", R"(,"object_type":"Person")");
  // With `ann` a `Person` and `vw` a `Car`, the two nodes fit `owns` in one direction only.
  add_node(executor, "g", "vw", R"(,"object_type":"Car")");
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"ann","edge_type":"owns","dst":"vw"})");
  // A draft accepts a node of an undeclared type; once the ontology is frozen the same write is
  // refused.
  expect_graph_refusal(executor, R"({"type":"graph_add_node","graph":"g","node_id":"r","object_type":"Robot"})",
                       "failed_precondition.engine.graph_ontology_node_type",
                       "node object type `Robot` is not declared in the frozen ontology");
  // The edge is reversed, so both ends have the wrong type. The message names the source, which
  // means the source is judged before the target.
  expect_graph_refusal(executor, R"({"type":"graph_add_edge","graph":"g","src":"vw","edge_type":"owns","dst":"ann"})",
                       "failed_precondition.engine.graph_ontology_endpoint_type",
                       "edge `owns` source must be `Person`, node is `Car`");
}

// Mixes declared and undeclared types in one draft to show that the summary's rows come from the
// ontology and its counts from the graph.
TEST(GraphOntologyHandlers, TheSummaryCountsNodesAndEdgesPerDeclaredType) {
  Executor executor = open();
  create_graph(executor, "g");
  run_ok(executor, define_object("Person", R"(,"properties":{"name":{"value_type":"string","required":true}})"));
  run_ok(executor, define_object("Car"));
  run_ok(executor, define_link("owns", "Person", "Car", R"(,"cardinality":"one-to-many")"));
  run_ok(executor, define_link("drives", "Person", "Car"));
  add_node(executor, "g", "ann", R"(,"object_type":"Person","properties":{"name":"Ann"})");
  // `bob` lacks the `name` that `Person` marks as required. The write goes through because the
  // ontology is still a draft, and the node is counted like any other.
  add_node(executor, "g", "bob", R"(,"object_type":"Person")");
  add_node(executor, "g", "vw", R"(,"object_type":"Car")");
  // This node's type is not declared, so it must not appear in the summary.
  add_node(executor, "g", "x", R"(,"object_type":"Undeclared")");
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"ann","edge_type":"owns","dst":"vw"})");
  // Two `owns` edges end at the same node and both are counted, since the figure is edges and not
  // distinct endpoints.
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"bob","edge_type":"owns","dst":"vw"})");
  // An edge of an undeclared type, which must get no row of its own and add to no other.
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"ann","edge_type":"other","dst":"bob"})");
  // `Person` counts ann and bob, `Car` counts vw, and x is left out. `drives` is listed with 0
  // edges, so a declared type without data still has its row.
  EXPECT_EQ(masked(run_ok(executor, kSummary)),
            R"({"type":"graph_ontology_summary_result","data":{"graph":"g","status":"draft","object_types":[)"
            R"({"name":"Car","node_count":1},)"
            R"({"name":"Person","properties":{"name":{"value_type":"string","required":true}},"node_count":2}],)"
            R"("link_types":[{"name":"drives","source":"Person","target":"Car","edge_count":0},)"
            R"({"name":"owns","source":"Person","target":"Car","cardinality":"one-to-many","edge_count":2}],)"
            R"("version":$V,"timestamp":$T}})");
}

// Runs a table of commands with one or more problems against a graph that already has an ontology
// and a node, and compares the stored state before and after.
TEST(GraphOntologyHandlers, ARefusedCommandReportsItsFirstBadFieldAndStoresNothing) {
  Executor executor = open();
  create_graph(executor, "g");
  run_ok(executor, define_object("Person"));
  // Stored data gives the final comparison something to lose; on an empty graph a stray delete
  // would go unseen.
  add_node(executor, "g", "ann", R"(,"object_type":"Person")");
  const std::string before = stored_state(executor);
  // Long enough to be refused as a property name, and it sorts before `z`, which lets one entry
  // show that hints are judged before names.
  const std::string long_name(257, 'p');
  // `command` is a `std::string` because many entries are built by the helpers above; a pointer
  // into their temporary results would dangle.
  struct Case {
    std::string command;
    const char* code;
    const char* message;
  };
  // Link definitions are judged in this order: name, source, target, value-type hints,
  // cardinality, property names, then the branch. One entry has a bad cardinality and an empty
  // property name and reports the cardinality; with `one-to-one` in place of `ONE-TO-ONE` the
  // property name is reported, so case matters. Object definitions keep the same order without the
  // link parts. For nodes by type the type name comes first, then the cursor, then the read point.
  const Case cases[] = {
      {R"({"type":"graph_define_object_type","graph":"","name":"_P","branch":"nope"})",
       "invalid_argument.engine.graph_name", "graph name must not be empty"},
      {define_object("_P", R"(,"properties":{"a":{"value_type":""}},"branch":"nope")"),
       "invalid_argument.engine.graph_type_name_reserved", "graph type name is reserved for engine internals"},
      // Every hint is checked before any property name, even one that sorts first.
      {define_object("P", R"(,"properties":{")" + long_name + R"(":{},"z":{"value_type":" "}},"branch":"nope")"),
       "invalid_argument.engine.graph_type_hint", "graph property value-type hint must not be empty"},
      {define_object("P", R"(,"properties":{"ok":{},")" + long_name + R"(":{"value_type":"int"}},"branch":"nope")"),
       "invalid_argument.engine.graph_property_name", "graph property name exceeds the maximum length"},
      {define_object("P", R"(,"properties":{"a\tb":{}})"), "invalid_argument.engine.graph_property_name",
       "graph property name contains an unsupported control byte"},
      {define_object("P", R"(,"branch":"nope")"), "not_found.engine.branch", nullptr},
      {R"({"type":"graph_define_object_type","graph":"h","name":"P"})", "not_found.engine.graph",
       "graph does not exist"},
      {define_link("", "_A", "", R"(,"cardinality":"ONE-TO-ONE")"), "invalid_argument.engine.graph_type_name",
       "graph type name must not be empty"},
      {define_link("k", "_A", ""), "invalid_argument.engine.graph_type_name_reserved",
       "graph type name is reserved for engine internals"},
      {define_link("k", "A", " ", R"(,"cardinality":"ONE-TO-ONE")"), "invalid_argument.engine.graph_type_name",
       "graph type name must not be empty"},
      {define_link("k", "A", "B", R"(,"cardinality":"ONE-TO-ONE","properties":{"":{"value_type":""}})"),
       "invalid_argument.engine.graph_type_hint", "graph property value-type hint must not be empty"},
      {define_link("k", "A", "B", R"(,"cardinality":"ONE-TO-ONE","properties":{"":{}},"branch":"nope")"),
       "invalid_argument.engine.graph_type_hint",
       "graph link cardinality must be one of one-to-one, one-to-many, many-to-one, many-to-many"},
      {define_link("k", "A", "B", R"(,"cardinality":"one-to-one","properties":{"":{}},"branch":"nope")"),
       "invalid_argument.engine.graph_property_name", "graph property name must not be empty"},
      {define_link("k", "A", "B", R"(,"space":"_s")"), "invalid_argument.engine.product_space_reserved",
       "product space is reserved for engine control data"},
      {R"({"type":"graph_delete_object_type","graph":"g","name":"_P","branch":"nope"})",
       "invalid_argument.engine.graph_type_name_reserved", "graph type name is reserved for engine internals"},
      {R"({"type":"graph_delete_link_type","graph":"_g","name":""})", "invalid_argument.engine.graph_name_reserved",
       "graph name is reserved for engine internals"},
      {R"({"type":"graph_delete_link_type","graph":"g","name":"k","branch":"nope"})", "not_found.engine.branch",
       nullptr},
      {R"({"type":"graph_freeze_ontology","graph":" ","branch":"nope"})", "invalid_argument.engine.graph_name",
       "graph name must not be empty"},
      {R"({"type":"graph_freeze_ontology","graph":"g","branch":"nope"})", "not_found.engine.branch", nullptr},
      {R"({"type":"graph_get_ontology","graph":"","as_of":1,"as_of_time":2})", "invalid_argument.engine.graph_name",
       "graph name must not be empty"},
      {R"({"type":"graph_ontology_summary","graph":"g","as_of":1,"as_of_time":2,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"graph_ontology_summary","graph":"g","branch":"nope"})", "not_found.engine.branch", nullptr},
      {by_type("", R"(,"cursor":"","as_of":1,"as_of_time":2)"), "invalid_argument.engine.graph_type_name",
       "graph type name must not be empty"},
      {by_type("Person", R"(,"cursor":"","as_of":1,"as_of_time":2)"), "invalid_argument.engine.graph_node_id",
       "graph node id must not be empty"},
      {by_type("Person", R"(,"cursor":"a","as_of":1,"as_of_time":2)"), "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"graph_nodes_by_type","graph":"none","object_type":"Person"})", "not_found.engine.graph",
       "graph does not exist"},
  };
  for (const auto& refusal : cases) {
    auto result = testing::run(executor, refusal.command);
    // Reading the error needs a failed result, so a command that succeeds ends the test here and
    // is printed.
    ASSERT_FALSE(result.has_value()) << refusal.command;
    EXPECT_EQ(result.error().code(), refusal.code) << refusal.command;
    // Null marks entries where the code alone is compared, here those that name a missing branch.
    if (refusal.message != nullptr) {
      EXPECT_EQ(result.error().message(), refusal.message) << refusal.command;
    }
  }
  // One comparison after the loop is enough, because a write by any entry would still show in the
  // ontology or the graph.
  EXPECT_EQ(stored_state(executor), before);
}

// Pages through 130 nodes of one type by cursor, then changes nodes and ontology and checks that
// reads as of the earlier version are unaffected.
TEST(GraphOntologyHandlers, NodesOfOneTypePageByCursorAndReadAsOfAVersion) {
  Executor executor = open();
  create_graph(executor, "g");
  // 130 typed nodes in one batch, interleaved with nodes of another type.
  std::string operations;
  // A sorted set holds the ids in byte order, the order in which pages must return them.
  std::set<std::string> people;
  for (int i = 0; i < 130; ++i) {
    // Starting at 1000 gives ids of equal length, p1000 to p1129, so that their byte order is also
    // their numeric order.
    const std::string id = "p" + std::to_string(1000 + i);
    people.insert(id);
    // Each round adds two operations. Only the first round leaves out the leading comma, which
    // keeps the joined text a valid JSON array body.
    operations += (i == 0 ? "" : ",") + testing::upsert_node_op(id, R"({"object_type":"Person"})") + "," +
                  testing::upsert_node_op("q" + std::to_string(i), R"({"object_type":"Robot"})");
  }
  run_ok(executor, R"({"type":"graph_batch_write","graph":"g","operations":[)" + operations + "]}");
  // The type is defined after the batch, so this version sees all 130 `Person` nodes together with
  // a definition that has no properties.
  const uint64_t first_version = write_version(executor, define_object("Person"));

  // Without a limit a page holds 100 nodes.
  const nlohmann::json first = graph_data(executor, by_type("Person"));
  EXPECT_EQ(first["items"].size(), 100U);
  EXPECT_EQ(first["has_more"], true);
  std::vector<std::string> seen = node_ids(first);
  nlohmann::json page = first;
  // Thirty nodes are left after the first page. At 7 a page that takes five more rounds: four full
  // pages and one of 2.
  while (page["has_more"] == true) {
    // `dump` writes the cursor as a quoted and escaped JSON string, so it can go into the command
    // as it is.
    page = graph_data(executor, by_type("Person", R"(,"limit":7,"cursor":)" + page["cursor"].dump()));
    for (auto& id : node_ids(page)) seen.push_back(id);
  }
  EXPECT_EQ(page["cursor"], nullptr);
  // Equality with the full id list rules out gaps, repeats at page borders, wrong order and
  // `Robot` nodes slipping in.
  EXPECT_EQ(seen, std::vector<std::string>(people.begin(), people.end()));
  EXPECT_EQ(graph_data(executor, by_type("Person", R"(,"limit":0)"))["items"].size(), 0U);
  // `q0` is the smallest id of that type. `Robot` was not declared in the ontology, yet its nodes
  // can be listed, so the listing goes by the type stored on the node.
  EXPECT_EQ(masked(run_ok(executor, by_type("Robot", R"(,"limit":1)"))),
            R"({"type":"graph_node_page","data":{"items":[{"graph":"g","node_id":"q0","object_type":"Robot",)"
            R"("version":$V,"timestamp":$T}],"has_more":true,"cursor":"q0"}})");
  // A type that no node has gives an empty page, not an error.
  EXPECT_EQ(graph_data(executor, by_type("Nobody"))["items"].size(), 0U);

  // Earlier versions: the ontology and the type's nodes as they were then.
  run_ok(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"p1000"})");
  // `p0` is a prefix of nothing else here and sorts ahead of the p1 ids, so it takes the first
  // place that the removed `p1000` had.
  add_node(executor, "g", "p0", R"(,"object_type":"Person")");
  run_ok(executor, define_object("Person", R"(,"properties":{"n":{}})"));
  // Starts with a comma so that it can be passed as `extra`, alone or in front of a limit.
  const std::string at = R"(,"as_of":)" + std::to_string(first_version);
  // The earlier version still has `p1000` and does not know `p0`; the current listing below shows
  // the reverse.
  EXPECT_EQ(node_ids(graph_data(executor, by_type("Person", at + R"(,"limit":2)"))),
            (std::vector<std::string>{"p1000", "p1001"}));
  EXPECT_EQ(node_ids(graph_data(executor, by_type("Person", R"(,"limit":2)"))),
            (std::vector<std::string>{"p0", "p1001"}));
  const nlohmann::json then =
      graph_data(executor, R"({"type":"graph_get_ontology","graph":"g")" + at + "}");
  EXPECT_EQ(then["version"], first_version);
  // The later definition added property `n`. Its absence here shows that the old definition is
  // returned, not the current one.
  EXPECT_FALSE(then["object_types"][0].contains("properties"));
  EXPECT_TRUE(graph_data(executor, kGetOntology)["object_types"][0].contains("properties"));
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_ontology_summary","graph":"g")" + at + "}")["object_types"][0]
                ["node_count"],
            130);
  // One node was removed and one added since, 130 - 1 + 1, so the count is the same as before. The
  // id listings above are what tell the two versions apart.
  EXPECT_EQ(graph_data(executor, kSummary)["object_types"][0]["node_count"], 130);
  // Before the first definition there was no ontology.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_get_ontology","graph":"g","as_of":)" +
                                 std::to_string(first_version - 1) + "}"),
            R"({"type":"graph_ontology_result","data":null})");
}

}  // namespace graph_ontology_test
}  // namespace morvex::executor::executor
