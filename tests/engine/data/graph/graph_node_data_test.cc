/*
 * Checks the values attached to graph nodes and edges, and the JSON text they are written to and
 * read from. Properties, weights and bindings are validated when they are created, and the node
 * reader reports those same refusals with the code placed before the message. The writers append
 * to a string the caller owns and leave out absent members, while the reader also takes nulls,
 * unknown members and positional arrays. The tests share no state, so they can run in any order.
 */
#include "engine/data/graph/graph_node_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json_parser.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::properties_of;
using graph_test::type_name;

// Builds a JSON-document binding in space "default"; no branch text leaves the branch absent. Pass
// arguments that form a valid target. The check is an EXPECT because ASSERT macros cannot be used
// in a function that returns a value.
GraphEntityBinding node_data_test_binding(std::optional<std::string> branch, std::string key) {
  std::optional<branch::BranchName> branch_name;
  if (branch) branch_name = morvex::test::name(*branch);
  auto target = GraphBindingTarget::create(GraphBindingPrimitive::Json, std::move(branch_name),
                                           morvex::test::space("default"), std::move(key));
  EXPECT_TRUE(target.has_value());
  return GraphEntityBinding{std::move(*target)};
}

TEST(GraphValueTypesTest, PropertiesMustBeBoundedObjects) {
  // One sample of each JSON kind other than object. Null is refused here, although a null
  // "properties" member in node data reads as absent.
  for (std::string_view text : {"[]", "\"x\"", "1", "true", "null"}) {
    auto value = core::json::parse_value_tree(text);
    // Makes sure the text parsed, so the refusal below comes from `create` and not from the
    // parser.
    ASSERT_TRUE(value.has_value());
    morvex::test::expect_error(GraphProperties::create(*value), "invalid_argument.engine.graph_properties",
                               "graph properties must be a JSON object");
  }
  std::string out;
  // Keys come out sorted and without spaces, so the order in which properties were supplied does
  // not affect the text. The absent binding and type are omitted, not written as null.
  write_graph_node_data_json(out, GraphNodeData{.properties = properties_of(R"({ "b" : 1 , "a" : 2 })"),
                                              .binding = std::nullopt,
                                              .object_type = std::nullopt});
  EXPECT_EQ(out, R"({"properties":{"a":2,"b":1}})");

  // {"a":"<filler>"} is 8 bytes of framing around the filler.
  const size_t at_limit = GraphProperties::kMaxEncodedBytes - 8;
  // The limit is inclusive: the filler plus 8 bytes of framing meets it exactly and passes, and
  // one more character is refused. The letter x needs no escaping, so each costs one byte.
  nlohmann::json exact = nlohmann::json::object();
  exact["a"] = std::string(at_limit, 'x');
  EXPECT_TRUE(GraphProperties::create(exact).has_value());
  exact["a"] = std::string(at_limit + 1, 'x');
  morvex::test::expect_error(GraphProperties::create(exact), "invalid_argument.engine.graph_properties_too_large",
                             "graph properties exceed the maximum encoded size");

  // Deeper than a stored record can be read back.
  nlohmann::json deep = nlohmann::json::object();
  // Each pass wraps the previous value in another object, giving 131 levels around the innermost
  // empty one.
  for (int i = 0; i < 130; ++i) deep = nlohmann::json{{"d", deep}};
  morvex::test::expect_error(GraphProperties::create(deep), "invalid_argument.engine.graph_properties",
                             "graph properties cannot be encoded: recursion limit exceeded");
}

