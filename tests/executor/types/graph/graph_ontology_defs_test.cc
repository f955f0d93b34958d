/*
 * Pins how property, object type and link type definitions are written, which members may be left
 * out, and which fault is reported for bad input. Expected records come from two builders or are
 * given inline, and the shared helpers take them over both the buffered and the tree route. Cases
 * with a repeated name use the buffered route alone, because a value tree has already merged the
 * two. The last test reads whole lists with read_record_list, which stops at the first element
 * that fails.
 */
#include "executor/types/graph/graph_ontology_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_parser.h"
#include "executor/types/graph/graph_record_fields.h"
#include "executor/types/graph/graph_record_test_support.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::graph {
namespace graph_ontology_defs_test {
namespace {

using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_written;
using testing::graph_from_buffered;

namespace cj = core::json;

// The entries stand in the byte order in which they are written: "Age" comes first because
// capitals sort before small letters, then "name" before "nick" because a sorts before i. "nick"
// has no value type, which covers the shortest property text.
GraphPropertyMap person_properties() {
  return {{"Age", {"int", false}}, {"name", {"string", true}}, {"nick", {std::nullopt, false}}};
}

// Every optional part is filled, so this is the longest form of a link type.
GraphLinkTypeDefData knows() { return {"knows", "Person", "Person", "many_to_many", person_properties()}; }

TEST(GraphOntologyDefs, DefinitionsAreWrittenExactlyAndReadBackOnEveryRoute) {
  // The required flag is written even when false, while an empty value type is left out.
  expect_graph_written(GraphPropertyDef{}, R"({"required":false})", R"({"required":false})");
  expect_graph_written(GraphPropertyDef{"int", true}, R"({"value_type":"int","required":true})",
                       R"({"required":true,"value_type":"int"})");
  // An empty property map leaves no member behind, so the text holds the name alone.
  expect_graph_written(GraphObjectTypeDefData{"Person", {}}, R"({"name":"Person"})", R"({"name":"Person"})");
  // Two texts are needed because the order changes inside each property: compact text puts
  // value_type first, the tree puts required first. The order of the property names is the same in
  // both.
  const std::string properties_text =
      R"("properties":{"Age":{"value_type":"int","required":false},"name":{"value_type":"string","required":true},)"
      R"("nick":{"required":false}})";
  const std::string properties_tree =
      R"("properties":{"Age":{"required":false,"value_type":"int"},"name":{"required":true,"value_type":"string"},)"
      R"("nick":{"required":false}})";
  expect_graph_written(GraphObjectTypeDefData{"Person", person_properties()},
                       R"({"name":"Person",)" + properties_text + "}", R"({"name":"Person",)" + properties_tree + "}");
  expect_graph_written(GraphLinkTypeDefData{"likes", "A", "B", std::nullopt, {}},
                       R"({"name":"likes","source":"A","target":"B"})",
                       R"({"name":"likes","source":"A","target":"B"})");
  // In the tree text the properties fall between name and source, so the shared part sits in the
  // middle rather than at the end.
  expect_graph_written(knows(),
                       R"({"name":"knows","source":"Person","target":"Person","cardinality":"many_to_many",)" +
                           properties_text + "}",
                       R"({"cardinality":"many_to_many","name":"knows",)" + properties_tree +
                           R"(,"source":"Person","target":"Person"})");
}

TEST(GraphOntologyDefs, ObjectsAndArraysReadWithDefaultsAndSkipUnknownMembers) {
  // Both members of a property have defaults, so an empty object and an empty array each give no
  // value type and required false.
  expect_graph_reads(R"({})", GraphPropertyDef{});
  expect_graph_reads(R"([])", GraphPropertyDef{});
  expect_graph_reads(R"({"value_type":null,"extra":{"x":[1]}})", GraphPropertyDef{});
  // A null holds the place of the missing value type, so that the flag can be given in the second
  // place.
  expect_graph_reads(R"([null,true])", GraphPropertyDef{std::nullopt, true});
  expect_graph_reads(R"(["text"])", GraphPropertyDef{"text", false});
  expect_graph_reads(R"({"name":"Person","properties":{}})", GraphObjectTypeDefData{"Person", {}});
  // An array may stop where the remaining members have defaults; here the second place, the
  // properties, becomes an empty map.
  expect_graph_reads(R"(["Person"])", GraphObjectTypeDefData{"Person", {}});
  // Names come to byte order; unknown members are skipped at every depth.
  expect_graph_reads(R"({"other":null,"properties":{"nick":{"hint":1},"name":["string",true],)"
                     R"("Age":{"required":false,"value_type":"int","x":null}},"name":"Person"})",
                     GraphObjectTypeDefData{"Person", person_properties()});
  // Three of five places are enough because the cardinality and the properties may be absent; the
  // two-place array further down is refused.
  expect_graph_reads(R"(["likes","A","B"])", GraphLinkTypeDefData{"likes", "A", "B", std::nullopt, {}});
  expect_graph_reads(R"({"target":"B","cardinality":null,"source":"A","name":"likes","weight":2})",
                     GraphLinkTypeDefData{"likes", "A", "B", std::nullopt, {}});
  // A hint outside the engine's list is the handler's to refuse, not the reader's.
  expect_graph_reads(R"(["k","A","B","sometimes",{}])", GraphLinkTypeDefData{"k", "A", "B", "sometimes", {}});
}

// Names inside the properties are map keys, for which a repeat is allowed, unlike the fixed
// members of a record.
TEST(GraphOntologyDefs, APropertyNameGivenTwiceKeepsTheLaterDefinition) {
  // Only text keeps both; a value tree already holds the later one.
  auto read = graph_from_buffered<GraphObjectTypeDefData>(
      R"({"name":"T","properties":{"b":{"required":true},"a":{},"b":{"value_type":"int"}}})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The later "b" replaces the earlier one whole and is not merged with it: required was true at
  // first, but the second definition does not give it, so it falls back to false.
  EXPECT_EQ(*read, (GraphObjectTypeDefData{"T", {{"a", {}}, {"b", {"int", false}}}}));
}

TEST(GraphOntologyDefs, BadShapesAreRefusedWithTheFirstFault) {
  // A default covers an absent member, not a null one, so "required":null is refused although {}
  // is accepted. The same holds by place: [null,null] passes the value type and fails on the flag.
  expect_graph_refusals<GraphPropertyDef>({
      {"null", "invalid type: null, expected struct GraphPropertyDef"},
      {"true", "invalid type: boolean `true`, expected struct GraphPropertyDef"},
      {R"({"required":null})", "invalid type: null, expected a boolean"},
      {R"({"required":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"([null,null])", "invalid type: null, expected a boolean"},
      // First fault in member order, which a value tree holds by name.
      {R"({"value_type":5,"required":null})", "invalid type: integer `5`, expected a string",
       "invalid type: null, expected a boolean"},
      {R"([null,true,1])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
  });
  // Members are read before absent ones are looked for, so {"properties":{"a":null}} reports the
  // bad property and not the missing name. An empty array fails here, unlike for a property,
  // because the name has no default. Absent properties are fine, but null or an array in their
  // place is not.
  expect_graph_refusals<GraphObjectTypeDefData>({
      {R"({})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct GraphObjectTypeDefData with 2 elements"},
      {R"("Person")", "invalid type: string \"Person\", expected struct GraphObjectTypeDefData"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"P","properties":null})", "invalid type: null, expected a map"},
      {R"(["P",null])", "invalid type: null, expected a map"},
      {R"({"name":"P","properties":[]})", "invalid type: sequence, expected a map"},
      {R"({"properties":{"a":null}})", "invalid type: null, expected struct GraphPropertyDef"},
      {R"({"name":"P","properties":{"a":{"required":1}}})", "invalid type: integer `1`, expected a boolean"},
      {R"(["P",{},3])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
  });
  // Absent members are reported in the record's own order, not that of the text: with target and
  // name given, source is the fault. An array of two ends before the target, which has no default,
  // while one of six has a place too many.
  expect_graph_refusals<GraphLinkTypeDefData>({
      {R"({})", "missing field `name`"},
      {R"({"name":"k"})", "missing field `source`"},
      {R"({"target":"B","name":"k"})", "missing field `source`"},
      {R"({"name":"k","source":"A"})", "missing field `target`"},
      {R"(["k","A"])", "invalid length 2, expected struct GraphLinkTypeDefData with 5 elements"},
      {R"(["k","A","B",null,{},null])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {R"({"name":"k","source":"A","target":"B","cardinality":1})", "invalid type: integer `1`, expected a string"},
      {R"(7)", "invalid type: integer `7`, expected struct GraphLinkTypeDefData"},
  });
}

// Runs on the buffered route, which still sees both members. In a value tree the second would
// already have taken the place of the first.
TEST(GraphOntologyDefs, AMemberRepeatedInTextIsRefused) {
  auto name = graph_from_buffered<GraphLinkTypeDefData>(R"({"name":"a","source":"A","target":"B","name":"b"})");
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().message(), "duplicate field `name`");
  // Equal values make no difference; the repeat itself is the fault.
  auto required = graph_from_buffered<GraphPropertyDef>(R"({"required":true,"required":true})");
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().message(), "duplicate field `required`");
}

TEST(GraphOntologyDefs, ListsKeepTheirOrderAndFailOnTheirFirstBadElement) {
  // The first element is in array form and the second in object form, as one list may mix both.
  // Their names are not in byte order, so a reader that sorted them would fail the comparison.
  auto content = cj::parse_content(R"([["b","A","B"],{"name":"a","source":"A","target":"B"}])");
  ASSERT_TRUE(content.has_value());
  auto list = read_record_list<GraphLinkTypeDefData>(*content, cj::ContentSource::buffered);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(*list, (std::vector<GraphLinkTypeDefData>{{"b", "A", "B", std::nullopt, {}},
                                                      {"a", "A", "B", std::nullopt, {}}}));
  // The first text is not a list at all. In the second the first element is good, so the message
  // has to come from the empty second one.
  for (auto [text, message] : {std::pair{R"({"name":"a"})", "invalid type: map, expected a sequence"},
                               std::pair{R"([{"name":"a"},{}])", "missing field `name`"}}) {
    auto bad = cj::parse_content(text);
    // The text must parse, so that the refusal comes from reading the records and not from the
    // JSON itself.
    ASSERT_TRUE(bad.has_value());
    auto refused = read_record_list<GraphObjectTypeDefData>(*bad, cj::ContentSource::buffered);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace graph_ontology_defs_test
}  // namespace morvex::executor::types::graph
