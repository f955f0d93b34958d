// What the payload-reader tests of every result family share: reading one
// payload the way the IPC client does (response text parsed into a value
// tree, so the payload arrives buffered and its keys in byte order) and the
// way the array form does (the payload value itself), and checking that a
// result written by the owner reads back equal from every key order.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/ipc/ipc_client.h"
#include "executor/output/output.h"
#include "fixtures/codec_fuzz.h"

namespace morvex::executor::output::payload_cases {

// "ok: <written back>" or the refusal; both forms must agree, except for the
// one text that names the form (a too-long nested array), which is
// reported as "forms differ: <object form> | <array form>".
inline std::string read_payload_in_both_forms(std::string_view tag, std::string_view data) {
  namespace json = core::json;
  std::string text = R"({"type":")" + std::string(tag) + R"(","data":)" + std::string(data) + "}";
  auto tree = json::parse_value_tree(text);
  if (!tree) return "parse: " + tree.error().message();
  auto output = Output::deserialize(*tree);
  std::string object_form = output.has_value() ? "ok: " + output->to_text() : output.error().message();
  auto from_array = Output::deserialize(nlohmann::json::array({std::string(tag), (*tree)["data"]}));
  std::string array_form = from_array.has_value() ? "ok: " + from_array->to_text() : from_array.error().message();
  if (array_form != object_form) return "forms differ: " + object_form + " | " + array_form;
  return object_form;
}

struct PayloadCase {
  std::string_view tag;
  std::string data;
  std::string expected;  // "ok: <written back>" or the refusal
};

inline void expect_payload_cases(std::span<const PayloadCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(read_payload_in_both_forms(c.tag, c.data), c.expected) << c.tag << " " << c.data;
}

// `text` is a result as the owner writes it in compact text (keys in
// declaration order, "type" first). It must read back to the same text from
// that order, from the byte order of a value tree ("data" first) and from
// the array form, all three to one equal Output.
inline void expect_result_reads_back(std::string_view text) {
  namespace json = core::json;
  SCOPED_TRACE(std::string(text));
  auto content = json::parse_content(text);
  ASSERT_TRUE(content.has_value()) << content.error().message();
  auto from_text = Output::deserialize(*content);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
  EXPECT_EQ(from_text->to_text(), text);

  std::string wire = json::to_compact_text(from_text->to_value_tree());
  auto tree = json::parse_value_tree(wire);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  auto from_tree = Output::deserialize(*tree);
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
  EXPECT_EQ(*from_tree, *from_text);
  EXPECT_EQ(from_tree->to_text(), text);

  auto from_array = Output::deserialize(nlohmann::json::array({std::string(from_text->tag()), (*tree)["data"]}));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
  EXPECT_EQ(*from_array, *from_text);
}

inline constexpr std::string_view kCaseEffect = R"({"applied":true,"kind":"created","matched":false,"affected_count":1})";
inline constexpr std::string_view kCaseCommit =
    R"({"version":7,"timestamp":1,"committed_at":null,"durability":"always","put_count":1,"delete_count":0})";

// Owner responses damaged at random must never crash the client's decoders:
// each damaged response either fails with a reader message or decodes to an
// output whose own text decodes back to the same output. Returns how many
// damaged responses decoded.
inline int fuzz_owner_responses(std::span<const std::string> seeds, uint64_t rng_base, int rounds) {
  int decoded = 0;
  for (size_t s = 0; s < seeds.size(); ++s) {
    SCOPED_TRACE(seeds[s]);
    EXPECT_TRUE(ipc::decode_wire_response(seeds[s]).has_value());
    std::mt19937_64 rng(rng_base + s);
    for (int i = 0; i < rounds; ++i) {
      storage::format::Bytes bytes(seeds[s].begin(), seeds[s].end());
      morvex::testing::mutate(bytes, rng);
      const std::string text(bytes.begin(), bytes.end());
      auto result = ipc::decode_wire_response(text);
      if (!result.has_value()) {
        EXPECT_FALSE(result.error().message().empty()) << text;
        continue;
      }
      ++decoded;
      auto again = ipc::decode_wire_response(result->to_text());
      if (!again.has_value()) {
        ADD_FAILURE() << text << " -> " << result->to_text();
        continue;
      }
      EXPECT_EQ(*again, *result) << text;
    }
  }
  return decoded;
}

}  // namespace morvex::executor::output::payload_cases
