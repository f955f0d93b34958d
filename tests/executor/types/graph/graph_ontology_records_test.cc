/*
 * Pins the JSON of a graph's ontology and of its summary, in which each object or link type also
 * carries a count. The builders give one full record of each kind; the tests write them, read them
 * back in object and array form, and then feed in broken variants. Empty type lists are left out
 * when written and read as empty when absent. A summary element is one flat object holding the
 * definition's members and the count, so its faults can come from either part.
 */
#include "executor/types/graph/graph_ontology_records.h"

#include <gtest/gtest.h>

#include <string>

#include "executor/types/graph/graph_record_test_support.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::graph {
namespace graph_ontology_records_test {
namespace {

using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_written;
using testing::graph_from_buffered;

// The largest uint64_t. A path through a signed integer or a double would change it: a double
// would round it up to 18446744073709551616.
constexpr uint64_t kMaxU64 = 18446744073709551615ULL;

GraphPropertyMap name_property() { return {{"name", {"string", true}}}; }

// "Person" stands before "City", against byte order, so the tests notice if the lists are sorted.
// Version and timestamp sit at the upper limit to show that the full range survives writing and
// reading.
GraphOntologyData full_ontology() {
  return {"g",
          "frozen",
          {{"Person", name_property()}, {"City", {}}},
          {{"lives_in", "Person", "City", "many_to_one", {}}},
          kMaxU64,
          kMaxU64};
}

// Each element pairs a definition in inner braces with its count. The City count of 0 and the link
// without a cardinality cover a zero that must be written and an optional that must not. The
// cardinality "1" is a string and keeps its quotes.
GraphOntologySummaryData full_summary() {
  return {"g",
          "draft",
          {{{"Person", name_property()}, 3}, {{"City", {}}, 0}},
          {{{"lives_in", "Person", "City", std::nullopt, {}}, 2},
           {{"knows", "Person", "Person", "1", name_property()}, 9}},
          7,
          8};
}

TEST(GraphOntologyRecords, OntologiesAreWrittenExactlyAndReadBackOnEveryRoute) {
  // Both lists are empty and leave no member, so the shortest ontology has four members.
  expect_graph_written(GraphOntologyData{"g", "draft", {}, {}, 1, 2},
                       R"({"graph":"g","status":"draft","version":1,"timestamp":2})",
                       R"({"graph":"g","status":"draft","timestamp":2,"version":1})");
  // Sorting in the tree text applies to the keys of objects, not to the elements of the lists:
  // link_types moves ahead of object_types, but Person stays before City.
  expect_graph_written(
      full_ontology(),
      R"({"graph":"g","status":"frozen","object_types":[{"name":"Person","properties":{"name":)"
      R"({"value_type":"string","required":true}}},{"name":"City"}],"link_types":[{"name":"lives_in",)"
      R"("source":"Person","target":"City","cardinality":"many_to_one"}],"version":18446744073709551615,)"
      R"("timestamp":18446744073709551615})",
      R"({"graph":"g","link_types":[{"cardinality":"many_to_one","name":"lives_in","source":"Person",)"
      R"("target":"City"}],"object_types":[{"name":"Person","properties":{"name":{"required":true,)"
      R"("value_type":"string"}}},{"name":"City"}],"status":"frozen","timestamp":18446744073709551615,)"
      R"("version":18446744073709551615})");
  // The count is written after the definition's members in compact text but is sorted among them
  // in the tree, where edge_count lands between cardinality and name. Reading therefore cannot
  // rely on the count's position.
  expect_graph_written(
      full_summary(),
      R"({"graph":"g","status":"draft","object_types":[{"name":"Person","properties":{"name":)"
      R"({"value_type":"string","required":true}},"node_count":3},{"name":"City","node_count":0}],)"
      R"("link_types":[{"name":"lives_in","source":"Person","target":"City","edge_count":2},{"name":"knows",)"
      R"("source":"Person","target":"Person","cardinality":"1","properties":{"name":{"value_type":"string",)"
      R"("required":true}},"edge_count":9}],"version":7,"timestamp":8})",
      R"({"graph":"g","link_types":[{"edge_count":2,"name":"lives_in","source":"Person","target":"City"},)"
      R"({"cardinality":"1","edge_count":9,"name":"knows","properties":{"name":{"required":true,)"
      R"("value_type":"string"}},"source":"Person","target":"Person"}],"object_types":[{"name":"Person",)"
      R"("node_count":3,"properties":{"name":{"required":true,"value_type":"string"}}},{"name":"City",)"
      R"("node_count":0}],"status":"draft","timestamp":8,"version":7})");
}

TEST(GraphOntologyRecords, ObjectsSkipUnknownKeysAndArraysHoldSixPlaces) {
  const GraphOntologyData empty{"g", "", {}, {}, 1, 2};
  // The two lists are absent and the other members come in reverse order.
  expect_graph_reads(R"({"extra":{"a":[1]},"timestamp":2,"version":1,"status":"","graph":"g"})", empty);
  // In array form the empty lists must be given, because version and timestamp are found by their
  // place after them.
  expect_graph_reads(R"(["g","",[],[],1,2])", empty);
  // Array and object forms may be mixed at every level: Person is an array and City an object in
  // the same list. The link stops after its cardinality, leaving its properties empty.
  expect_graph_reads(R"(["g","frozen",[["Person",{"name":["string",true]}],{"name":"City"}],)"
                     R"([["lives_in","Person","City","many_to_one"]],18446744073709551615,18446744073709551615])",
                     full_ontology());
  // Summary elements drop keys that are neither the definition's nor the
  // count's, the other kind's count included; a null cardinality is none.
  expect_graph_reads(R"({"graph":"g","status":"draft","version":7,"timestamp":8,"object_types":[)"
                     R"({"edge_count":"x","node_count":3,"properties":{"name":{"value_type":"string",)"
                     R"("required":true}},"name":"Person"},{"name":"City","node_count":0,"extra":null}],)"
                     R"("link_types":[{"name":"lives_in",)"
                     R"("cardinality":null,"source":"Person","target":"City","edge_count":2,"node_count":[]},)"
                     R"({"name":"knows","source":"Person","target":"Person","cardinality":"1","edge_count":9,)"
                     R"("properties":{"name":{"value_type":"string","required":true}}}]})",
                     full_summary());
}

TEST(GraphOntologyRecords, BadOntologiesAreRefusedWithTheFirstFault) {
  // The two lists count as given when an array ends before them, so ["g","draft"] is refused with
  // length 4, not 2: places three and four take their defaults and the version in place five is
  // the first fault. With ["g"] the status is already absent, so the length is 1. The default does
  // not extend to null, which is refused both by name and by place.
  expect_graph_refusals<GraphOntologyData>({
      {R"({"status":"draft","version":1,"timestamp":2})", "missing field `graph`"},
      {R"({"graph":"g","status":"draft"})", "missing field `version`"},
      {R"({"graph":"g","status":"draft","version":1})", "missing field `timestamp`"},
      {R"({"graph":"g","status":"draft","object_types":null,"version":1,"timestamp":2})",
       "invalid type: null, expected a sequence"},
      {R"({"graph":"g","status":"draft","link_types":{},"version":1,"timestamp":2})",
       "invalid type: map, expected a sequence"},
      {R"({"graph":"g","status":5,"version":1,"timestamp":2})", "invalid type: integer `5`, expected a string"},
      {R"({"graph":"g","status":"s","version":-1,"timestamp":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"graph":"g","status":"s","object_types":[{}],"version":1,"timestamp":2})", "missing field `name`"},
      {R"("g")", "invalid type: string \"g\", expected struct GraphOntologyData"},
      {R"([])", "invalid length 0, expected struct GraphOntologyData with 6 elements"},
      {R"(["g"])", "invalid length 1, expected struct GraphOntologyData with 6 elements"},
      {R"(["g","draft"])", "invalid length 4, expected struct GraphOntologyData with 6 elements"},
      {R"(["g","draft",[],[]])", "invalid length 4, expected struct GraphOntologyData with 6 elements"},
      {R"(["g","draft",[],[],1])", "invalid length 5, expected struct GraphOntologyData with 6 elements"},
      {R"(["g","draft",null,[],1,2])", "invalid type: null, expected a sequence"},
      {R"(["g","draft",[],[],1,2,3])", "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
  });
  // The top-level record still accepts an array, but its flat elements must be objects, so ["P",1]
  // is refused as a sequence. A link that carries node_count in place of edge_count is told that
  // edge_count is missing, as the other kind's count is dropped like an unknown key.
  expect_graph_refusals<GraphOntologySummaryData>({
      {R"(["g","draft"])", "invalid length 4, expected struct GraphOntologySummaryData with 6 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct GraphOntologySummaryData"},
      {R"(["g","d",[["P",1]],[],1,2])", "invalid type: sequence, expected struct GraphObjectTypeSummaryData"},
      {R"(["g","d",[],[null],1,2])", "invalid type: null, expected struct GraphLinkTypeSummaryData"},
      // The count is checked before anything of the definition.
      {R"(["g","d",[{"properties":null}],[],1,2])", "missing field `node_count`"},
      {R"(["g","d",[{"node_count":1}],[],1,2])", "missing field `name`"},
      {R"(["g","d",[],[{"name":"k","target":"B","edge_count":1}],1,2])", "missing field `source`"},
      {R"(["g","d",[],[{"name":"k","node_count":1}],1,2])", "missing field `edge_count`"},
      {R"(["g","d",[{"name":"P","node_count":-2}],[],1,2])", "invalid value: integer `-2`, expected u64"},
  });
}

// The three texts repeat a key in the record itself, in an element's count and in an element's
// definition. The buffered route is used because a value tree would hold each key once.
TEST(GraphOntologyRecords, AKeyRepeatedInTextIsRefused) {
  // The last text includes an edge_count because a missing count would be reported before the
  // repeated source.
  for (auto [text, message] : {
           std::pair{R"({"graph":"g","graph":"h","status":"d","version":1,"timestamp":2})", "duplicate field `graph`"},
           std::pair{R"({"graph":"g","status":"d","version":1,"timestamp":2,"object_types":[{"name":"P",)"
                     R"("node_count":1,"node_count":2}]})",
                     "duplicate field `node_count`"},
           std::pair{R"({"graph":"g","status":"d","version":1,"timestamp":2,"link_types":[{"name":"k",)"
                     R"("source":"A","target":"B","source":"C","edge_count":1}]})",
                     "duplicate field `source`"},
       }) {
    auto read = graph_from_buffered<GraphOntologySummaryData>(text);
    // The text is added to the failure output to tell which of the three cases broke.
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace graph_ontology_records_test
}  // namespace morvex::executor::types::graph
