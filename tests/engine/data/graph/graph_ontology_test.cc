/*
 * Pins down the in-memory ontology model: which property and link definitions are accepted, how a
 * record stores them, and how the finished ontology prints as JSON. Definitions come from checked
 * factories that return either a value or an error with a code and message, and the tests compare
 * that text exactly. Accepted definitions then go into a record, object types through
 * `put_object_type` and link types by writing the map directly. The JSON test turns such a record
 * into a `GraphOntology` with a version and timestamp before printing it.
 */
#include "engine/data/graph/graph_ontology.h"

#include <gtest/gtest.h>

#include "core/json/json_writer.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::graph_name;
using graph_test::type_name;

// The failed check does not stop the helper, which goes on to dereference the result, so callers
// must pass a hint that `create` accepts: either none or text that is not blank.
GraphPropertyDef ontology_test_def(std::optional<std::string> hint, bool required) {
  auto definition = GraphPropertyDef::create(std::move(hint), required);
  EXPECT_TRUE(definition.has_value());
  return std::move(*definition);
}

// An absent hint and an empty one are different inputs: `std::nullopt` is accepted, while "" and a
// hint of two spaces are refused with the same code. Other text is free-form, so no list of known
// value types applies.
TEST(GraphOntologyModelTest, PropertyDefinitionHints) {
  constexpr std::string_view kHintCode = "invalid_argument.engine.graph_type_hint";
  EXPECT_TRUE(GraphPropertyDef::create(std::nullopt, true).has_value());
  EXPECT_TRUE(GraphPropertyDef::create("whatever you like", false).has_value());
  auto empty = GraphPropertyDef::create("", false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), kHintCode);
  EXPECT_EQ(empty.error().message(), "graph property value-type hint must not be empty");
  auto blank = GraphPropertyDef::create("  ", false);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().code(), kHintCode);
}

