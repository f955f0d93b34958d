/*
 * Checks the commit timeline, which stores a commit as two rows: one keyed by version with the
 * timestamp as its value, one keyed by timestamp and version with the version as its value. Small
 * builders make well-formed rows, and the tests then change chosen fields to see which rule
 * refuses them and in what order the rules apply. Rows pass through CommitTimelineFact::validate
 * one at a time or through CommitTimelineView::from_rows as a set, where the two indexes must
 * agree. The view's lookups are checked first on a four-commit timeline and then against a
 * brute-force search over generated ones.
 */
#include "storage/commit/commit_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures/rows.h"

namespace morvex::storage::commit {
namespace commit_timeline_test {
namespace {

using test::branch;
using V = core::CommitVersion;
using T = core::Timestamp;

// The defaults are the space name and storage byte that validation accepts, so a test overrides
// exactly the part it wants wrong. The fill comes second here but last in pkey, so take care with
// the order when passing bytes by position.
PhysicalKey tkey(std::vector<uint8_t> user, uint8_t fill = 0x11, std::string_view space = "timeline",
                 uint8_t storage = 1) {
  return test::pkey(std::move(user), space, storage, fill);
}

// Writes the most significant byte first in eight bytes: 0x0102 becomes 0, 0, 0, 0, 0, 0, 1, 2.
// This is the encoding that timeline values use, so a value of any other length is malformed.
std::vector<uint8_t> be(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// The version is in the key and in the row, the timestamp in the value and in the row.
// version_row(4, 3) has a key for 4, the value be(3), row version 4 and row timestamp 3; changing
// one copy alone makes a disagreement that validation must catch.
StorageRow version_row(uint64_t v, uint64_t t, uint8_t fill = 0x11) {
  return StorageRow{tkey(version_timeline_key(V(v)), fill), be(t), V(v), T(t), T(0), false};
}
// Here the key holds both numbers and the value repeats the version, so the version appears three
// times: in key, value and row.
StorageRow timestamp_row(uint64_t v, uint64_t t, uint8_t fill = 0x11) {
  return StorageRow{tkey(timestamp_timeline_key(T(t), V(v)), fill), be(v), V(v), T(t), T(0), false};
}

// An accepted row gives "ok", so a rule that stops firing shows up as a plain string mismatch
// instead of a call to error() on a success.
std::string fact_error(const StorageRow& row) {
  auto r = CommitTimelineFact::validate(row);
  return r.has_value() ? "ok" : r.error().to_string();
}

TEST(CommitTimelineFactTest, RowFormat) {
  // The 15 bytes are six characters, a zero byte and the version as eight big-endian bytes, which
  // is why seven zeros stand before the 1.
  EXPECT_EQ(version_timeline_key(V(0x0102)),
            (std::vector<uint8_t>{'v', 'e', 'r', '-', 'v', '1', 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(timestamp_timeline_key(T(3), V(4)).size(), 22u);
  const auto fact = CommitTimelineFact::validate(timestamp_row(4, 3)).value();
  EXPECT_EQ(fact, (CommitTimelineFact{branch(0x11), V(4), T(3), CommitTimelineIndex::Timestamp}));
  EXPECT_EQ(CommitTimelineFact::validate(version_row(4, 3))->index, CommitTimelineIndex::Version);
}

TEST(CommitTimelineFactTest, ValidationRulesInOrder) {
  // The cases start from a valid row for version 4 at timestamp 3. r is shared and push_back
  // copies it, so it must be rebuilt before each case or the previous fault would leak into the
  // next one.
  const std::string p = "commit timeline fact is invalid: ";
  std::vector<std::pair<StorageRow, std::string>> cases;
  auto r = version_row(4, 3);
  r.physical_key = tkey(version_timeline_key(V(4)), 0x11, "timeline", 0x20);
  cases.push_back({r, p + "timeline row uses the wrong storage space"});
  r = version_row(4, 3);
  // The storage byte is right this time, so the row gets past the previous rule and fails on the
  // space name.
  r.physical_key = tkey(version_timeline_key(V(4)), 0x11, "api", 1);
  cases.push_back({r, p + "timeline row uses the wrong physical key space"});
  r = version_row(4, 3);
  r.is_tombstone = true;
  cases.push_back({r, p + "timeline row must be a put row"});
  r = version_row(4, 3);
  // The builders set expiry to T(0), which validation accepts as no expiry; a nonzero one is
  // refused.
  r.expiry = T(9);
  cases.push_back({r, p + "timeline row must not expire"});
  // A 15-byte version key with row version 0 fails before any key check.
  r = version_row(4, 3);
  r.commit_version = V(0);
  cases.push_back({r, p + "timeline row version must be nonzero"});
  r = version_row(4, 3);
  // Three bytes are a true start of the version prefix but shorter than it. The answer is an
  // unknown prefix, not a bad length, so the prefix is settled before the length is judged.
  r.physical_key = tkey({'v', 'e', 'r'});
  cases.push_back({r, p + "timeline row has unknown key prefix"});
  r = version_row(4, 3);
  r.physical_key = tkey({'x', 'x', 'x', 'x', 'x', 'x', 'x'});
  cases.push_back({r, p + "timeline row has unknown key prefix"});
  r = timestamp_row(4, 3);
  auto long_key = timestamp_timeline_key(T(3), V(4));
  // The prefix still matches and the key is 23 bytes instead of 22, so the length rule is the one
  // that answers.
  long_key.push_back(0);
  r.physical_key = tkey(long_key);
  cases.push_back({r, p + "timestamp timeline key has invalid length"});
  r = timestamp_row(4, 3);
  r.value.push_back(0);
  cases.push_back({r, p + "timeline value has invalid length"});
  // Value differs from the key's version even though the row version matches the value.
  r = timestamp_row(4, 3);
  r.value = be(5);
  // The row version 5 also disagrees with the key's 4, so this case shows that key and value are
  // compared before key and row version.
  r.commit_version = V(5);
  cases.push_back({r, p + "timestamp timeline key and value disagree"});
  r = timestamp_row(4, 3);
  // Key and value now agree on 5 while the row keeps version 4, which lets the comparison of key
  // and value pass and reaches the row version rule.
  r.physical_key = tkey(timestamp_timeline_key(T(3), V(5)));
  r.value = be(5);
  cases.push_back({r, p + "timestamp timeline row version disagrees with key"});
  r = timestamp_row(4, 3);
  r.timestamp = T(2);
  cases.push_back({r, p + "timestamp timeline row timestamp disagrees with key"});
  r = version_row(4, 3);
  // A complete seven-byte prefix followed by one byte instead of eight: recognised as a version
  // key, then refused for its length.
  r.physical_key = tkey(std::vector<uint8_t>{'v', 'e', 'r', '-', 'v', '1', 0, 1});
  cases.push_back({r, p + "version timeline key has invalid length"});
  r = version_row(4, 3);
  r.value = {1};
  cases.push_back({r, p + "timeline value has invalid length"});
  r = version_row(4, 3);
  r.commit_version = V(5);
  cases.push_back({r, p + "version timeline row version disagrees with key"});
  r = version_row(4, 3);
  // A version key carries no timestamp, so the row's 4 is checked against the 3 stored in the
  // value.
  r.timestamp = T(4);
  cases.push_back({r, p + "version timeline row timestamp disagrees with value"});
  for (const auto& [row, expected] : cases) EXPECT_EQ(fact_error(row), expected) << debug_string(row);
}

TEST(CommitTimelineViewTest, FromRowsChecksBothIndexes) {
  const core::BranchId b = branch(0x11);
  // The rows are deliberately out of order. The fill 0x22 row and the plain user row must be
  // passed over: version 9 has no timestamp row, so counting it for this branch would fail the
  // build or make the latest version 9 instead of 2.
  std::vector<StorageRow> rows = {version_row(2, 20), timestamp_row(1, 10), timestamp_row(2, 20), version_row(1, 10),
                                  timestamp_row(1, 10),  // the same row twice is accepted
                                  version_row(9, 90, 0x22), test::row(test::pkey("user"), 3)};
  auto view = CommitTimelineView::from_rows(b, rows);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->by_version().size(), 2u);
  EXPECT_EQ(view->latest_version(), V(2));
  EXPECT_EQ(view->earliest_timestamp(), T(10));

  auto dup = rows;
  // The timestamp is part of this key, so the new row's key differs from that of timestamp_row(1,
  // 10). The conflict is found by version, not by equal keys.
  dup.push_back(timestamp_row(1, 11));
  EXPECT_EQ(CommitTimelineView::from_rows(b, dup).error().to_string(),
            "commit timeline facts conflict: conflicting duplicate timestamp timeline fact");
  auto dupv = rows;
  // Here the key is the same as that of version_row(2, 20) and just the value and row timestamp
  // differ, 21 against 20.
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
  // No rows at all is a valid timeline, not an error; both ends are then unset.
  auto empty = CommitTimelineView::from_rows(b, std::vector<StorageRow>{});
  EXPECT_FALSE(empty->earliest_timestamp() || empty->latest_version());
}

TEST(CommitTimelineViewTest, Lookups) {
  const core::BranchId b = branch(0x11);
  // Entries are branch, version, timestamp. Versions 2 and 3 share timestamp 20, and nothing lies
  // between 20 and 40, which gives the lookups below a tie and a gap.
  const auto view = CommitTimelineView::from_entries(b, {{b, 1, 10}, {b, 2, 20}, {b, 3, 20}, {b, 4, 40}});
  EXPECT_EQ(view.version_at_or_before(T(5)).position, TimelinePosition::BeforeEarliest);
  EXPECT_FALSE(view.version_at_or_before(T(5)).entry.has_value());
  const auto shared = view.version_at_or_before(T(20));  // two commits share 20: the higher version
  EXPECT_EQ(shared.entry->version, V(3));
  EXPECT_EQ(shared.position, TimelinePosition::Within);
  // 39 falls in the gap, so the answer is the last commit at or before it, still version 3.
  EXPECT_EQ(view.version_at_or_before(T(39)).entry->version, V(3));
  // A query equal to the latest timestamp counts as Within; AfterLatest starts one later, at 41,
  // and still returns the latest entry.
  const auto at_latest = view.version_at_or_before(T(40));
  EXPECT_EQ(at_latest.position, TimelinePosition::Within);
  const auto after = view.version_at_or_before(T(41));
  EXPECT_EQ(after.position, TimelinePosition::AfterLatest);
  EXPECT_EQ(after.entry->version, V(4));
  EXPECT_EQ(after.query, T(41));
  EXPECT_EQ(view.timestamp_for_version(V(2)), T(20));
  // Lookup by version is exact: version 5 does not fall back to version 4 as a timestamp lookup
  // would.
  EXPECT_EQ(view.timestamp_for_version(V(5)), std::nullopt);
  const auto empty = CommitTimelineView::from_entries(b, {});
  // An empty timeline has its own position, so callers can tell it from a time that precedes the
  // first commit.
  EXPECT_EQ(empty.version_at_or_before(T(1)).position, TimelinePosition::Empty);
}

// Damaged timelines, each refused with its own reason. Where a timeline has
// more than one fault, the reason is the one found first: every row's own
// checks (in row order), then a repeated timestamp-index version, then a
// repeated version-index version, then the versions in ascending order, then
// a timestamp-index fact left over.
TEST(CommitTimelineViewTest, DamagedTimelinesAreRefusedWithTheFirstFault) {
  const core::BranchId b = branch(0x11);
  const std::string invalid = "commit timeline fact is invalid: ";
  const std::string conflict = "commit timeline facts conflict: ";
  auto with_value = [](StorageRow row, std::vector<uint8_t> value) {
    row.value = std::move(value);
    return row;
  };
  // Swaps the user key alone; the value, row version and row timestamp stay as built, so a key for
  // version 0 on a version 4 row is reported as a disagreement and not as a zero row version.
  auto with_key = [](StorageRow row, std::vector<uint8_t> user_key) {
    row.physical_key = tkey(std::move(user_key));
    return row;
  };
  auto with_version = [](StorageRow row, uint64_t v) {
    row.commit_version = V(v);
    return row;
  };
  auto pair = [](uint64_t v, uint64_t t) { return std::vector{version_row(v, t), timestamp_row(v, t)}; };
  // Keeps the parts in the order given, which matters because the first damaged row in row order
  // decides the error.
  auto join = [](std::initializer_list<std::vector<StorageRow>> parts) {
    std::vector<StorageRow> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // One byte is cut from or added to a valid 15-byte key, giving 14 and 16. The prefix stays
  // whole, so the length is what gets reported.
  std::vector<uint8_t> short_version_key = version_timeline_key(V(4));
  short_version_key.pop_back();
  std::vector<uint8_t> long_version_key = version_timeline_key(V(4));
  long_version_key.push_back(7);
  struct Case {
    const char* name;
    std::vector<StorageRow> rows;
    std::string error;
  };
  // The later cases combine faults to fix their order. With version 9 disagreeing (91 against 90)
  // and version 3 lacking its timestamp row, the ascending walk meets 3 first and reports the
  // missing index; with the faults swapped it reports the disagreement. In the last case version 5
  // is reported although the leftover timestamp fact is for version 1, since leftovers are looked
  // at after the version walk.
  const std::vector<Case> cases = {
      {"timestamp index holds a version twice with another timestamp",
       join({pair(1, 10), pair(2, 20), {timestamp_row(2, 21)}}), conflict + "conflicting duplicate timestamp timeline fact"},
      {"version index holds a version twice with another timestamp",
       join({pair(1, 10), pair(2, 20), {version_row(2, 19)}}), conflict + "conflicting duplicate version timeline fact"},
      {"a version without its timestamp-index row", join({pair(1, 10), {version_row(2, 20)}, pair(3, 30)}),
       invalid + "version timeline fact is missing timestamp index"},
      {"a timestamp without its version-index row", join({pair(1, 10), {timestamp_row(2, 20)}, pair(3, 30)}),
       invalid + "timestamp timeline fact is missing version index"},
      {"the two indexes disagree on a timestamp", join({pair(1, 10), {version_row(2, 20), timestamp_row(2, 25)}}),
       conflict + "timeline indexes disagree for a commit version"},
      {"a version-index key one byte short", join({pair(1, 10), {with_key(version_row(4, 40), short_version_key)}}),
       invalid + "version timeline key has invalid length"},
      {"a version-index key one byte long", join({pair(1, 10), {with_key(version_row(4, 40), long_version_key)}}),
       invalid + "version timeline key has invalid length"},
      {"a version-index value of seven bytes", join({pair(1, 10), {with_value(version_row(4, 40), {0, 0, 0, 0, 0, 0, 40})}}),
       invalid + "timeline value has invalid length"},
      {"a timestamp-index value of nine bytes", join({pair(1, 10), {with_value(timestamp_row(4, 40), std::vector<uint8_t>(9, 0))}}),
       invalid + "timeline value has invalid length"},
      {"a row at version 0", join({pair(1, 10), {with_version(version_row(4, 40), 0)}}),
       invalid + "timeline row version must be nonzero"},
      {"a version-index key naming version 0", join({pair(1, 10), {with_key(version_row(4, 40), version_timeline_key(V(0)))}}),
       invalid + "version timeline row version disagrees with key"},
      // Order among faults.
      {"a damaged row after a conflict is still the answer",
       join({pair(1, 10), {timestamp_row(1, 11)}, {with_value(version_row(4, 40), {1})}}),
       invalid + "timeline value has invalid length"},
      {"the first damaged row is the answer",
       join({{with_version(version_row(4, 40), 0)}, {with_value(version_row(5, 50), {1})}}),
       invalid + "timeline row version must be nonzero"},
      {"a timestamp-index conflict before a version-index one",
       join({pair(1, 10), pair(2, 20), {version_row(1, 11)}, {timestamp_row(2, 21)}}),
       conflict + "conflicting duplicate timestamp timeline fact"},
      {"a conflict before a missing index", join({{version_row(1, 10)}, pair(2, 20), {version_row(2, 21)}}),
       conflict + "conflicting duplicate version timeline fact"},
      {"the lower version's missing index before a higher disagreement",
       join({{timestamp_row(9, 91), version_row(9, 90)}, {version_row(3, 30)}}),
       invalid + "version timeline fact is missing timestamp index"},
      {"the lower version's disagreement before a higher missing index",
       join({{version_row(9, 90)}, {timestamp_row(3, 31), version_row(3, 30)}}),
       conflict + "timeline indexes disagree for a commit version"},
      {"a missing timestamp index before a missing version index",
       join({{timestamp_row(1, 10)}, {version_row(5, 50)}}), invalid + "version timeline fact is missing timestamp index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = CommitTimelineView::from_rows(b, c.rows);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().to_string(), c.error);
    // The same rows in reverse order find a fault of the same kind unless
    // the answer depends on row order (only the first damaged row does).
    std::vector<StorageRow> reversed(c.rows.rbegin(), c.rows.rend());
    // Just the refusal is checked here, since reversing can change which damaged row comes first:
    // the zero version and the one-byte value trade places in one case.
    EXPECT_FALSE(CommitTimelineView::from_rows(b, reversed).has_value());
  }
}

// The lookups a brute-force walk over the commits gives, for a view rebuilt
// from the commits' timeline rows in any order.
TEST(CommitTimelineViewTest, RebuiltViewAnswersEveryLookupAsTheCommitsSay) {
  const core::BranchId b = branch(0x11);
  struct Commit {
    uint64_t version;
    uint64_t timestamp;
  };
  // The fixed seed makes runs repeatable. The timelines and the shuffle draw from this one
  // generator, so an added or removed draw changes everything generated after it.
  std::mt19937_64 random(5);
  // Many commits: runs sharing one timestamp, gaps in versions and in time,
  // and (in the second timeline) timestamps that step back.
  auto timeline = [&](bool steps_back) {
    std::vector<Commit> commits;
    uint64_t version = 0;
    uint64_t timestamp = 5000;
    for (int i = 0; i < 600; ++i) {
      // Adds 1 to 50, so versions start above zero and strictly rise. The checks below rely on
      // this when they take front() and back() as the lowest and highest version and expect one
      // entry per commit.
      version += 1 + (random() % 4 == 0 ? random() % 50 : 0);
      // About a third of the steps are zero, which makes runs of commits sharing a timestamp; the
      // others are 1 to 20.
      const uint64_t step = random() % 3 == 0 ? 0 : 1 + random() % 20;
      // A step back takes off at most 29 and never more than timestamp - 1, so the unsigned value
      // cannot wrap or reach zero: from 5000 a draw of 29 gives 4971, from 10 it gives 1.
      timestamp = steps_back && random() % 7 == 0 ? timestamp - std::min<uint64_t>(timestamp - 1, random() % 30)
                                                  : timestamp + step;
      commits.push_back({version, timestamp});
    }
    return commits;
  };
  for (bool steps_back : {false, true}) {
    SCOPED_TRACE(steps_back ? "timestamps step back" : "timestamps rise");
    const std::vector<Commit> commits = timeline(steps_back);
    std::vector<StorageRow> rows;
    for (const Commit& c : commits) {
      std::vector<StorageRow> pair = commit_timeline_rows(b, V(c.version), T(c.timestamp)).value();
      rows.insert(rows.end(), pair.begin(), pair.end());
    }
    // Key order (the order a scan hands them out), then shuffled, then with every row twice.
    std::ranges::sort(rows, {}, [](const StorageRow& r) { return r.physical_key.user_key(); });
    std::vector<StorageRow> shuffled = rows;
    std::ranges::shuffle(shuffled, random);
    // An exact repeat must merge with its first copy, so the view still has to report 600 versions
    // for this input.
    std::vector<StorageRow> twice = rows;
    twice.insert(twice.end(), rows.begin(), rows.end());
    for (const auto* input : {&rows, &shuffled, &twice}) {
      auto view = CommitTimelineView::from_rows(b, *input);
      ASSERT_TRUE(view.has_value()) << view.error().to_string();
      ASSERT_EQ(view->by_version().size(), commits.size());
      const uint64_t last_version = commits.back().version;
      // Runs from 0 to one past the last version, so the gaps and both outer sides are asked for
      // as well and must give no timestamp.
      for (uint64_t v = 0; v <= last_version + 1; ++v) {
        std::optional<T> expected;
        for (const Commit& c : commits) {
          if (c.version == v) expected = T(c.timestamp);
        }
        ASSERT_EQ(view->timestamp_for_version(V(v)), expected) << "version " << v;
      }
      // The ends are searched for by timestamp because, when timestamps step back, the first and
      // last commits need not hold the earliest and latest ones.
      const auto [low, high] = std::ranges::minmax(commits, {}, &Commit::timestamp);
      for (uint64_t t = low.timestamp - 2; t <= high.timestamp + 2; ++t) {
        // The highest version among the latest timestamp at or before t.
        std::optional<Commit> best;
        for (const Commit& c : commits) {
          // Timestamp decides first and version breaks ties. With version 7 at 100 and version 8
          // at 90, a query at 95 finds 8, but a query at 100 finds 7 even though 8 is the higher
          // version.
          if (c.timestamp <= t && (!best || c.timestamp > best->timestamp ||
                                   (c.timestamp == best->timestamp && c.version > best->version)))
            best = c;
        }
        const TimelineLookup got = view->version_at_or_before(T(t));
        TimelineLookup expected;
        expected.query = T(t);
        // There are always commits here, so finding none means the time is before the earliest;
        // the Empty position cannot occur.
        if (!best) {
          expected.position = TimelinePosition::BeforeEarliest;
        } else {
          expected.entry = TimelineLookup::Entry{V(best->version), T(best->timestamp)};
          expected.position = t > high.timestamp ? TimelinePosition::AfterLatest : TimelinePosition::Within;
        }
        ASSERT_EQ(got, expected) << "time " << t;
      }
      EXPECT_EQ(view->earliest_timestamp(), T(low.timestamp));
      // This is the greatest timestamp in the timeline, which may belong to a commit other than
      // the one with the latest version.
      EXPECT_EQ(view->latest_timestamp(), T(high.timestamp));
      EXPECT_EQ(view->earliest_version(), V(commits.front().version));
      EXPECT_EQ(view->latest_version(), V(last_version));
    }
  }
}

}  // namespace
}  // namespace commit_timeline_test
}  // namespace morvex::storage::commit
