#include "executor/ipc/json_integer_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

TEST(JsonIntegerGuard, PassesTextsWhoseIntegersFitOrAreNotExamined) {
  const std::string digits23 = "12345678901234567890123";
  const std::string cases[] = {
      "[18446744073709551615]",
      "-9223372036854775808",
      "9223372036854775808",
      "[1e400, 1.5, -0.0, 1E-7, -.5, 1e-99999999999999999999999]",
      "-0",
      "007",
      "00000000000000000000000000000001",
      "-000000000000000000000000009223372036854775808",
      "{\"key\":\"" + digits23 + "\"}",
      "{\"" + digits23 + "\":1}",
      "{\"key\":\"a\\\"" + digits23 + "\"}",
      "[+5]",
      "12\"abc\"",
      "",
      "   \n\t",
      "{\"key\":\"unterminated " + digits23,
      "\"ends with a backslash\\",
      "{\"type\":\"kv_put\",\"key\":\"\xc3\xa9\",\"value\":\"AA==\",\"n\":[0,1,-1]}",
      "9999999999999999",    // sixteen digits: short road
      "-999999999999999",    // fifteen digits after the sign: short road
      "18446744073709551615}",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(guard_json_integers(text).has_value()) << text;
  }
}

TEST(JsonIntegerGuard, RefusesIntegersOutsideBothRangesAndMalformedTokens) {
  const std::string cases[] = {
      "[18446744073709551616]",
      "{\"type\":\"kv_get\",\"as_of\":18446744073709551616}",
      "-9223372036854775809",
      "99999999999999999999999",
      "-",
      "[-]",
      "[1-2]",
      "[1+2]",
      "--5",
      "{\"a\":\"" "x\\\"\",\"b\":-18446744073709551615}",
      "\"closed\" 18446744073709551616",
  };
  for (const std::string& text : cases) {
    auto result = guard_json_integers(text);
    ASSERT_FALSE(result.has_value()) << text;
    const error::ErrorStatus& status = result.error().status();
    EXPECT_EQ(status.code, "invalid_argument.executor.json_number") << text;
    EXPECT_EQ(status.message, "a JSON integer is outside the supported i64/u64 range");
    EXPECT_TRUE(status.details.empty());
    EXPECT_TRUE(status.hints.empty());
    EXPECT_EQ(status.error_class, error::ErrorClass::InvalidArgument);
    EXPECT_EQ(status.retry_policy, error::RetryPolicy::Never);
    EXPECT_EQ(status.commit_outcome, error::CommitOutcomeStatus::NotStarted);
    EXPECT_FALSE(status.reference_id.empty());
  }
}

TEST(JsonIntegerGuard, StopsAtTheFirstBadTokenWhateverFollows) {
  // The scan does not validate syntax: a bad token refuses even a text the
  // reader would refuse for other reasons, and a good text is not judged.
  EXPECT_FALSE(guard_json_integers("{{{ 18446744073709551616 ]]]").has_value());
  EXPECT_TRUE(guard_json_integers("{{{ 18446744073709551615 ]]]").has_value());
}

}  // namespace
}  // namespace morvex::executor::ipc
