// The node and edge payloads, bulk nodes and edges and the analytics budget
// read from buffered content with their exact messages, and written back to
// compact text that reads to the same record.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "executor/types/graph_input/graph_analytics_budget.h"
#include "executor/types/graph_input/graph_bulk_elements.h"
#include "executor/types/graph_input/graph_element_data.h"
#include "executor/types/graph_input/graph_input_test_support.h"

namespace morvex::executor::types::graph_input {
namespace graph_element_records_test {
namespace {

namespace cj = core::json;

// Reads every text, expects `record`, writes it back and reads that again.
template <class Record>
void expect_round_trips(std::initializer_list<const char*> texts, const Record& record, const char* written) {
  for (const char* text : texts) {
    auto read = Record::deserialize(graph_input_content(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, record) << text;
  }
  EXPECT_EQ(graph_input_text(record), written);
  auto again = Record::deserialize(graph_input_content(written));
  ASSERT_TRUE(again.has_value()) << written;
  EXPECT_EQ(*again, record);
}

template <class Record>
void expect_refusals(std::initializer_list<GraphInputRefusal> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(graph_input_refusal(Record::deserialize(graph_input_content(c.text))), c.message) << c.text;
}

const GraphEntityBinding kBinding{{GraphBindingPrimitive::kv, std::nullopt, "default", "k"}};

TEST(GraphElementRecords, NodeAndEdgeDataSkipUnknownMembersAndRoundTrip) {
  expect_round_trips({"{}", "[]", R"({"properties":null,"note":1,"note":2})", "[null,null,null]"}, GraphNodeData{},
                     "{}");
  GraphNodeData node;
  node.properties = graph_input_content(R"({"a":1.5,"b":[true,"x"]})");
  node.binding = kBinding;
  node.object_type = "Person";
  expect_round_trips({R"({"object_type":"Person","binding":{"target":["kv",null,"default","k"]},)"
                      R"("properties":{"b":[true,"x"],"a":1.5},"extra":{}})",
                      R"([{"b":[true,"x"],"a":0,"a":1.5},{"target":{"primitive":"kv","space":"default","key":"k"}},)"
                      R"("Person"])"},
                     node,
                     R"({"properties":{"a":1.5,"b":[true,"x"]},)"
                     R"("binding":{"target":{"primitive":"kv","space":"default","key":"k"}},"object_type":"Person"})");
  expect_round_trips({R"({"binding":{"target":["kv",null,"default","k"]}})"}, GraphNodeData{std::nullopt, kBinding, {}},
                     R"({"binding":{"target":{"primitive":"kv","space":"default","key":"k"}}})");

  expect_round_trips({"{}", "[]", R"({"weight":null,"x":1})"}, GraphEdgeData{}, "{}");
  expect_round_trips({R"({"weight":2})", "[2.0]", R"([2,null])"}, GraphEdgeData{2.0, std::nullopt},
                     R"({"weight":2.0})");
  expect_round_trips({R"({"properties":"s","weight":0.1})"}, GraphEdgeData{0.1, graph_input_content(R"("s")")},
                     R"({"weight":0.1,"properties":"s"})");

  expect_refusals<GraphNodeData>({
      {R"({"properties":null,"properties":{}})", "duplicate field `properties`"},
      {R"({"object_type":5})", "invalid type: integer `5`, expected a string"},
      {R"({"binding":{}})", "missing field `target`"},
      {R"([null,null,null,null])", "invalid length 4, expected 3 elements in sequence"},
      {R"("node")", "invalid type: string \"node\", expected struct GraphNodeData"},
      {R"(null)", "invalid type: null, expected struct GraphNodeData"},
  });
  expect_refusals<GraphEdgeData>({
      {R"({"weight":"heavy"})", "invalid type: string \"heavy\", expected f64"},
      {R"({"weight":1,"weight":2})", "duplicate field `weight`"},
      {R"([1,{},3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(7)", "invalid type: integer `7`, expected struct GraphEdgeData"},
  });
}

TEST(GraphElementRecords, BulkNodesAndEdgesRefuseUnknownMembers) {
  GraphBulkNode bare;
  bare.node_id = "a";
  expect_round_trips({R"({"node_id":"a"})", R"(["a"])", R"(["a",null,null,null])"}, bare, R"({"node_id":"a"})");
  GraphBulkNode full{"", graph_input_content("[1]"), kBinding, "T"};
  expect_round_trips({R"({"object_type":"T","properties":[1],"node_id":"","binding":[["kv",null,"default","k"]]})"},
                     full,
                     R"({"node_id":"","properties":[1],)"
                     R"("binding":{"target":{"primitive":"kv","space":"default","key":"k"}},"object_type":"T"})");
  GraphBulkEdge edge{"a", "knows", "b", std::nullopt, std::nullopt};
  expect_round_trips({R"({"dst":"b","src":"a","edge_type":"knows"})", R"(["a","knows","b"])"}, edge,
                     R"({"src":"a","edge_type":"knows","dst":"b"})");
  edge.weight = -1e300;
  edge.properties = graph_input_content(R"({"since":2020})");
  expect_round_trips({R"(["a","knows","b",-1e300,{"since":2020}])"}, edge,
                     R"({"src":"a","edge_type":"knows","dst":"b","weight":-1e+300,"properties":{"since":2020}})");

  expect_refusals<GraphBulkNode>({
      {R"({"node_id":"a","note":1})",
       "unknown field `note`, expected one of `node_id`, `properties`, `binding`, `object_type`"},
      {R"({"properties":{}})", "missing field `node_id`"},
      {R"({"node_id":"a","node_id":"b"})", "duplicate field `node_id`"},
      {R"({"node_id":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct GraphBulkNode with 4 elements"},
      {R"(["a",null,null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["a",null,{"target":null}])", "invalid type: null, expected struct GraphBindingTarget"},
      {R"("a")", "invalid type: string \"a\", expected struct GraphBulkNode"},
  });
  expect_refusals<GraphBulkEdge>({
      {R"({"dst":"b","edge_type":"t"})", "missing field `src`"},
      {R"({"src":"a","dst":"b"})", "missing field `edge_type`"},
      {R"({"src":"a","label":"x","dst":"b"})",
       "unknown field `label`, expected one of `src`, `edge_type`, `dst`, `weight`, `properties`"},
      {R"({"src":"a","edge_type":"t","dst":"b","weight":true})", "invalid type: boolean `true`, expected f64"},
      {R"(["a","t"])", "invalid length 2, expected struct GraphBulkEdge with 5 elements"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {R"(["a","t","b",1,{},0])", "invalid length 6, expected 5 elements in sequence"},
  });

  auto nodes = read_graph_bulk_nodes(graph_input_content(R"([["a"],{"node_id":"b"}])"));
  ASSERT_TRUE(nodes.has_value()) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1].node_id, "b");
  EXPECT_EQ(graph_input_refusal(read_graph_bulk_nodes(graph_input_content(R"([["a"],"b"])"))),
            "invalid type: string \"b\", expected struct GraphBulkNode");
  EXPECT_TRUE(read_graph_bulk_edges(graph_input_content("[]"))->empty());
}

TEST(GraphElementRecords, BudgetLimitsAreUnsignedAndOptional) {
  expect_round_trips({"{}", "[]", R"({"max_edges":null})", "[null]"}, GraphAnalyticsBudget{}, "{}");
  expect_round_trips({R"({"max_edges":5,"max_nodes":18446744073709551615})", "[18446744073709551615,5]"},
                     GraphAnalyticsBudget{UINT64_MAX, 5}, R"({"max_nodes":18446744073709551615,"max_edges":5})");
  expect_refusals<GraphAnalyticsBudget>({
      {R"({"max_nodes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"max_nodes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"max_edges":"9"})", "invalid type: string \"9\", expected u64"},
      {R"({"max_nodes":1,"depth":2})", "unknown field `depth`, expected `max_nodes` or `max_edges`"},
      {R"({"max_nodes":1,"max_nodes":2})", "duplicate field `max_nodes`"},
      {R"([1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(4)", "invalid type: integer `4`, expected struct GraphAnalyticsBudget"},
  });
  const cj::JsonContent null_budget = cj::JsonContent::null();
  EXPECT_EQ(*read_optional_graph_analytics_budget(nullptr), std::nullopt);
  EXPECT_EQ(*read_optional_graph_analytics_budget(&null_budget), std::nullopt);
}

}  // namespace
}  // namespace graph_element_records_test
}  // namespace morvex::executor::types::graph_input
