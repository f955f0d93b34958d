/*
 * Checks how a graph node is stored as a row value: one format byte followed by JSON. Encoding
 * gives a single canonical text, while decoding also takes other spellings of the same record. The
 * decoder is handed the graph and node id from the row key and refuses a record that names a
 * different identity. Every refusal tested carries one data-loss code, and the message tells which
 * check failed.
 */
#include "engine/data/graph/graph_node_record.h"

#include <gtest/gtest.h>

#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::properties_of;
using graph_test::row_value;
using graph_test::type_name;

// Shared by all refusals below, whether the format byte, the JSON, the identity or a value inside
// the record is wrong.
constexpr std::string_view kNodeLoss = "data_loss.engine.graph_node_record";

TEST(GraphNodeRecordTest, EncodesCanonicallyAndRoundTrips) {
  GraphNodeRecord bare{graph_name("g"), node_id("n"), {}};
  // Absent properties and binding are stored as explicit nulls, but an absent object type is left
  // out. Changing either would alter the bytes written for existing nodes.
  EXPECT_EQ(as_text(encode_graph_node_record(bare)), "\x01" R"({"graph":"g","node_id":"n","properties":null,"binding":null})");
  ASSERT_OK_AND_ASSIGN(GraphNodeRecord bare_back,
                       decode_graph_node_record(bare.graph, bare.node_id, encode_graph_node_record(bare)));
  EXPECT_EQ(bare_back, bare);

  auto target = GraphBindingTarget::create(GraphBindingPrimitive::Kv, morvex::test::name("main"),
                                           morvex::test::space("default"), "k1");
  ASSERT_TRUE(target.has_value());
  // The properties are given with b before a, so the expected text shows the keys being sorted.
  GraphNodeRecord full{graph_name("g"), node_id("a"),
                       GraphNodeData{.properties = properties_of(R"({"b":1,"a":{"z":[1,2.5,null]}})"),
                                     .binding = GraphEntityBinding{*target},
                                     .object_type = type_name("Person")}};
  const std::vector<uint8_t> bytes = encode_graph_node_record(full);
  EXPECT_EQ(as_text(bytes),
            "\x01" R"({"graph":"g","node_id":"a","properties":{"a":{"z":[1,2.5,null]},"b":1},)"
            R"("binding":{"target":{"primitive":"kv","branch":"main","space":"default","key":"k1"}},"object_type":"Person"})");
  ASSERT_OK_AND_ASSIGN(GraphNodeRecord back, decode_graph_node_record(full.graph, full.node_id, bytes));
  EXPECT_EQ(back, full);
  // Encoding the decoded record again must reproduce the same bytes, so a read followed by a write
  // does not alter the row.
  EXPECT_EQ(encode_graph_node_record(back), bytes);
}

TEST(GraphNodeRecordTest, AcceptsArrayFormUnknownMembersAndNulls) {
  // Arrays may have four or five elements, the last being the object type. Objects may order their
  // members freely, omit the optional ones, carry unknown ones and have white space around them.
  const char* accepted[] = {
      R"(["g","n",null,null])",
      R"(["g","n",null,null,null])",
      R"({"graph":"g","node_id":"n"})",
      R"({"node_id":"n","extra":{"a":[1]},"graph":"g","more":3,"object_type":null})",
      R"( {"graph":"g","node_id":"n","properties":null,"binding":null}  )",
  };
  for (const char* text : accepted) {
    // All spellings must decode to the same empty data, so null and absent cannot be told apart
    // after reading.
    ASSERT_OK_AND_ASSIGN(GraphNodeRecord record, decode_graph_node_record(graph_name("g"), node_id("n"), row_value(text)));
    EXPECT_EQ(record.data, GraphNodeData{}) << text;
  }
  ASSERT_OK_AND_ASSIGN(GraphNodeRecord array_bound,
                       decode_graph_node_record(graph_name("g"), node_id("n"),
                                                row_value(R"(["g","n",{"p":1},[["json",null,"default","doc-1"]],"T"])")));
  EXPECT_EQ(array_bound.data.binding->target.key(), "doc-1");
  EXPECT_EQ(array_bound.data.object_type, type_name("T"));
}

