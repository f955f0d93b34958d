// Pages of dataset summaries: read leniently, refused as a whole for one bad
// summary, written to a JSON value that reads back equal.
#include "hub/protocol/pagination_envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {
namespace dataset_summary_test {

// A summary in object form that packs in several lenient spellings: a repeated primitive,
// `vectors` as an object holding null, a date with a space and a lowercase `z`, and the unknown
// key `extra`. The size is 2^64 - 1, the largest u64. The tests edit this text by literal search,
// so spacing such as `"kv", "kv"` or `"license": "mit",` has to stay in step with them.
const std::string kSummary = R"({"name": "city-trips", "description": "trips", "size_bytes": 18446744073709551615,
  "downloads": 3, "primitives": ["kv", "kv", {"vectors": null}], "tasks": [], "tags": ["geo"], "license": "mit",
  "default_branch": "team/main", "last_updated": "2024-05-01 10:00:00.500z", "extra": {"a": [1]}})";

// Splices `summary` in as raw JSON, so a caller can pass an array or a bare `7` as well as an
// object. The total of 1000 beside a single item also shows that reading does not compare the two.
std::string page_of(const std::string& summary) {
  return R"({"total": 1000, "offset": 0, "limit": 20, "ignored": null, "items": [)" + summary + "]}";
}

}  // namespace dataset_summary_test

TEST(DatasetSummaryTest, PageReadsAndWritesBackEqual) {
  namespace t = dataset_summary_test;
  auto page = PaginationEnvelope::read(t::page_of(t::kSummary));
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->total, 1000u);
  ASSERT_EQ(page->items.size(), 1u);
  const DatasetSummary& summary = page->items[0];
  EXPECT_EQ(summary.size_bytes, UINT64_MAX);
  // Order and repeats are kept, and the `{"vectors": null}` form gives the plain enumerator.
  EXPECT_EQ(summary.primitives, (std::vector<PrimitiveType>{PrimitiveType::kv, PrimitiveType::kv, PrimitiveType::vectors}));
  EXPECT_EQ(summary.badge, std::nullopt);

  auto value = page->to_json_value();
  ASSERT_TRUE(value.has_value());
  const nlohmann::json& written = (*value)["items"][0];
  // The writer settles on one spelling: the space becomes `T`, `z` becomes `Z`, and `.500` is cut
  // to `.5`.
  EXPECT_EQ(written["last_updated"], "2024-05-01T10:00:00.5Z");
  EXPECT_FALSE(written.contains("badge"));
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_EQ(written["primitives"], nlohmann::json::parse(R"(["kv", "kv", "vectors"])"));
  // Reads from the JSON value rather than from text, then compares whole pages, which covers the
  // fields that have no expectation of their own.
  auto again = PaginationEnvelope::deserialize(*value);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *page);

  auto badged = PaginationEnvelope::read(
      t::page_of(hub_read_cases::with(t::kSummary, "\"extra\"", "\"badge\": \"official\", \"extra\"")));
  ASSERT_TRUE(badged.has_value()) << badged.error().message();
  EXPECT_EQ((*badged->to_json_value())["items"][0]["badge"], "official");

  // Array form goes by position: total, offset, limit, items. The inner array holds ten values for
  // a record of eleven fields, which is accepted because the last one, the badge, is optional. The
  // `+02:00` offset is written back as given, not converted to UTC.
  auto arrays = PaginationEnvelope::read(
      R"([5, 0, 20, [["a", "", 1, 2, [], [], [], "", "main", "2024-05-01T12:00:00+02:00"]]])");
  ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
  EXPECT_EQ((*arrays->to_json_value())["items"][0]["last_updated"], "2024-05-01T12:00:00+02:00");
  auto empty = PaginationEnvelope::read(R"({"total": 0, "offset": 0, "limit": 20, "items": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
}

TEST(DatasetSummaryTest, OneBadSummaryFailsThePage) {
  namespace t = dataset_summary_test;
  using hub_read_cases::with;
  // Several bodies have more than one fault, and the message pins which is reported. The object
  // with `total` twice also lacks three other fields, yet the duplicate is named, since it is met
  // first. The nine-value summary array stops before `last_updated`, so it is one short of the ten
  // that suffice, although the message quotes the full eleven.
  hub_read_cases::expect_refusals(
      {
          {R"({"offset": 0, "limit": 20})", "missing field `total`"},
          {R"({"total": 0, "offset": 0, "items": []})", "missing field `limit`"},
          {"[5, 0, 20]", "invalid length 3, expected struct PaginationEnvelope with 4 elements"},
          {"[5, 0, 20, [], 1]", "invalid length 5, expected 4 elements in sequence"},
          {"\"page\"", "invalid type: string \"page\", expected struct PaginationEnvelope"},
          {R"({"total": 1, "total": 1})", "duplicate field `total`"},
          {t::page_of(with(t::kSummary, "\"extra\"", "\"badge\": \"Official\", \"extra\"")),
           "unknown variant `Official`, expected `official` or `community`"},
          {t::page_of(with(t::kSummary, "\"kv\", \"kv\"", "\"tables\"")),
           "unknown variant `tables`, expected one of `kv`, `json`, `vectors`, `events`, `branches`, `graph`"},
          {t::page_of(with(t::kSummary, "18446744073709551615", "-1")), "invalid value: integer `-1`, expected u64"},
          {t::page_of(with(t::kSummary, "18446744073709551615", "1.5")),
           "invalid type: floating point `1.5`, expected u64"},
          {t::page_of(with(t::kSummary, "18446744073709551615", "\"12\"")),
           "invalid type: string \"12\", expected u64"},
          {t::page_of(with(t::kSummary, "city-trips", "City_trips")),
           "dataset name contains invalid character `C` at byte offset 0"},
          {t::page_of(with(t::kSummary, "team/main", "team/")), "branch name must not end with `/`"},
          {t::page_of(with(t::kSummary, "2024-05-01 10:00:00.500z", "2024-05-01T10:00:00")), "premature end of input"},
          {t::page_of(with(t::kSummary, "2024-05-01 10:00:00.500z", "2024-02-30T10:00:00Z")), "input is out of range"},
          {t::page_of(with(t::kSummary, "\"description\"", "\"name\": \"b\", \"description\"")),
           "duplicate field `name`"},
          {t::page_of(with(t::kSummary, "\"license\": \"mit\",", "")), "missing field `license`"},
          {t::page_of(R"(["a", "", 1, 2, [], [], [], "", "main"])"),
           "invalid length 9, expected struct DatasetSummary with 11 elements"},
          {t::page_of("7"), "invalid type: integer `7`, expected struct DatasetSummary"},
      },
      [](const std::string& body) { return PaginationEnvelope::read(body); });
}

TEST(DatasetSummaryTest, WriterRefusesADateTimeRfc3339CannotHold) {
  namespace t = dataset_summary_test;
  auto page = PaginationEnvelope::read(t::page_of(t::kSummary));
  ASSERT_TRUE(page.has_value());
  // Set on the value directly because RFC 3339 text has four year digits and cannot spell 12000.
  // The writer has to make its own range check and return an error instead of a date no reader
  // would take.
  page->items[0].last_updated.year = 12000;
  auto value = page->to_json_value();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().to_string(), "date-time cannot be written as RFC 3339: year 12000 is outside 0 to 9999");
}

}  // namespace morvex::hub::protocol
