#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_writer.h"
#include "fixtures/wire_round_trip.h"
#include "inference/runtime/rank_request.h"
#include "inference/runtime/rank_response.h"

namespace morvex::inference::runtime {
namespace rank_records_test {
namespace {

using morvex::testing::wire_read_both_ways;
using morvex::testing::wire_text_of;

struct Case {
  std::string_view text;
  std::string_view expected;  // "ok: <written back>", the refusal, or "<buffered> | <tree>"
};

TEST(RankRecords, RequestsReadInBothFormsSkippingUndeclaredMembers) {
  const Case cases[] = {
      {R"({"query":"q","passages":["a","b"]})", R"(ok: {"query":"q","passages":["a","b"]})"},
      {R"({"passages":[],"rerank":true,"query":"q"})", R"(ok: {"query":"q","passages":[]})"},
      {R"(["q",["a","b"]])", R"(ok: {"query":"q","passages":["a","b"]})"},
      {R"(["q"])", "invalid length 1, expected struct RankRequest with 2 elements"},
      {R"(["q",[],1])",
       "invalid length 3, expected 2 elements in sequence | invalid length 3, expected fewer elements in array"},
      {R"({"query":"q"})", "missing field `passages`"},
      {R"({"passages":["a"]})", "missing field `query`"},
      // A value tree keeps the last of a repeated key.
      {R"({"query":"q","query":"r","passages":[]})",
       R"(duplicate field `query` | ok: {"query":"r","passages":[]})"},
      {R"({"query":"q","passages":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"query":"q","passages":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"("q")", "invalid type: string \"q\", expected struct RankRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_read_both_ways<RankRequest>(c.text), c.expected) << c.text;
}

TEST(RankRecords, OutcomesAreTaggedByStatusAnywhereInTheObject) {
  const Case cases[] = {
      {R"({"index":3,"score":1,"status":"ok"})", R"(ok: {"status":"ok","index":3,"score":1.0})"},
      {R"({"status":"ok","index":0,"score":0.5,"rank":2})", R"(ok: {"status":"ok","index":0,"score":0.5})"},
      {R"(["error",2,"c","m"])", R"(ok: {"status":"error","index":2,"code":"c","message":"m"})"},
      {R"({"message":"m","code":"c","index":18446744073709551615,"status":"error"})",
       R"(ok: {"status":"error","index":18446744073709551615,"code":"c","message":"m"})"},
      {R"({"status":"ok","index":0})", "missing field `score`"},
      {R"({"index":1,"code":"x","message":"y"})", "missing field `status`"},
      {R"([])", "missing field `status`"},
      {R"({"status":"failed","index":0,"score":0.5})", "unknown variant `failed`, expected `ok` or `error`"},
      {R"({"status":"ok","status":"error","index":0,"score":0.5})",
       R"(duplicate field `status` | missing field `code`)"},
      {R"({"status":"ok","index":0,"index":1,"score":0.5})",
       R"(duplicate field `index` | ok: {"status":"ok","index":1,"score":0.5})"},
      // Only buffered content takes the variant's position as its tag.
      {R"({"status":1,"index":0,"code":"c","message":"m"})",
       R"(ok: {"status":"error","index":0,"code":"c","message":"m"} | )"
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"status":2,"index":0,"score":0.5})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2 | "
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"status":null,"index":0,"score":0.5})", "invalid type: null, expected variant identifier"},
      {R"(["ok",3])", "invalid length 1, expected struct variant RankRuntimeOutcome::Ok with 2 elements"},
      {R"(["error",3,"c"])", "invalid length 2, expected struct variant RankRuntimeOutcome::Error with 3 elements"},
      {R"(["ok",3,0.5,1])",
       "invalid length 3, expected 2 elements in sequence | invalid length 3, expected fewer elements in array"},
      {R"({"status":"ok","index":-1,"score":0.5})", "invalid value: integer `-1`, expected u64"},
      {R"({"status":"ok","index":1.5,"score":0.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"status":"ok","index":0,"score":"high"})", "invalid type: string \"high\", expected f32"},
      {R"({"status":"error","index":0,"code":5,"message":"m"})", "invalid type: integer `5`, expected a string"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum RankRuntimeOutcome"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_read_both_ways<RankRuntimeOutcome>(c.text), c.expected) << c.text;
}

TEST(RankRecords, ResponsesWriteScoresInTheirOwnWidthAndWidenedInTrees) {
  const RankResponse response{{RankRuntimeOutcome::ok(0, 0.5f), RankRuntimeOutcome::ok(1, 0.1f),
                               RankRuntimeOutcome::error(2, "inference.unsupported_operation", "not here"),
                               RankRuntimeOutcome::ok(3, std::numeric_limits<float>::infinity())}};
  EXPECT_EQ(wire_text_of(response),
            R"({"items":[{"status":"ok","index":0,"score":0.5},{"status":"ok","index":1,"score":0.1},)"
            R"({"status":"error","index":2,"code":"inference.unsupported_operation","message":"not here"},)"
            R"({"status":"ok","index":3,"score":null}]})");
  EXPECT_EQ(core::json::to_compact_text(response.to_value_tree()),
            R"({"items":[{"index":0,"score":0.5,"status":"ok"},{"index":1,"score":0.10000000149011612,"status":"ok"},)"
            R"({"code":"inference.unsupported_operation","index":2,"message":"not here","status":"error"},)"
            R"({"index":3,"score":null,"status":"ok"}]})");
  ASSERT_NE(response.items[2].failed(), nullptr);
  EXPECT_EQ(response.items[2].failed()->code, "inference.unsupported_operation");
  EXPECT_EQ(response.items[2].scored(), nullptr);

  const Case cases[] = {
      {R"({"items":[]})", R"(ok: {"items":[]})"},
      {R"([[["ok",0,0.25]]])", R"(ok: {"items":[{"status":"ok","index":0,"score":0.25}]})"},
      {R"({"items":[{"status":"ok","index":3,"score":null}]})", "invalid type: null, expected f32"},
      {R"([])", "invalid length 0, expected struct RankResponse with 1 element"},
      {R"([[],[]])",
       "invalid length 2, expected 1 element in sequence | invalid length 2, expected fewer elements in array"},
      {R"({"count":0})", "missing field `items`"},
      {R"({"items":{}})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected struct RankResponse"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_read_both_ways<RankResponse>(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace rank_records_test
}  // namespace morvex::inference::runtime
