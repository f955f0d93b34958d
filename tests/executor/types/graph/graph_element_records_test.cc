/*
 * Pins the text forms of graph nodes, edges and batch items, and the messages for texts that do
 * not fit them. Small builders give the expected records, which the shared helpers compare with
 * declared-order and key-order texts and with reads from object and array forms. Much of the
 * detail is about optional fields: they are left out when absent, read as absent from null, and in
 * arrays need a place when a required field follows. Repeated members are the one case where
 * reading the text and reading a value tree part ways.
 */
#include "executor/types/graph/graph_element_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/json_parser.h"
#include "executor/types/graph/graph_record_fields.h"
#include "executor/types/graph/graph_record_test_support.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::graph {
namespace graph_element_records_test {
namespace {

using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_refused;
using testing::expect_graph_written;
using testing::graph_from_buffered;

namespace cj = core::json;

// 2^64 - 1, written as 18446744073709551615; it would be rounded if it were carried as a double.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Null content is returned after a failed parse only so that the test can go on. It is a legal
// value in itself, so the EXPECT is what reports the bad text.
cj::JsonContent element_content(std::string_view text) {
  auto content = cj::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : cj::JsonContent::null();
}

// The three empty places are properties, binding and object_type. Version 3 and timestamp 40
// differ, so swapping them would show.
GraphNodeDataOutput plain_node() { return {"g", "n1", std::nullopt, std::nullopt, std::nullopt, 3, 40}; }

// Properties stored with `b` before `a`, a binding to a document on another
// branch, an object type and the largest version and timestamp.
GraphNodeDataOutput full_node() {
  // The same record is the expected result for texts that give b first, so the held properties
  // must compare equal whatever order the keys were read in.
  return {"g",
          "n2",
          held_json_value(element_content(R"({"b":1,"a":[true,null]})")),
          GraphEntityBinding{{GraphBindingPrimitive::json, "dev", "s", "doc:1"}},
          "Person",
          kMaxU64,
          kMaxU64};
}

// Only the weight varies; properties are absent, and 5 and 6 are the version and timestamp.
GraphEdgeDataOutput edge_of(double weight) { return {"g", "a", "knows", "b", weight, std::nullopt, 5, 6}; }

TEST(GraphElementRecords, NodesAreWrittenExactlyAndReadBackOnEveryRoute) {
  expect_graph_written(plain_node(), R"({"graph":"g","node_id":"n1","version":3,"timestamp":40})",
                       R"({"graph":"g","node_id":"n1","timestamp":40,"version":3})");
  // Sorting by key reaches every level of the second text: inside target, primitive comes first
  // when written in declaration order but third after branch and key.
  expect_graph_written(
      full_node(),
      R"({"graph":"g","node_id":"n2","properties":{"a":[true,null],"b":1},)"
      R"("binding":{"target":{"primitive":"json","branch":"dev","space":"s","key":"doc:1"}},"object_type":"Person",)"
      R"("version":18446744073709551615,"timestamp":18446744073709551615})",
      R"({"binding":{"target":{"branch":"dev","key":"doc:1","primitive":"json","space":"s"}},"graph":"g",)"
      R"("node_id":"n2","object_type":"Person","properties":{"a":[true,null],"b":1},)"
      R"("timestamp":18446744073709551615,"version":18446744073709551615})");
  // Only the last of the three optionals is set, so the two before it must vanish without leaving
  // a null or a stray comma.
  GraphNodeDataOutput typed{"g", "n3", std::nullopt, std::nullopt, "T", 1, 2};
  // full_node returns by value, so clearing the branch touches this copy alone.
  GraphNodeDataOutput unbranched = full_node();
  unbranched.binding->target.branch.reset();
  expect_graph_written(typed, R"({"graph":"g","node_id":"n3","object_type":"T","version":1,"timestamp":2})",
                       R"({"graph":"g","node_id":"n3","object_type":"T","timestamp":2,"version":1})");
  EXPECT_EQ(test::text_of(*unbranched.binding), R"({"target":{"primitive":"json","space":"s","key":"doc:1"}})");

  // Read in text order: properties come to the held order, unknown members
  // go whatever they hold, null optionals are absent, arrays go by place.
  expect_graph_reads(R"({"extra":[1,{"x":2}],"timestamp":40,"version":3,"node_id":"n1","graph":"g",)"
                     R"("properties":null,"binding":null,"object_type":null})",
                     plain_node());
  // The optionals sit between required fields, so the array cannot just drop them: three nulls
  // keep 3 and 40 in the places of version and timestamp.
  expect_graph_reads(R"(["g","n1",null,null,null,3,40])", plain_node());
  // The binding takes two brackets: the outer array is GraphEntityBinding with its one field, and
  // the inner one is the target as primitive, branch, space, key.
  expect_graph_reads(R"(["g","n2",{"b":1,"a":[true,null]},[["json","dev","s","doc:1"]],"Person",)"
                     R"(18446744073709551615,18446744073709551615])",
                     full_node());
  // Here the target's members come in reverse order and the primitive is a map with a null value,
  // and both must make no difference to the record.
  expect_graph_reads(R"({"graph":"g","node_id":"n2","properties":{"b":1,"a":[true,null]},"object_type":"Person",)"
                     R"("binding":{"target":{"key":"doc:1","space":"s","branch":"dev","primitive":{"json":null}}},)"
                     R"("version":18446744073709551615,"timestamp":18446744073709551615})",
                     full_node());
}

// A held null is present and written; reading it gives no properties, and
// the record then writes without the key.
TEST(GraphElementRecords, HeldNullPropertiesAreWrittenButReadAsAbsent) {
  // Assigning a JSON null fills the optional, which is not the same as leaving it at std::nullopt:
  // the writer shows the first as "properties":null and leaves the second out.
  GraphNodeDataOutput node = plain_node();
  node.properties = cj::JsonContent::null();
  const std::string text = test::text_of(node);
  EXPECT_EQ(text, R"({"graph":"g","node_id":"n1","properties":null,"version":3,"timestamp":40})");
  EXPECT_EQ(testing::graph_tree_text(node), R"({"graph":"g","node_id":"n1","properties":null,"timestamp":40,"version":3})");
  // The expected record is plain_node(), not node: the reader maps null to an absent optional, so
  // the difference is lost on the way back.
  expect_graph_reads(text, plain_node());
}

TEST(GraphElementRecords, EdgeWeightsFollowTheFloatRule) {
  // Whole weights keep a trailing .0, so the text still shows a float. Large values change to an
  // exponent between 1e15 and 1e16, while 0.00001 stays in decimals. For -0.0 the text is the real
  // check, since -0.0 == 0.0 and equality would not notice a lost sign.
  const struct {
    double weight;
    std::string_view text;
  } cases[] = {{1.0, "1.0"},       {0.5, "0.5"},
               {1e16, "1e+16"},    {1e15, "1000000000000000.0"},
               {0.00001, "0.00001"}, {std::numeric_limits<double>::denorm_min(), "5e-324"},
               {-0.0, "-0.0"},     {-2.25, "-2.25"}};
  // The weight is copied to a std::string because the expected texts are joined from it with +.
  for (const auto& c : cases) {
    const std::string w(c.text);
    expect_graph_written(edge_of(c.weight),
                         R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":)" + w +
                             R"(,"version":5,"timestamp":6})",
                         R"({"dst":"b","edge_type":"knows","graph":"g","src":"a","timestamp":6,"version":5,"weight":)" +
                             w + "}");
  }
  // The properties are given as since, note and must come out as note, since in both texts.
  GraphEdgeDataOutput with_properties = edge_of(1.0);
  with_properties.properties = held_json_value(element_content(R"({"since":2020,"note":"x"})"));
  expect_graph_written(with_properties,
                       R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":1.0,)"
                       R"("properties":{"note":"x","since":2020},"version":5,"timestamp":6})",
                       R"({"dst":"b","edge_type":"knows","graph":"g","properties":{"note":"x","since":2020},)"
                       R"("src":"a","timestamp":6,"version":5,"weight":1.0})");

  // An integer weight is taken as the nearest float; the array form may
  // leave properties null.
  expect_graph_reads(R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":2,"version":5,"timestamp":6})",
                     edge_of(2.0));
  // Properties come before version and timestamp, so the null has to be there; the integer 2 is
  // taken as 2.0 in this form as well.
  expect_graph_reads(R"(["g","a","knows","b",2,null,5,6])", edge_of(2.0));

  // A weight that is not finite is written as null, which no reader takes.
  for (double weight : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Only the writer's text is compared, because an edge with a NaN weight would not be equal
    // even to itself.
    const std::string text = test::text_of(edge_of(weight));
    EXPECT_EQ(text, R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":null,"version":5,"timestamp":6})");
    expect_graph_refused<GraphEdgeDataOutput>(text, "invalid type: null, expected f64");
  }
}

TEST(GraphElementRecords, BatchItemsLeaveOutWhatTheOperationDidNotReport) {
  // deleted is written although it is false: a present false is a reported outcome, while the
  // absent created leaves no key.
  expect_graph_written(GraphBatchItemResult{0, "delete_node", std::nullopt, false},
                       R"({"operation_index":0,"operation":"delete_node","deleted":false})",
                       R"({"deleted":false,"operation":"delete_node","operation_index":0})");
  expect_graph_written(GraphBatchItemResult{1, "upsert_node", true, std::nullopt},
                       R"({"operation_index":1,"operation":"upsert_node","created":true})",
                       R"({"created":true,"operation":"upsert_node","operation_index":1})");
  // With neither outcome set only the two required fields are written. The operation is plain text
  // and not checked against a list; "x" is read further down.
  expect_graph_written(GraphBatchItemResult{kMaxU64, "unknown", std::nullopt, std::nullopt},
                       R"({"operation_index":18446744073709551615,"operation":"unknown"})",
                       R"({"operation":"unknown","operation_index":18446744073709551615})");
  // created and deleted are the last two fields, so the array may end before them and they read as
  // absent. Node arrays cannot do this, as required fields follow their optionals.
  expect_graph_reads(R"([4,"upsert_edge"])", GraphBatchItemResult{4, "upsert_edge", std::nullopt, std::nullopt});
  // To give deleted by place, created needs a null in front of it; without that null the true
  // would be read as created.
  expect_graph_reads(R"([4,"delete_edge",null,true])", GraphBatchItemResult{4, "delete_edge", std::nullopt, true});
  expect_graph_reads(R"({"created":null,"operation":"x","operation_index":2})",
                     GraphBatchItemResult{2, "x", std::nullopt, std::nullopt});
}

TEST(GraphElementRecords, BadNodesAreRefusedWithTheReaderMessage) {
  // The opening is valid and stops where the binding's value belongs, so the binding is the only
  // thing that can be refused. with_binding adds the value and the closing brace: "{}" gives a
  // text that ends in "binding":{}}.
  constexpr std::string_view kBadBinding = R"({"graph":"g","node_id":"n","version":1,"timestamp":2,"binding":)";
  auto with_binding = [&](std::string_view binding) { return std::string(kBadBinding) + std::string(binding) + "}"; };
  // The message from the nested reader comes through as it is, without naming the binding or
  // target it arose in. For "target":["kv"] the length reported is 2, not 1: the missing branch is
  // optional and passes as absent, so the count has moved past it when the required space is not
  // found.
  const std::string bindings[][2] = {
      {with_binding(R"("x")"), R"(invalid type: string "x", expected struct GraphEntityBinding)"},
      {with_binding("{}"), "missing field `target`"},
      {with_binding("[]"), "invalid length 0, expected struct GraphEntityBinding with 1 element"},
      {with_binding(R"({"target":{"primitive":"file","space":"s","key":"k"}})"),
       "unknown variant `file`, expected one of `kv`, `json`, `vector`, `event`, `graph`"},
      {with_binding(R"({"target":{"primitive":null,"space":"s","key":"k"}})"),
       "invalid type: null, expected string or map"},
      {with_binding(R"({"target":{"primitive":"kv","key":"k"}})"), "missing field `space`"},
      {with_binding(R"({"target":{"primitive":"kv","space":"s","key":7}})"),
       "invalid type: integer `7`, expected a string"},
      {with_binding(R"({"target":["kv"]})"), "invalid length 2, expected struct GraphBindingTarget with 4 elements"},
      {with_binding(R"({"target":5})"), "invalid type: integer `5`, expected struct GraphBindingTarget"},
  };
  // A binding is read as part of a whole node, so these texts go through GraphNodeDataOutput and
  // not through the binding's own reader.
  for (const auto& [text, message] : bindings) expect_graph_refused<GraphNodeDataOutput>(text, message);

  // The length in a short array's message is the place where reading stopped, not the number of
  // elements given. ["g"] stops at 1, but ["g","n"] gets past three absent optionals and stops at
  // 5 for want of version, as does the same array with the nulls written out. In ["g","n",3,40]
  // the 3 is taken as properties, which may be any JSON value, so the refusal falls on 40 as the
  // binding.
  expect_graph_refusals<GraphNodeDataOutput>({
      {R"("n")", R"(invalid type: string "n", expected struct GraphNodeDataOutput)"},
      {"null", "invalid type: null, expected struct GraphNodeDataOutput"},
      {R"({"node_id":"n","timestamp":1})", "missing field `graph`"},
      {R"({"graph":"g","node_id":"n","version":1})", "missing field `timestamp`"},
      {R"({"graph":"g","node_id":"n","version":-1,"timestamp":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"graph":"g","node_id":"n","version":1.0,"timestamp":1})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"graph":"g","node_id":"n","version":1,"timestamp":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"graph":"g","node_id":"n","object_type":5,"version":1,"timestamp":1})",
       "invalid type: integer `5`, expected a string"},
      {R"({"graph":"g","node_id":null,"version":1,"timestamp":1})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct GraphNodeDataOutput with 7 elements"},
      {R"(["g"])", "invalid length 1, expected struct GraphNodeDataOutput with 7 elements"},
      {R"(["g","n"])", "invalid length 5, expected struct GraphNodeDataOutput with 7 elements"},
      {R"(["g","n",null,null,null])", "invalid length 5, expected struct GraphNodeDataOutput with 7 elements"},
      {R"(["g","n",3,40])", "invalid type: integer `40`, expected struct GraphEntityBinding"},
      {R"(["g","n",null,null,null,1,2,3])", "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
  });

  // A repeated member can only come from text read in its own order (a
  // first null counts too); a value tree keeps the later one.
  constexpr std::string_view kRepeated =
      R"({"graph":"x","node_id":"n1","object_type":null,"object_type":null,"graph":"g","version":3,"timestamp":40})";
  // Both graph and object_type are repeated. The error names object_type, because its second
  // occurrence comes before the second graph and reading stops at the first repeat.
  auto buffered = graph_from_buffered<GraphNodeDataOutput>(kRepeated);
  ASSERT_FALSE(buffered.has_value());
  EXPECT_EQ(buffered.error().message(), "duplicate field `object_type`");
  // The tree keeps the later graph, so "x" gives way to "g" and the record equals plain_node();
  // had the first value been kept, the last check would fail.
  auto tree = test::from_tree<GraphNodeDataOutput>(kRepeated);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  EXPECT_EQ(*tree, plain_node());
}

TEST(GraphElementRecords, BadEdgesAndBatchItemsAreRefusedWithTheReaderMessage) {
  // As with nodes, the count passes over an absent optional: five elements give length 6 because
  // the missing properties are skipped before version is wanted, and adding the null gives the
  // same 6. Weight has no default, so leaving it out is an error.
  expect_graph_refusals<GraphEdgeDataOutput>({
      {R"({"graph":"g","src":"a","edge_type":"t","dst":"b","version":1,"timestamp":1})", "missing field `weight`"},
      {R"({"graph":"g","src":"a","edge_type":"t","dst":"b","weight":"1","version":1,"timestamp":1})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"graph":"g","src":"a","edge_type":"t","weight":1,"version":1,"timestamp":1})", "missing field `dst`"},
      {R"(["g","a","t","b"])", "invalid length 4, expected struct GraphEdgeDataOutput with 8 elements"},
      {R"(["g","a","t","b",1.0])", "invalid length 6, expected struct GraphEdgeDataOutput with 8 elements"},
      {R"(["g","a","t","b",1.0,null])", "invalid length 6, expected struct GraphEdgeDataOutput with 8 elements"},
      {R"(["g","a","t","b",1.0,null,1,2,3])", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct GraphEdgeDataOutput"},
  });
  // Only operation_index and operation are required, so [0] stops at length 1 for want of
  // operation. The array still has a limit of four places, and a fifth element is refused even
  // after two nulls.
  expect_graph_refusals<GraphBatchItemResult>({
      {"[]", "invalid length 0, expected struct GraphBatchItemResult with 4 elements"},
      {"[0]", "invalid length 1, expected struct GraphBatchItemResult with 4 elements"},
      {R"([0,"x",null,null,1])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({"operation":"x"})", "missing field `operation_index`"},
      {R"({"operation_index":0,"operation":"x","created":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"5", "invalid type: integer `5`, expected struct GraphBatchItemResult"},
  });
}

}  // namespace
}  // namespace graph_element_records_test
}  // namespace morvex::executor::types::graph