// One bad name refuses the whole list, even with good entries on both sides of it. A repeated name
// is no error.
TEST(GraphOntologyModelTest, ValidatedPropertiesStopAtFirstBadNameAndKeepLastRepeat) {
  auto refused = validated_properties({{"a", ontology_test_def("first", false)},
                                       {"", ontology_test_def("second", false)},
                                       {"c", ontology_test_def("third", false)}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.graph_property_name");
  EXPECT_EQ(refused.error().message(), "graph property name must not be empty");

  ASSERT_OK_AND_ASSIGN(GraphPropertyMap repeated, validated_properties({{"x", ontology_test_def("first", false)},
                                                                        {"x", ontology_test_def("second", true)}}));
  ASSERT_EQ(repeated.size(), 1u);
  // The two definitions of `x` differ in hint and in the required flag, so this shows that the
  // later entry replaced the earlier one instead of being dropped.
  EXPECT_EQ(repeated.at("x"), ontology_test_def("second", true));

  // A leading underscore is allowed in a property name. The `{}` passed as hint is an empty
  // optional, not an empty string, which would be refused.
  ASSERT_OK_AND_ASSIGN(GraphPropertyMap internal, validated_properties({{"_internal", ontology_test_def({}, false)}}));
  EXPECT_TRUE(internal.contains("_internal"));
}

TEST(GraphOntologyModelTest, LinkTypeCardinality) {
  constexpr std::string_view kOneOf =
      "graph link cardinality must be one of one-to-one, one-to-many, many-to-one, many-to-many";
  struct LinkCase {
    std::optional<std::string> cardinality;
    GraphPropertyPairs properties;
    std::string_view message;  // empty: accepted
  };
  // Spelling must match exactly: capitals, underscores, shorthand and a leading space are each
  // refused. The last two rows fix the order of checks. Both carry an unnamed property, but "many"
  // is reported as a bad cardinality, so cardinality is judged first; with the valid "one-to-many"
  // the property name error comes through.
  const LinkCase cases[] = {
      {std::nullopt, {}, {}},
      {"one-to-one", {}, {}},
      {"many-to-many", {}, {}},
      {"One-to-One", {}, kOneOf},
      {"one_to_one", {}, kOneOf},
      {"1:n", {}, kOneOf},
      {" one-to-one", {}, kOneOf},
      {"", {}, "graph link cardinality hint must not be empty"},
      {"many", {{"", ontology_test_def({}, false)}}, kOneOf},
      {"one-to-many", {{"", ontology_test_def({}, false)}}, "graph property name must not be empty"},
  };
  for (const auto& c : cases) {
    auto link = GraphLinkTypeDef::create(type_name("knows"), type_name("Person"), type_name("Person"), c.cardinality,
                                         c.properties);
    if (c.message.empty()) {
      EXPECT_TRUE(link.has_value()) << c.cardinality.value_or("<none>");
    } else {
      // Stopping here keeps `error()` from being read on a success. It also ends the test, so
      // later rows do not run after such a failure.
      ASSERT_FALSE(link.has_value()) << c.cardinality.value_or("<none>");
      EXPECT_EQ(link.error().message(), c.message);
    }
  }
}

// The return value of `put_object_type` tells an insert (true) from a replacement (false).
TEST(GraphOntologyModelTest, PutObjectTypeReplacesAndNamespacesAreIndependent) {
  GraphOntologyRecord record(graph_name("g"));
  EXPECT_EQ(record.status, GraphOntologyStatus::Draft);
  EXPECT_TRUE(record.put_object_type({type_name("Knows"), {}}));
  ASSERT_OK_AND_ASSIGN(GraphPropertyMap properties, validated_properties({{"name", ontology_test_def({}, true)}}));
  EXPECT_FALSE(record.put_object_type({type_name("Knows"), properties}));
  EXPECT_EQ(record.object_types.at(type_name("Knows")).properties, properties);
  // The link type takes the same name as the object type. Both maps must still hold one entry
  // each, so a name in one does not displace or block the same name in the other.
  ASSERT_OK_AND_ASSIGN(GraphLinkTypeDef link, GraphLinkTypeDef::create(type_name("Knows"), type_name("Knows"),
                                                                       type_name("Knows"), std::nullopt, {}));
  // Writing the map directly means that the caller supplies the key; it has to be the definition's
  // own name to keep the two in agreement.
  record.link_types.insert_or_assign(link.name(), link);
  EXPECT_EQ(record.object_types.size(), 1u);
  EXPECT_EQ(record.link_types.size(), 1u);
}

TEST(GraphOntologyModelTest, JsonViewKeepsMemberOrderAndWritesNulls) {
  GraphOntologyRecord record(graph_name("g"));
  // Comparing the whole compact text makes member order and spacing part of the expectation. The 3
  // and 4 come from the `from_record` arguments, and an empty record still writes both lists as
  // `[]`.
  EXPECT_EQ(core::json::to_compact_text(graph_ontology_to_json(GraphOntology::from_record(record, 3, 4))),
            R"({"graph":"g","status":"Draft","object_types":[],"link_types":[],"version":3,"timestamp":4})");

  // `name` is given before `age`, but the expected text has `age` first, so properties print in
  // key order and not in the order supplied.
  ASSERT_OK_AND_ASSIGN(GraphPropertyMap properties, validated_properties({{"name", ontology_test_def({}, true)},
                                                                          {"age", ontology_test_def("int", false)}}));
  record.put_object_type({type_name("Person"), properties});
  ASSERT_OK_AND_ASSIGN(GraphLinkTypeDef link, GraphLinkTypeDef::create(type_name("knows"), type_name("Person"),
                                                                       type_name("Person"), std::nullopt, {}));
  record.link_types.insert_or_assign(link.name(), link);
  record.status = GraphOntologyStatus::Frozen;
  // A missing hint and a missing cardinality must appear as `null` instead of being left out. The
  // adjacent raw literals join into one string, with no break between the two lists.
  EXPECT_EQ(core::json::to_compact_text(graph_ontology_to_json(GraphOntology::from_record(record, 9, 10))),
            R"({"graph":"g","status":"Frozen","object_types":[{"name":"Person","properties":{"age":{"value_type":"int","required":false},"name":{"value_type":null,"required":true}}}],)"
            R"("link_types":[{"name":"knows","source":"Person","target":"Person","cardinality":null,"properties":{}}],"version":9,"timestamp":10})");
}

}  // namespace
}  // namespace morvex::engine::data::graph
