#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseCommit;
using payload_cases::kCaseEffect;
using payload_cases::PayloadCase;

std::string space_effect_and_commit(std::string_view head, std::string_view commit = kCaseCommit) {
  return "{" + std::string(head) + R"("effect":)" + std::string(kCaseEffect) + R"(,"commit":)" + std::string(commit) +
         "}";
}

TEST(SpacePayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  const std::string texts[] = {
      R"({"type":"space_list","data":{"items":["default","_system_"],"has_more":false,"cursor":null}})",
      R"({"type":"space_list","data":{"items":[""],"has_more":true,"cursor":""}})",
      R"({"type":"space_create_result","data":{"space":"s","effect":)" + std::string(kCaseEffect) +
          R"(,"commit":)" + std::string(kCaseCommit) + "}}",
      R"({"type":"space_create_result","data":{"space":"","effect":)" + std::string(kCaseEffect) + "}}",
      R"({"type":"space_delete_result","data":{"space":"s","force":true,"deleted_rows":18446744073709551615,)"
      R"("effect":)" + std::string(kCaseEffect) + R"(,"commit":)" + std::string(kCaseCommit) + "}}",
      R"({"type":"space_delete_result","data":{"space":"s","force":false,"deleted_rows":0,"effect":)" +
          std::string(kCaseEffect) + "}}",
  };
  for (const auto& text : texts) payload_cases::expect_result_reads_back(text);
}

TEST(SpacePayloadReadersTest, RefusalsAndWhatIsKept) {
  const std::string created = R"(ok: {"type":"space_create_result","data":{"space":"s","effect":)" +
                              std::string(kCaseEffect) + "}}";
  const std::string deleted_head = R"("space":"s","force":true,"deleted_rows":3,)";
  const PayloadCase cases[] = {
      // The payload must be an object, in both forms.
      {"space_list", "null", "invalid type: null, expected struct variant Output::SpaceList"},
      {"space_create_result", R"(["s",{},null])", "invalid type: sequence, expected struct variant Output::SpaceCreateResult"},
      {"space_delete_result", R"("s")", R"(invalid type: string "s", expected struct variant Output::SpaceDeleteResult)"},
      // A missing or null commit is no receipt and is left out when written back.
      {"space_create_result", R"({"space":"s","effect":)" + std::string(kCaseEffect) + "}", created},
      {"space_create_result", space_effect_and_commit(R"("space":"s",)", "null"), created},
      // Undeclared keys vanish whatever they hold; a key differing in case is one of them.
      {"space_create_result", space_effect_and_commit(R"("zz":[1,{}],"Space":1,"space":"s",)", "null"), created},
      {"space_create_result", space_effect_and_commit(R"("Space":"s",)"), "missing field `space`"},
      {"space_create_result", R"({"space":"s"})", "missing field `effect`"},
      {"space_create_result", "{}", "missing field `space`"},
      {"space_create_result", space_effect_and_commit(R"("space":"s",)", "5"),
       "invalid type: integer `5`, expected struct CommitReceipt"},
      // Two wrongly typed values: the key first in byte order (`commit`) wins.
      {"space_create_result", R"({"space":1,"commit":"c"})", R"(invalid type: string "c", expected struct CommitReceipt)"},
      // A wrongly typed value wins over a missing key.
      {"space_create_result", R"({"space":1})", "invalid type: integer `1`, expected a string"},
      {"space_delete_result", "{}", "missing field `space`"},
      {"space_delete_result", R"({"effect":)" + std::string(kCaseEffect) + "}", "missing field `space`"},
      {"space_delete_result", R"({"space":"s","effect":)" + std::string(kCaseEffect) + "}", "missing field `force`"},
      {"space_delete_result", R"({"space":"s","force":true,"effect":)" + std::string(kCaseEffect) + "}",
       "missing field `deleted_rows`"},
      {"space_delete_result", space_effect_and_commit(R"("space":"s","force":"true","deleted_rows":3,)"),
       R"(invalid type: string "true", expected a boolean)"},
      {"space_delete_result", space_effect_and_commit(R"("space":"s","force":1,"deleted_rows":3,)"),
       "invalid type: integer `1`, expected a boolean"},
      {"space_delete_result", space_effect_and_commit(R"("space":"s","force":true,"deleted_rows":-1,)"),
       "invalid value: integer `-1`, expected u64"},
      {"space_delete_result", space_effect_and_commit(R"("space":"s","force":true,"deleted_rows":1.5,)"),
       "invalid type: floating point `1.5`, expected u64"},
      {"space_delete_result", space_effect_and_commit(deleted_head, "null"),
       R"(ok: {"type":"space_delete_result","data":{"space":"s","force":true,"deleted_rows":3,"effect":)" +
           std::string(kCaseEffect) + "}}"},
      {"space_delete_result", R"({"space":"s","force":true,"deleted_rows":3,"effect":[true,"created",false,1,0]})",
       "forms differ: invalid length 5, expected 4 elements in sequence | "
       "invalid length 5, expected fewer elements in array"},
      // The page keys and their rule.
      {"space_list", R"({"items":["a"],"has_more":false,"cursor":null,"total":9})",
       R"(ok: {"type":"space_list","data":{"items":["a"],"has_more":false,"cursor":null}})"},
      {"space_list", R"({"items":["a"],"has_more":true,"cursor":"b"})",
       R"(ok: {"type":"space_list","data":{"items":["a"],"has_more":true,"cursor":"b"}})"},
      {"space_list", R"({"items":[],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"space_list", R"({"items":[],"has_more":true,"cursor":null})",
       "non-terminal pages must carry a continuation cursor"},
      {"space_list", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"space_list", "{}", "missing field `items`"},
      {"space_list", R"({"items":[]})", "missing field `has_more`"},
      {"space_list", R"({"items":[],"cursor":5})", "invalid type: integer `5`, expected a string"},
      {"space_list", R"({"items":[],"has_more":null})", "invalid type: null, expected a boolean"},
      {"space_list", R"({"items":["a",1],"has_more":false})", "invalid type: integer `1`, expected a string"},
      {"space_list", R"({"items":null,"has_more":false})", "invalid type: null, expected a sequence"},
  };
  payload_cases::expect_payload_cases(cases);
}

}  // namespace
}  // namespace morvex::executor::output
