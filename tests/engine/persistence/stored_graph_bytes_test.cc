// What a graph load stores must be byte for byte what one write at a time
// stores: an edge's forward and reverse rows from the load's row writer
// against the one-edge keys and record (weights beyond those the writer keeps
// texts for, 0 and -0, edge types in turn, names needing escapes,
// properties), a bare node's value against the JSON writer's, the names'
// quick check against the full rules at its edges, and the word-wide test for
// a name the writer copies unchanged against the writer itself.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <variant>

#include "core/json/json_writer.h"
#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_edge_row_writer.h"
#include "engine/data/graph/graph_edge_topology_reader.h"
#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::properties_of;

struct EdgeCase {
  std::string source;
  std::string type;
  std::string destination;
  double weight;
  std::optional<std::string> properties;
};

GraphEdgeData edge_case_data(const EdgeCase& edge) {
  std::optional<GraphProperties> properties;
  if (edge.properties) properties = properties_of(*edge.properties);
  return GraphEdgeData::create(edge.weight, std::move(properties)).value();
}

// The rows of one edge as each edge alone is written.
std::vector<persistence::RowMutation> one_edge_rows(const kv::ProductSpace& space, const GraphName& graph,
                                                    core::BranchId branch, const EdgeCase& edge) {
  const auto source = node_id(edge.source);
  const auto type = edge_type(edge.type);
  const auto destination = node_id(edge.destination);
  const auto value = encode_graph_edge_record(graph, source, type, destination, edge_case_data(edge));
  return {persistence::RowPut{{persistence::encode_graph_edge_key(space, graph, source, type, destination), branch,
                               persistence::RowClass::GraphEdge},
                              value},
          persistence::RowPut{
              {persistence::encode_graph_reverse_edge_key(space, graph, destination, type, source), branch,
               persistence::RowClass::GraphReverseEdge},
              value}};
}

// Each row as its class, branch, key and value bytes, so a mismatch shows
// in which bytes it lies.
std::vector<std::string> shown(const std::vector<persistence::RowMutation>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    const auto* put = std::get_if<persistence::RowPut>(&row);
    if (put == nullptr) {
      out.push_back("not a put");
      continue;
    }
    std::string text = std::to_string(static_cast<int>(put->address.row_class)) + " ";
    for (const uint8_t byte : put->address.branch.bytes()) text += std::to_string(byte) + ".";
    text += " " + as_text(put->address.key) + " = " + as_text(put->value);
    out.push_back(std::move(text));
  }
  return out;
}

TEST(StoredGraphBytesTest, LoadedEdgeRowsEqualThoseOfEachEdgeWrittenAlone) {
  const std::vector<EdgeCase> edges = {
      {"n1", "e", "n2", 1.0, std::nullopt},
      {"n2", "e", "n1", 0.5, std::nullopt},
      {"n1", "e", "n2", 1.0, std::nullopt},  // a repeat: the same rows again
      {"n3", "f", "n1", -0.0, std::nullopt},
      {"n3", "f", "n1", 0.0, std::nullopt},
      {"n3", "e", "n4", 0.1, std::nullopt},
      {"n4", "e", "n5", 1.0 / 3.0, std::nullopt},
      {"n5", "e", "n6", 1e300, std::nullopt},
      {"n6", "e", "n7", -2.5, std::nullopt},
      {"n7", "e", "n8", 4.0, std::nullopt},
      {"n8", "e", "n9", std::numeric_limits<double>::denorm_min(), std::nullopt},
      {"n9", "e", "n1", 2.0, std::nullopt},
      // More distinct weights than the writer keeps: the earliest are written again.
      {"n1", "e", "n3", -0.0, std::nullopt},
      {"n1", "e", "n3", 0.5, std::nullopt},
      {"n1", "e", "n3", 0.0, std::nullopt},
      {R"(q"uote)", "e", "n1", 1.0, std::nullopt},
      {"n1", "e", R"(back\slash)", 1.0, std::nullopt},
      {"n1", R"(t"q)", "n2", 1.0, std::nullopt},
      {"n1", "e", "n2", 1.0, std::nullopt},  // the plain type again after an escaped one
      {"caf\xC3\xA9", "\xE2\x86\x92", "\xF0\x9F\x98\x80", 1.0, std::nullopt},
      {"n1", "e", "n2", 2.0, R"({"since":2020,"tags":["a","b"]})"},
      {"n1", "e", "n2", 2.0, std::nullopt},
      {"n1", "e", "n2", 1.0, R"({})"},
      {" n", "e ", "  x", 1.0, std::nullopt},
  };
  const core::BranchId branch(core::BranchId::Bytes{7, 1, 2, 3});
  for (const std::string space_name : {"default", "sp\"ace"}) {
    for (const std::string graph_text : {"g", R"(q"g)", "gr\\aph", "\xC3\xA9t\xC3\xA9"}) {
      SCOPED_TRACE(space_name + " / " + graph_text);
      const auto space = kv::ProductSpace::create(space_name).value();
      const auto graph = graph_name(graph_text);
      GraphEdgeRowWriter writer(space, graph, branch);
      for (size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE(i);
        const EdgeCase& edge = edges[i];
        MutationMap rows;
        writer.put(node_id(edge.source), edge_type(edge.type), node_id(edge.destination), edge_case_data(edge), rows);
        EXPECT_EQ(shown(std::move(rows).into_mutations()), shown(one_edge_rows(space, graph, branch, edge)));
      }
    }
  }
}

