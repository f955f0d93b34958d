/*
 * Checks how a branch's in-memory state keeps its summary facts in step with its rows and tables,
 * and how the two kinds of capture behave once the state changes. Rows enter through
 * append_committed_row and may move to a frozen memtable through rotate_active, while
 * BranchPlacements installs tables, history limits or raw facts directly. After tables are placed,
 * refresh_observed_row_facts recounts the facts from the sources. Captures and clones are then
 * compared with the live state to show what they share and what they fix at the moment they are
 * taken.
 */
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace branch_read_hooks_test {
namespace {

using test::pkey;
using test::row;

constexpr uint8_t kB = 0x11;

// value() assumes creation succeeds, so this helper is only for the default configuration, which
// gives four levels; refusals are tested by calling create directly.
BranchLocalState make_state() { return BranchLocalState::create(test::branch(kB), test::branch_config()).value(); }

TEST(BranchLocalStateTest, NewStateIsEmptyWithConsistentFacts) {
  auto state = make_state();
  EXPECT_TRUE(state.is_empty());
  auto facts = state.facts().value();
  // The three optionals stay absent rather than zero, so an empty branch can be told from one
  // whose newest commit is version 0.
  EXPECT_EQ(facts, (BranchRuntimeFacts{std::nullopt, std::nullopt, std::nullopt, test::branch(kB), 0, 0, 0, 0}));
  EXPECT_EQ(state.levels().size(), 4u);
  EXPECT_EQ(state.own_tables().compact_pointers().size(), 4u);
  EXPECT_EQ(state.own_tables().level_bytes(), std::vector<uint64_t>(4, 0));
  EXPECT_EQ(state.history().timestamp_coverage(), BranchTimestampCoverage::unknown());
  // An empty timeline has nothing out of order, hence monotonic, but it does not claim to be
  // complete until the state is marked so.
  EXPECT_FALSE(state.timeline()->complete());
  EXPECT_TRUE(state.timeline()->monotonic());

  // Level indices run from 0, so 256 levels end at index 255, the highest BranchLevel accepts; a
  // 257th level would need index 256 and creation is refused.
  auto wide = BranchLocalState::create(test::branch(kB), test::branch_config(256));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->levels().size(), 256u);
  auto too_wide = BranchLocalState::create(test::branch(kB), test::branch_config(257));
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().to_string(),
            "branch runtime configuration field max_level_count is invalid: must fit in BranchLevel");
}

// The order of calls matters. Marking before the first append sets both the timeline flag and the
// coverage, while marking after a row has arrived still changes the coverage but leaves the
// timeline incomplete.
TEST(BranchLocalStateTest, MarkCompleteFromBirthKeepsAnExistingTimelineFlag) {
  auto fresh = make_state();
  fresh.mark_complete_from_birth();
  EXPECT_TRUE(fresh.timeline()->complete());
  EXPECT_EQ(fresh.history().timestamp_coverage(), BranchTimestampCoverage::complete_from_birth());

  auto used = make_state();
  ASSERT_TRUE(used.append_committed_row(row(pkey("a"), 1)).has_value());
  used.mark_complete_from_birth();
  EXPECT_FALSE(used.timeline()->complete());
  EXPECT_EQ(used.history().timestamp_coverage(), BranchTimestampCoverage::complete_from_birth());
}

// A clone shares the row map but has its own counters. Row "b" is appended after the clone, so
// iterating the clone finds two rows while its row count stays 1 and its newest version stays 1.
// Code that needs a fixed row set must not rely on a clone alone.
TEST(BranchLocalStateTest, CloneSharesRowsButKeepsItsMemtableFacts) {
  auto state = make_state();
  ASSERT_TRUE(state.append_committed_row(row(pkey("a"), 1)).has_value());
  auto copy = state.clone();
  ASSERT_TRUE(state.append_committed_row(row(pkey("b"), 2)).has_value());
  EXPECT_EQ(copy.active().iter().size(), 2u);
  EXPECT_EQ(copy.memtables().active_row_count(), 1u);
  EXPECT_EQ(copy.facts().value().max_commit_version, core::CommitVersion(1));
  EXPECT_EQ(copy.timeline(), state.timeline());
  EXPECT_EQ(copy.layout(), state.layout());
}

