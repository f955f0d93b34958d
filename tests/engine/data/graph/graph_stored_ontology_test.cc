/*
 * Pins down the stored byte form of an ontology row and how much deviation the decoder accepts. A
 * row is a version byte followed by compact JSON with its names in byte order, and a sample is
 * encoded, compared as text, decoded and encoded again. Decoding is more lenient than encoding: it
 * takes positional arrays, reordered or unknown keys and missing optional fields. The caller
 * passes the graph name that the row was keyed by, and the decoder holds the name inside the row
 * against it. Each damaged row shares one error code and is told apart by its exact message.
 */
#include "engine/data/graph/graph_stored_ontology.h"

#include <gtest/gtest.h>

#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::graph_name;
using graph_test::row_value;
using graph_test::type_name;

// Everything is inserted against its sorted order: a before B, name before age, knows before ab.
// The encoded text can then show that output order does not depend on insertion order. Between
// them the entries also cover present and absent value types and cardinalities.
GraphOntologyRecord stored_ontology_sample() {
  GraphOntologyRecord record(graph_name("g"));
  auto age = GraphPropertyDef::create("int", false).value();
  auto name = GraphPropertyDef::create(std::nullopt, true).value();
  record.put_object_type({type_name("a"), validated_properties({{"name", name}, {"age", age}}).value()});
  record.put_object_type({type_name("B"), {}});
  auto link = GraphLinkTypeDef::create(type_name("knows"), type_name("a"), type_name("B"), "one-to-many",
                                       {{"since", age}})
                  .value();
  record.link_types.insert_or_assign(link.name(), link);
  // Its ends name a type x that the record does not define, and the record still encodes and
  // decodes. Links are not checked against the object types here.
  auto plain = GraphLinkTypeDef::create(type_name("ab"), type_name("x"), type_name("x"), std::nullopt, {}).value();
  record.link_types.insert_or_assign(plain.name(), plain);
  record.status = GraphOntologyStatus::Frozen;
  return record;
}

TEST(GraphStoredOntologyTest, EncodesCanonicallyAndRoundTrips) {
  // The version byte sits in an ordinary literal of its own because a raw string would not
  // interpret the escape.
  EXPECT_EQ(as_text(encode_graph_ontology_record(GraphOntologyRecord(graph_name("g")))),
            "\x01" R"({"graph":"g","status":"draft","object_types":{},"link_types":{}})");
  const GraphOntologyRecord record = stored_ontology_sample();
  const std::vector<uint8_t> bytes = encode_graph_ontology_record(record);
  // B comes before a because names are compared by byte and capitals have the smaller values.
  // Absent optionals are written as null, not left out.
  EXPECT_EQ(as_text(bytes),
            "\x01" R"({"graph":"g","status":"frozen","object_types":{"B":{"properties":{}},)"
            R"("a":{"properties":{"age":{"value_type":"int","required":false},"name":{"value_type":null,"required":true}}}},)"
            R"("link_types":{"ab":{"source":"x","target":"x","cardinality":null,"properties":{}},)"
            R"("knows":{"source":"a","target":"B","cardinality":"one-to-many","properties":{"since":{"value_type":"int","required":false}}}}})");
  ASSERT_OK_AND_ASSIGN(GraphOntologyRecord back, decode_graph_ontology_record(graph_name("g"), bytes));
  EXPECT_EQ(back, record);
  // Equal records alone would not show this: encoding the decoded record must also reproduce the
  // same bytes.
  EXPECT_EQ(encode_graph_ontology_record(back), bytes);
}

TEST(GraphStoredOntologyTest, AcceptsArraysUnknownKeysAndMissingOptionals) {
  // In array form the position decides the field: graph, status, object types, link types. A
  // property is value type then required, so [null,true] is a required property of no stated type.
  // A link is source, target, cardinality, properties.
  ASSERT_OK_AND_ASSIGN(
      GraphOntologyRecord from_arrays,
      decode_graph_ontology_record(graph_name("g"), row_value(
          R"(["g","draft",{"P":[{"p":[null,true]}]},{"l":["P","P",null,{}]}])")));
  EXPECT_EQ(from_arrays.status, GraphOntologyStatus::Draft);
  EXPECT_TRUE(from_arrays.object_types.at(type_name("P")).properties.at("p").required());
  EXPECT_FALSE(from_arrays.link_types.at(type_name("l")).cardinality().has_value());

  // The keys arrive in reverse order, and description, n and v are ignored whatever their value.
  // The property lacks value_type and the link lacks cardinality, and both simply read as absent.
  ASSERT_OK_AND_ASSIGN(
      GraphOntologyRecord lenient,
      decode_graph_ontology_record(graph_name("g"), row_value(
          R"({"description":"x","link_types":{"l":{"source":"P","target":"P","properties":{},"n":1}},)"
          R"("object_types":{"P":{"description":[1],"properties":{"p":{"required":false,"v":2}}},)"
          R"("P":{"properties":{}}},"status":"draft","graph":"g"})")));
  // A repeated type name keeps its last definition.
  EXPECT_TRUE(lenient.object_types.at(type_name("P")).properties.empty());
  EXPECT_FALSE(lenient.link_types.at(type_name("l")).cardinality().has_value());
}

