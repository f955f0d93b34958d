// The byte-level edge read behind adjacency indexes: whatever it answers must
// be what the full decoder reads from the same row, and every row it is not
// certain of (properties, escaped ids, a record that disagrees with its key,
// another number form) is left to the full decoder.
#include "engine/data/graph/graph_edge_topology_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {
namespace graph_edge_topology_reader_test {

using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::properties_of;

// Builds stored rows in one space and graph. row() uses the real key and record encoders, so key
// and value agree; raw_row() encodes a valid key but takes the JSON as given, so a test can make
// the value differ from the key or from the writer's layout.
struct TopologyRowFixture {
  kv::ProductSpace space = *kv::ProductSpace::create("s");
  GraphName graph = graph_name("g");

  persistence::PersistenceReadRow row(const GraphEdgeRecord& record) const {
    persistence::PersistenceReadRow row;
    // The key takes its graph from the record, not from the fixture, so the row matches a reader
    // built for the fixture only when both name the same graph.
    row.key = persistence::encode_graph_edge_key(space, record.graph, record.src, record.edge_type, record.dst);
    row.value = encode_graph_edge_record(record);
    return row;
  }
  // A row whose value is `json` framed as the writer frames records.
  persistence::PersistenceReadRow raw_row(std::string_view src, std::string_view type, std::string_view dst,
                                          std::string_view json) const {
    persistence::PersistenceReadRow row;
    row.key = persistence::encode_graph_edge_key(space, graph, node_id(std::string(src)),
                                                 edge_type(std::string(type)), node_id(std::string(dst)));
    row.value = framed_graph_record(json);
    return row;
  }
};

// The weight and properties must be ones GraphEdgeData::create accepts, since its result is
// dereferenced without a check.
GraphEdgeRecord edge_record(std::string src, std::string type, std::string dst, double weight,
                            std::optional<GraphProperties> properties = std::nullopt) {
  return GraphEdgeRecord{graph_name("g"), node_id(std::move(src)), edge_type(std::move(type)), node_id(std::move(dst)),
                         *GraphEdgeData::create(weight, std::move(properties))};
}

TEST(GraphEdgeTopologyReader, ReadsWhatTheWriterWroteAndLeavesTheRestToTheFullDecoder) {
  TopologyRowFixture fixture;
  const GraphEdgeTopologyReader reader(fixture.space, fixture.graph);
  struct Case {
    GraphEdgeRecord record;
    bool fast;
  };
  // fast says whether the reader must answer by itself. Ids in other scripts are stored unescaped
  // and stay fast. A quote or reverse solidus is escaped in the JSON, so the record's bytes differ
  // from the id in the key and the row is left to the full decoder, as is one with properties.
  const std::vector<Case> cases = {
      {edge_record("a", "e", "b", 1.0), true},
      {edge_record("n00000001", "knows", "n00000002", 0.5), true},
      {edge_record("x", "t", "x", -2.25), true},
      {edge_record("\u00e9t\u00e9", "\u00fc", "z", 1e-300), true},
      {edge_record("a", "e", "b", 123456789.125), true},
      {edge_record("a", "e", "b", 4, properties_of(R"({"k":1})")), false},
      {edge_record("q\"uote", "e", "b", 1.0), false},
      {edge_record("a", "back\\slash", "b", 1.0), false},
  };
  for (const auto& c : cases) {
    const auto row = fixture.row(c.record);
    const auto fast = reader.read(row);
    ASSERT_EQ(fast.has_value(), c.fast) << c.record.src.as_str();
    if (!fast) continue;
    EXPECT_EQ(fast->src, c.record.src.as_str());
    EXPECT_EQ(fast->edge_type, c.record.edge_type.as_str());
    EXPECT_EQ(fast->dst, c.record.dst.as_str());
    // Comparing bits rather than values tells -0.0 from 0.0, which == treats as equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(fast->weight), std::bit_cast<uint64_t>(c.record.data.weight()));
  }

  // Rows the writer would not produce: each has no fast answer.
  persistence::PersistenceReadRow tombstone = fixture.row(edge_record("a", "e", "b", 1.0));
  // A tombstone carries no value, so the reader has to refuse it before looking at any record
  // bytes.
  tombstone.value.reset();
  tombstone.tombstone = true;
  persistence::PersistenceReadRow other_graph = fixture.row(edge_record("a", "e", "b", 1.0));
  // Only the key moves to graph h; the value still says g, the graph the reader was built for, so
  // the key alone must cause the refusal.
  other_graph.key = persistence::encode_graph_edge_key(fixture.space, graph_name("h"), node_id("a"), edge_type("e"),
                                                       node_id("b"));
  persistence::PersistenceReadRow trailing = fixture.row(edge_record("a", "e", "b", 1.0));
  // One byte after an otherwise complete key: the reader must check that the key ends where the
  // destination does.
  trailing.key.push_back(0);
  // Byte 0 of the value is the format byte. The JSON after it stays exactly as written, so nothing
  // else can cause the refusal.
  persistence::PersistenceReadRow old_format = fixture.row(edge_record("a", "e", "b", 1.0));
  (*old_format.value)[0] = 0x02;
  // The raw rows each differ from the writer's layout or from their key in one respect: swapped
  // endpoints, an empty properties object, no properties member, a space after the closing brace,
  // and src before graph. Some are records the full decoder reads, such as the one without
  // properties, because the reader matches a fixed layout and does not parse JSON in general.
  const std::vector<persistence::PersistenceReadRow> refused = {
      tombstone,
      other_graph,
      trailing,
      old_format,
      fixture.raw_row("a", "e", "b", R"({"graph":"g","src":"b","edge_type":"e","dst":"a","weight":1,"properties":null})"),
      fixture.raw_row("a", "e", "b", R"({"graph":"g","src":"a","edge_type":"e","dst":"b","weight":1,"properties":{}})"),
      fixture.raw_row("a", "e", "b", R"({"graph":"g","src":"a","edge_type":"e","dst":"b","weight":1})"),
      fixture.raw_row("a", "e", "b",
                      R"({"graph":"g","src":"a","edge_type":"e","dst":"b","weight":1,"properties":null} )"),
      fixture.raw_row("a", "e", "b", R"({"src":"a","graph":"g","edge_type":"e","dst":"b","weight":1,"properties":null})"),
  };
  for (const auto& row : refused) EXPECT_FALSE(reader.read(row).has_value());
}

TEST(GraphEdgeTopologyReader, AWeightIsTakenOnlyWhenTheFullReaderReadsTheSameNumber) {
  TopologyRowFixture fixture;
  const GraphEdgeTopologyReader reader(fixture.space, fixture.graph);
  // Texts on either side of every rule of the number grammar and the
  // integer-form caution; each fast answer is checked against the decoder.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"0", true},        {"1", true},          {"-1", true},         {"2.5", true},
      {"-0.0", true},     {"1e5", true},        {"1E-5", true},       {"6.02e+23", true},
      {"0.1", true},      {"123456789012345", true},                  {"1234567890123456", false},
      {"-0", false},      {"01", false},        {"1.", false},        {".5", false},
      {"+1", false},      {"1e", false},        {"--1", false},       {"nan", false},
      {"inf", false},     {"1e400", false},     {"0x10", false},      {"1_0", false},
      {"", false},        {"\"1\"", false},     {"true", false},
  };
  // Fifteen digits are taken and sixteen are not, although 1234567890123456 is below 2^53 and fits
  // a double exactly: integer forms are cut off by length. -0 is left while -0.0 is taken. Forms
  // such as nan, inf and 0x10, which some C++ number parsers accept, are not JSON numbers and must
  // get no fast answer.
  for (const auto& [text, fast_expected] : texts) {
    const auto row = fixture.raw_row(
        "a", "e", "b", R"({"graph":"g","src":"a","edge_type":"e","dst":"b","weight":)" + text + R"(,"properties":null})");
    const auto fast = reader.read(row);
    // A missing answer only hands the row on, so it is not compared with the decoder, which may
    // read the number or refuse it.
    EXPECT_EQ(fast.has_value(), fast_expected) << text;
    if (!fast) continue;
    // An answer given must be backed by the full decoder: it has to accept the same bytes and
    // arrive at the same double, bit for bit.
    auto full = decode_graph_edge_record(fixture.graph, node_id("a"), edge_type("e"), node_id("b"), *row.value);
    ASSERT_TRUE(full.has_value()) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(fast->weight), std::bit_cast<uint64_t>(full->data.weight())) << text;
  }
}

}  // namespace graph_edge_topology_reader_test
}  // namespace morvex::engine::data::graph
