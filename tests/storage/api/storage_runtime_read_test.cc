/*
 * Exercises the four reads of a storage runtime (point, range, prefix and history) against
 * in-memory runtimes. Most tests commit a few rows at chosen timestamps, then read them back
 * unbounded or bounded by version or timestamp. Commit versions count up from 1 in each new
 * runtime and are shared by all its branches, which is why the expected results can name them. A
 * read has two layers: the outer result says whether the request was accepted, and the inner value
 * says what was found. The last test runs readers beside a writer to check that commits become
 * visible in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_read_test {
namespace {

using testing::CommitSpec;
using testing::Del;
using testing::Put;
using testing::seeded_branch;

// Keys are raw bytes, so the order seen in scans is byte order, not text order.
StorageKey key(std::string_view text) { return test::bytes_of(text); }
const StorageSpaceBytes kSpace{testing::kSpace};

// By default the read has no bound, which means the latest state, and goes to the seeded branch.
PointReadRequest point(std::string_view k, std::optional<StorageReadBound> bound = std::nullopt,
                       core::BranchId branch_id = seeded_branch()) {
  return PointReadRequest{bound, kSpace, key(k), branch_id};
}

// The marker keeps an absent value apart from a present but empty one.
std::string text(const std::optional<std::vector<uint8_t>>& value) {
  return value ? std::string(value->begin(), value->end()) : std::string("<none>");
}

// Keeps the order of the rows and includes tombstones, so comparisons check both the sorting and
// whether deleted keys are listed.
std::vector<std::string> keys_of(const ScanReadOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& row : outcome.rows) out.emplace_back(row.key.begin(), row.key.end());
  return out;
}

ScanReadRequest range_scan(std::optional<uint64_t> limit, std::optional<StorageReadBound> bound,
                           ScanRange range = ScanRange()) {
  return ScanReadRequest{limit, bound, kSpace, std::move(range), seeded_branch()};
}

// Sends each storage space through all four reads and expects the same verdict from each. Length
// is judged apart from the id: two bytes or none give one reason, a single byte that is too low
// gives the other. 0x1f is refused and 0x20 accepted, which pins the lower edge, and 0xff shows
// that the top byte is allowed.
TEST(StorageRuntimeReadTest, StorageSpacesOtherThanOneEngineOwnedByteAreRefusedByEveryRead) {
  StorageRuntime runtime = testing::open_cache();
  struct Case {
    StorageSpaceBytes space;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {{0x20, 0x21}, "storage space must be a single engine-owned byte"},
      {{}, "storage space must be a single engine-owned byte"},
      {{0x1f}, "storage space must use an engine-owned id"},
      {{0x01}, "storage space must use an engine-owned id"},
      {{0x20}, nullptr},
      {{0xff}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<ApiResult<void>> results;
    // The reads return different row types. Dropping the value and keeping only the error lets one
    // vector hold all four results.
    auto status = [](const auto& result) -> ApiResult<void> {
      if (result) return {};
      return std::unexpected(result.error());
    };
    results.push_back(status(runtime.read_point(PointReadRequest{std::nullopt, c.space, key("k"), seeded_branch()})));
    results.push_back(status(runtime.scan_range(ScanReadRequest{std::nullopt, std::nullopt, c.space, {}, seeded_branch()})));
    results.push_back(status(runtime.scan_prefix(
        PrefixScanReadRequest{std::nullopt, std::nullopt, std::nullopt, c.space, key("k"), seeded_branch()})));
    results.push_back(status(runtime.read_history(
        HistoryReadRequest{std::nullopt, std::nullopt, c.space, key("k"), seeded_branch(), true})));
    for (const auto& result : results) {
      if (c.reason == nullptr) {
        // Accepted means only that the request was valid: the runtime is empty, so no read finds a
        // row.
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
      } else {
        ASSERT_FALSE(result.has_value()) << c.reason;
        EXPECT_EQ(result.error().kind(), StorageApiError::Kind::InvalidArgument);
        EXPECT_EQ(result.error().field(), "storage_space");
        EXPECT_EQ(result.error().reason(), c.reason);
      }
    }
  }
}

// Requests with two things wrong at once reveal which check runs first, because only the first one
// is reported.
TEST(StorageRuntimeReadTest, AClosedRuntimeOrAnUnknownBranchIsRefusedInTheDocumentedOrder) {
  // The closed state is built directly, so no runtime has to be opened and shut down first.
  StorageRuntime closed(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, StorageOpenReport{}, StorageRecoveryDiagnostics{}));
  // Below 0x20, so the space would be refused even by an open runtime.
  const StorageSpaceBytes bad{0x02};
  // Point, range and prefix reads check the storage space before the runtime state...
  auto point_read = closed.read_point(PointReadRequest{std::nullopt, bad, key("k"), seeded_branch()});
  ASSERT_FALSE(point_read.has_value());
  EXPECT_EQ(point_read.error().field(), "storage_space");
  // ...history reads after it.
  auto history = closed.read_history(HistoryReadRequest{std::nullopt, std::nullopt, bad, key("k"), seeded_branch(), true});
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().to_string(), "invalid storage runtime state: read requires an open runtime");
  // With a valid space the same point read gets as far as the runtime state and fails there
  // instead.
  auto good_space = closed.read_point(point("k"));
  ASSERT_FALSE(good_space.has_value());
  EXPECT_EQ(good_space.error().kind(), StorageApiError::Kind::InvalidRuntimeState);

  StorageRuntime runtime = testing::open_cache();
  // This id is never created in the runtime, so the reads must report the branch as unknown and
  // not return an empty result.
  const core::BranchId never = test::branch(0x44);
  auto missing = runtime.read_point(point("k", std::nullopt, never));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), StorageApiError::Kind::BranchNotFound);
  EXPECT_EQ(missing.error().branch_id(), never);
  auto missing_scan = runtime.scan_range(ScanReadRequest{std::nullopt, std::nullopt, kSpace, {}, never});
  ASSERT_FALSE(missing_scan.has_value());
  EXPECT_EQ(missing_scan.error().kind(), StorageApiError::Kind::BranchNotFound);
}

// A deleted key is not the same as one never written: the first comes back as a tombstone row, the
// second as no row at all.
TEST(StorageRuntimeReadTest, PointReadsSeeTombstonesUnboundedAndAtLaterBoundsAndValuesAtEarlierOnes) {
  StorageRuntime runtime = testing::open_cache();
  const uint64_t v1 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "one"}}, 10});
  const uint64_t v2 = testing::commit(runtime, seeded_branch(), CommitSpec{{Del{"k"}}, 20});
  // Moves the branch on to version 3 at timestamp 30 without touching "k", so that bounds later
  // than the delete can be tested.
  const uint64_t v3 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"other", "x"}}, 30});
  ASSERT_EQ(v3, 3u);

  auto unbounded = runtime.read_point(point("k"));
  ASSERT_TRUE(unbounded.has_value()) << unbounded.error().to_string();
  // The outer result being set does not mean a row was found; both layers have to hold before the
  // row is dereferenced.
  ASSERT_TRUE(unbounded->has_value());
  EXPECT_TRUE((*unbounded)->is_tombstone);
  EXPECT_FALSE((*unbounded)->value.has_value());
  EXPECT_EQ((*unbounded)->commit_version.get(), v2);
  EXPECT_EQ((*unbounded)->timestamp, 20u);

  // A timestamp bound picks the newest commit at or before it. 15 lies between the commits at 10
  // and 20, so it resolves to version 1 and reads "one"; 30 resolves to version 3, where the
  // newest write to "k" is still the delete.
  const std::pair<StorageReadBound, std::string> bounds[] = {
      {StorageReadBound::version(core::CommitVersion(v1)), "one"},
      {StorageReadBound::version(core::CommitVersion(v3)), "<tombstone>"},
      {StorageReadBound::timestamp(15), "one"},
      {StorageReadBound::timestamp(30), "<tombstone>"},
      {StorageReadBound::version(core::CommitVersion(v2)), "<tombstone>"},
  };
  for (const auto& [bound, expected] : bounds) {
    auto read = runtime.read_point(point("k", bound));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->has_value()) << expected;
    EXPECT_EQ((*read)->is_tombstone ? "<tombstone>" : text((*read)->value), expected);
    // The row carries the version of the delete itself, 2, even when the bound was version 3.
    if ((*read)->is_tombstone) {
      EXPECT_EQ((*read)->commit_version.get(), v2);
    }
  }
  // A key nobody wrote is a successful read with an empty inner value, with a bound as well as
  // without.
  auto never_written = runtime.read_point(point("nothing", StorageReadBound::version(core::CommitVersion(v3))));
  ASSERT_TRUE(never_written.has_value());
  EXPECT_FALSE(never_written->has_value());
  auto never_unbounded = runtime.read_point(point("nothing"));
  ASSERT_TRUE(never_unbounded.has_value());
  EXPECT_FALSE(never_unbounded->has_value());

  auto [k, value, version, timestamp, tombstone] = std::move(**runtime.read_point(point("other"))).into_read_parts();
  EXPECT_EQ(k, key("other"));
  EXPECT_EQ(text(value), "x");
  EXPECT_EQ(version.get(), v3);
  EXPECT_EQ(timestamp, 30u);
  EXPECT_FALSE(tombstone);
}

// A bound is looked up among the commits of the branch being read. The seeded branch owns versions
// 1, 3 and 4 at timestamps 10, 20 and 20, so its timestamps reach from 10 to 20.
TEST(StorageRuntimeReadTest, ReadBoundsResolveAgainstTheBranchTimeline) {
  StorageRuntime runtime = testing::open_cache();
  const core::BranchId other = test::branch(0x22);
  ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), other)).has_value());
  const uint64_t v1 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "a"}}, 10});
  // Takes version 2 from the shared counter, which leaves a hole in the seeded branch's own
  // versions.
  const uint64_t v_other = testing::commit(runtime, other, CommitSpec{{Put{"k", "o"}}, 15});
  const uint64_t v3 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "b"}}, 20});
  // Shares timestamp 20 with the commit before it, so that a lookup by timestamp has a tie to
  // settle.
  const uint64_t v4 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "c"}}, 20});
  ASSERT_EQ(v4, 4u);

  struct Case {
    StorageReadBound bound;
    const char* value;   // expected value, or nullptr for an error
    const char* reason;  // the error's reason
    // The default serves the timestamp cases; the version cases override it.
    StorageApiError::Kind kind = StorageApiError::Kind::TimestampHistoryUnavailable;
  };
  // Timestamp 12 falls back to the commit at 10 and reads "a". Timestamps 21 and 9 lie one step
  // outside the range: they are refused with an error, not moved to the nearest commit.
  const Case cases[] = {
      {StorageReadBound::version(core::CommitVersion(v1)), "a", nullptr},
      {StorageReadBound::version(core::CommitVersion(v3)), "b", nullptr},
      // A version committed on another branch is not in this branch's timeline.
      {StorageReadBound::version(core::CommitVersion(v_other)), nullptr,
       "commit version is outside retained timeline history", StorageApiError::Kind::RetainedHistoryUnavailable},
      {StorageReadBound::version(core::CommitVersion(99)), nullptr,
       "commit version is outside retained timeline history", StorageApiError::Kind::RetainedHistoryUnavailable},
      {StorageReadBound::timestamp(12), "a", nullptr},
      // Two commits at timestamp 20: the higher version wins; 20 is also the latest timestamp.
      {StorageReadBound::timestamp(20), "c", nullptr},
      {StorageReadBound::timestamp(21), nullptr, "timestamp is after latest retained timeline history"},
      {StorageReadBound::timestamp(9), nullptr, "timestamp is before retained timeline history"},
  };
  for (const Case& c : cases) {
    auto read = runtime.read_point(point("k", c.bound));
    if (c.value != nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ(text((*read)->value), c.value);
    } else {
      ASSERT_FALSE(read.has_value()) << c.reason;
      EXPECT_EQ(read.error().kind(), c.kind) << c.reason;
      EXPECT_EQ(read.error().reason(), c.reason);
      // The error names the branch that was read, even when the version belongs to another one.
      EXPECT_EQ(read.error().branch_id(), seeded_branch());
    }
  }
}

// Expiry is judged against the time of the read bound. An unbounded read applies none, so "a"
// stays visible there although the branch has already reached timestamp 30.
TEST(StorageRuntimeReadTest, ExpiredRowsVanishFromBoundedReadsWithoutUsingTheLimit) {
  StorageRuntime runtime = testing::open_cache();
  testing::commit(runtime, seeded_branch(),
                  CommitSpec{{Put{"a", "1", 25}, Put{"b", "2"}, Put{"c", "3", 100}}, 10});
  // Brings the timeline to 30. Without this commit a bound of timestamp 30 would lie after the
  // latest one and be refused.
  testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"d", "4"}}, 30});

  // Unbounded reads return the row with its expiry.
  auto unbounded = runtime.read_point(point("a"));
  ASSERT_TRUE(unbounded.has_value() && unbounded->has_value());
  EXPECT_EQ((*unbounded)->expiry, 25u);
  EXPECT_EQ((*runtime.read_point(point("b")))->expiry, std::nullopt);
  auto all = runtime.scan_range(range_scan(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(keys_of(*all), (std::vector<std::string>{"a", "b", "c", "d"}));

  // At timestamp 30 "a" (expiry 25) has expired; at 10 it has not.
  auto expired = runtime.read_point(point("a", StorageReadBound::timestamp(30)));
  ASSERT_TRUE(expired.has_value());
  EXPECT_FALSE(expired->has_value());
  auto live = runtime.read_point(point("a", StorageReadBound::timestamp(10)));
  ASSERT_TRUE(live.has_value() && live->has_value());
  // "a" comes first in key order but expired at 25, so it is skipped before the limit of 2 is
  // counted and "b" and "c" fill it. "c" expires only at 100.
  auto limited = runtime.scan_range(range_scan(2, StorageReadBound::timestamp(30)));
  ASSERT_TRUE(limited.has_value()) << limited.error().to_string();
  EXPECT_EQ(keys_of(*limited), (std::vector<std::string>{"b", "c"}));
  // The empty prefix matches every key in the space, so with no limits set the result is all rows
  // still live at 30.
  auto prefix = runtime.scan_prefix(PrefixScanReadRequest{std::nullopt, std::nullopt, StorageReadBound::timestamp(30),
                                                          kSpace, {}, seeded_branch()});
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(keys_of(*prefix), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(StorageRuntimeReadTest, ScanRangesAreHalfOpenAndLimitsCount) {
  // Turns optional text into an optional key on each side; a side left out is open.
  auto make = [](std::optional<std::string> s, std::optional<std::string> e) {
    return ScanRange::create(s ? std::optional(key(*s)) : std::nullopt, e ? std::optional(key(*e)) : std::nullopt);
  };
  // The pairs are an empty range, a reversed one, and one whose end is a prefix of its start. "ab"
  // sorts after "a", so the last is reversed too, while "a" to "ab" is accepted below.
  for (auto [s, e] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"b", "b"}, {"c", "b"}, {"ab", "a"}}) {
    auto refused = make(s, e);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().field(), "range");
    EXPECT_EQ(refused.error().reason(), "range start must be less than range end");
  }
  ASSERT_TRUE(make(std::nullopt, "b").has_value());
  ASSERT_TRUE(make(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(make("a", "ab").has_value());

  StorageRuntime runtime = testing::open_cache();
  testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"a", "1"}, Put{"b", "2"}, Put{"c", "3"}, Put{"d", "4"}}});
  // The delete is version 2, the latest here, so "b" is a tombstone from version 2 on and live at
  // version 1.
  testing::commit(runtime, seeded_branch(), CommitSpec{{Del{"b"}}});
  // The end key is left out: "b" to "d" yields "b" and "c". A limit of 3 returns "a", "b" and "c",
  // so the tombstone uses up a place, and a limit of 0 means no rows, not unlimited.
  const std::tuple<ScanRange, std::optional<uint64_t>, std::vector<std::string>> cases[] = {
      {*make("b", "d"), std::nullopt, {"b", "c"}},  // the tombstone of b is listed
      {*make(std::nullopt, "c"), std::nullopt, {"a", "b"}},
      {*make("c", std::nullopt), std::nullopt, {"c", "d"}},
      {ScanRange(), 3, {"a", "b", "c"}},
      {ScanRange(), 0, {}},
  };
  for (const auto& [range, limit, expected] : cases) {
    // Version 2 is the latest commit, so reading at that bound must list the same keys as reading
    // without one.
    for (std::optional<StorageReadBound> bound : {std::optional<StorageReadBound>(), std::optional(StorageReadBound::version(core::CommitVersion(2)))}) {
      auto scanned = runtime.scan_range(range_scan(limit, bound, range));
      ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
      EXPECT_EQ(keys_of(*scanned), expected);
    }
  }
  // A range from "b" to "c" holds "b" alone, which isolates the tombstone.
  auto b = runtime.scan_range(range_scan(std::nullopt, std::nullopt, *make("b", "c")));
  ASSERT_EQ(b->rows.size(), 1u);
  EXPECT_TRUE(b->rows[0].is_tombstone);
  // Before the delete, b is live.
  auto before = runtime.scan_range(range_scan(std::nullopt, StorageReadBound::version(core::CommitVersion(1)), *make("b", "c")));
  ASSERT_EQ(before->rows.size(), 1u);
  EXPECT_EQ(text(before->rows[0].value), "2");
}

// The keys sit around the prefix "ab": "a" is shorter, "ac" lies just past it, and "ab" itself
// counts as a match. The key ending in 0xff is the one that a badly computed upper end of the
// prefix range would lose.
TEST(StorageRuntimeReadTest, PrefixScansCoverExactlyThePrefixAndHonourBothLimits) {
  StorageRuntime runtime = testing::open_cache();
  testing::commit(runtime, seeded_branch(),
                  CommitSpec{{Put{"a", "0"}, Put{"ab", "1"}, Put{"ab\xff", "2"}, Put{"abc", "3"}, Put{"ac", "4"}}});
  auto scan = [&](std::string prefix, std::optional<uint64_t> limit, std::optional<uint64_t> scan_limit) {
    auto result = runtime.scan_prefix(PrefixScanReadRequest{limit, scan_limit, std::nullopt, kSpace, key(prefix), seeded_branch()});
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return result ? keys_of(*result) : std::vector<std::string>{};
  };
  // 0xff sorts after "abc" because bytes compare as unsigned (0xff against 0x63); compared as
  // signed characters the last two would change places.
  EXPECT_EQ(scan("ab", std::nullopt, std::nullopt), (std::vector<std::string>{"ab", "abc", "ab\xff"}));
  EXPECT_EQ(scan("", std::nullopt, std::nullopt), (std::vector<std::string>{"a", "ab", "abc", "ab\xff", "ac"}));
  // Two separate limits can shorten the result. Each is tried alone here and each keeps the first
  // keys in order.
  EXPECT_EQ(scan("ab", 2, std::nullopt), (std::vector<std::string>{"ab", "abc"}));
  EXPECT_EQ(scan("ab", std::nullopt, 1), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(scan("ab", 0, std::nullopt), (std::vector<std::string>{}));
  // A prefix that matches nothing is a success with no rows, not an error.
  EXPECT_EQ(scan("b", std::nullopt, std::nullopt), (std::vector<std::string>{}));
  // Another storage space holds nothing of these.
  auto elsewhere = runtime.scan_prefix(PrefixScanReadRequest{std::nullopt, std::nullopt, std::nullopt, {0x21}, {}, seeded_branch()});
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->rows.empty());
}

// History walks all retained versions of one key on one branch, newest first. The delete is an
// entry of its own, listed only when tombstones are asked for.
TEST(StorageRuntimeReadTest, HistoryListsRetainedVersionsNewestFirst) {
  StorageRuntime runtime = testing::open_cache();
  const core::BranchId other = test::branch(0x22);
  // Makes the other branch's first commit version 2, which leaves version 1 free as a cursor that
  // lies before its history.
  testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"pad", "x"}}});  // version 1, before the branch exists
  ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), other)).has_value());
  const uint64_t v2 = testing::commit(runtime, other, CommitSpec{{Put{"k", "a"}}, 10});
  const uint64_t v3 = testing::commit(runtime, other, CommitSpec{{Del{"k"}}, 20});
  const uint64_t v4 = testing::commit(runtime, other, CommitSpec{{Put{"k", "c"}}, 30});

  auto history = [&](std::optional<uint64_t> before, std::optional<uint64_t> limit, bool tombstones) {
    return runtime.read_history(HistoryReadRequest{before ? std::optional(core::CommitVersion(*before)) : std::nullopt,
                                                   limit, kSpace, key("k"), other, tombstones});
  };
  // Reduces an outcome to its version numbers in the order returned, so the comparisons also check
  // that the newest comes first.
  auto versions = [](const ApiResult<ScanReadOutcome>& outcome) {
    std::vector<uint64_t> out;
    if (outcome) {
      for (const auto& row : outcome->rows) out.push_back(row.commit_version.get());
    }
    return out;
  };
  EXPECT_EQ(versions(history(std::nullopt, std::nullopt, true)), (std::vector<uint64_t>{v4, v3, v2}));
  // Leaving tombstones out hides only version 3; the older value at version 2 is still listed
  // behind it.
  EXPECT_EQ(versions(history(std::nullopt, std::nullopt, false)), (std::vector<uint64_t>{v4, v2}));
  // The cursor is exclusive: starting before version 4 lists 3 and 2.
  EXPECT_EQ(versions(history(v4, std::nullopt, true)), (std::vector<uint64_t>{v3, v2}));
  // The limit is filled from the newest end.
  EXPECT_EQ(versions(history(std::nullopt, 1, true)), (std::vector<uint64_t>{v4}));
  EXPECT_EQ(versions(history(std::nullopt, 0, true)), (std::vector<uint64_t>{}));
  // A cursor above the latest commit is accepted; one below the branch's first commit is not.
  EXPECT_EQ(versions(history(50, std::nullopt, true)), (std::vector<uint64_t>{v4, v3, v2}));
  // The branch begins at version 2, so a cursor of 1 lies before its history and is refused, not
  // answered with an empty list.
  auto below = history(1, std::nullopt, true);
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().kind(), StorageApiError::Kind::RetainedHistoryUnavailable);
  EXPECT_EQ(below.error().reason(), "commit version is outside retained history");
}

}  // namespace
}  // namespace storage_runtime_read_test
}  // namespace morvex::storage::api

namespace morvex::storage::api {
namespace storage_runtime_read_test {
namespace {

// Commits write key i in the i-th commit; a reader that ever sees key j must
// also see every key before it, in scans and point reads alike, while the
// writer keeps committing (and rotating and flushing memtables) beside it.
TEST(StorageRuntimeReadTest, ConcurrentReadersNeverSeeALaterCommitWithoutTheEarlierOnes) {
  StorageOpenOptions options = testing::valid_options(StorageOpenMode::Cache);
  options.memory_budget_bytes = 4ull << 20;
  auto opened = StorageRuntime::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  constexpr uint64_t kCommits = 800;
  // Zero padding makes byte order equal numeric order: 9 ends in 09 and sorts before 10, whereas
  // the bare text "10" would sort before "9". The check for consecutive keys in the readers
  // depends on it.
  auto key_at = [](uint64_t i) {
    char text[21];  // room for any u64; keys stay 16 digits below 10^16
    std::snprintf(text, sizeof(text), "%016llu", static_cast<unsigned long long>(i));
    return test::bytes_of(text);
  };
  std::atomic<bool> done{false};
  // Counts every failure, but fetch_add returns the value from before, so only the thread that saw
  // 0 prints a message. This keeps one broken run from flooding the log.
  std::atomic<uint64_t> failures{0};
  {
    // A jthread joins when it is destroyed, so closing this block waits for all readers before the
    // final checks run.
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&, r] {
        // The seeds are 7, 8 and 9, so each reader follows its own sequence of start keys and
        // repeats it on every run.
        uint64_t seed = 7 + r;
        while (!done.load()) {
          // Scans hold the memtable's read lock while they run, so readers
          // pause between short windows to let the committer progress.
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          // The unsigned multiplication wraps modulo 2^64, which is well defined and gives the
          // next number of the sequence.
          seed = seed * 6364136223846793005ull + 1;
          // Shifting drops the low bits, which vary least in a generator of this kind; the
          // remainder then gives a start from 0 to 799.
          const uint64_t start = (seed >> 33) % kCommits;
          auto range = ScanRange::create(key_at(start), std::nullopt);
          // With no bound, the scan reads whatever is visible at that moment, which differs from
          // one pass to the next as the writer moves on.
          auto scanned = runtime.scan_range(ScanReadRequest{16, std::nullopt, kSpace, *range, seeded_branch()});
          if (!scanned) {
            if (failures.fetch_add(1) == 0) ADD_FAILURE() << "scan: " << scanned.error().to_string();
            continue;
          }
          // Rows from `start` on must be consecutive keys: a gap is a later
          // commit seen without an earlier one.
          for (uint64_t i = 0; i < scanned->rows.size(); ++i) {
            // Row i has to hold key start + i: a scan from 40 returns 40, 41 and so on, for at
            // most 16 rows. Fewer rows are fine, as the writer may not have got further.
            if (scanned->rows[i].key != key_at(start + i)) {
              if (failures.fetch_add(1) == 0) ADD_FAILURE() << "gap after key " << start << " at row " << i;
              break;
            }
          }
          // Any key seen implies every earlier key is visible.
          if (scanned->rows.empty()) continue;
          // The + 1 lets the probe be the start key itself and avoids a division by zero when
          // start is 0. With start 40 the probe lies between 0 and 40, all committed no later than
          // the rows just seen.
          const uint64_t probe = (seed >> 17) % (start + 1);
          // Runs after the scan, so anything that the scan implied must be visible here; an absent
          // key counts as a failure just like an error does.
          auto read = runtime.read_point(PointReadRequest{std::nullopt, kSpace, key_at(probe), seeded_branch()});
          if (!read || !read->has_value()) {
            if (failures.fetch_add(1) == 0) {
              ADD_FAILURE() << "point read of " << probe << ": " << (read ? "absent" : read.error().to_string());
            }
          }
        }
      });
    }
    // The writer is the test's own thread. Commit i carries the single key i, so key order and
    // commit order are the same, which is what lets the readers detect a missing commit from the
    // keys alone.
    for (uint64_t i = 0; i < kCommits; ++i) {
      std::vector<commit::CommitMutation> mutations;
      mutations.push_back(commit::CommitPut{StorageSpaceId(testing::kSpace), key_at(i), std::vector<uint8_t>(200, 'v'), std::nullopt});
      auto batch = commit::CommitRequest::create(seeded_branch(), std::move(mutations), commit::CommitOptions{});
      ASSERT_TRUE(batch.has_value());
      auto committed = runtime.commit(*batch);
      ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    }
    // The readers leave their loops only when they see this flag, so it has to be set before the
    // block ends and joins them.
    done.store(true);
  }
  // The readers have been joined by now, so the count is final.
  EXPECT_EQ(failures.load(), 0u);
  auto all = runtime.scan_range(ScanReadRequest{std::nullopt, std::nullopt, kSpace, {}, seeded_branch()});
  ASSERT_TRUE(all.has_value());
  // A last scan without a limit shows that all 800 commits are there, each with its own key.
  EXPECT_EQ(all->rows.size(), kCommits);
}

}  // namespace
}  // namespace storage_runtime_read_test
}  // namespace morvex::storage::api