TEST(GraphValueTypesTest, EdgeWeightMustBeFinite) {
  // Zero, negative and very large weights are all valid; finiteness is the one condition tested.
  for (double weight : {0.0, -1.5, std::numeric_limits<double>::max()})
    EXPECT_TRUE(GraphEdgeData::create(weight, std::nullopt).has_value()) << weight;
  // JSON has no number form for NaN or the infinities, so such a weight could not be written out
  // and read back.
  for (double weight : {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
    morvex::test::expect_error(GraphEdgeData::create(weight, std::nullopt), "invalid_argument.engine.graph_edge_weight",
                               "graph edge weight must be finite");
  }
  std::string out;
  // The second call appends to the same string, hence two objects back to back. The whole weight
  // 2.0 keeps its decimal point.
  write_graph_edge_data_json(out, GraphEdgeData::create(2.0, std::nullopt).value());
  write_graph_edge_data_json(out, GraphEdgeData::create(0.1, properties_of(R"({"w":1})")).value());
  EXPECT_EQ(out, R"({"weight":2.0}{"weight":0.1,"properties":{"w":1}})");
  EXPECT_EQ(direction_from_raw(0), GraphDirection::Outgoing);
  EXPECT_EQ(direction_from_raw(1), GraphDirection::Incoming);
  // The raw value need not be 2 to mean both directions; 7 gives the same result.
  EXPECT_EQ(direction_from_raw(7), GraphDirection::Both);
}

TEST(GraphValueTypesTest, NodeDataJsonRoundTrip) {
  // Sets all three members, so the text below also fixes their order: properties, binding, object
  // type.
  const GraphNodeData full{.properties = properties_of(R"({"x":1})"),
                           .binding = node_data_test_binding("main", "doc-1"),
                           .object_type = type_name("Person")};
  std::string out;
  write_graph_node_data_json(out, full);
  EXPECT_EQ(out,
            R"({"properties":{"x":1},"binding":{"target":{"primitive":"json","branch":"main","space":"default","key":"doc-1"}},"object_type":"Person"})");
  ASSERT_OK_AND_ASSIGN(GraphNodeData back, read_graph_node_data_json(out));
  EXPECT_EQ(back, full);

  std::string empty;
  write_graph_node_data_json(empty, GraphNodeData{});
  EXPECT_EQ(empty, "{}");
  // Four spellings of empty node data: no members, an unknown member that is skipped, an array
  // with no elements, and explicit nulls.
  for (std::string_view text : {"{}", R"({"other":[1,2]})", "[]", R"({"properties":null,"binding":null})"}) {
    ASSERT_OK_AND_ASSIGN(GraphNodeData nothing, read_graph_node_data_json(text));
    EXPECT_EQ(nothing, GraphNodeData{}) << text;
  }
  // In array form the positions are properties, binding and object type. The binding is itself an
  // array of one target, and the target lists primitive, branch, space and key.
  ASSERT_OK_AND_ASSIGN(GraphNodeData from_array,
                       read_graph_node_data_json(R"([null,[["kv",null,"default","k"]],"T"])"));
  EXPECT_EQ(from_array.object_type, type_name("T"));
  ASSERT_TRUE(from_array.binding.has_value());
  EXPECT_FALSE(from_array.binding->target.branch().has_value());
  EXPECT_EQ(from_array.binding->target.primitive(), GraphBindingPrimitive::Kv);
}

TEST(GraphValueTypesTest, NodeDataJsonRefusals) {
  struct NodeDataCase {
    std::string_view text;
    std::string_view message;
  };
  // Messages that begin with a code come from validating a value; the others concern the shape of
  // the JSON. An array target needs all four places, with null for no branch, while an object
  // target may leave the branch out.
  const NodeDataCase cases[] = {
      {"1", "invalid type: integer `1`, expected struct GraphNodeData"},
      {R"({"object_type":"A","object_type":"B"})", "duplicate field `object_type`"},
      {"[null,null,null,null]", "invalid length 4, expected 3 elements in sequence"},
      {R"({"properties":[1]})", "invalid_argument.engine.graph_properties: graph properties must be a JSON object"},
      {R"({"binding":{}})", "missing field `target`"},
      {R"({"binding":[]})", "invalid length 0, expected struct GraphEntityBinding with 1 element"},
      {R"({"binding":{"target":{"space":"s"}}})", "missing field `primitive`"},
      {R"({"binding":{"target":["kv","default","k"]}})", "invalid length 3, expected struct StoredTarget with 4 elements"},
      {R"({"binding":{"target":{"primitive":"blob","space":"s","key":"k"}}})",
       "unknown variant `blob`, expected one of `kv`, `json`, `vector`, `event`, `graph`"},
      {R"({"binding":{"target":{"primitive":"kv","space":"s","key":""}}})",
       "invalid_argument.engine.graph_binding: graph binding key must not be empty"},
      {R"({"binding":{"target":{"primitive":"kv","space":"","key":"k"}}})",
       "invalid_argument.engine.product_space: product space must not be empty"},
      {R"({"object_type":"_T"})",
       "invalid_argument.engine.graph_type_name_reserved: graph type name is reserved for engine internals"},
  };
  for (const auto& c : cases) {
    auto result = read_graph_node_data_json(c.text);
    // Must be fatal, because `error()` below needs a failed result.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
  // A primitive may also be written as an object with one member whose value is null, which reads
  // the same as the plain string "event".
  ASSERT_OK_AND_ASSIGN(GraphNodeData unit_primitive,
                       read_graph_node_data_json(R"({"binding":{"target":{"primitive":{"event":null},"branch":null,"space":"s","key":"1"}}})"));
  EXPECT_EQ(unit_primitive.binding->target.primitive(), GraphBindingPrimitive::Event);
}

TEST(GraphValueTypesTest, BindingEqualityCountsAbsentBranch) {
  EXPECT_EQ(node_data_test_binding("main", "k"), node_data_test_binding("main", "k"));
  // An absent branch is a value of its own and does not stand for "main".
  EXPECT_NE(node_data_test_binding(std::nullopt, "k"), node_data_test_binding("main", "k"));
  EXPECT_NE(node_data_test_binding("main", "k"), node_data_test_binding("main", "k2"));
}

}  // namespace
}  // namespace morvex::engine::data::graph
