#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_parser.h"
#include "executor/output/output.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::output {
namespace {

namespace json = core::json;

constexpr std::string_view kKvPayloadEffect = R"({"applied":true,"kind":"created","matched":false,"affected_count":1})";
constexpr std::string_view kKvPayloadCommit =
    R"({"version":7,"timestamp":1,"committed_at":null,"durability":"always","put_count":1,"delete_count":0})";

std::string kv_payload_json(std::string_view tag, std::string_view data) {
  return R"({"type":")" + std::string(tag) + R"(","data":)" + std::string(data) + "}";
}

std::string kv_with_effect_and_commit(std::string_view head, std::string_view commit = kKvPayloadCommit) {
  return "{" + std::string(head) + R"("effect":)" + std::string(kKvPayloadEffect) + R"(,"commit":)" +
         std::string(commit) + "}";
}

// Read as the IPC client does (value tree, so "data" is buffered), and as
// the array form does (the payload value itself); both must agree unless a
// nested array is too long.
std::string read_kv_payload(std::string_view tag, std::string_view data) {
  auto tree = json::parse_value_tree(kv_payload_json(tag, data));
  if (!tree) return "parse: " + tree.error().message();
  auto output = Output::deserialize(*tree);
  std::string object_form = output.has_value() ? "ok: " + output->to_text() : output.error().message();
  nlohmann::json array = nlohmann::json::array({std::string(tag), (*tree)["data"]});
  auto from_array = Output::deserialize(array);
  std::string array_form = from_array.has_value() ? "ok: " + from_array->to_text() : from_array.error().message();
  if (array_form != object_form) return "forms differ: " + object_form + " | " + array_form;
  return object_form;
}

struct KvPayloadCase {
  std::string_view tag;
  std::string data;
  std::string expected;  // "ok: <written back>" or the refusal
};

TEST(KvPayloadReadersTest, PayloadShapeIsAnObjectInBothForms) {
  const KvPayloadCase cases[] = {
      {"write_result", "null", "invalid type: null, expected struct variant Output::WriteResult"},
      {"write_result", "true", "invalid type: boolean `true`, expected struct variant Output::WriteResult"},
      {"write_result", "7", "invalid type: integer `7`, expected struct variant Output::WriteResult"},
      {"write_result", "-7", "invalid type: integer `-7`, expected struct variant Output::WriteResult"},
      {"write_result", "2.5", "invalid type: floating point `2.5`, expected struct variant Output::WriteResult"},
      {"write_result", R"("done")", R"(invalid type: string "done", expected struct variant Output::WriteResult)"},
      // Elements that would fit the keys by position are still refused.
      {"write_result", "[\"AAE=\"," + std::string(kKvPayloadEffect) + "," + std::string(kKvPayloadCommit) + "]",
       "invalid type: sequence, expected struct variant Output::WriteResult"},
      {"delete_result", "[]", "invalid type: sequence, expected struct variant Output::DeleteResult"},
      {"keys_page", "null", "invalid type: null, expected struct variant Output::KeysPage"},
      {"kv_scan_result", "1", "invalid type: integer `1`, expected struct variant Output::KvScanResult"},
      {"sample_result", "{}", "missing field `total_count`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kv_payload(c.tag, c.data), c.expected) << c.tag << " " << c.data;
}

TEST(KvPayloadReadersTest, WriteAndDeleteResults) {
  const std::string written_back =
      R"(ok: {"type":"write_result","data":{"key":"AAE=","effect":)" + std::string(kKvPayloadEffect) +
      R"(,"commit":)" + std::string(kKvPayloadCommit) + "}}";
  const KvPayloadCase cases[] = {
      {"write_result", kv_with_effect_and_commit(R"("key":"AAE=",)"), written_back},
      // A byte array is the same key; unknown keys vanish whatever they hold.
      {"write_result", kv_with_effect_and_commit(R"("zzz":{"a":[1]},"key":[0,1],"Key":5,"aaa":null,)"), written_back},
      {"write_result", R"({"effect":)" + std::string(kKvPayloadEffect) + R"(,"key":"AAE="})", "missing field `commit`"},
      {"write_result", kv_with_effect_and_commit(R"("key":"AAE=",)", "null"),
       "invalid type: null, expected struct CommitReceipt"},
      {"write_result", "{}", "missing field `key`"},
      {"write_result", kv_with_effect_and_commit(R"("Key":"AAE=",)"), "missing field `key`"},
      {"write_result", kv_with_effect_and_commit(R"("key":"AA",)"), "invalid base64 bytes: "},
      {"write_result", kv_with_effect_and_commit(R"("key":"A*A=",)"), "invalid base64 bytes: "},
      // Two wrongly typed values: the key met first in byte order wins.
      {"write_result", R"({"key":5,"effect":7,"commit":)" + std::string(kKvPayloadCommit) + "}",
       "invalid type: integer `7`, expected struct MutationEffect"},
      // A wrongly typed value is reported before a missing key.
      {"write_result", R"({"key":5})",
       "invalid type: integer `5`, expected a base64 string or an array of byte values"},
      {"write_result", R"({"effect":)" + std::string(kKvPayloadEffect) + "}", "missing field `key`"},
      {"delete_result", "{}", "missing field `key`"},
      {"delete_result", R"({"key":"","effect":)" + std::string(kKvPayloadEffect) + "}",
       R"(ok: {"type":"delete_result","data":{"key":"","effect":)" + std::string(kKvPayloadEffect) + "}}"},
      {"delete_result", kv_with_effect_and_commit(R"("key":"",)", "null"),
       R"(ok: {"type":"delete_result","data":{"key":"","effect":)" + std::string(kKvPayloadEffect) + "}}"},
  };
  for (const auto& c : cases) {
    std::string got = read_kv_payload(c.tag, c.data);
    if (c.expected.ends_with(": ") && !c.expected.starts_with("ok")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.data << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.data;
    }
  }
}

TEST(KvPayloadReadersTest, PagedResultsAndThePageRule) {
  const KvPayloadCase cases[] = {
      {"keys_page", R"({"items":[],"has_more":false})",
       R"(ok: {"type":"keys_page","data":{"items":[],"has_more":false,"cursor":null}})"},
      {"keys_page", R"({"items":[],"has_more":false,"cursor":null,"extra":{"has_more":true}})",
       R"(ok: {"type":"keys_page","data":{"items":[],"has_more":false,"cursor":null}})"},
      {"keys_page", R"({"items":["aGk=",[104,105]],"has_more":true,"cursor":[0]})",
       R"(ok: {"type":"keys_page","data":{"items":["aGk=","aGk="],"has_more":true,"cursor":"AA=="}})"},
      {"keys_page", R"({"items":["AA=="],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"keys_page", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"keys_page", "{}", "missing field `items`"},
      {"keys_page", R"({"items":[]})", "missing field `has_more`"},
      {"keys_page", R"({"items":"aGk="})", R"(invalid type: string "aGk=", expected a sequence)"},
      {"keys_page", R"({"items":[[256]],"has_more":false})", "invalid value: integer `256`, expected u8"},
      {"keys_page", R"({"items":[],"cursor":5})",
       "invalid type: integer `5`, expected a base64 string or an array of byte values"},
      {"keys_page", R"({"items":[],"has_more":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {"kv_scan_result", "{}", "missing field `items`"},
      {"kv_scan_result", R"({"items":[],"cursor":"AA=="})", "missing field `has_more`"},
      {"kv_scan_result", R"({"items":[{"key":"","value":"","version":1}],"has_more":false})",
       "missing field `timestamp`"},
      {"kv_scan_result", R"({"items":[["","",1,2]],"has_more":false,"cursor":null})",
       R"(ok: {"type":"kv_scan_result","data":{"items":[{"key":"","value":"","version":1,"timestamp":2}],)"
       R"("has_more":false,"cursor":null}})"},
      {"kv_scan_result", R"({"items":{},"has_more":false})", "invalid type: map, expected a sequence"},
      {"sample_result", R"({"total_count":18446744073709551615,"items":[],"has_more":false})",
       R"(ok: {"type":"sample_result","data":{"total_count":18446744073709551615,"items":[],)"
       R"("has_more":false,"cursor":null}})"},
      {"sample_result", R"({"total_count":-1,"items":[],"has_more":false})",
       "invalid value: integer `-1`, expected u64"},
      {"sample_result", R"({"total_count":2.5,"items":[],"has_more":false})",
       "invalid type: floating point `2.5`, expected u64"},
      // `items` sorts before `total_count`, so its error is met first.
      {"sample_result", R"({"total_count":"x","items":5})", "invalid type: integer `5`, expected a sequence"},
      {"sample_result", R"({"items":[]})", "missing field `total_count`"},
      {"sample_result", R"({"total_count":0,"items":[]})", "missing field `has_more`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kv_payload(c.tag, c.data), c.expected) << c.tag << " " << c.data;
}

// A nested record given as a too-long array: the only refusal whose text
// depends on the form the whole result came in.
TEST(KvPayloadReadersTest, TooLongNestedArrayNamesTheForm) {
  std::string payload = R"({"key":"","effect":[true,"created",false,1,9],"commit":)" + std::string(kKvPayloadCommit) + "}";
  ASSERT_OK_AND_ASSIGN(nlohmann::json tree, json::parse_value_tree(kv_payload_json("write_result", payload)));
  auto object_form = Output::deserialize(tree);
  ASSERT_FALSE(object_form.has_value());
  EXPECT_EQ(object_form.error().message(), "invalid length 5, expected 4 elements in sequence");
  auto array_form = Output::deserialize(nlohmann::json::array({"write_result", tree["data"]}));
  ASSERT_FALSE(array_form.has_value());
  EXPECT_EQ(array_form.error().message(), "invalid length 5, expected fewer elements in array");
  // A refused payload is reported before a surplus element.
  auto surplus = Output::deserialize(nlohmann::json::array({"write_result", tree["data"], 0, 0}));
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error().message(), "invalid length 5, expected fewer elements in array");
  tree["data"]["effect"] = nlohmann::json::parse(kKvPayloadEffect);
  auto valid_surplus = Output::deserialize(nlohmann::json::array({"write_result", tree["data"], 0}));
  ASSERT_FALSE(valid_surplus.has_value());
  EXPECT_EQ(valid_surplus.error().message(), "invalid length 3, expected fewer elements in array");
}

// Buffered text keeps repeated keys; a payload reader refuses a repeated own key.
TEST(KvPayloadReadersTest, RepeatedOwnKeyInTextIsRefused) {
  ASSERT_OK_AND_ASSIGN(json::JsonContent content, json::parse_content(R"({"key":"","key":"AA==","effect":{}})"));
  auto read = read_struct_payload(content, json::ContentSource::buffered, std::type_identity<WriteResult>{});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "duplicate field `key`");
}

}  // namespace
}  // namespace morvex::executor::output
