#include "hub/client/response_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvex::hub::client {
namespace response_fields_test {

ResponseHeaders one_header(const std::string& name, const std::string& value) {
  ResponseHeaders headers;
  headers.add(name, value);
  return headers;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace response_fields_test

TEST(ResponseFieldsTest, RetryAfterIsWholeSecondsOnly) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"120", 120},  {"+5", 5},       {"0", 0},     {"18446744073709551615", UINT64_MAX},
      {" 5", {}},    {"5 ", {}},      {"5.0", {}},  {"-5", {}},
      {"", {}},      {"+", {}},       {"18446744073709551616", {}},
      {"Wed, 21 Oct 2015 07:28:00 GMT", {}},        {"5\xc3\xa9", {}},
  };
  for (const auto& [value, seconds] : cases) {
    const auto parsed = parse_retry_after(response_fields_test::one_header("retry-after", value));
    if (seconds) {
      EXPECT_EQ(parsed, core::Duration::from_secs(*seconds)) << value;
    } else {
      EXPECT_EQ(parsed, std::nullopt) << value;
    }
  }
  EXPECT_EQ(parse_retry_after(ResponseHeaders()), std::nullopt);
  ResponseHeaders two;
  two.add("Retry-After", "3");
  two.add("Retry-After", "9");
  EXPECT_EQ(parse_retry_after(two), core::Duration::from_secs(3));
}

TEST(ResponseFieldsTest, ContentRangeTotalIsTheNumberAfterTheLastSlash) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"bytes 0-99/1234", 1234}, {"bytes */1234", 1234},   {"bytes 0-99/+12", 12},
      {"bytes 1/2/3", 3},        {"bytes 0-0/18446744073709551615", UINT64_MAX},
      {"bytes 0-99/*", {}},      {"Bytes 0-99/1234", {}},  {"bytes  0-99/x", {}},
      {"bytes 0-99/-12", {}},    {"bytes 0-99/", {}},      {"bytes 0-99/12x", {}},
      {"bytes 0-99", {}},        {"bytes 0-99/18446744073709551616", {}},
      {"bytes \xc3\xa9/12", {}}, {"bytes */*", {}},        {"bytes 0-99/+", {}},
  };
  for (const auto& [value, total] : cases) {
    EXPECT_EQ(parse_content_range_total(response_fields_test::one_header("Content-Range", value)), total) << value;
  }
  EXPECT_EQ(parse_content_range_total(ResponseHeaders()), std::nullopt);
}

TEST(ResponseFieldsTest, YankDetailIsReadExactly) {
  const auto security = parse_yank_detail("yanked_at=2024-05-01T12:00:00Z; reason=security");
  ASSERT_TRUE(security.has_value());
  EXPECT_EQ(security->reason, protocol::YankReason::security);
  EXPECT_EQ(security->yanked_at.year, 2024);
  EXPECT_EQ(security->yanked_at.hour, 12);
  const auto offset = parse_yank_detail("yanked_at=2024-05-01T12:00:00-01:30; reason=policy_violation");
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(offset->yanked_at.offset_seconds, -5400);
  EXPECT_EQ(offset->reason, protocol::YankReason::policy_violation);
  // Only the first "; " splits; the rest belongs to the reason.
  EXPECT_EQ(parse_yank_detail("yanked_at=2024-05-01T12:00:00Z; reason=dmca; more"), std::nullopt);
  EXPECT_EQ(parse_yank_detail("yanked_at=2024-13-01T12:00:00Z; reason=dmca"), std::nullopt);
  EXPECT_EQ(parse_yank_detail("yanked_at=; reason=dmca"), std::nullopt);
  EXPECT_EQ(parse_yank_detail(" yanked_at=2024-05-01T12:00:00Z; reason=dmca"), std::nullopt);
}

TEST(ResponseFieldsTest, ExcerptKeepsTwoHundredBytesAsText) {
  const std::string long_body(250, 'a');
  EXPECT_EQ(excerpt(response_fields_test::bytes_of(long_body)), std::string(200, 'a') + "\u2026");
  const std::string exact(200, 'b');
  EXPECT_EQ(excerpt(response_fields_test::bytes_of(exact)), exact);
  EXPECT_EQ(excerpt({}), "");
  // A two-byte character cut by the limit becomes one replacement character.
  const std::string cut = std::string(199, 'c') + "\xc3\xa9" + "tail";
  EXPECT_EQ(excerpt(response_fields_test::bytes_of(cut)), std::string(199, 'c') + "\ufffd\u2026");
  const std::string cut_at_end = std::string(199, 'c') + "\xc3";
  EXPECT_EQ(excerpt(response_fields_test::bytes_of(cut_at_end)), std::string(199, 'c') + "\ufffd");
  // Invalid sequences each give one replacement character; valid ones stay.
  EXPECT_EQ(excerpt(response_fields_test::bytes_of("a\xff" "b\xe2\x82" "c\xc3\xa9\xed\xa0\x80")),
            "a\ufffd" "b\ufffd" "c\u00e9\ufffd\ufffd\ufffd");
  EXPECT_EQ(excerpt(response_fields_test::bytes_of("\xf0\x9f\x98\x80\xf4\x90\x80\x80")), "\U0001F600\ufffd\ufffd\ufffd\ufffd");
}

}  // namespace morvex::hub::client
