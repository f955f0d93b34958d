// The quick road into vector_batch_upsert gives the very command the general
// reader gives for the same text, and declines every text it is not sure of.
#include "executor/command/vector_batch_upsert_fast_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace vector_batch_upsert_fast_reader_test {

// Without a precision std::to_chars writes the fewest digits that read back to the same double, in
// fixed or exponent form, whichever is shorter, so no bits are lost on the way into the text. The
// value must be finite: an infinity or NaN would come out as a word that JSON does not have.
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
    // Zero to four entries in turn, so every fifth round sends an empty list.
    const int entries = round % 5;
    for (int e = 0; e < entries; ++e) {
      if (e) canonical += ",";
      canonical += R"({"key":"k)" + std::to_string(e) + R"(","vector":[)";
      // One to nine components: entry 1 of round 7 has 1 + 8 % 9 = 9, entry 1 of round 8 has 1 + 9
      // % 9 = 1. Entries of one command thus differ in length, and both readers must let that
      // pass.
      for (int i = 0; i < 1 + (round + e) % 9; ++i) {
        double value = 0;
        // Random bits with all exponent bits set are an infinity or a NaN, so the draw repeats
        // until the value can be written as a JSON number.
        do value = std::bit_cast<double>(bits(rng)); while (!std::isfinite(value));
        // Every third component is a multiple of 1/128 from -3.90625 to 3.8984375, which a float
        // holds exactly and which prints in a few digits; the others mostly need about 17 digits.
        if (i % 3 == 0) value = static_cast<float>(std::ldexp(static_cast<double>(bits(rng) % 1000) - 500, -7));
        canonical += (i ? "," : "") + shortest(value);
      }
      canonical += "]}";
    }
    canonical += "]}";
    // The same command with white space: the general reader's alone.
    std::string spaced = canonical;
    spaced.insert(1, " ");
    // read_command gives an answer for either text, so these two checks are what shows which
    // reader took it. Without them the comparison below could pass with the general reader on both
    // sides.
    ASSERT_TRUE(read_canonical_vector_batch_upsert(canonical).has_value()) << canonical;
    ASSERT_FALSE(read_canonical_vector_batch_upsert(spaced).has_value());
    auto fast = read_command(canonical);
    auto general = read_command(spaced);
    ASSERT_TRUE(fast.has_value()) << canonical;
    ASSERT_TRUE(general.has_value()) << spaced;
    EXPECT_EQ(*fast, *general) << canonical;
  }
}

// Short decimals take the one-operation road and the rest std::from_chars:
// each component must be the general reader's double bit for bit (the sign of
// zero too), across the border between the roads.
TEST(VectorBatchUpsertFastReaderTest, ComponentsAreTheGeneralReadersDoublesBitForBit) {
  // Several values sit on a limit of the double: 9007199254740992 is 2^53 and the next integer has
  // no double of its own, 1e22 is the last power of ten held exactly, and 4.9e-324 is the smallest
  // value above zero.
  std::vector<std::string> components = {
      "0.0",   "-0.0",  "0.1",     "-0.123456", "1.5e-7",  "9007199254740992.0", "9007199254740993.0",
      "1e22",  "1e23",  "1.0e-22", "1e-23",     "123e-25", "0.30000000000000004", "4.9e-324",
      "1E+2",  "1e-0",  "2.5E-3",  "179769313486231570000000000000000000000000.0",
      "0.00000000000000000000000001", "12345678901234567890.5", "1e0400"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4000; ++i) {
    // The first digit is never 0, as JSON allows no leading zero before another digit.
    std::string digits = std::to_string(rng() % 9 + 1);
    const int length = static_cast<int>(rng() % 20);
    for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + rng() % 10);
    // At least one digit stays before the point. For the digits 347, point 1 gives 3.47 and point
    // 3 leaves no fraction, so "0" is added: 347.0.
    const size_t point = 1 + rng() % digits.size();
    std::string text = (rng() % 2 ? "-" : "") + digits.substr(0, point) + "." +
                       (point < digits.size() ? digits.substr(point) : std::string("0"));
    // Exponents run from -30 to 30; with at most 20 digits in front, the value stays far inside
    // the range of a double.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    components.push_back(text);
  }
  std::string vector_text;
  for (const std::string& component : components) {
    if (component == "1e0400") continue;  // out of range: tried alone below
    vector_text += (vector_text.empty() ? "" : ",") + component;
  }
  const std::string canonical =
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[)" + vector_text + "]}]}";
  const auto fast = read_canonical_vector_batch_upsert(canonical);
  ASSERT_TRUE(fast.has_value());
  // JSON allows white space before a value, so this is the same command but no longer the
  // canonical text.
  auto general = read_command(" " + canonical);
  ASSERT_TRUE(general.has_value());
  const auto* general_upsert = general->body().get_if<types::vector_commands::VectorBatchUpsert>();
  ASSERT_NE(general_upsert, nullptr);
  const auto& expected = general_upsert->entries.at(0).vector;
  const auto& got = fast->entries.at(0).vector;
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The bits are compared because == takes -0.0 and 0.0 for equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(expected[i])) << components[i];
  }
  EXPECT_FALSE(read_canonical_vector_batch_upsert(
      R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"k","vector":[1e0400]}]})"));
}

TEST(VectorBatchUpsertFastReaderTest, DeclinesWhatItIsNotSureOf) {
  // Being declined does not mean being invalid: [1], the escapes and the reordered members are
  // well-formed JSON, while [01.5], [NaN] and the trailing comma are not. In the raw strings a
  // backslash stays a backslash, so the reader meets the escape itself; the text with raw UTF-8
  // bytes needs an ordinary literal.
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
  // An empty list in the plain form is accepted, so the texts above with empty entries are
  // declined for their own departure and not for the empty list.
  EXPECT_TRUE(read_canonical_vector_batch_upsert(R"({"type":"vector_batch_upsert","collection":"c","entries":[]})"));
}

}  // namespace vector_batch_upsert_fast_reader_test
}  // namespace morvex::executor::command
