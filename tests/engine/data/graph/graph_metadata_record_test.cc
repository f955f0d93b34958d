/*
 * Pins the stored form of two kinds of graph row, the metadata row and the type index row: the
 * exact bytes written, the other spellings a decoder accepts, and the exact error for each damaged
 * value. A value is one format version byte followed by JSON. The decoders are also given the
 * identity taken from the row key, and refuse a value that names something else. Between the two,
 * the arithmetic on the node and edge counts is tested at the ends of its range.
 */
#include "engine/data/graph/graph_metadata_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/data/graph/graph_record_test_support.h"
#include "engine/data/graph/graph_type_index_record.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::row_value;
using graph_test::type_name;

// A missing creation point and flags that are false are left out of the text, while counts that
// are set are written even when both are zero. The field order is part of the expected bytes.
TEST(GraphMetadataRecordTest, EncodesOnlyWhatIsSetAndRoundTrips) {
  StoredGraphMetadata created{.graph = graph_name("g"), .created = std::nullopt, .counts = GraphCounts{}};
  EXPECT_EQ(as_text(encode_graph_metadata_record(created)), "\x01" R"({"graph":"g","counts":{"nodes":0,"edges":0}})");
  StoredGraphMetadata full{.graph = graph_name("g"),
                           .created = GraphCommitPoint{7, 1'700'000'000'000'000},
                           .counts = GraphCounts{3, 5},
                           .deleting = true,
                           .importing = true};
  const std::vector<uint8_t> bytes = encode_graph_metadata_record(full);
  EXPECT_EQ(as_text(bytes),
            "\x01" R"({"graph":"g","created":{"version":7,"timestamp":1700000000000000},"counts":{"nodes":3,"edges":5},"deleting":true,"importing":true})");
  for (const auto& record : {created, full}) {
    ASSERT_OK_AND_ASSIGN(StoredGraphMetadata back, decode_graph_metadata_record(graph_name("g"), encode_graph_metadata_record(record)));
    EXPECT_EQ(back, record);
  }
  // Three spellings mean the same bare record: fields left out, fields given as null, and an array
  // that stops after the name. The unknown field x is skipped, not refused.
  const StoredGraphMetadata bare{.graph = graph_name("g"), .created = std::nullopt, .counts = std::nullopt};
  for (std::string_view text : {R"({"graph":"g"})", R"({"graph":"g","created":null,"counts":null,"x":[1]})", R"(["g"])"}) {
    ASSERT_OK_AND_ASSIGN(StoredGraphMetadata decoded, decode_graph_metadata_record(graph_name("g"), row_value(text)));
    EXPECT_EQ(decoded, bare) << text;
  }
  // In the array form the fields go by position: name, creation point, counts, deleting,
  // importing. The nested records may be objects or arrays independently of the outer one.
  ASSERT_OK_AND_ASSIGN(StoredGraphMetadata array_full, decode_graph_metadata_record(
      graph_name("g"), row_value(R"(["g",{"version":7,"timestamp":1700000000000000},[3,5],true,true])")));
  EXPECT_EQ(array_full, full);
}

TEST(GraphMetadataRecordTest, DamagedOrMismatchedRowsAreDataLoss) {
  struct MetadataRowCase {
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // The cases also fix which error wins. The version byte is judged before the JSON, so an empty
  // value counts as an unknown version. The name's own rules come before the comparison with the
  // key: _g differs from g too, but is reported as invalid. Missing edges inside counts are
  // reported although the graph name is missing as well. Unlike the outer array, the nested arrays
  // may not be cut short.
  const MetadataRowCase cases[] = {
      {{}, "stored graph metadata has an unknown format version"},
      {row_value(R"({"graph":"g"})", 0x02), "stored graph metadata has an unknown format version"},
      {row_value("[]"), "stored graph metadata cannot be decoded: invalid length 0, expected struct StoredGraphMetadata with 5 elements"},
      {row_value(R"({"graph":"g","graph":"g"})"), "stored graph metadata cannot be decoded: duplicate field `graph`"},
      {row_value(R"({"counts":{"nodes":1}})"), "stored graph metadata cannot be decoded: missing field `edges`"},
      {row_value(R"({"graph":"g","counts":[1]})"),
       "stored graph metadata cannot be decoded: invalid length 1, expected struct StoredGraphCounts with 2 elements"},
      {row_value(R"({"graph":"g","created":[1]})"),
       "stored graph metadata cannot be decoded: invalid length 1, expected struct StoredCommitPoint with 2 elements"},
      {row_value(R"({"graph":"g","counts":{"nodes":-1,"edges":0}})"),
       "stored graph metadata cannot be decoded: invalid value: integer `-1`, expected u64"},
      {row_value(R"({"graph":"g","deleting":1})"),
       "stored graph metadata cannot be decoded: invalid type: integer `1`, expected a boolean"},
      {row_value(R"({"graph":"_g"})"), "stored graph name is invalid"},
      {row_value(R"({"graph":"a"})"), "stored graph metadata identity does not match its row key"},
  };
  for (const auto& c : cases) {
    auto result = decode_graph_metadata_record(graph_name("g"), c.value);
    // Stops the test before error() is read from a result that holds a record, and prints the row
    // that was wrongly accepted.
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    EXPECT_EQ(result.error().code(), "data_loss.engine.graph_metadata");
    EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
  }
}

// The deltas are signed and the counts unsigned, so a change can leave the range at either end.
// Both ends give an error instead of wrapping round.
TEST(GraphMetadataRecordTest, CountAdjustmentRefusesLeavingRange) {
  constexpr std::string_view kMetadataLoss = "data_loss.engine.graph_metadata";
  morvex::test::expect_error(GraphCounts{0, 0}.adjusted(-1, 0), kMetadataLoss,
                             "stored graph metadata counts fewer nodes than this commit removes");
  morvex::test::expect_error(GraphCounts{5, 0}.adjusted(0, -1), kMetadataLoss,
                             "stored graph metadata counts fewer edges than this commit removes");
  // Going past the largest count is reported with the same code and message as going below zero.
  morvex::test::expect_error(GraphCounts{std::numeric_limits<uint64_t>::max(), 0}.adjusted(1, 0), kMetadataLoss,
                             "stored graph metadata counts fewer nodes than this commit removes");
  // Landing exactly on zero is allowed; only going below it is refused.
  ASSERT_OK_AND_ASSIGN(GraphCounts zero, (GraphCounts{5, 7}.adjusted(-5, -7)));
  EXPECT_EQ(zero, (GraphCounts{0, 0}));
  // The smallest int64 has no positive counterpart in int64, so its size, 2^63, has to be taken
  // off in unsigned arithmetic. The largest uint64 is 2^64 - 1, which leaves 2^63 - 1 nodes, and
  // the edges reach the same number from zero.
  ASSERT_OK_AND_ASSIGN(GraphCounts most, (GraphCounts{std::numeric_limits<uint64_t>::max(), 0}.adjusted(
                                             std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
  EXPECT_EQ(most.nodes, std::numeric_limits<uint64_t>::max() - (uint64_t{1} << 63));
  EXPECT_EQ(most.edges, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// This row holds nothing but its identity, so each part of the value can be checked against the
// row key.
TEST(GraphTypeIndexRecordTest, RoundTripAndDamagedRows) {
  const std::vector<uint8_t> bytes = encode_graph_type_index_record(graph_name("g"), type_name("Person"), node_id("n"));
  EXPECT_EQ(as_text(bytes), "\x01" R"({"graph":"g","object_type":"Person","node_id":"n"})");
  const GraphTypeIndexRecord expected{graph_name("g"), type_name("Person"), node_id("n")};
  // The encoder's own bytes, the array form, and an object with its fields in another order plus
  // an unknown one must all decode to the same record.
  for (const auto& value : {bytes, row_value(R"(["g","Person","n"])"),
                            row_value(R"({"node_id":"n","x":null,"object_type":"Person","graph":"g"})")}) {
    ASSERT_OK_AND_ASSIGN(GraphTypeIndexRecord back,
                         decode_graph_type_index_record(graph_name("g"), type_name("Person"), node_id("n"), value));
    EXPECT_EQ(back, expected);
  }
  struct TypeIndexRowCase {
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // Names are checked in the order graph, object type, node id, and the first bad one is reported:
  // the case with all three bad blames the graph name, the next one the object type. A node id of
  // 1025 bytes is as invalid as an empty one. Robot is a valid type name and fails only because
  // the key says Person. All three elements are required in the array form.
  const TypeIndexRowCase cases[] = {
      {{}, "stored graph type index record has an unknown format version"},
      {row_value(R"(["g","Person"])"),
       "stored graph type index record cannot be decoded: invalid length 2, expected struct StoredGraphTypeIndex with 3 elements"},
      {row_value(R"({"graph":"g","object_type":"Person"})"),
       "stored graph type index record cannot be decoded: missing field `node_id`"},
      {row_value(R"({"graph":"_g","object_type":"_P","node_id":""})"),
       "stored graph type index record contains an invalid graph name"},
      {row_value(R"({"graph":"g","object_type":"_P","node_id":""})"),
       "stored graph type index record contains an invalid object type"},
      {row_value(R"({"graph":"g","object_type":"Person","node_id":""})"),
       "stored graph type index record contains an invalid node id"},
      {row_value(R"({"graph":"g","object_type":"Person","node_id":")" + std::string(1025, 'n') + "\"}"),
       "stored graph type index record contains an invalid node id"},
      {row_value(R"({"graph":"g","object_type":"Robot","node_id":"n"})"),
       "stored graph type index record identity does not match its row key"},
  };
  for (const auto& c : cases) {
    // The key's identity is the same for each case, so only the stored value decides the error.
    auto result = decode_graph_type_index_record(graph_name("g"), type_name("Person"), node_id("n"), c.value);
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    EXPECT_EQ(result.error().code(), "data_loss.engine.graph_type_index_record");
    EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
