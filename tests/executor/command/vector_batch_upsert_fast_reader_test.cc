// The quick road into vector_batch_upsert gives the very command the general
// reader gives for the same text, and declines every text it is not sure of.
#include "executor/command/vector_batch_upsert_fast_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace vector_batch_upsert_fast_reader_test {

std::string shortest(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, end);
  // A JSON library writes integral doubles with a fraction ("2.0").
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

TEST(VectorBatchUpsertFastReaderTest, GivesTheGeneralReadersCommand) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<uint64_t> bits;
  for (int round = 0; round < 50; ++round) {
    std::string canonical = R"({"type":"vector_batch_upsert","collection":"docs )" + std::to_string(round) +
                            R"(","entries":[)";
    const int entries = round % 5;
    for (int e = 0; e < entries; ++e) {
      if (e) canonical += ",";
      canonical += R"({"key":"k)" + std::to_string(e) + R"(","vector":[)";
      for (int i = 0; i < 1 + (round + e) % 9; ++i) {
        double value = 0;
        do value = std::bit_cast<double>(bits(rng)); while (!std::isfinite(value));
        if (i % 3 == 0) value = static_cast<float>(std::ldexp(static_cast<double>(bits(rng) % 1000) - 500, -7));
        canonical += (i ? "," : "") + shortest(value);
      }
      canonical += "]}";
    }
    canonical += "]}";
    // The same command with white space: the general reader's alone.
    std::string spaced = canonical;
    spaced.insert(1, " ");
    ASSERT_TRUE(read_canonical_vector_batch_upsert(canonical).has_value()) << canonical;
    ASSERT_FALSE(read_canonical_vector_batch_upsert(spaced).has_value());
    auto fast = read_command(canonical);
    auto general = read_command(spaced);
    ASSERT_TRUE(fast.has_value()) << canonical;
    ASSERT_TRUE(general.has_value()) << spaced;
    EXPECT_EQ(*fast, *general) << canonical;
  }
}

TEST(VectorBatchUpsertFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const char* declined[] = {
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1.]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[01.5]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1e999]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[NaN]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1.5,]}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1.5],"metadata":{}}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"vector":[1.5],"key":"k"}]})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k\n","vector":[1.5]}]})",
      R"({"type":"vector_batch_upsert","collection":"c\u0041","entries":[]})",
      "{\"type\":\"vector_batch_upsert\",\"collection\":\"\xc3\xa9\",\"entries\":[]}",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[]} )",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[],"branch":"b"})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[]}})",
      R"({"type":"vector_upsert","collection":"c","entries":[]})",
  };
  for (const char* text : declined) EXPECT_FALSE(read_canonical_vector_batch_upsert(text).has_value()) << text;
  EXPECT_TRUE(read_canonical_vector_batch_upsert(R"({"type":"vector_batch_upsert","collection":"c","entries":[]})"));
}

}  // namespace vector_batch_upsert_fast_reader_test
}  // namespace morvex::executor::command
