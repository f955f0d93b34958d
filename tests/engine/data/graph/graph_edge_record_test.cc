/*
 * Pins the stored form of a graph edge: one format byte, then compact JSON with its members in a
 * fixed order. Records are encoded, compared byte for byte with literal text or the general JSON
 * writer, and decoded again under the identity their row key would supply. The decoder is more
 * lenient than the encoder about layout, but an identity that disagrees with the key, or a field
 * out of its limits, is an error with its own message. The plain-text check is tested apart, as it
 * decides whether a text holds a byte that must be escaped.
 */
#include "engine/data/graph/graph_edge_record.h"

#include <gtest/gtest.h>

#include "core/json/json_writer.h"

#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::properties_of;
using graph_test::row_value;

// The graph, type and endpoints passed here play the part of the row key, a-knows->b in graph g by
// default. The decoder compares them with the identity inside the value, so a test can make the
// two disagree from either side.
diagnostics::EngineResult<GraphEdgeRecord> decode_edge_test_row(const std::vector<uint8_t>& value,
                                                                std::string src = "a", std::string dst = "b") {
  return decode_graph_edge_record(graph_name("g"), node_id(std::move(src)), edge_type("knows"),
                                  node_id(std::move(dst)), value);
}

TEST(GraphEdgeRecordTest, EncodesCanonicallyAndRoundTripsUnderBothKeys) {
  GraphEdgeRecord edge{graph_name("g"), node_id("a"), edge_type("knows"), node_id("b"),
                       GraphEdgeData::create(0.5, properties_of(R"({"since":2020,"a":true})")).value()};
  // The properties go in as since, a and come out as a, since, so the stored bytes do not keep the
  // input's member order.
  const std::vector<uint8_t> bytes = encode_graph_edge_record(edge);
  EXPECT_EQ(as_text(bytes),
            "\x01" R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":0.5,"properties":{"a":true,"since":2020}})");
  // The reverse row holds the same bytes; its endpoints are passed swapped back.
  ASSERT_OK_AND_ASSIGN(GraphEdgeRecord back, decode_edge_test_row(bytes));
  EXPECT_EQ(back, edge);
  EXPECT_EQ(encode_graph_edge_record(back), bytes);
  // Endpoints taken from a reverse key without swapping them back must give an error, not an edge
  // pointing the other way.
  auto unswapped = decode_edge_test_row(bytes, "b", "a");
  ASSERT_FALSE(unswapped.has_value());
  EXPECT_EQ(unswapped.error().message(), "stored graph edge identity does not match its row key");

  GraphEdgeRecord bare{graph_name("g"), node_id("a"), edge_type("knows"), node_id("b"),
                       GraphEdgeData::create(1.0, std::nullopt).value()};
  // Absent properties are written as an explicit null, and a whole weight keeps its decimal point:
  // 1.0, not 1.
  EXPECT_EQ(as_text(encode_graph_edge_record(bare)),
            "\x01" R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":1.0,"properties":null})");
  // The decoder also takes the six fields as an array in record order, and an integer weight: 2 is
  // read as 2.0.
  ASSERT_OK_AND_ASSIGN(GraphEdgeRecord integer_weight,
                       decode_edge_test_row(row_value(R"(["g","a","knows","b",2,null])")));
  EXPECT_EQ(integer_weight.data.weight(), 2.0);
  // In object form the members may come in any order, the unknown member note is ignored, and a
  // missing properties member reads as none.
  ASSERT_OK_AND_ASSIGN(GraphEdgeRecord extra, decode_edge_test_row(row_value(
      R"({"note":[1],"dst":"b","weight":-3.5,"edge_type":"knows","src":"a","graph":"g"})")));
  EXPECT_FALSE(extra.data.properties().has_value());
}