TEST(GraphStoredOntologyTest, DamagedOrMismatchedRowsAreDataLoss) {
  // Takes the two maps as raw JSON text. Graph and status default to valid values, so a case that
  // passes only the maps can fail only because of them.
  auto ontology_row = [](std::string_view object_types, std::string_view link_types, std::string_view graph = "g",
                         std::string_view status = "draft") {
    return row_value(R"({"graph":")" + std::string(graph) + R"(","status":")" + std::string(status) +
                     R"(","object_types":)" + std::string(object_types) + R"(,"link_types":)" + std::string(link_types) +
                     "}");
  };
  struct OntologyRowCase {
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // Several cases hold two faults and so fix the order of the checks. Name _g is reported as
  // invalid, not as a mismatch with g. A blank value type under an empty property name is a
  // property fault, and a blank source is reported before the bad cardinality many. In the last
  // case the object type is reported before the link's invalid name. A missing required is
  // refused, although a missing value_type is accepted.
  const OntologyRowCase cases[] = {
      {{}, "stored graph ontology has an unknown format version"},
      {row_value("{}", 0x02), "stored graph ontology has an unknown format version"},
      {row_value(R"(["g","draft",{}])"),
       "stored graph ontology cannot be decoded: invalid length 3, expected struct StoredGraphOntology with 4 elements"},
      {ontology_row(R"({"P":{"properties":{"p":{"value_type":"x"}}}})", "{}"),
       "stored graph ontology cannot be decoded: missing field `required`"},
      {ontology_row(R"({"P":[]})", "{}"),
       "stored graph ontology cannot be decoded: invalid length 0, expected struct StoredObjectType with 1 element"},
      {ontology_row("{}", R"({"l":["P","P",{}]})"),
       "stored graph ontology cannot be decoded: invalid length 3, expected struct StoredLinkType with 4 elements"},
      {ontology_row(R"({"P":{"properties":{"p":[null]}}})", "{}"),
       "stored graph ontology cannot be decoded: invalid length 1, expected struct StoredPropertyDef with 2 elements"},
      {ontology_row(R"({"P":1})", "{}"),
       "stored graph ontology cannot be decoded: invalid type: integer `1`, expected struct StoredObjectType"},
      {ontology_row("{}", "{}", "other"), "stored graph ontology identity does not match its row key"},
      {ontology_row("{}", "{}", "_g"), "stored graph ontology contains an invalid graph name"},
      {ontology_row("{}", "{}", "g", "Draft"), "stored graph ontology contains an unknown status"},
      {ontology_row("{}", "{}", "g", "FROZEN"), "stored graph ontology contains an unknown status"},
      {ontology_row(R"({"_x":{"properties":{}}})", "{}"), "stored graph ontology contains an invalid type name"},
      {ontology_row(R"({"P":{"properties":{"":{"value_type":null,"required":true}}}})", "{}"),
       "stored graph ontology contains an invalid object type"},
      {ontology_row(R"({"P":{"properties":{"":{"value_type":" ","required":true}}}})", "{}"),
       "stored graph ontology contains an invalid property definition"},
      {ontology_row("{}", R"({"l":{"source":"P","target":"P","cardinality":"many","properties":{}}})"),
       "stored graph ontology contains an invalid link type"},
      {ontology_row("{}", R"({"l":{"source":" ","target":"P","cardinality":"many","properties":{}}})"),
       "stored graph ontology contains an invalid link source"},
      {ontology_row("{}", R"({"l":{"source":"P","target":"_P","properties":{}}})"),
       "stored graph ontology contains an invalid link target"},
      {ontology_row("{}", R"({"l":{"source":"P","target":"P","properties":{"":{"required":true}}}})"),
       "stored graph ontology contains an invalid link type"},
      {ontology_row(R"({"z":{"properties":{"":{"required":true}}}})", R"({"_a":{"source":"P","target":"P","properties":{}}})"),
       "stored graph ontology contains an invalid object type"},
  };
  for (const auto& c : cases) {
    auto result = decode_graph_ontology_record(graph_name("g"), c.value);
    // Fatal, because the error may only be read from a failed result. The row's text identifies
    // the case in the output.
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    EXPECT_EQ(result.error().code(), "data_loss.engine.graph_ontology_record");
    EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
