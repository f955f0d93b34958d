/*
 * Drives a RetainedCommitTimeline through its public calls and compares the answers with literal
 * tables, a linear model and a second timeline. Two flags decide what it may answer: listing
 * entries and looking up versions need completeness, while lookups by commit timestamp also need
 * timestamps that do not fall. Most tests therefore begin with seed_from_scan or
 * mark_complete_from_birth, because an incomplete timeline refuses to list what it holds. Commits
 * then arrive through observe, wall-clock instants through a scan, a joined observe or
 * record_commit_instant. The last test runs readers against a live writer.
 */
#include "storage/timeline_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace morvex::storage {

// Readable failure output.
void PrintTo(const RetainedTimelineEntry& e, std::ostream* os) { *os << debug_string(e); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in the namespace
// of the timeline types and not in the unnamed one below.
void PrintTo(const TimelineVersionAnswer& a, std::ostream* os) {
  *os << name(a.kind) << " " << core::debug_string(a.commit_timestamp);
}
// Several kinds carry no entry, for example BeforeFirst and Empty, so the optional is tested
// before it is dereferenced.
void PrintTo(const TimelineInstantLookup& l, std::ostream* os) {
  *os << name(l.kind) << " " << (l.entry ? debug_string(*l.entry) : "None");
}
void PrintTo(const WallClockResolution& r, std::ostream* os) {
  *os << name(r.kind) << " " << (r.entry ? debug_string(*r.entry) : "None");
}

namespace {

using core::CommitVersion;
using core::Timestamp;

// These wrappers keep the tables short. T builds both commit timestamps and wall-clock instants,
// so the compiler cannot catch a mix-up; many tables use different magnitudes instead, such as
// timestamp 50 with instant 500.
CommitVersion V(uint64_t v) { return CommitVersion(v); }
Timestamp T(uint64_t t) { return Timestamp(t); }

// Leaving out `at` makes an undated entry: E(6, 60) has no wall-clock instant, while E(5, 50, 500)
// was committed at instant 500.
RetainedTimelineEntry E(uint64_t version, uint64_t ts, std::optional<uint64_t> at = std::nullopt) {
  RetainedTimelineEntry entry;
  entry.commit_version = V(version);
  entry.commit_timestamp = T(ts);
  if (at) entry.committed_at = T(*at);
  return entry;
}

// Works only on a complete timeline, since an incomplete one returns nullopt. The check is EXPECT
// because ASSERT needs a function returning void; after a failure the caller goes on with an empty
// list.
std::vector<RetainedTimelineEntry> all_entries(const RetainedCommitTimeline& timeline) {
  auto entries = timeline.materialized_entries(std::nullopt);
  EXPECT_TRUE(entries.has_value());
  return entries.value_or(std::vector<RetainedTimelineEntry>{});
}

// Having no entries is not the same as knowing there are none. Until something marks the timeline
// complete, even version 0 gets CannotAnswer and lists come back as nullopt, not as empty vectors.
TEST(RetainedCommitTimelineTest, StartsEmptyMonotonicAndIncomplete) {
  RetainedCommitTimeline timeline;
  EXPECT_TRUE(timeline.monotonic());
  EXPECT_FALSE(timeline.complete());
  EXPECT_EQ(timeline.snapshot_entries(V(10)), std::nullopt);
  EXPECT_EQ(timeline.materialized_entries(std::nullopt), std::nullopt);
  EXPECT_EQ(timeline.timestamp_for_version(V(0), std::nullopt).kind, TimelineVersionAnswerKind::CannotAnswer);
  EXPECT_EQ(timeline.lookup_at_or_before(T(1), std::nullopt).kind, TimelineInstantLookupKind::Unavailable);
  EXPECT_EQ(timeline.resolve_wall_clock(T(1), std::nullopt).kind, WallClockResolutionKind::Unavailable);
  std::vector<CommitVersion> versions{V(1)};
  EXPECT_EQ(timeline.committed_at_for_versions(versions, std::nullopt), std::nullopt);
}

// Version 3 arrives in version order but with timestamp 15 after 20. The entry is kept and
// completeness survives; only lookups by timestamp are withdrawn, because they depend on sorted
// timestamps.
TEST(RetainedCommitTimelineTest, ObserveOutOfOrderTimestampClearsMonotonic) {
  RetainedCommitTimeline timeline;
  timeline.mark_complete_from_birth();
  timeline.observe(V(1), T(10));
  timeline.observe(V(2), T(20));
  EXPECT_TRUE(timeline.monotonic());
  timeline.observe(V(3), T(15));
  EXPECT_EQ(timeline.entry_count(), 3u);
  EXPECT_FALSE(timeline.monotonic());
  EXPECT_TRUE(timeline.complete());
  EXPECT_EQ(timeline.lookup_at_or_before(T(12), std::nullopt).kind, TimelineInstantLookupKind::Unavailable);
  // Version lookups need only completeness.
  EXPECT_EQ(timeline.timestamp_for_version(V(3), std::nullopt),
            (TimelineVersionAnswer{TimelineVersionAnswerKind::Found, T(15)}));
}

// A version at or below the newest retained one adds no entry. A repeat that matches exactly is
// harmless, but one that disagrees, or one that reveals a commit the list lacks, shows the list
// cannot be trusted as complete. Version 3 at 25 would fit neatly between 2 at 20 and 4 at 30, yet
// it still costs completeness.
TEST(RetainedCommitTimelineTest, ReobservingRetainedCommits) {
  struct Case {
    const char* what;
    uint64_t version;
    uint64_t timestamp;
    bool stays_complete;
  };
  const Case cases[] = {
      {"same version and timestamp", 2, 20, true},
      {"same version, other timestamp", 2, 21, false},
      {"unretained version between retained ones", 3, 25, false},
      {"version below the first retained", 1, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetainedCommitTimeline timeline;
    std::vector<RetainedTimelineEntry> seed{E(2, 20), E(4, 30), E(6, 40)};
    timeline.seed_from_scan(seed);
    ASSERT_TRUE(timeline.complete());
    timeline.observe(V(c.version), T(c.timestamp));
    EXPECT_EQ(timeline.complete(), c.stays_complete);
    // The refused timestamps 21, 25 and 5 are not stored, so they cannot disturb the order of 20,
    // 30, 40.
    EXPECT_TRUE(timeline.monotonic());
    EXPECT_EQ(timeline.entry_count(), 3u);
  }
}

// Completeness from birth says that nothing came before the first observed commit. Once an entry
// is present the call changes nothing, so it has to be made before the first observe.
TEST(RetainedCommitTimelineTest, MarkCompleteFromBirthOnlyWhenEmpty) {
  RetainedCommitTimeline timeline;
  timeline.observe(V(1), T(10));
  timeline.mark_complete_from_birth();
  EXPECT_FALSE(timeline.complete());

  RetainedCommitTimeline empty;
  empty.mark_complete_from_birth();
  EXPECT_TRUE(empty.complete());
  // A complete, empty timeline returns an engaged, empty list, which callers can tell apart from
  // the nullopt of an incomplete one.
  EXPECT_EQ(empty.materialized_entries(std::nullopt), std::vector<RetainedTimelineEntry>{});
}

// The merge is a union by version: observed 5 and 7 with scanned 1, 5 and 6 give 1, 5, 6, 7. A
// version present on both sides must carry the same commit timestamp, while its instant is taken
// from whichever side has one.
TEST(RetainedCommitTimelineTest, SeedMergesAndMarksComplete) {
  RetainedCommitTimeline timeline;
  timeline.observe(V(5), T(50));
  timeline.observe(V(7), T(70));
  std::vector<RetainedTimelineEntry> seed{E(1, 10, 100), E(5, 50, 500), E(6, 60)};
  timeline.seed_from_scan(seed);
  EXPECT_TRUE(timeline.complete());
  EXPECT_TRUE(timeline.monotonic());
  // Version 5 takes the scanned instant; 7 is kept from the observed entries.
  EXPECT_EQ(all_entries(timeline),
            (std::vector<RetainedTimelineEntry>{E(1, 10, 100), E(5, 50, 500), E(6, 60), E(7, 70)}));

  // A scanned undated entry does not erase a retained instant.
  std::vector<RetainedTimelineEntry> undated{E(5, 50)};
  timeline.seed_from_scan(undated);
  EXPECT_EQ(all_entries(timeline)[1], E(5, 50, 500));
}

// The merged timestamps run 10, 5, 30, so a rising scan does not hide the earlier drop. In the
// second timeline 10, 10, 11 counts as monotonic, because equal neighbours are allowed.
TEST(RetainedCommitTimelineTest, SeedSetsMonotonicFromMergedList) {
  RetainedCommitTimeline timeline;
  timeline.observe(V(1), T(10));
  timeline.observe(V(2), T(5));
  ASSERT_FALSE(timeline.monotonic());
  // Still decreasing after the merge.
  std::vector<RetainedTimelineEntry> seed{E(3, 30)};
  timeline.seed_from_scan(seed);
  EXPECT_TRUE(timeline.complete());
  EXPECT_FALSE(timeline.monotonic());

  RetainedCommitTimeline fresh;
  std::vector<RetainedTimelineEntry> rising{E(1, 10), E(2, 10), E(3, 11)};
  fresh.seed_from_scan(rising);
  EXPECT_TRUE(fresh.monotonic());
}

// A seed is taken whole or not at all. In the first case E(1, 1) alone would merge, but E(5, 51,
// 9) disagrees with the retained timestamp 50, so neither version 1 nor instant 9 may be left
// behind. Scanned versions must also rise strictly, which rules out repeats even when they are
// identical.
TEST(RetainedCommitTimelineTest, ContradictingSeedLeavesTimelineUnchanged) {
  struct Case {
    const char* what;
    std::vector<RetainedTimelineEntry> seed;
  };
  const std::vector<Case> cases = {
      {"version 5 with another timestamp", {E(1, 1), E(5, 51, 9)}},
      {"scan out of version order", {E(6, 60), E(4, 40)}},
      {"scan repeating a version", {E(6, 60), E(6, 60)}},
      {"scan repeating a retained version", {E(5, 50), E(5, 50)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetainedCommitTimeline timeline;
    timeline.observe(V(5), T(50));
    timeline.observe(V(7), T(40));  // clears monotonic
    timeline.seed_from_scan(c.seed);
    EXPECT_FALSE(timeline.complete());
    // The drop from 50 to 40 cleared this flag before the seed, so a rejected seed that reset it
    // would show up here.
    EXPECT_FALSE(timeline.monotonic());
    EXPECT_EQ(timeline.entry_count(), 2u);
    // Make it complete with a harmless seed to look at the entries.
    timeline.seed_from_scan({});
    EXPECT_EQ(all_entries(timeline), (std::vector<RetainedTimelineEntry>{E(5, 50), E(7, 40)}));
  }
}

// The bound is inclusive and need not name a retained version: 4 falls in the gap between 3 and 5
// and cuts after 3. A bound below the first entry gives an empty list, not nullopt.
TEST(RetainedCommitTimelineTest, SnapshotAndMaterializedRespectBound) {
  RetainedCommitTimeline timeline;
  std::vector<RetainedTimelineEntry> seed{E(1, 10), E(3, 30), E(5, 50)};
  timeline.seed_from_scan(seed);
  EXPECT_EQ(timeline.snapshot_entries(V(3)), (std::vector<RetainedTimelineEntry>{E(1, 10), E(3, 30)}));
  EXPECT_EQ(timeline.snapshot_entries(V(4)), (std::vector<RetainedTimelineEntry>{E(1, 10), E(3, 30)}));
  EXPECT_EQ(timeline.snapshot_entries(V(0)), std::vector<RetainedTimelineEntry>{});
  EXPECT_EQ(timeline.materialized_entries(V(100))->size(), 3u);
  EXPECT_EQ(timeline.materialized_entries(V(1)), std::vector<RetainedTimelineEntry>{E(1, 10)});
}

// A missing version gets a definite no only up to the newest retained one; beyond that the commit
// may simply not have been seen yet. The limit is the newest entry, not the bound: version 5 under
// bound 4 is NoCommitAtVersion, while version 6 stays CannotAnswer even under bound 100.
TEST(RetainedCommitTimelineTest, TimestampForVersion) {
  using K = TimelineVersionAnswerKind;
  RetainedCommitTimeline timeline;
  std::vector<RetainedTimelineEntry> seed{E(1, 10), E(3, 30), E(5, 50)};
  timeline.seed_from_scan(seed);
  struct Case {
    uint64_t version;
    std::optional<uint64_t> bound;
    TimelineVersionAnswer expected;
  };
  const Case cases[] = {
      {3, std::nullopt, {K::Found, T(30)}},
      {5, 5, {K::Found, T(50)}},
      {2, std::nullopt, {K::NoCommitAtVersion, std::nullopt}},
      {0, std::nullopt, {K::NoCommitAtVersion, std::nullopt}},
      {5, 4, {K::NoCommitAtVersion, std::nullopt}},  // retained but outside the bound
      {1, 0, {K::NoCommitAtVersion, std::nullopt}},  // nothing within the bound
      {6, std::nullopt, {K::CannotAnswer, std::nullopt}},  // newer than anything retained
      {6, 100, {K::CannotAnswer, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TimelineVersionBound bound;
    if (c.bound) bound = V(*c.bound);
    EXPECT_EQ(timeline.timestamp_for_version(V(c.version), bound), c.expected);
  }

  RetainedCommitTimeline empty;
  empty.mark_complete_from_birth();
  // With no entries the limit sits at version 0, so 0 is answered with a no and 1 is already too
  // new.
  EXPECT_EQ(empty.timestamp_for_version(V(0), std::nullopt).kind, K::NoCommitAtVersion);
  EXPECT_EQ(empty.timestamp_for_version(V(1), std::nullopt).kind, K::CannotAnswer);
}

// Among equal timestamps the newest version wins, so instant 20 finds version 3, or version 2 once
// the bound hides 3. The bound is applied before the range checks: instant 25 finds version 3
// without a bound, but under bound 2 it lies past the last visible entry and reports AfterLast
// with that entry.
TEST(RetainedCommitTimelineTest, LookupAtOrBefore) {
  using K = TimelineInstantLookupKind;
  RetainedCommitTimeline timeline;
  std::vector<RetainedTimelineEntry> seed{E(1, 10), E(2, 20), E(3, 20), E(4, 30)};
  timeline.seed_from_scan(seed);
  struct Case {
    uint64_t instant;
    std::optional<uint64_t> bound;
    TimelineInstantLookup expected;
  };
  const Case cases[] = {
      {25, std::nullopt, {K::Found, E(3, 20)}},
      {20, std::nullopt, {K::Found, E(3, 20)}},
      {10, std::nullopt, {K::Found, E(1, 10)}},
      {30, std::nullopt, {K::Found, E(4, 30)}},
      {5, std::nullopt, {K::BeforeFirst, std::nullopt}},
      {35, std::nullopt, {K::AfterLast, E(4, 30)}},
      {25, 2, {K::AfterLast, E(2, 20)}},
      {20, 2, {K::Found, E(2, 20)}},
      {5, 0, {K::Empty, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    TimelineVersionBound bound;
    if (c.bound) bound = V(*c.bound);
    EXPECT_EQ(timeline.lookup_at_or_before(T(c.instant), bound), c.expected);
  }
}

TEST(RetainedCommitTimelineTest, ResolveWallClock) {
  using K = WallClockResolutionKind;
  struct Case {
    const char* what;
    std::vector<RetainedTimelineEntry> entries;
    uint64_t instant;
    std::optional<uint64_t> bound;
    WallClockResolution expected;
  };
  // Undated commits may only form a prefix. A query before instant 100 gets its own kind here,
  // since versions 1 and 2 might have been committed by then but carry no instant to prove it.
  const std::vector<RetainedTimelineEntry> undated_prefix{E(1, 1), E(2, 2), E(3, 3, 100), E(4, 4, 200)};
  // Version 4 is undated after the dated version 3, which breaks the prefix rule. The dating
  // counts as inconsistent unless a bound of 3 cuts version 4 off.
  const std::vector<RetainedTimelineEntry> gap{E(1, 1), E(2, 2), E(3, 3, 100), E(4, 4)};
  const std::vector<RetainedTimelineEntry> all_dated{E(1, 1, 50), E(2, 2, 60), E(3, 3, 100), E(4, 4, 200)};
  // The commit timestamps still rise; only the instants are out of order. Query 250 is past the
  // last entry's 200 yet is not AfterLatestDatedCommit, because it is compared with the largest
  // instant, 300.
  const std::vector<RetainedTimelineEntry> unsorted_instants{E(1, 1, 50), E(2, 2, 300), E(3, 3, 100),
                                                             E(4, 4, 200)};
  const std::vector<Case> cases = {
      {"between dated commits", undated_prefix, 150, std::nullopt, {K::Resolved, E(3, 3, 100)}},
      {"at a dated commit", undated_prefix, 200, std::nullopt, {K::Resolved, E(4, 4, 200)}},
      {"after the latest", undated_prefix, 250, std::nullopt, {K::AfterLatestDatedCommit, std::nullopt}},
      {"before, earlier undated", undated_prefix, 50, std::nullopt,
       {K::BeforeFirstDatedCommitEarlierHistoryUndated, std::nullopt}},
      {"bound cuts the dated suffix", undated_prefix, 250, 3, {K::AfterLatestDatedCommit, std::nullopt}},
      {"bound leaves only undated", undated_prefix, 150, 2, {K::NoDatedCommits, std::nullopt}},
      {"nothing within bound", undated_prefix, 150, 0, {K::NoDatedCommits, std::nullopt}},
      {"undated after dated", gap, 150, std::nullopt, {K::InconsistentDating, std::nullopt}},
      {"bound hides the undated tail", gap, 100, 3, {K::Resolved, E(3, 3, 100)}},
      {"before first of all dated", all_dated, 40, std::nullopt, {K::BeforeFirstDatedCommit, std::nullopt}},
      {"all dated, resolves", all_dated, 60, std::nullopt, {K::Resolved, E(2, 2, 60)}},
      // The walk stops at the first instant past the query even when a later
      // entry would qualify again.
      {"walk stops at first later instant", unsorted_instants, 250, std::nullopt, {K::Resolved, E(1, 1, 50)}},
      {"largest instant is not the last", unsorted_instants, 301, std::nullopt,
       {K::AfterLatestDatedCommit, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetainedCommitTimeline timeline;
    timeline.seed_from_scan(c.entries);
    TimelineVersionBound bound;
    if (c.bound) bound = V(*c.bound);
    EXPECT_EQ(timeline.resolve_wall_clock(T(c.instant), bound), c.expected);
  }

  RetainedCommitTimeline none_dated;
  none_dated.observe(V(1), T(1));
  // Observing alone leaves the timeline incomplete, which would answer Unavailable. The empty scan
  // completes it without adding a date.
  none_dated.seed_from_scan({});
  EXPECT_EQ(none_dated.resolve_wall_clock(T(1), std::nullopt).kind, K::NoDatedCommits);
}

// Answers line up with the asked versions by position, so the request may be unsorted and may
// repeat a version. A nullopt element covers an undated commit (1), a missing one (3), one newer
// than the list (9) and one outside the bound (4 under bound 3).
TEST(RetainedCommitTimelineTest, CommittedAtForVersions) {
  RetainedCommitTimeline timeline;
  std::vector<RetainedTimelineEntry> seed{E(1, 1), E(2, 2, 20), E(4, 4, 40)};
  timeline.seed_from_scan(seed);
  std::vector<CommitVersion> asked{V(4), V(2), V(3), V(1), V(2), V(9)};
  EXPECT_EQ(timeline.committed_at_for_versions(asked, std::nullopt),
            (std::vector<std::optional<Timestamp>>{T(40), T(20), std::nullopt, std::nullopt, T(20), std::nullopt}));
  EXPECT_EQ(timeline.committed_at_for_versions(asked, V(3)),
            (std::vector<std::optional<Timestamp>>{std::nullopt, T(20), std::nullopt, std::nullopt, T(20),
                                                   std::nullopt}));
}

// Dating finds its entry wherever it lies: the newest one (a commit dated
// right after it was observed), an older one, or none, and a second instant
// for a dated entry makes the list untrustworthy.
TEST(RetainedCommitTimelineTest, RecordCommitInstantDatesOnlyItsOwnEntry) {
  // Dating a version that has no entry is ignored and keeps completeness, unlike observing one
  // between retained entries. Giving a dated entry its own instant again is harmless too.
  struct Case {
    const char* name;
    uint64_t version;
    uint64_t instant;
    std::vector<RetainedTimelineEntry> expected;
    bool complete;
  };
  const std::vector<Case> cases{
      {"newest entry", 6, 60, {E(2, 2, 20), E(4, 4), E(6, 6, 60)}, true},
      {"older entry", 4, 40, {E(2, 2, 20), E(4, 4, 40), E(6, 6)}, true},
      {"oldest entry again, same instant", 2, 20, {E(2, 2, 20), E(4, 4), E(6, 6)}, true},
      {"oldest entry, other instant", 2, 21, {E(2, 2, 20), E(4, 4), E(6, 6)}, false},
      {"between entries", 5, 50, {E(2, 2, 20), E(4, 4), E(6, 6)}, true},
      {"past the newest", 7, 70, {E(2, 2, 20), E(4, 4), E(6, 6)}, true},
      {"before the oldest", 1, 10, {E(2, 2, 20), E(4, 4), E(6, 6)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetainedCommitTimeline timeline;
    // The scan comes first because it supplies both completeness and the dated version 2; the two
    // observes then append undated entries without losing either.
    timeline.seed_from_scan(std::vector<RetainedTimelineEntry>{E(2, 2, 20)});
    timeline.observe(V(4), T(4));
    timeline.observe(V(6), T(6));
    timeline.record_commit_instant(V(c.version), T(c.instant));
    EXPECT_EQ(timeline.complete(), c.complete);
    // An incomplete timeline will not list its entries, so for the conflicting instant only the
    // flag is compared.
    if (!c.complete) continue;
    EXPECT_EQ(all_entries(timeline), c.expected);
  }
}

// A commit observed with its instant in one call ends exactly as one
// observed and then dated: entries, instants and both flags, whether the
// version is new, retained, retained under another timestamp or dated before.
TEST(RetainedCommitTimelineTest, ObservingWithAnInstantEqualsObservingThenDating) {
  struct Case {
    const char* name;
    uint64_t version;
    uint64_t timestamp;
    std::optional<uint64_t> instant;
  };
  // Version 8 at timestamp 50 follows 6 at 60, so that case also compares a cleared monotonic
  // flag; the cases at 4, 5 and 6 take the paths for versions that are not new.
  const std::vector<Case> cases{
      {"new version, dated", 8, 80, 800},
      {"new version, undated", 8, 80, std::nullopt},
      {"new version, earlier timestamp", 8, 50, 800},
      {"retained undated version", 4, 40, 400},
      {"retained version, same instant", 6, 60, 600},
      {"retained version, other instant", 6, 60, 601},
      {"retained version, other timestamp", 4, 41, 400},
      {"version between retained ones", 5, 50, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetainedCommitTimeline joined;
    RetainedCommitTimeline apart;
    for (RetainedCommitTimeline* t : {&joined, &apart}) {
      t->seed_from_scan(std::vector<RetainedTimelineEntry>{E(2, 20, 200), E(4, 40), E(6, 60, 600)});
    }
    joined.observe(V(c.version), T(c.timestamp), c.instant ? std::optional(T(*c.instant)) : std::nullopt);
    apart.observe(V(c.version), T(c.timestamp));
    if (c.instant) apart.record_commit_instant(V(c.version), T(*c.instant));
    EXPECT_EQ(joined.complete(), apart.complete());
    EXPECT_EQ(joined.monotonic(), apart.monotonic());
    EXPECT_EQ(joined.entry_count(), apart.entry_count());
    // Some cases have already lost completeness and others have not. Clearing it on both sides
    // gives the reseeding one common start, and it must wait until the flags have been compared.
    joined.mark_incomplete();
    apart.mark_incomplete();
    // Completed again from the same empty source, both list what they hold.
    joined.seed_from_scan({});
    apart.seed_from_scan({});
    EXPECT_EQ(all_entries(joined), all_entries(apart));
  }
}

// A seeded model: a plain list answers lookups by linear scan; the timeline
// must agree for every instant and bound.
TEST(RetainedCommitTimelineTest, LookupsAgreeWithLinearModel) {
  // The fixed seed repeats the same rounds on each run, so a failing round number can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 50; ++round) {
    RetainedCommitTimeline timeline;
    timeline.mark_complete_from_birth();
    std::vector<RetainedTimelineEntry> model;
    uint64_t version = 0;
    uint64_t ts = 0;
    const int count = static_cast<int>(rng() % 30);
    for (int k = 0; k < count; ++k) {
      // Steps of 1 to 3 leave gaps between versions, so later queries also ask for versions that
      // were not committed.
      version += 1 + rng() % 3;
      ts += rng() % 3;  // repeats allowed, never decreasing
      timeline.observe(V(version), T(ts));
      model.push_back(E(version, ts));
    }
    for (int q = 0; q < 40; ++q) {
      // The range reaches ts + 2, so queries also fall past the last commit; the version and bound
      // ranges likewise reach one past the newest version.
      const uint64_t instant = rng() % (ts + 3);
      TimelineVersionBound bound;
      if (rng() % 2) bound = V(rng() % (version + 2));
      std::vector<RetainedTimelineEntry> visible;
      for (const auto& e : model)
        if (!bound || e.commit_version <= *bound) visible.push_back(e);
      TimelineInstantLookup expected;
      if (visible.empty()) {
        expected = {TimelineInstantLookupKind::Empty, std::nullopt};
      } else if (T(instant) < visible.front().commit_timestamp) {
        expected = {TimelineInstantLookupKind::BeforeFirst, std::nullopt};
      } else if (T(instant) > visible.back().commit_timestamp) {
        expected = {TimelineInstantLookupKind::AfterLast, visible.back()};
      } else {
        RetainedTimelineEntry best;
        // There is no early exit, so the last qualifying entry wins, which is the newest version
        // among equal timestamps. The BeforeFirst branch above guarantees that at least the first
        // visible entry qualifies.
        for (const auto& e : visible)
          if (e.commit_timestamp <= T(instant)) best = e;
        expected = {TimelineInstantLookupKind::Found, best};
      }
      ASSERT_EQ(timeline.lookup_at_or_before(T(instant), bound), expected) << "round " << round;

      const uint64_t asked = rng() % (version + 2);
      TimelineVersionAnswer answer = timeline.timestamp_for_version(V(asked), bound);
      // The limit is the newest version in the whole model, not in the visible part, so a bound
      // turns a hit into NoCommitAtVersion but not into CannotAnswer.
      if (model.empty() ? asked != 0 : asked > version) {
        ASSERT_EQ(answer.kind, TimelineVersionAnswerKind::CannotAnswer);
      } else {
        std::optional<Timestamp> found;
        for (const auto& e : visible)
          if (e.commit_version == V(asked)) found = e.commit_timestamp;
        ASSERT_EQ(answer.kind,
                  found ? TimelineVersionAnswerKind::Found : TimelineVersionAnswerKind::NoCommitAtVersion);
        ASSERT_EQ(answer.commit_timestamp, found);
      }
    }
  }
}

// Readers on other threads always see a consistent prefix while a writer appends.
TEST(RetainedCommitTimelineTest, ReadersSeeConsistentStateWhileWriterObserves) {
  RetainedCommitTimeline timeline;
  // Must come before the readers start: an incomplete timeline returns nullopt, which they count
  // as bad.
  timeline.mark_complete_from_birth();
  constexpr uint64_t kCommits = 2000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> bad{0};
  {
    // The block bounds the readers' lifetime: each jthread joins when the vector is destroyed, so
    // the counter is final when it is read below. `done` has to be set inside the block, or that
    // join would wait forever.
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        while (!done.load()) {
          auto entries = timeline.materialized_entries(std::nullopt);
          if (!entries) {
            bad++;
            continue;
          }
          for (size_t k = 0; k < entries->size(); ++k) {
            // Position k must hold version k + 1 at timestamp 10 * (k + 1), so a hole, a
            // reordering or a half-written entry is counted, while a list that is merely shorter
            // passes.
            if ((*entries)[k] != E(k + 1, 10 * (k + 1))) bad++;
          }
          auto lookup = timeline.lookup_at_or_before(T(10), std::nullopt);
          // The lookup runs after the list was taken. If that list had an entry, version 1 was
          // already there, and a later Empty would mean the timeline had gone backwards.
          if (!entries->empty() && lookup.kind == TimelineInstantLookupKind::Empty) bad++;
        }
      });
    }
    for (uint64_t v = 1; v <= kCommits; ++v) timeline.observe(V(v), T(10 * v));
    done = true;
  }
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(timeline.entry_count(), kCommits);
  EXPECT_TRUE(timeline.complete());
  EXPECT_TRUE(timeline.monotonic());
}

}  // namespace
}  // namespace morvex::storage