// The cases also fix the order of the checks. No case has rows, so the first three break the
// emptiness rule too, yet they report the timestamp or pairing message because those checks run
// earlier. Only the last case, version 1 with the sound range 1 to 2, gets as far as the emptiness
// rule.
TEST(BranchLocalStateTest, FactInconsistenciesFailFactsAndEveryCapture) {
  using core::CommitVersion;
  using core::Timestamp;
  struct Case {
    std::optional<CommitVersion> max;
    std::optional<Timestamp> lo, hi;
    std::string message;
  };
  const std::vector<Case> cases = {
      {CommitVersion(1), Timestamp(1), std::nullopt,
       "branch state is invalid: timestamp_min and timestamp_max must both be present or absent"},
      {CommitVersion(1), Timestamp(5), Timestamp(4),
       "branch state is invalid: timestamp_min must not exceed timestamp_max"},
      {CommitVersion(1), std::nullopt, std::nullopt,
       "branch state is invalid: max commit version and timestamp range must both be present or absent"},
      {std::nullopt, Timestamp(1), Timestamp(2),
       "branch state is invalid: max commit version and timestamp range must both be present or absent"},
      {CommitVersion(1), Timestamp(1), Timestamp(2),
       "branch state is invalid: empty branch facts cannot report a max commit version"},
  };
  for (const auto& c : cases) {
    auto state = make_state();
    // Writes the facts without appending a row, which is how the state comes to hold a combination
    // that its rows do not back.
    BranchPlacements(state).set_observed_facts(c.max, c.lo, c.hi);
    ASSERT_FALSE(state.facts().has_value());
    EXPECT_EQ(state.facts().error().to_string(), c.message);
    // Each way of capturing, and the validation hook, must pass on the error from facts()
    // unchanged instead of producing a view with contradictory facts.
    EXPECT_EQ(state.capture_read_view().error().to_string(), c.message);
    EXPECT_EQ(state.capture_snapshot().error().to_string(), c.message);
    EXPECT_EQ(state.validate_read_view_sources().error().to_string(), c.message);
  }
}

TEST(BranchReadHooksTest, CapturesOfAnEmptyStateHoldNothing) {
  auto state = make_state();
  auto view = state.capture_read_view();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->active().iter().empty());
  EXPECT_EQ(view->facts().timestamp_min, std::nullopt);
  EXPECT_EQ(view->facts().max_commit_version, std::nullopt);
  EXPECT_TRUE(state.validate_read_view_sources().has_value());
}

// Takes a read view and a snapshot at the same moment, then changes the state. The read view keeps
// its rows, while the snapshot fixes its counts and layout but goes on sharing the row map.
TEST(BranchReadHooksTest, CapturedViewIsImmutableWhileTheStateMovesOn) {
  auto state = make_state();
  ASSERT_TRUE(state.append_committed_row(row(pkey("a"), 1, "v", 10)).has_value());
  BranchPlacements(state).set_retained_history_floor(core::CommitVersion(1));
  BranchPlacements(state).set_timestamp_coverage(BranchTimestampCoverage::retained_from(core::Timestamp(7)));

  auto captured = state.capture_read_view().value();
  auto snapshot = state.capture_snapshot().value();
  EXPECT_EQ(captured.retained_history_floor(), core::CommitVersion(1));
  EXPECT_EQ(captured.timestamp_coverage(), BranchTimestampCoverage::retained_from(core::Timestamp(7)));
  EXPECT_EQ(snapshot.retained_history_floor(), core::CommitVersion(1));
  ASSERT_TRUE(captured.timeline().has_value());
  // The view's timeline is cut at version 1, the only commit appended so far. The snapshot's
  // timeline carries no bound, so its readers have to supply their own limit.
  EXPECT_TRUE(captured.timeline()->bounded);
  EXPECT_EQ(captured.timeline_bound(), core::CommitVersion(1));
  ASSERT_TRUE(snapshot.timeline().has_value());
  EXPECT_FALSE(snapshot.timeline()->bounded);
  EXPECT_EQ(snapshot.timeline_bound(), std::nullopt);

  // Appends, a rotation and a level-0 install after the captures.
  ASSERT_TRUE(state.append_committed_row(row(pkey("b"), 2, "v", 20)).has_value());
  const auto b_key = pkey("b");
  // Rotation moves "a" and "b" out of the state's active memtable. Both captures hold on to the
  // memtable they were given, so neither gains a frozen table.
  ASSERT_TRUE(state.rotate_active().is_rotated());
  BranchPlacements(state).append_own_table(0,
                                           test::owned_table(test::branch(kB), "t1", test::key_rows(kB, 1, 3, 3, 30)));
  // The table's rows have version 3 and never passed through append_committed_row, so the facts
  // are recounted from the sources to take them in.
  BranchPlacements(state).refresh_observed_row_facts();

  EXPECT_EQ(captured.active().iter().size(), 1u);
  EXPECT_TRUE(captured.active().physical_key_rows(b_key).empty());
  EXPECT_TRUE(captured.frozen().empty());
  EXPECT_TRUE(captured.levels()[0].empty());
  EXPECT_EQ(captured.facts().max_commit_version, core::CommitVersion(1));
  // The snapshot shares the live row map: the row reaches it (readers bound by version).
  EXPECT_EQ(snapshot.active().physical_key_rows(b_key).size(), 1u);
  // The count was fixed at capture, so it stays 1 although the shared map now holds both "a" and
  // "b". It is not the size of the map.
  EXPECT_EQ(snapshot.facts().active_row_count, 1u);
  EXPECT_TRUE(snapshot.levels()[0].empty());

  // A fresh capture sees the later changes: one frozen memtable from the rotation, one level-0
  // table, and version 3 from that table as the newest commit.
  auto now = state.capture_read_view().value();
  EXPECT_EQ(now.frozen().size(), 1u);
  EXPECT_EQ(now.levels()[0].size(), 1u);
  EXPECT_EQ(now.facts().max_commit_version, core::CommitVersion(3));
  EXPECT_EQ(now.facts().own_table_count, 1u);
  EXPECT_TRUE(state.validate_read_view_sources().has_value());
}