TEST(GraphNodeRecordTest, DamagedOrMismatchedRowsAreDataLoss) {
  // A row value and the message it must give. An empty message means that just the fixed prefix is
  // compared, leaving the parser's own wording open.
  struct NodeRowCase {
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // A valid binding, so the case that uses it can fail on nothing but its object type.
  const std::string binding = R"({"target":{"primitive":"kv","branch":null,"space":"default","key":"k"}})";
  // `branch` is inserted as raw JSON, so it can be null or a quoted string. `space` and `key` are
  // placed inside quotes and must be given without them.
  auto with_target = [](std::string_view branch, std::string_view space, std::string_view key) {
    return row_value(std::string(R"({"graph":"g","node_id":"n","binding":{"target":{"primitive":"kv","branch":)") +
                     std::string(branch) + R"(,"space":")" + std::string(space) + R"(","key":")" + std::string(key) +
                     R"("}}})");
  };
  // Where a row has two faults, the earlier check wins: node id "b" with array properties reports
  // the identity mismatch, not the properties. A value with no bytes lacks even the format byte
  // and is reported as an unknown version, while `row_value("")` has the byte and fails as JSON.
  const NodeRowCase cases[] = {
      {{}, "stored graph node record has an unknown format version"},
      {row_value(R"({"graph":"g","node_id":"n"})", 0x02), "stored graph node record has an unknown format version"},
      {row_value(""), "stored graph node record cannot be decoded: EOF while parsing a value at line 1 column 0"},
      {row_value(R"(["g","n",null])"),
       "stored graph node record cannot be decoded: invalid length 3, expected struct StoredGraphNode with 5 elements"},
      {row_value(R"({"graph":"g"})"), "stored graph node record cannot be decoded: missing field `node_id`"},
      {row_value(R"({"graph":"g","node_id":"n","graph":"g"})"),
       "stored graph node record cannot be decoded: duplicate field `graph`"},
      {row_value(R"("g")"), "stored graph node record cannot be decoded: invalid type: string \"g\", expected struct StoredGraphNode"},
      {row_value(R"({"graph":"g","node_id":"n"} x)"), ""},
      {row_value(R"({"graph":"_g","node_id":"n"})"), "stored graph node record graph name is invalid"},
      {row_value(R"({"graph":"g","node_id":""})"), "stored graph node record node id is invalid"},
      {row_value(R"({"graph":"h","node_id":"n"})"), "stored graph node identity does not match its row key"},
      {row_value(R"({"graph":"g","node_id":"b","properties":[1]})"), "stored graph node identity does not match its row key"},
      {row_value(R"({"graph":"g","node_id":"n","properties":[1]})"), "stored graph node properties violate engine limits"},
      {row_value(R"({"graph":"g","node_id":"n","binding":{"target":{}}})"),
       "stored graph node record cannot be decoded: missing field `primitive`"},
      {with_target(R"("")", "default", "k"), "stored graph node binding is invalid"},
      {with_target("null", "", "k"), "stored graph node binding is invalid"},
      {with_target("null", "default", ""), "stored graph node binding is invalid"},
      {row_value(R"({"graph":"g","node_id":"n","binding":)" + binding + R"(,"object_type":"_T"})"),
       "stored graph node object type is invalid"},
      {row_value(R"({"graph":"g","node_id":"n","object_type":5})"),
       "stored graph node record cannot be decoded: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = decode_graph_node_record(graph_name("g"), node_id("n"), c.value);
    // Prints the row on failure, since many cases share a message and the text alone would not
    // tell which one broke.
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    EXPECT_EQ(result.error().code(), kNodeLoss);
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
    } else {
      EXPECT_TRUE(result.error().message().starts_with("stored graph node record cannot be decoded: "))
          << result.error().message();
    }
    // The error stands alone, with no details and no nested cause, even when an inner value such
    // as the graph name was what failed validation.
    EXPECT_TRUE(result.error().details().empty());
    EXPECT_EQ(result.error().source(), nullptr);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