// A bare node's value is laid down from literals when its names need no
// escape; it must be the bytes the JSON writer gives, escapes or not.
TEST(StoredGraphBytesTest, BareNodeValuesEqualTheWritersBytes) {
  const std::pair<std::string, std::string> names[] = {
      {"g", "n00000001"}, {"g", R"(q"uote)"}, {"g", R"(back\slash)"}, {R"(q"g)", "n"},      {"gr\\aph", "n"},
      {"caf\xC3\xA9", "\xF0\x9F\x98\x80"},     {"g", " spaced id "}, {"g", "~"},           {"g", "a/b<c>&'"},
  };
  for (const auto& [graph, id] : names) {
    SCOPED_TRACE(graph + " / " + id);
    const GraphNodeRecord bare{graph_name(graph), node_id(id), {}};
    const StoredGraphNode stored{graph, id, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(as_text(encode_graph_node_record(bare)), as_text(encode_stored_graph_node(stored)));
    auto back = decode_graph_node_record(bare.graph, bare.node_id, encode_graph_node_record(bare));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bare);
  }
}

// Printable ASCII passes the names' check in one step; next to it every
// text keeps the refusal the full rules give.
TEST(StoredGraphBytesTest, NamesAtTheQuickChecksEdgesKeepTheirRulings) {
  struct Case {
    std::string text;
    std::string_view message;  // empty: accepted
  };
  const Case cases[] = {
      {" ~", {}},
      {"a b", {}},
      {"a\xC2\xA0", {}},
      {"", "graph node id must not be empty"},
      {" ", "graph node id must not be empty"},
      {"   ", "graph node id must not be empty"},
      {"\t", "graph node id must not be empty"},
      {" \xC2\xA0 ", "graph node id must not be empty"},
      {"a\x1F", "graph node id contains an unsupported control byte"},
      {"a \x7F", "graph node id contains an unsupported control byte"},
      {"a\xC2\x9F", "graph node id contains an unsupported control byte"},
      {"a\xFF", "graph node id contains an unsupported control byte"},
      {std::string(1024, 'n'), {}},
      {std::string(1025, 'n'), "graph node id exceeds the maximum length"},
      {std::string(1025, ' '), "graph node id must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = GraphNodeId::create(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(id->as_str(), c.text);
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().code(), "invalid_argument.engine.graph_node_id");
      EXPECT_EQ(id.error().message(), c.message);
    }
  }
}

// The test reads eight bytes a step and pads the rest: every byte value at
// every place of the first, a middle and the padded last word must be ruled
// as the JSON writer rules it (plain exactly when it writes the text as
// itself between quotes).
TEST(StoredGraphBytesTest, PlainNameTestAgreesWithTheWriterAtEveryPlace) {
  for (size_t length = 1; length <= 19; ++length) {
    for (size_t place = 0; place < length; ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'n');
        text[place] = static_cast<char>(byte);
        std::string quoted;
        core::json::append_json_string(quoted, text);
        const bool written_as_itself = quoted == "\"" + text + "\"";
        ASSERT_EQ(edge_record_text_is_plain(text), written_as_itself)
            << "length " << length << " byte " << byte << " at " << place;
      }
    }
  }
  EXPECT_TRUE(edge_record_text_is_plain(""));
}

// A stored weight is read by one exact multiplication or division where its
// digits and scale allow, by from_chars otherwise: both must give from_chars'
// double, bit for bit, at the bounds of the quick road (2^53, 19 digits, a
// scale of 22) and over seeded texts of every form; texts the grammar
// refuses stay refused.
TEST(StoredGraphBytesTest, StoredWeightsReadAsFromCharsReadsThem) {
  std::vector<std::string> texts = {"0.5", "2.0", "-0.0", "0", "7", "123456789012345", "9007199254740992.0",
                                    "9007199254740993.0", "9007199254740993e-3", "1234567890123456789.0",
                                    "12345678901234567890.0", "1e22", "1e23", "1e-22", "1e-23", "123e-25",
                                    "4.35e+20", "0.1", "0.30000000000000004", "1.7976931348623157e308",
                                    "4.9e-324", "-2.5E-7", "0.0000000000000000001", "1E0"};
  std::mt19937_64 random(2612);
  for (int round = 0; round < 4000; ++round) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const size_t whole = 1 + random() % 12;
    for (size_t i = 0; i < whole; ++i) text += static_cast<char>('0' + random() % 10);
    if (text.size() > 1 + (text[0] == '-') && text[text[0] == '-'] == '0') text[text[0] == '-'] = '1';
    text += '.';
    for (size_t i = 1 + random() % 10; i > 0; --i) text += static_cast<char>('0' + random() % 10);
    if (random() % 2 == 0) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
    double read = 0.0;
    ASSERT_TRUE(read_plain_edge_weight(text, &read)) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(expected)) << text;
  }
  for (const char* refused : {"-0", "01.5", "1.", ".5", "1e", "1e+", "+1.0", "1.0x", "1e400", "1234567890123456"}) {
    double read = 0.0;
    EXPECT_FALSE(read_plain_edge_weight(refused, &read)) << refused;
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
