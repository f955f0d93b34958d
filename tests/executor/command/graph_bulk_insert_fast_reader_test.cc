// The quick road into graph_bulk_insert gives the very command the general
// reader gives for the same text, and declines every text it is not sure of,
// so a refused load keeps the general reader's error.
#include "executor/command/graph_bulk_insert_fast_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>
#include <variant>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace graph_bulk_insert_fast_reader_test {

// The general reader alone: the same text with white space after the opening brace.
Command general_command(const std::string& canonical) {
  std::string spaced = canonical;
  spaced.insert(1, " ");
  auto general = read_command(spaced);
  EXPECT_TRUE(general.has_value()) << spaced;
  return general.has_value() ? std::move(*general) : Command::without_fields(CommandKind::health);
}

std::string weight_text(std::mt19937_64& rng) {
  static const char* const kWeights[] = {"0.5", "1.0", "2.0", "4.0", "-0.0", "1e-3", "2.5E+2", "0.30000000000000004",
                                         "123456789.125", "1e300"};
  if (rng() % 3 == 0) {
    double value = 0;
    do value = std::bit_cast<double>(rng()); while (!std::isfinite(value));
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  }
  return kWeights[rng() % std::size(kWeights)];
}

TEST(GraphBulkInsertFastReaderTest, GivesTheGeneralReadersCommand) {
  // Every optional member present or not, lists empty or not, ids of any printable ASCII but the two escapes.
  std::mt19937_64 rng(65);
  auto id = [&](std::string_view lead) {
    std::string text(lead);
    const size_t length = rng() % 6;
    for (size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(0x20 + rng() % 95);
      if (c == '"' || c == '\\') c = '_';
      text += c;
    }
    return text;
  };
  for (int round = 0; round < 64; ++round) {
    std::string text = R"({"type":"graph_bulk_insert",)";
    if (round & 1) text += R"("branch":")" + id("b") + R"(",)";
    if (round & 2) text += R"("space":")" + id("s") + R"(",)";
    text += R"("graph":")" + id("g") + '"';
    if (round & 4) {
      text += R"(,"nodes":[)";
      const int count = round % 5;
      for (int n = 0; n < count; ++n) text += std::string(n ? "," : "") + R"({"node_id":")" + id("n") + R"("})";
      text += "]";
    }
    if (round & 8) {
      text += R"(,"edges":[)";
      const int count = round % 7;
      for (int e = 0; e < count; ++e) {
        text += std::string(e ? "," : "") + R"({"src":")" + id("a") + R"(","edge_type":")" + id("t") +
                R"(","dst":")" + id("z") + '"';
        if (rng() % 2) text += R"(,"weight":)" + weight_text(rng);
        text += "}";
      }
      text += "]";
    }
    if (round & 16) text += R"(,"chunk_size":)" + std::to_string(round & 32 ? rng() % 2000 : rng() >> 1);
    text += "}";
    auto fast = read_canonical_graph_bulk_insert(text);
    ASSERT_TRUE(fast.has_value()) << text;
    auto through_reader = read_command(text);
    ASSERT_TRUE(through_reader.has_value()) << text;
    const Command general = general_command(text);
    EXPECT_EQ(*through_reader, general) << text;
    const auto* general_load = std::get_if<types::graph_commands::GraphBulkInsert>(&general.body());
    ASSERT_NE(general_load, nullptr);
    // Weights bit for bit, the sign of zero too.
    ASSERT_EQ(fast->edges.size(), general_load->edges.size());
    for (size_t i = 0; i < fast->edges.size(); ++i) {
      ASSERT_EQ(fast->edges[i].weight.has_value(), general_load->edges[i].weight.has_value()) << text;
      if (fast->edges[i].weight) {
        EXPECT_EQ(std::bit_cast<uint64_t>(*fast->edges[i].weight), std::bit_cast<uint64_t>(*general_load->edges[i].weight))
            << text;
      }
    }
  }
}

// Each of these is either refused by the general reader (whose message must
// stay its own) or holds something the quick road does not read.
TEST(GraphBulkInsertFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const char* declined[] = {
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","weight":1}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","weight":1e999}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","weight":null}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","properties":{}}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","dst":"b","edge_type":"e"}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e"}]})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":"e","dst":"b","src":"c"}]})",
      R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a","object_type":"T"}]})",
      R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a\u0041"}]})",
      "{\"type\":\"graph_bulk_insert\",\"graph\":\"g\",\"nodes\":[{\"node_id\":\"\xc3\xa9\"}]}",
      "{\"type\":\"graph_bulk_insert\",\"graph\":\"g\",\"nodes\":[{\"node_id\":\"a\tb\"}]}",
      R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a"},]})",
      R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a"}})",
      R"({"type":"graph_bulk_insert","graph":"g","nodes":null})",
      R"({"type":"graph_bulk_insert","graph":"g","edges":[],"nodes":[]})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":-1})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":01})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":1.0})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":1e2})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":18446744073709551616})",
      R"({"type":"graph_bulk_insert","graph":"g","chunk_size":1,"chunk_size":2})",
      R"({"type":"graph_bulk_insert","space":"s","branch":"b","graph":"g"})",
      R"({"type":"graph_bulk_insert","graph":"g","branch":"b"})",
      R"({"type":"graph_bulk_insert","graph":"g","unknown":1})",
      R"({"type":"graph_bulk_insert","graph":"g"} )",
      R"({"type":"graph_bulk_insert","graph":"g"}})",
      R"({"type":"graph_bulk_insert"})",
      R"({"type": "graph_bulk_insert","graph":"g"})",
      R"({"graph":"g","type":"graph_bulk_insert"})",
      R"({"type":"graph_batch_write","graph":"g"})",
  };
  for (const char* text : declined) {
    EXPECT_FALSE(read_canonical_graph_bulk_insert(text).has_value()) << text;
  }
  EXPECT_TRUE(read_canonical_graph_bulk_insert(R"({"type":"graph_bulk_insert","graph":"g"})").has_value());
}

}  // namespace graph_bulk_insert_fast_reader_test
}  // namespace morvex::executor::command
