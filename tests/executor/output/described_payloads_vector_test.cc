#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseCommit;
using payload_cases::kCaseEffect;
using payload_cases::PayloadCase;

constexpr std::string_view kCaseVectorItem =
    R"({"key":"v","data":{"embedding":[0.5,-1.0],"metadata":{"a":[1,"x"]}},"version":3,"timestamp":4,)"
    R"("vector_revision":2})";
constexpr std::string_view kCaseCollection =
    R"({"name":"docs","dimension":3,"metric":"dot_product","count":12,"embedding_model":"m"})";

std::string vector_write_payload(std::string_view extra) {
  return R"({"collection":"c","key":"k","effect":)" + std::string(kCaseEffect) + std::string(extra) + "}";
}

TEST(VectorPayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  const std::string commit = R"(,"commit":)" + std::string(kCaseCommit);
  const std::string item = std::string(kCaseVectorItem);
  const std::string texts[] = {
      R"({"type":"vector_write_result","data":)" + vector_write_payload(commit + R"(,"vector_revision":7)") + "}",
      R"({"type":"vector_metadata_update_result","data":)" + vector_write_payload(commit + R"(,"vector_revision":7)") +
          "}",
      R"({"type":"vector_embedding_update_result","data":)" + vector_write_payload("") + "}",
      R"({"type":"vector_delete_result","data":)" + vector_write_payload(commit) + "}",
      R"({"type":"vector_bulk_delete_result","data":{"collection":"c","effect":)" + std::string(kCaseEffect) + "}}",
      R"({"type":"vector_key_page","data":{"items":["a","b"],"has_more":true,"cursor":"b"}})",
      R"({"type":"vector_scan_result","data":{"items":[)" + item + R"(],"has_more":false,"cursor":null}})",
      R"({"type":"vector_sample_result","data":{"total_count":9,"items":[)" + item +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"vector_collection_list","data":{"items":[)" + std::string(kCaseCollection) +
          R"(],"has_more":false,"cursor":null}})",
      R"({"type":"vector_data","data":{"found":true,"value":)" + item + "}}",
      R"({"type":"vector_data","data":{"found":false,"value":null}})",
      R"({"type":"vector_matches","data":[{"key":"a","score":0.25},{"key":"b","score":-1.0,"metadata":[1]}]})",
      R"({"type":"vector_version_history","data":null})",
      R"({"type":"vector_version_history","data":{"items":[{"key":"k","version":5,"timestamp":50,"tombstone":true}]}})",
      R"({"type":"vector_batch_upsert_results","data":{"mode":"atomic","status":"ok","applied":true,"commit":null,)"
      R"("items":[{"index":0,"status":"ok","applied":true,"effect":null,"commit":null,)"
      R"("result":{"vector_revision":null},"error":null}]}})",
  };
  for (const auto& text : texts) payload_cases::expect_result_reads_back(text);
}

TEST(VectorPayloadReadersTest, RefusalsAndWhatIsKept) {
  const std::string commit = R"(,"commit":)" + std::string(kCaseCommit);
  const std::string metadata_update_bare =
      R"(ok: {"type":"vector_metadata_update_result","data":)" + vector_write_payload("") + "}";
  const std::string embedding_update_bare =
      R"(ok: {"type":"vector_embedding_update_result","data":)" + vector_write_payload("") + "}";
  const PayloadCase cases[] = {
      {"vector_write_result", "null", "invalid type: null, expected struct variant Output::VectorWriteResult"},
      {"vector_bulk_delete_result", "[]",
       "invalid type: sequence, expected struct variant Output::VectorBulkDeleteResult"},
      {"vector_key_page", "1", "invalid type: integer `1`, expected struct variant Output::VectorKeyPage"},
      // Write: every key required, null a type error.
      {"vector_write_result", vector_write_payload(commit), "missing field `vector_revision`"},
      {"vector_write_result", vector_write_payload(commit + R"(,"vector_revision":null)"),
       "invalid type: null, expected u64"},
      {"vector_write_result", vector_write_payload(commit + R"(,"vector_revision":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {"vector_write_result", vector_write_payload(commit + R"(,"vector_revision":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {"vector_write_result", vector_write_payload(R"(,"vector_revision":1)"), "missing field `commit`"},
      // Updates: commit and revision optional, null and missing alike;
      // the two kinds stay apart.
      {"vector_metadata_update_result", vector_write_payload(R"(,"commit":null,"vector_revision":null)"),
       metadata_update_bare},
      {"vector_embedding_update_result", vector_write_payload(""), embedding_update_bare},
      {"vector_delete_result", vector_write_payload(R"(,"vector_revision":4)"),
       R"(ok: {"type":"vector_delete_result","data":)" + vector_write_payload("") + "}"},
      {"vector_bulk_delete_result", "{}", "missing field `collection`"},
      {"vector_bulk_delete_result", R"({"collection":"c"})", "missing field `effect`"},
      {"vector_bulk_delete_result", R"({"Collection":"c","effect":)" + std::string(kCaseEffect) + "}",
       "missing field `collection`"},
      // `effect` sorts before `key`: its fault wins over the missing key.
      {"vector_delete_result", R"({"collection":"c","effect":7})",
       "invalid type: integer `7`, expected struct MutationEffect"},
      // Pages.
      {"vector_key_page", R"({"items":[],"has_more":false})",
       R"(ok: {"type":"vector_key_page","data":{"items":[],"has_more":false,"cursor":null}})"},
      {"vector_key_page", R"({"items":["a"],"has_more":true,"cursor":null})",
       "non-terminal pages must carry a continuation cursor"},
      {"vector_key_page", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"vector_key_page", R"({"items":[1],"has_more":false})", "invalid type: integer `1`, expected a string"},
      {"vector_key_page", R"({"items":[],"has_more":true,"cursor":5})", "invalid type: integer `5`, expected a string"},
      {"vector_scan_result", R"({"has_more":"x"})", "missing field `items`"},
      {"vector_sample_result", "{}", "missing field `total_count`"},
      {"vector_sample_result", R"({"total_count":-1,"items":[],"has_more":false})",
       "invalid value: integer `-1`, expected u64"},
      {"vector_scan_result", R"({"items":[{"key":"k","data":{"embedding":[]},"version":1,"timestamp":2}],)"
                             R"("has_more":false})",
       "missing field `vector_revision`"},
      {"vector_scan_result", R"({"items":[["k",[[]],1,2,3,4]],"has_more":false})",
       "forms differ: invalid length 6, expected 5 elements in sequence | "
       "invalid length 6, expected fewer elements in array"},
      {"vector_collection_list", R"({"items":[{"name":"c","dimension":1,"metric":"cosine","count":0}],)"
                                 R"("has_more":false,"cursor":null,"extra":{"q":1}})",
       R"(ok: {"type":"vector_collection_list","data":{"items":[{"name":"c","dimension":1,"metric":"cosine",)"
       R"("count":0}],"has_more":false,"cursor":null}})"},
  };
  payload_cases::expect_payload_cases(cases);
}

}  // namespace
}  // namespace morvex::executor::output
