/*
 * Checks nodes and edges against a declared ontology, and checks whether an ontology is complete
 * enough to freeze. The node and edge tests share one fixture record and run tables of cases
 * through `validate_node` and `validate_edge`, where an empty expected code means acceptance.
 * Several rows break more than one rule, which fixes which problem is reported first. The freeze
 * test instead grows its records step by step and validates again after each change.
 */
#include <gtest/gtest.h>

#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_ontology_record.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::properties_of;
using graph_test::type_name;

// Building a link does not require its endpoint types to be declared anywhere; the names only have
// to be valid. The freeze test relies on this to make links with dangling references.
GraphLinkTypeDef validation_link(std::string name, std::string source, std::string target) {
  auto link = GraphLinkTypeDef::create(type_name(std::move(name)), type_name(std::move(source)),
                                       type_name(std::move(target)), "one-to-one", {});
  EXPECT_TRUE(link.has_value());
  return std::move(*link);
}

// Person requires age and name; Company has no properties; knows: Person -> Person.
GraphOntologyRecord validation_ontology() {
  GraphOntologyRecord record(graph_name("g"));
  auto required = GraphPropertyDef::create("string", true).value();
  // `name` is listed before `age` on purpose to be different from key order, which matters for the
  // missing-property message expected in the node cases.
  auto properties = validated_properties({{"name", required}, {"age", required}}).value();
  record.put_object_type({type_name("Person"), properties});
  record.put_object_type({type_name("Company"), {}});
  auto knows = validation_link("knows", "Person", "Person");
  record.link_types.insert_or_assign(knows.name(), knows);
  // The status is assigned directly, so building this fixture does not go through
  // `validate_for_freeze`.
  record.status = GraphOntologyStatus::Frozen;
  return record;
}

// An absent argument leaves the field as `GraphNodeData` sets it by default, which is how the
// tables express an untyped node or one without properties.
GraphNodeData validation_node(std::optional<std::string> type, std::optional<std::string> properties) {
  GraphNodeData data;
  if (type) data.object_type = type_name(*type);
  if (properties) data.properties = properties_of(*properties);
  return data;
}

TEST(GraphOntologyValidationTest, NodeChecks) {
  constexpr std::string_view kRequired = "failed_precondition.engine.graph_ontology_required_property";
  const GraphOntologyRecord ontology = validation_ontology();
  struct NodeCase {
    std::optional<std::string> type;
    std::optional<std::string> properties;
    std::string_view code;  // empty: accepted
    std::string_view message;
  };
  // Required means that the key is present: a `null` value satisfies it, and an undeclared `extra`
  // is tolerated. Untyped nodes pass with whatever properties they have. A Person without
  // properties lacks both keys, yet the error names `age`, the first in key order. With only `age`
  // given, the error moves on to `name`.
  const NodeCase cases[] = {
      {std::nullopt, std::nullopt, {}, {}},
      {std::nullopt, R"({"anything":1})", {}, {}},
      {"Person", R"({"name":null,"age":null})", {}, {}},
      {"Person", R"({"name":"a","age":"not a number","extra":[1]})", {}, {}},
      {"Company", std::nullopt, {}, {}},
      {"Person", std::nullopt, kRequired, "node is missing required property `age` of object type `Person`"},
      {"Person", R"({"age":3})", kRequired, "node is missing required property `name` of object type `Person`"},
      {"Robot", R"({"name":"r"})", "failed_precondition.engine.graph_ontology_node_type",
       "node object type `Robot` is not declared in the frozen ontology"},
  };
  for (const auto& c : cases) {
    // The type and property text together identify the failing row, since several rows share the
    // type `Person`.
    SCOPED_TRACE(c.type.value_or("<untyped>") + " " + c.properties.value_or("<none>"));
    auto result = ontology.validate_node(validation_node(c.type, c.properties));
    if (c.code.empty())
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    else
      morvex::test::expect_error(result, c.code, c.message);
  }
}

TEST(GraphOntologyValidationTest, EdgeChecks) {
  constexpr std::string_view kEndpoint = "failed_precondition.engine.graph_ontology_endpoint_type";
  const GraphOntologyRecord ontology = validation_ontology();
  struct EdgeCase {
    std::string type;
    std::optional<std::string> source;
    std::optional<std::string> target;
    std::string_view code;
    std::string_view message;
  };
  // An untyped endpoint is accepted on either side. When both endpoints are `Company`, the source
  // is reported, so it is checked before the target. The last row reaches the target check because
  // its untyped source passes.
  const EdgeCase cases[] = {
      {"knows", "Person", "Person", {}, {}},
      {"knows", std::nullopt, std::nullopt, {}, {}},
      {"likes", "Person", "Person", "failed_precondition.engine.graph_ontology_edge_type",
       "edge type `likes` is not a declared link type in the frozen ontology"},
      {"knows", "Company", "Person", kEndpoint, "edge `knows` source must be `Person`, node is `Company`"},
      {"knows", "Company", "Company", kEndpoint, "edge `knows` source must be `Person`, node is `Company`"},
      {"knows", std::nullopt, "Company", kEndpoint, "edge `knows` target must be `Person`, node is `Company`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Endpoints carry no properties: required properties of their types and
    // of the link type are not looked at here.
    auto result = ontology.validate_edge(edge_type(c.type), validation_node(c.source, std::nullopt),
                                         validation_node(c.target, std::nullopt));
    // `validate_edge` receives the endpoint data directly, so no stored graph is needed. An empty
    // code marks a row that must be accepted.
    if (c.code.empty())
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    else
      morvex::test::expect_error(result, c.code, c.message);
  }
}

TEST(GraphOntologyValidationTest, FreezeChecks) {
  GraphOntologyRecord record(graph_name("g"));
  // The error here is compared as plain text, without the code that node and edge errors carry.
  auto empty = record.validate_for_freeze();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "ontology declares no object or link types");

  // A single object type without properties or links is enough to freeze.
  record.put_object_type({type_name("Person"), {}});
  EXPECT_TRUE(record.validate_for_freeze().has_value());

  // `Person` is already declared, so the source passes and the error must name the target
  // `Company`.
  auto works_at = validation_link("works_at", "Person", "Company");
  record.link_types.insert_or_assign(works_at.name(), works_at);
  auto target_missing = record.validate_for_freeze();
  ASSERT_FALSE(target_missing.has_value());
  EXPECT_EQ(target_missing.error(), "link type `works_at` target references undeclared object type `Company`");

  // This record has links but no object types, so it must get past the "declares no object or link
  // types" check and fail on a reference instead. `b_link` is inserted first, but `a_link` is
  // reported, which shows that links are visited in name order. Both ends of `a_link` are
  // undeclared, and its source is named first.
  GraphOntologyRecord links_only(graph_name("g"));
  auto b_link = validation_link("b_link", "X", "Y");
  auto a_link = validation_link("a_link", "Robot", "Company");
  links_only.link_types.insert_or_assign(b_link.name(), b_link);
  links_only.link_types.insert_or_assign(a_link.name(), a_link);
  auto first = links_only.validate_for_freeze();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "link type `a_link` source references undeclared object type `Robot`");

  // Declaring all four referenced types makes the same record pass, so an earlier refusal leaves
  // nothing behind that blocks a later attempt.
  links_only.put_object_type({type_name("Robot"), {}});
  links_only.put_object_type({type_name("Company"), {}});
  links_only.put_object_type({type_name("X"), {}});
  links_only.put_object_type({type_name("Y"), {}});
  EXPECT_TRUE(links_only.validate_for_freeze().has_value());
}

}  // namespace
}  // namespace morvex::engine::data::graph
