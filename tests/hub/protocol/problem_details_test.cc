/*
 * Checks the error code registry against the parser that looks codes up in it, then the reader of
 * problem bodies that carry such codes. A code found in the registry leads back to its own row,
 * and an unknown one survives as plain text, so a body with a new code still reads. Bodies are
 * accepted as JSON objects or as arrays by position, and the refusals fix the exact message for
 * each kind of fault.
 */
#include "hub/protocol/problem_details.h"

#include <gtest/gtest.h>

#include <set>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {

TEST(ProblemDetailsTest, EveryRegisteredCodeParsesToItsRowAndOthersAreKeptAsText) {
  const auto registry = error_code_registry();
  // The size is pinned, so adding or removing a registry row means changing this number too.
  ASSERT_EQ(registry.size(), 25u);
  std::set<std::string_view> seen;
  // The loop must bind by reference: `entry()` is compared by address below, and a copied row
  // would have a different one.
  for (const ErrorCodeEntry& entry : registry) {
    const ErrorCode code = ErrorCode::parse(entry.code);
    ASSERT_TRUE(code.registered()) << entry.code;
    EXPECT_EQ(code.entry(), &entry);
    EXPECT_EQ(code.as_str(), entry.code);
    // `rfind` with position 0 can match only at the start, which makes this a prefix test: the
    // category in the row must be the one spelled in the code.
    EXPECT_EQ(std::string(entry.code).rfind("MORVEX-API-" + std::string(entry.category) + "-", 0), 0u);
    EXPECT_TRUE(seen.insert(entry.code).second) << entry.code;
  }
  EXPECT_EQ(ErrorCode::parse("MORVEX-API-RESOURCE-REF-YANKED").entry()->http_status, 410);
  EXPECT_EQ(ErrorCode::parse("MORVEX-API-INPUT-INVALID-PARAM").entry()->hint, std::nullopt);
  // Near misses: lookup neither folds case, trims spaces nor matches part of a code.
  for (const std::string text : {"", "morvex-api-resource-ref-yanked", " MORVEX-API-SERVER-INTERNAL",
                                 "MORVEX-API-RESOURCE-BRANCH-GONE", "X-MORVEX-API-SERVER-INTERNAL"}) {
    const ErrorCode code = ErrorCode::parse(text);
    EXPECT_FALSE(code.registered()) << text;
    EXPECT_EQ(code.entry(), nullptr);
    EXPECT_EQ(code.as_str(), text);
  }
}

// The unknown key `trace` is skipped, and a null `detail` reads the same as an absent `hint`.
// 65535 is the largest status that fits in 16 bits.
TEST(ProblemDetailsTest, ReadsBodiesInBothForms) {
  auto minimal = ProblemDetails::read(
      R"({"type": "about:blank", "title": "Ref yanked", "status": 410, "error_code": "MORVEX-API-RESOURCE-REF-YANKED",
          "trace": [1, 2], "detail": null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message();
  EXPECT_EQ(minimal->status, 410);
  EXPECT_EQ(minimal->detail, std::nullopt);
  EXPECT_EQ(minimal->hint, std::nullopt);
  EXPECT_EQ(minimal->error_code, ErrorCode::parse("MORVEX-API-RESOURCE-REF-YANKED"));

  auto full = ProblemDetails::read(
      R"({"type": "t", "title": "x", "status": 65535, "detail": "d", "instance": "/v1/x",
          "error_code": "MORVEX-API-NEW-THING", "hint": "h", "request_id": "r1"})");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->error_code.as_str(), "MORVEX-API-NEW-THING");
  EXPECT_EQ(full->request_id, "r1");

  // In array form the trailing `hint` and `request_id` may be left out, but a null must hold the
  // place of an optional member that comes before `error_code`.
  auto six = ProblemDetails::read(R"(["t", "x", 404, null, null, "MORVEX-API-RESOURCE-NOT-FOUND"])");
  ASSERT_TRUE(six.has_value()) << six.error().message();
  EXPECT_EQ(six->request_id, std::nullopt);

  // 65536 is one past the status range. The repeated `type` is reported although `title` and
  // others are missing too, so duplicates are caught while reading and missing fields afterwards.
  // Column 12 is the last byte of the cut-off body.
  hub_read_cases::expect_refusals(
      {
          {R"({"type": "t", "title": "x", "status": 400, "detail": "d", "instance": "i", "hint": "h"})",
           "missing field `error_code`"},
          {R"({"type": "t", "title": "x", "status": 400, "error_code": 17})",
           "invalid type: integer `17`, expected a string"},
          {R"({"type": "t", "title": "x", "status": 65536, "error_code": "c"})",
           "invalid value: integer `65536`, expected u16"},
          {R"(["t", "x", 404])", "invalid length 3, expected struct ProblemDetails with 8 elements"},
          {R"({"type": "t", "type": "t"})", "duplicate field `type`"},
          {"{\"type\": \"t\"", "EOF while parsing a value at line 1 column 12"},
      },
      [](const std::string& body) { return ProblemDetails::read(body); });
}

}  // namespace morvex::hub::protocol
