#include "storage/commit/commit_timeline.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::commit {
namespace commit_timeline_test {
namespace {

using test::branch;
using V = core::CommitVersion;
using T = core::Timestamp;

PhysicalKey tkey(std::vector<uint8_t> user, uint8_t fill = 0x11, std::string_view space = "timeline",
                 uint8_t storage = 1) {
  return test::pkey(std::move(user), space, storage, fill);
}

std::vector<uint8_t> be(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

StorageRow version_row(uint64_t v, uint64_t t, uint8_t fill = 0x11) {
  return StorageRow{tkey(version_timeline_key(V(v)), fill), be(t), V(v), T(t), T(0), false};
}
StorageRow timestamp_row(uint64_t v, uint64_t t, uint8_t fill = 0x11) {
  return StorageRow{tkey(timestamp_timeline_key(T(t), V(v)), fill), be(v), V(v), T(t), T(0), false};
}

std::string fact_error(const StorageRow& row) {
  auto r = CommitTimelineFact::validate(row);
  return r.has_value() ? "ok" : r.error().to_string();
}

TEST(CommitTimelineFactTest, RowFormat) {
  EXPECT_EQ(version_timeline_key(V(0x0102)),
            (std::vector<uint8_t>{'v', 'e', 'r', '-', 'v', '1', 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(timestamp_timeline_key(T(3), V(4)).size(), 22u);
  const auto fact = CommitTimelineFact::validate(timestamp_row(4, 3)).value();
  EXPECT_EQ(fact, (CommitTimelineFact{branch(0x11), V(4), T(3), CommitTimelineIndex::Timestamp}));
  EXPECT_EQ(CommitTimelineFact::validate(version_row(4, 3))->index, CommitTimelineIndex::Version);
}

TEST(CommitTimelineFactTest, ValidationRulesInOrder) {
  const std::string p = "commit timeline fact is invalid: ";
  std::vector<std::pair<StorageRow, std::string>> cases;
  auto r = version_row(4, 3);
  r.physical_key = tkey(version_timeline_key(V(4)), 0x11, "timeline", 0x20);
  cases.push_back({r, p + "timeline row uses the wrong storage space"});
  r = version_row(4, 3);
  r.physical_key = tkey(version_timeline_key(V(4)), 0x11, "api", 1);
  cases.push_back({r, p + "timeline row uses the wrong physical key space"});
  r = version_row(4, 3);
  r.is_tombstone = true;
  cases.push_back({r, p + "timeline row must be a put row"});
  r = version_row(4, 3);
  r.expiry = T(9);
  cases.push_back({r, p + "timeline row must not expire"});
  // A 15-byte version key with row version 0 fails before any key check.
  r = version_row(4, 3);
  r.commit_version = V(0);
  cases.push_back({r, p + "timeline row version must be nonzero"});
  r = version_row(4, 3);
  r.physical_key = tkey({'v', 'e', 'r'});
  cases.push_back({r, p + "timeline row has unknown key prefix"});
  r = version_row(4, 3);
  r.physical_key = tkey({'x', 'x', 'x', 'x', 'x', 'x', 'x'});
  cases.push_back({r, p + "timeline row has unknown key prefix"});
  r = timestamp_row(4, 3);
  auto long_key = timestamp_timeline_key(T(3), V(4));
  long_key.push_back(0);
  r.physical_key = tkey(long_key);
  cases.push_back({r, p + "timestamp timeline key has invalid length"});
  r = timestamp_row(4, 3);
  r.value.push_back(0);
  cases.push_back({r, p + "timeline value has invalid length"});
  // Value differs from the key's version even though the row version matches the value.
  r = timestamp_row(4, 3);
  r.value = be(5);
  r.commit_version = V(5);
  cases.push_back({r, p + "timestamp timeline key and value disagree"});
  r = timestamp_row(4, 3);
  r.physical_key = tkey(timestamp_timeline_key(T(3), V(5)));
  r.value = be(5);
  cases.push_back({r, p + "timestamp timeline row version disagrees with key"});
  r = timestamp_row(4, 3);
  r.timestamp = T(2);
  cases.push_back({r, p + "timestamp timeline row timestamp disagrees with key"});
  r = version_row(4, 3);
  r.physical_key = tkey(std::vector<uint8_t>{'v', 'e', 'r', '-', 'v', '1', 0, 1});
  cases.push_back({r, p + "version timeline key has invalid length"});
  r = version_row(4, 3);
  r.value = {1};
  cases.push_back({r, p + "timeline value has invalid length"});
  r = version_row(4, 3);
  r.commit_version = V(5);
  cases.push_back({r, p + "version timeline row version disagrees with key"});
  r = version_row(4, 3);
  r.timestamp = T(4);
  cases.push_back({r, p + "version timeline row timestamp disagrees with value"});
  for (const auto& [row, expected] : cases) EXPECT_EQ(fact_error(row), expected) << debug_string(row);
}

TEST(CommitTimelineViewTest, FromRowsChecksBothIndexes) {
  const core::BranchId b = branch(0x11);
  std::vector<StorageRow> rows = {version_row(2, 20), timestamp_row(1, 10), timestamp_row(2, 20), version_row(1, 10),
                                  timestamp_row(1, 10),  // the same row twice is accepted
                                  version_row(9, 90, 0x22), test::row(test::pkey("user"), 3)};
  auto view = CommitTimelineView::from_rows(b, rows);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->by_version().size(), 2u);
  EXPECT_EQ(view->latest_version(), V(2));
  EXPECT_EQ(view->earliest_timestamp(), T(10));

  auto dup = rows;
  dup.push_back(timestamp_row(1, 11));
  EXPECT_EQ(CommitTimelineView::from_rows(b, dup).error().to_string(),
            "commit timeline facts conflict: conflicting duplicate timestamp timeline fact");
  auto dupv = rows;
  dupv.push_back(version_row(2, 21));
  EXPECT_EQ(CommitTimelineView::from_rows(b, dupv).error().to_string(),
            "commit timeline facts conflict: conflicting duplicate version timeline fact");
  EXPECT_EQ(CommitTimelineView::from_rows(b, std::vector{version_row(3, 30)}).error().to_string(),
            "commit timeline fact is invalid: version timeline fact is missing timestamp index");
  EXPECT_EQ(CommitTimelineView::from_rows(b, std::vector{timestamp_row(3, 30)}).error().to_string(),
            "commit timeline fact is invalid: timestamp timeline fact is missing version index");
  // A timestamp row and a version row for one version with different timestamps.
  EXPECT_EQ(CommitTimelineView::from_rows(b, std::vector{timestamp_row(3, 30), version_row(3, 31)}).error().to_string(),
            "commit timeline facts conflict: timeline indexes disagree for a commit version");
  auto empty = CommitTimelineView::from_rows(b, std::vector<StorageRow>{});
  EXPECT_FALSE(empty->earliest_timestamp() || empty->latest_version());
}

TEST(CommitTimelineViewTest, Lookups) {
  const core::BranchId b = branch(0x11);
  const auto view = CommitTimelineView::from_entries(b, {{b, 1, 10}, {b, 2, 20}, {b, 3, 20}, {b, 4, 40}});
  EXPECT_EQ(view.version_at_or_before(T(5)).position, TimelinePosition::BeforeEarliest);
  EXPECT_FALSE(view.version_at_or_before(T(5)).entry.has_value());
  const auto shared = view.version_at_or_before(T(20));  // two commits share 20: the higher version
  EXPECT_EQ(shared.entry->version, V(3));
  EXPECT_EQ(shared.position, TimelinePosition::Within);
  EXPECT_EQ(view.version_at_or_before(T(39)).entry->version, V(3));
  const auto at_latest = view.version_at_or_before(T(40));
  EXPECT_EQ(at_latest.position, TimelinePosition::Within);
  const auto after = view.version_at_or_before(T(41));
  EXPECT_EQ(after.position, TimelinePosition::AfterLatest);
  EXPECT_EQ(after.entry->version, V(4));
  EXPECT_EQ(after.query, T(41));
  EXPECT_EQ(view.timestamp_for_version(V(2)), T(20));
  EXPECT_EQ(view.timestamp_for_version(V(5)), std::nullopt);
  const auto empty = CommitTimelineView::from_entries(b, {});
  EXPECT_EQ(empty.version_at_or_before(T(1)).position, TimelinePosition::Empty);
}

}  // namespace
}  // namespace commit_timeline_test
}  // namespace morvex::storage::commit
