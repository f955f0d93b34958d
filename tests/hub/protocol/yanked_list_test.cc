/*
 * Reads a list of yanked manifests, checks the two accepted spellings of a reason, and writes the
 * list back to confirm that it reads as equal. The refusal table then alters one spot of the good
 * list at a time, or passes short arrays, to show that a fault in one entry fails the whole
 * reading. The hash constant comes first because the list body is built from it.
 */
#include "hub/protocol/yanked_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {
namespace yanked_list_test {

const std::string kHash = "blake3:" + std::string(64, 'd');
// `total` is 7 while two items follow, so the reader must not tie the count to the array. The
// reasons use both forms: a bare string, and an object with the variant as its key and null as its
// value.
const std::string kList = R"({"generated_at": "2024-06-01T00:00:00Z", "total": 7, "items": [
  {"dataset": "trips", "branch": "main", "manifest_hash": ")" + kHash +
                          R"(", "yanked_at": "2024-05-01T10:00:00Z", "reason": "dmca", "note": 1},
  {"dataset": "trips", "branch": "dev", "manifest_hash": ")" + kHash +
                          R"(", "yanked_at": "2024-05-02T10:00:00-03:00", "reason": {"security": null}}]})";

}  // namespace yanked_list_test

TEST(YankedListTest, ReadsAndWritesBackEqual) {
  namespace t = yanked_list_test;
  auto list = YankedList::read(t::kList);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->total, 7u);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].reason, YankReason::dmca);
  EXPECT_EQ(list->items[1].reason, YankReason::security);
  auto value = list->to_json_value();
  ASSERT_TRUE(value.has_value());
  // A reason read from the object form is written as a bare string, and the unknown `note` is not
  // carried over.
  EXPECT_EQ((*value)["items"][1]["reason"], "security");
  EXPECT_FALSE((*value)["items"][0].contains("note"));
  auto again = YankedList::deserialize(*value);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *list);
  // The array form takes time, total and items in that order, and an empty list of items is valid.
  auto arrays = YankedList::read(R"(["2024-06-01T00:00:00Z", 0, []])");
  ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
  EXPECT_TRUE(arrays->items.empty());
}

TEST(YankedListTest, OneBadEntryFailsTheList) {
  namespace t = yanked_list_test;
  using hub_read_cases::with;
  // Variant names match by exact case, so `Security` is unknown. Turning one `dddd` into `ddd`
  // leaves 63 of 64 digits. Renaming `items` to `x` makes it an unknown key, which is skipped, so
  // the fault reported is the missing field and not the strange one.
  hub_read_cases::expect_refusals(
      {
          {with(t::kList, "\"dmca\"", "\"Security\""),
           "unknown variant `Security`, expected one of `dmca`, `owner_request`, `policy_violation`, `security`, "
           "`other`"},
          {with(t::kList, "\"dmca\"", "\"spam\""),
           "unknown variant `spam`, expected one of `dmca`, `owner_request`, `policy_violation`, `security`, "
           "`other`"},
          {with(t::kList, "{\"security\": null}", "{\"security\": true}"),
           "invalid type: boolean `true`, expected unit"},
          {with(t::kList, "dddd", "ddd"), "hash digest length is 63 hex chars; expected 64"},
          {with(t::kList, "\"trips\"", "\"a--b\""), "dataset name must not contain `--`"},
          {with(t::kList, ", \"items\": [", ", \"x\": [") , "missing field `items`"},
          {R"(["2024-06-01T00:00:00Z", 0])", "invalid length 2, expected struct YankedList with 3 elements"},
          {R"(["2024-06-01T00:00:00Z", 0, [1]])", "invalid type: integer `1`, expected struct YankedEntry"},
          {with(t::kList, "\"2024-06-01T00:00:00Z\"", "1"), "invalid type: integer `1`, expected a string"},
      },
      [](const std::string& body) { return YankedList::read(body); });
}

}  // namespace morvex::hub::protocol