// Spreads rows over the active memtable, a frozen one and two levels so that each extreme has a
// different origin. The newest version 5 and latest timestamp 50 come from the active tombstone,
// the earliest timestamp 5 from the level-1 table.
TEST(BranchLocalStateTest, RefreshRecomputesCountersFromEverySource) {
  auto state = make_state();
  ASSERT_TRUE(state.append_committed_row(row(pkey("a"), 4, "v", 40)).has_value());
  ASSERT_TRUE(state.rotate_active().is_rotated());
  ASSERT_TRUE(state.append_committed_row(test::tombstone(pkey("b"), 5, 50)).has_value());
  auto l0 = test::owned_table(test::branch(kB), "t0", test::key_rows(kB, 1, 2, 2, 20));
  auto l1 = test::owned_table(test::branch(kB), "t1", test::key_rows(kB, 5, 7, 1, 5), 1);
  const uint64_t bytes0 = l0.facts().byte_count(), bytes1 = l1.facts().byte_count();
  const uint64_t readers = l0.reader_memory_bytes() + l1.reader_memory_bytes();
  // Cloned before the tables are placed, to show that a placement gives the state a new layout and
  // leaves the one held by the clone untouched.
  auto copy = state.clone();
  BranchPlacements(state).append_own_table(0, l0);
  BranchPlacements(state).append_own_table(1, l1);
  EXPECT_NE(copy.layout(), state.layout());  // the clone kept the old layout
  EXPECT_TRUE(copy.levels()[0].empty());
  BranchPlacements(state).refresh_observed_row_facts();

  auto facts = state.facts().value();
  EXPECT_EQ(facts.max_commit_version, core::CommitVersion(5));
  EXPECT_EQ(facts.timestamp_min, core::Timestamp(5));
  EXPECT_EQ(facts.timestamp_max, core::Timestamp(50));
  EXPECT_EQ(facts.own_table_count, 2u);
  // One put from the frozen memtable, two from keys 1 to 2 at level 0 and three from keys 5 to 7
  // at level 1. The tombstone is counted apart.
  EXPECT_EQ(state.observed_facts().put_row_count(), 1u + 2u + 3u);
  EXPECT_EQ(state.observed_facts().tombstone_row_count(), 1u);
  EXPECT_EQ(state.own_tables().level_bytes(), (std::vector<uint64_t>{bytes0, bytes1, 0, 0}));
  EXPECT_EQ(state.own_tables().reader_bytes(), readers);
  EXPECT_EQ(state.memtables().frozen_bytes(), state.frozen()[0].facts().approximate_bytes);

  auto layout = state.source_layout();
  EXPECT_EQ(layout.active_row_count, 1u);
  EXPECT_EQ(layout.frozen_table_count, 1u);
  EXPECT_EQ(layout.frozen_row_count, 1u);
  EXPECT_EQ(layout.level_zero_table_count, 1u);
  EXPECT_EQ(layout.own_table_count, 2u);
  // Lists pairs of level and table count, starting above level 0, which has its own counter. Empty
  // levels are left out, so levels 2 and 3 do not appear.
  EXPECT_EQ(layout.own_level_table_counts, (std::vector<BranchLevelTableCount>{{1, 1}}));
  EXPECT_TRUE(state.validate_read_view_sources().has_value());
}

}  // namespace
}  // namespace branch_read_hooks_test
}  // namespace morvex::storage::branch
