// Graph batch operations read in object and array form, tag first or last,
// with their exact messages, and written back tag first.
#include "executor/types/graph_input/graph_batch_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "executor/types/graph_input/graph_input_test_support.h"

namespace morvex::executor::types::graph_input {
namespace graph_batch_operation_test {
namespace {

using Op = GraphBatchOperation;

TEST(GraphBatchOperation, EveryKindReadsInBothFormsAndRoundTrips) {
  GraphNodeData typed;
  typed.object_type = "T";
  const std::pair<std::vector<const char*>, Op> good[] = {
      {{R"({"type":"delete_node","node_id":"a"})", R"({"node_id":"a","type":"delete_node"})", R"(["delete_node","a"])",
        R"([1,"a"])"},
       Op{Op::DeleteNode{"a"}}},
      {{R"({"node_id":"","data":{"object_type":"T","x":1,"properties":"p"},"type":0})",
        R"(["upsert_node","",["p",null,"T"]])"},
       Op{Op::UpsertNode{"", GraphNodeData{graph_input_content(R"("p")"), std::nullopt, "T"}}}},
      {{R"({"src":"a","type":2,"dst":"b","data":{},"edge_type":"t"})", R"([2,"a","t","b",[]])"},
       Op{Op::UpsertEdge{"a", "t", "b", GraphEdgeData{}}}},
      {{R"({"type":"delete_edge","dst":"b","edge_type":"t","src":"a"})", R"(["delete_edge","a","t","b"])"},
       Op{Op::DeleteEdge{"a", "t", "b"}}},
  };
  for (const auto& [texts, op] : good) {
    for (const char* text : texts) {
      auto read = Op::deserialize(graph_input_content(text));
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, op) << text;
    }
    auto again = Op::deserialize(graph_input_content(graph_input_text(op)));
    ASSERT_TRUE(again.has_value()) << graph_input_text(op);
    EXPECT_EQ(*again, op);
  }
  EXPECT_EQ(graph_input_text(Op{Op::UpsertNode{"n", typed}}),
            R"({"type":"upsert_node","node_id":"n","data":{"object_type":"T"}})");
  EXPECT_EQ(graph_input_text(Op{Op::DeleteNode{"n"}}), R"({"type":"delete_node","node_id":"n"})");
  EXPECT_EQ(graph_input_text(Op{Op::UpsertEdge{"a", "t", "b", GraphEdgeData{1.0, std::nullopt}}}),
            R"({"type":"upsert_edge","src":"a","edge_type":"t","dst":"b","data":{"weight":1.0}})");
  EXPECT_EQ(graph_input_text(Op{Op::DeleteEdge{"a", "t", "b"}}),
            R"({"type":"delete_edge","src":"a","edge_type":"t","dst":"b"})");
  EXPECT_EQ(name(Op::Kind::upsert_edge), "upsert_edge");
}

TEST(GraphBatchOperation, MalformedOperationsFailWithTheirMessages) {
  const std::string kinds = "one of `upsert_node`, `delete_node`, `upsert_edge`, `delete_edge`";
  const std::string unknown_tag = "unknown variant `Delete_node`, expected " + kinds;
  const std::string blank_tag = "unknown variant ` delete_node`, expected " + kinds;
  const GraphInputRefusal bad[] = {
      {R"({"type":4,"node_id":"a"})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":"Delete_node","node_id":"a"})", unknown_tag.c_str()},
      {R"([" delete_node","a"])", blank_tag.c_str()},
      {R"({"node_id":5,"bogus":1,"type":"nope"})",
       "unknown variant `nope`, expected one of `upsert_node`, "
       "`delete_node`, `upsert_edge`, `delete_edge`"},
      {R"({"type":"delete_node","node_id":"a","data":{}})", "unknown field `data`, expected `node_id`"},
      {R"({"type":"upsert_node","note":1})", "unknown field `note`, expected `node_id` or `data`"},
      {R"({"type":"delete_edge","x":1})", "unknown field `x`, expected one of `src`, `edge_type`, `dst`"},
      {R"({"type":"upsert_node","node_id":"a"})", "missing field `data`"},
      {R"({"type":"upsert_node"})", "missing field `node_id`"},
      {R"({"type":"delete_edge","dst":"b","src":"a"})", "missing field `edge_type`"},
      {R"({"type":"delete_node","node_id":"a","node_id":"b"})", "duplicate field `node_id`"},
      {R"({"type":"delete_node","node_id":"a","type":"delete_node"})", "duplicate field `type`"},
      {R"({"type":"delete_node","node_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"upsert_node","node_id":"a","data":null})", "invalid type: null, expected struct GraphNodeData"},
      {R"({"type":"upsert_edge","src":"a","edge_type":"t","dst":"b","data":{"weight":"x"}})",
       "invalid type: string \"x\", expected f64"},
      {R"({"node_id":"a"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"(["delete_node"])",
       "invalid length 0, expected struct variant GraphBatchOperation::DeleteNode with 1 element"},
      {R"(["upsert_edge","a","t"])",
       "invalid length 2, expected struct variant GraphBatchOperation::UpsertEdge with 4 elements"},
      {R"(["delete_node","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"([0,"a",{},{}])", "invalid length 3, expected 2 elements in sequence"},
      {R"("delete_node")", "invalid type: string \"delete_node\", expected internally tagged enum GraphBatchOperation"},
      {R"(3)", "invalid type: integer `3`, expected internally tagged enum GraphBatchOperation"},
      {R"(null)", "invalid type: null, expected internally tagged enum GraphBatchOperation"},
  };
  for (const auto& c : bad)
    EXPECT_EQ(graph_input_refusal(Op::deserialize(graph_input_content(c.text))), c.message) << c.text;
}

}  // namespace
}  // namespace graph_batch_operation_test
}  // namespace morvex::executor::types::graph_input