// A load encodes every edge with its own layout of the record; its bytes must
// be those the general JSON writer lays out for the same members, whatever
// the texts hold (quotes, reverse solidi, other scripts), the weight's form
// and the properties.
TEST(GraphEdgeRecordTest, BytesAreThoseTheJsonWriterGives) {
  const std::string ids[] = {"a", R"(say "hi")", R"(back\slash)", "\u00e9t\u00e9 \u65e5", "n00012345", "x/y"};
  // These cover a sign on zero, very small and very large magnitudes, and 0.1 + 0.2, which needs
  // 17 significant digits (0.30000000000000004) to read back as the same double.
  const double weights[] = {1.0, 0.5, -0.0, 1e-7, 1e20, 123456.789, -3.0, 0.1 + 0.2};
  const std::optional<std::string> properties[] = {std::nullopt, R"({})", R"({"b":[1,2.5,"\""],"a":{"x":null}})"};
  // Counts all 48 id and weight pairs and picks the other fields by remainder. With eight weights,
  // each one meets all three properties forms as the ids go by, but keeps the same edge type,
  // since eight is even. Changing the number of weights changes which combinations are met.
  size_t round = 0;
  for (const auto& id : ids) {
    for (double weight : weights) {
      const auto& props = properties[round % std::size(properties)];
      GraphEdgeRecord edge{graph_name(round % 3 ? "g" : "g2"), node_id(id),
                           edge_type(round % 2 ? "knows" : R"(t"\)"), node_id(ids[(round + 2) % std::size(ids)]),
                           GraphEdgeData::create(weight, props ? std::optional(properties_of(*props)) : std::nullopt)
                               .value()};
      ++round;
      // The format byte is not JSON, so it is put in the string first and the writer appends after
      // it.
      std::string expected(1, '\x01');
      core::json::JsonWriter writer(expected);
      writer.begin_object();
      writer.key("graph");
      writer.string(edge.graph.as_str());
      writer.key("src");
      writer.string(edge.src.as_str());
      writer.key("edge_type");
      writer.string(edge.edge_type.as_str());
      writer.key("dst");
      writer.string(edge.dst.as_str());
      writer.key("weight");
      writer.floating(weight);
      writer.key("properties");
      if (edge.data.properties()) {
        writer.value_tree(edge.data.properties()->value());
      } else {
        writer.null();
      }
      writer.end_object();
      const auto bytes = encode_graph_edge_record(edge);
      EXPECT_EQ(as_text(bytes), expected);
      // The overload that takes the fields one by one must give the same bytes as the one that
      // takes a whole record.
      EXPECT_EQ(encode_graph_edge_record(edge.graph, edge.src, edge.edge_type, edge.dst, edge.data), bytes);
      ASSERT_OK_AND_ASSIGN(GraphEdgeRecord back, decode_graph_edge_record(edge.graph, edge.src, edge.edge_type,
                                                                          edge.dst, bytes));
      EXPECT_EQ(back, edge);
    }
  }
}

// The plain-text test reads eight bytes a step and its last bytes apart:
// a byte the writer escapes is found at every place of texts of every
// length around two words, and bytes of other scripts never count as one.
TEST(GraphEdgeRecordTest, PlainTextTestFindsAnEscapedByteAnywhere) {
  // The zero byte needs an explicit length, since a view made from the bare literal would be
  // empty. 0x1F is the last control byte JSON requires to be escaped; 0x7F and the bytes of a
  // UTF-8 sequence are written as they are.
  const std::pair<std::string_view, bool> marks[] = {
      {"\"", false}, {"\\", false}, {std::string_view("\x00", 1), false}, {"\x1F", false},
      {"\x7F", true}, {"\xC3\xA9", true}, {" ", true}, {"a", true}};
  for (const auto& [mark, plain] : marks) {
    // With the mark inserted, the longest texts pass 16 bytes, so the mark falls in the first
    // word, in the second and in the bytes left over. at == length appends it as the very end of
    // the text.
    for (size_t length = 0; length <= 18; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text(length, 'n');
        text.insert(at, mark);
        EXPECT_EQ(edge_record_text_is_plain(text), plain) << length << " " << at << " " << static_cast<int>(mark[0]);
      }
    }
  }
  EXPECT_TRUE(edge_record_text_is_plain(""));
}

TEST(GraphEdgeRecordTest, DamagedOrMismatchedRowsAreDataLoss) {
  struct EdgeRowCase {
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // The messages also fix the order of the checks. The format byte comes first, so an empty value
  // is an unknown version and not a JSON error. Identity comes before properties: with dst c and
  // properties 5 the mismatch is reported, while the same properties under the matching dst b give
  // the limits error.
  const EdgeRowCase cases[] = {
      {{}, "stored graph edge record has an unknown format version"},
      {row_value(R"({})", 0x00), "stored graph edge record has an unknown format version"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"b"})"),
       "stored graph edge record cannot be decoded: missing field `weight`"},
      {row_value(R"(["g","a","knows","b",1])"),
       "stored graph edge record cannot be decoded: invalid length 5, expected struct StoredGraphEdge with 6 elements"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":"1"})"),
       "stored graph edge record cannot be decoded: invalid type: string \"1\", expected f64"},
      {row_value(R"({"graph":"","src":"a","edge_type":"knows","dst":"b","weight":1})"),
       "stored graph edge record graph name is invalid"},
      {row_value(R"({"graph":"g","src":"","edge_type":"knows","dst":"b","weight":1})"),
       "stored graph edge record source id is invalid"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"_knows","dst":"b","weight":1})"),
       "stored graph edge record type is invalid"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"\u0001","weight":1})"),
       "stored graph edge record destination id is invalid"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"likes","dst":"b","weight":1})"),
       "stored graph edge identity does not match its row key"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"c","weight":1,"properties":5})"),
       "stored graph edge identity does not match its row key"},
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":1,"properties":5})"),
       "stored graph edge properties violate engine limits"},
      // JSON cannot carry a weight that is not finite: the reader refuses it.
      {row_value(R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":1e400})"),
       "stored graph edge record cannot be decoded: number out of range at line 1 column 67"},
  };
  for (const auto& c : cases) {
    // Each value is read under the default key a-knows->b, so the row with type likes is valid in
    // itself and fails only against the key. The column in the 1e400 message counts within the
    // JSON, without the format byte: the number fills columns 63 to 67.
    auto result = decode_edge_test_row(c.value);
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    // All these failures share one code, so only the message tells them apart.
    EXPECT_EQ(result.error().code(), "data_loss.engine.graph_edge_record");
    EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
