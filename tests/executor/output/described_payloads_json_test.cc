#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseCommit;
using payload_cases::kCaseEffect;
using payload_cases::PayloadCase;

constexpr std::string_view kCaseSampleItem =
    R"({"key":"doc","value":{"a":[1,null,"x"],"b":-2.5},"version":3,"timestamp":4,"document_version":5})";
constexpr std::string_view kCaseIndexDefinition =
    R"({"name":"by_a","space":"default","field_path":"$.a","index_type":"numeric","created_version":6,)"
    R"("created_timestamp":7})";

std::string json_keyed_payload(std::string_view key, std::string_view commit) {
  return R"({"key":)" + std::string(key) + R"(,"effect":)" + std::string(kCaseEffect) + R"(,"commit":)" +
         std::string(commit) + "}";
}

TEST(JsonPayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  const std::string texts[] = {
      R"({"type":"json_write_result","data":)" + json_keyed_payload(R"("doc")", kCaseCommit) + "}",
      R"({"type":"json_delete_result","data":)" + json_keyed_payload(R"("doc")", kCaseCommit) + "}",
      R"({"type":"json_delete_result","data":{"key":"","effect":)" + std::string(kCaseEffect) + "}}",
      R"({"type":"json_list_result","data":{"items":["a","b"],"has_more":true,"cursor":"b"}})",
      R"({"type":"json_list_result","data":{"items":[],"has_more":false,"cursor":null}})",
      R"({"type":"json_scan_result","data":{"items":[)" + std::string(kCaseSampleItem) +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"json_sample_result","data":{"total_count":9,"items":[)" + std::string(kCaseSampleItem) +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"json_index_list","data":{"items":[)" + std::string(kCaseIndexDefinition) +
          R"(],"has_more":false,"cursor":null}})",
  };
  for (const auto& text : texts) payload_cases::expect_result_reads_back(text);
}

TEST(JsonPayloadReadersTest, RefusalsAndWhatIsKept) {
  const std::string deleted_without_receipt =
      R"(ok: {"type":"json_delete_result","data":{"key":"doc","effect":)" + std::string(kCaseEffect) + "}}";
  const PayloadCase cases[] = {
      {"json_write_result", "null", "invalid type: null, expected struct variant Output::JsonWriteResult"},
      {"json_delete_result", "[]", "invalid type: sequence, expected struct variant Output::JsonDeleteResult"},
      {"json_list_result", "true", "invalid type: boolean `true`, expected struct variant Output::JsonListResult"},
      {"json_scan_result", "-3", "invalid type: integer `-3`, expected struct variant Output::JsonScanResult"},
      {"json_sample_result", "0.5", "invalid type: floating point `0.5`, expected struct variant Output::JsonSampleResult"},
      {"json_index_list", R"("x")", R"(invalid type: string "x", expected struct variant Output::JsonIndexList)"},
      // Write: every key required; delete: commit optional.
      {"json_write_result", R"({"key":"doc","effect":)" + std::string(kCaseEffect) + "}", "missing field `commit`"},
      {"json_write_result", json_keyed_payload(R"("doc")", "null"), "invalid type: null, expected struct CommitReceipt"},
      {"json_write_result", "{}", "missing field `key`"},
      {"json_write_result", R"({"Key":"doc","effect":)" + std::string(kCaseEffect) + R"(,"commit":)" +
                                std::string(kCaseCommit) + "}",
       "missing field `key`"},
      {"json_write_result", json_keyed_payload("5", kCaseCommit), "invalid type: integer `5`, expected a string"},
      // Two wrongly typed values: `commit` sorts before `key`.
      {"json_write_result", R"({"key":5,"commit":[]})", "invalid length 0, expected struct CommitReceipt with 6 elements"},
      {"json_delete_result", "{}", "missing field `key`"},
      {"json_delete_result", R"({"key":"doc","effect":)" + std::string(kCaseEffect) + R"(,"x":{"y":1}})",
       deleted_without_receipt},
      {"json_delete_result", json_keyed_payload(R"("doc")", "null"), deleted_without_receipt},
      // Pages.
      {"json_list_result", R"({"items":[],"has_more":false,"cursor":null,"total":1})",
       R"(ok: {"type":"json_list_result","data":{"items":[],"has_more":false,"cursor":null}})"},
      {"json_list_result", R"({"items":["a"],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"json_list_result", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"json_list_result", R"({"items":[],"cursor":"c"})", "missing field `has_more`"},
      {"json_list_result", R"({"items":[],"has_more":null})", "invalid type: null, expected a boolean"},
      {"json_list_result", R"({"items":null,"has_more":false})", "invalid type: null, expected a sequence"},
      {"json_list_result", R"({"items":[],"has_more":true,"cursor":1})", "invalid type: integer `1`, expected a string"},
      {"json_list_result", R"({"items":[1],"has_more":false})", "invalid type: integer `1`, expected a string"},
      {"json_scan_result", "{}", "missing field `items`"},
      {"json_index_list", "{}", "missing field `items`"},
      {"json_sample_result", "{}", "missing field `total_count`"},
      {"json_sample_result", R"({"items":[]})", "missing field `total_count`"},
      {"json_sample_result", R"({"total_count":18446744073709551615,"items":[],"has_more":false})",
       R"(ok: {"type":"json_sample_result","data":{"total_count":18446744073709551615,"items":[],"has_more":false,)"
       R"("cursor":null}})"},
      {"json_sample_result", R"({"total_count":-1,"items":[],"has_more":false})",
       "invalid value: integer `-1`, expected u64"},
      {"json_sample_result", R"({"total_count":1.5,"items":[],"has_more":false})",
       "invalid type: floating point `1.5`, expected u64"},
      // `items` sorts before `total_count`.
      {"json_sample_result", R"({"total_count":"x","items":{}})", "invalid type: map, expected a sequence"},
      {"json_scan_result", R"({"items":[{"key":"k","value":null,"version":1,"timestamp":2}],"has_more":false})",
       "missing field `document_version`"},
      {"json_scan_result", R"({"items":[["k",null,1,2]],"has_more":false})",
       "invalid length 4, expected struct JsonSampleItem with 5 elements"},
      {"json_scan_result", R"({"items":[["k",null,1,2,3,4]],"has_more":false})",
       "forms differ: invalid length 6, expected 5 elements in sequence | "
       "invalid length 6, expected fewer elements in array"},
      {"json_index_list",
       R"({"items":[{"name":"n","space":"s","field_path":"$.a","index_type":"vector","created_version":1,)"
       R"("created_timestamp":2}],"has_more":false})",
       "unknown variant `vector`, expected one of `numeric`, `tag`, `text`"},
  };
  payload_cases::expect_payload_cases(cases);
}

}  // namespace
}  // namespace morvex::executor::output
