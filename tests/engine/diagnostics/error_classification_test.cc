/*
 * Checks the text and JSON forms of the classification enums and of error details, in both
 * directions. Enum values go out through name and to_json and come back through the readers, which
 * return either a value or an error text. The refusal tables pin those error texts word for word,
 * so rewording a message in the readers breaks these tests.
 */
#include "engine/diagnostics/error_classification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvex::engine::diagnostics {
namespace {

using nlohmann::json;

// A few names are pinned as literals first, because a round trip alone would still pass if writer
// and reader shared the same wrong name.
TEST(ErrorClassificationTest, NamesRoundTripInOrdinalOrder) {
  EXPECT_EQ(name(ErrorClass::NotFound), "not_found");
  EXPECT_EQ(name(ErrorClass::HistoryUnavailable), "history_unavailable");
  EXPECT_EQ(name(ErrorClass::Internal), "internal");
  // Pins an ordinal in the middle of the enum, so inserting or moving an enumerator before
  // DataLoss is noticed.
  EXPECT_EQ(static_cast<int>(ErrorClass::DataLoss), 13);
  EXPECT_EQ(name(RetryPolicy::IdempotentOnly), "idempotent_only");
  EXPECT_EQ(name(CommitOutcomeStatus::CommittedPostCommitFailed), "committed_post_commit_failed");
  EXPECT_EQ(name(ErrorProfile::DataFailedValidation), "DataFailedValidation");
  // Casting 0 up to the count reaches the enumerators only while they are numbered from zero
  // without gaps. A new enumerator needs the count raised as well, or the loop skips it.
  for (size_t i = 0; i < kErrorClassCount; ++i) {
    auto value = static_cast<ErrorClass>(i);
    // The reader's result is compared directly with the value, so a refused name counts as a
    // mismatch and fails here.
    EXPECT_EQ(error_class_from_name(name(value)), value);
    EXPECT_EQ(error_class_from_json(to_json(value)), value);
  }
  for (size_t i = 0; i < kRetryPolicyCount; ++i) {
    auto value = static_cast<RetryPolicy>(i);
    EXPECT_EQ(retry_policy_from_json(to_json(value)), value);
  }
  for (size_t i = 0; i < kCommitOutcomeStatusCount; ++i) {
    auto value = static_cast<CommitOutcomeStatus>(i);
    EXPECT_EQ(commit_outcome_from_json(to_json(value)), value);
  }
}

// A unit variant may be written as a bare string or as an object with one member whose value is
// null. Names are case-sensitive in both forms.
TEST(ErrorClassificationTest, EnumReaderAcceptsStringOrSingleNullMember) {
  EXPECT_EQ(retry_policy_from_json(json("same_request")), RetryPolicy::SameRequest);
  EXPECT_EQ(retry_policy_from_json(json::parse(R"({"same_request": null})")), RetryPolicy::SameRequest);

  struct Refusal {
    const char* text;
    const char* message;
  };
  // The texts are parsed as JSON first, so the first row is a JSON string with its own quotes,
  // while "3" is a number. An empty object and one with two members give the same message, since
  // the reader wants exactly one key.
  const Refusal refusals[] = {
      {R"("Same_Request")",
       "unknown variant `Same_Request`, expected one of `never`, `after_state_change`, `same_request`, "
       "`idempotent_only`, `unknown`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"same_request": null, "never": null})", "invalid value: map, expected map with a single key"},
      {R"({"same_request": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"SAME_REQUEST": null})",
       "unknown variant `SAME_REQUEST`, expected one of `never`, `after_state_change`, `same_request`, "
       "`idempotent_only`, `unknown`"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const Refusal& refusal : refusals) {
    auto read = retry_policy_from_json(json::parse(refusal.text));
    // The assertion stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(read.has_value()) << refusal.text;
    EXPECT_EQ(read.error(), refusal.message) << refusal.text;
  }
}

// Details are written as objects with key and value, but read from objects or from two-element
// arrays.
TEST(ErrorClassificationTest, DetailJsonForms) {
  ErrorDetail detail{"reason", "x"};
  EXPECT_EQ(to_json(detail).dump(), R"({"key":"reason","value":"x"})");
  EXPECT_EQ(to_json(std::vector<ErrorDetail>{detail, {"field", "f"}}).dump(),
            R"([{"key":"reason","value":"x"},{"key":"field","value":"f"}])");

  // In the array form position decides: the first element is the key, the second the value.
  EXPECT_EQ(error_detail_from_json(json::parse(R"(["reason", "x"])")), detail);
  // Unknown members such as "extra" are ignored, not refused.
  EXPECT_EQ(error_detail_from_json(json::parse(R"({"key":"reason","value":"x","extra":1})")), detail);
  // Both forms may be mixed within one list, and the order of the list is kept.
  auto list = error_details_from_json(json::parse(R"([["reason","x"],{"key":"field","value":"f"}])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<ErrorDetail>{detail, {"field", "f"}}));

  struct Refusal {
    const char* text;
    const char* message;
  };
  // An array must have exactly two elements, while an object must have both members and its key
  // must be a string.
  const Refusal refusals[] = {
      {R"(["reason"])", "invalid length 1, expected struct ErrorDetail with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected struct ErrorDetail with 2 elements"},
      {R"({"key":"reason"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `key`"},
      {R"({"key":1,"value":"x"})", "invalid type: integer `1`, expected a string"},
      {R"("reason")", "invalid type: string \"reason\", expected struct ErrorDetail"},
  };
  for (const Refusal& refusal : refusals) {
    auto read = error_detail_from_json(json::parse(refusal.text));
    ASSERT_FALSE(read.has_value()) << refusal.text;
    EXPECT_EQ(read.error(), refusal.message) << refusal.text;
  }
}

}  // namespace
}  // namespace morvex::engine::diagnostics
