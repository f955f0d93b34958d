// Compaction drains: the in-memory drain on real branches (down to the
// final level with reads unchanged, at once when there is nothing to do,
// deferred under flush pressure), and the shared loop driven through its
// compaction callback to reach its refusals: a level that does not shrink,
// a pass without installs, the pass limit, and an operation's error.
#include <gtest/gtest.h>

#include "cache_rewrite_fixture.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/compaction_drain.h"

namespace morvex::storage::lifecycle {
namespace compaction_drain_test {
namespace {

using branch::BranchLocalState;

// Branch ids and row keys are both built from this value, so states, tables and requests agree on
// the branch. The last test uses 0x22 to break that agreement.
constexpr uint8_t kFill = 0x11;

// The final level is index levels - 1: 3 by default, 2 in the pass-limit test, and 0 when a test
// asks for a single level.
BranchLocalState empty_state(uint64_t levels = 4, uint64_t max_frozen = 4) {
  auto state = BranchLocalState::create(test::branch(kFill), test::branch_config(levels, max_frozen, 64 << 20)).value();
  state.mark_complete_from_birth();
  return state;
}

// Appends one commit of `keys` keys starting at `first` at the next version.
void commit(BranchLocalState& state, std::vector<StorageRow>& committed, int first, int keys, uint64_t version) {
  std::vector<StorageRow> rows;
  for (int k = first; k < first + keys; ++k) {
    auto key = test::rewrite::key_of(kFill, k);
    // Keys 4, 9, 14 and so on are deleted rather than written, at whatever version they are
    // committed. A commit of keys 3 to 6 therefore carries one tombstone, for key 4.
    rows.push_back(k % 5 == 4 ? test::tombstone(key, version, 1000 + version)
                              : test::row(key, version, "v" + std::to_string(version), 1000 + version));
  }
  // A failed ASSERT returns from this helper but not from the calling test. The copy below is then
  // skipped, so `committed` holds just the rows the state accepted.
  ASSERT_TRUE(state.append_committed_rows_atomically(std::span<const StorageRow>(rows)).has_value());
  committed.insert(committed.end(), rows.begin(), rows.end());
}

// A table of one row placed straight into a level, for the callback-driven loop.
void place(BranchLocalState& state, uint8_t level, int key) {
  // The counter is shared by all tests in the process, so identities stay distinct but depend on
  // which tests ran before. Do not assert on an exact "placedN" name.
  static int next = 0;
  auto table = test::owned_table(test::branch(kFill), "placed" + std::to_string(++next),
                                 {test::row(test::rewrite::key_of(kFill, key), 1, "v", 1001)}, level);
  // Level 0 takes the new table at the front, deeper levels at the end. Table order in a deeper
  // level is thus call order, which is why key 5 is placed before key 6 in the pass-limit test.
  branch::BranchPlacements(state).insert_own_table(level, level == 0 ? 0 : state.levels()[level].size(),
                                                   std::move(table));
  // Placing a table directly bypasses the commit path, so the row facts are refreshed by hand.
  branch::BranchPlacements(state).refresh_observed_row_facts();
}

// Moves the first table of the request's level into another level.
void move_first(BranchLocalState& state, size_t from, size_t to) {
  // The removal is an argument of the append, so it finishes first and the table is not in two
  // levels at once. Index 0 is taken without a check: `from` must not be empty.
  branch::BranchPlacements(state).append_own_table(to, branch::BranchPlacements(state).remove_own_table(from, 0));
}

// A level-0 request is recognised by its kind; `target.level` is read just for the other kinds.
size_t request_level(const LifecycleCompactionRequest& request) {
  return request.target.kind == branch::BranchCompactionTargetKind::CompactL0 ? 0 : request.target.level;
}

// This reports success without touching the state. The drain measures progress on the levels
// themselves, so a callback that should count as progress must also move a table.
LifecycleCompactionOutcome applied() {
  LifecycleCompactionOutcome outcome;
  outcome.status = LifecycleCompactionStatus::Applied;
  return outcome;
}

LifecycleCompactionDrainRequest drain_request(std::string prefix = "d") {
  return LifecycleCompactionDrainRequest::create(test::branch(kFill), std::move(prefix)).value();
}

TEST(CompactionDrainTest, CacheDrainLeavesOnlyTheFinalLevelAndReadsUnchanged) {
  BranchLocalState state = empty_state();
  std::vector<StorageRow> committed;
  uint64_t version = 0;
  // Level 0 tables over spread-out key ranges, some pushed down by a first drain.
  for (int round = 0; round < 3; ++round) {
    for (int t = 0; t < 3; ++t) {
      // Start keys are 0, 5, 10, then 7, 12, 17, then 14, 19, 4. With six keys each, neighbours in
      // a round share a key or more at different versions, and the highest key is 24, inside the
      // 26 that the read check is given.
      commit(state, committed, (round * 7 + t * 5) % 20, 6, ++version);
      test::rewrite::flush_oldest(state, version);
    }
    if (round == 0) {
      // Operation numbers begin at 0 again in the next drain, so this one gets a prefix of its own
      // to keep the output names apart. It also leaves older rows in the final level for the
      // second drain to merge with.
      auto first = compact_cache_branch_to_fixed_point_with_policy(state, drain_request("warm"), false, 0);
      ASSERT_TRUE(first.has_value()) << first.error().to_string();
    }
  }
  // This is version 10, newer than any flushed row, so the closing read check has to combine
  // memtable rows with drained tables.
  commit(state, committed, 3, 4, ++version);  // stays in the active memtable
  ASSERT_FALSE(state.levels()[0].empty());

  auto outcome = compact_cache_branch_to_fixed_point_with_policy(state, drain_request(), false, 0);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  for (size_t level = 0; level < 3; ++level) EXPECT_TRUE(state.levels()[level].empty()) << level;
  EXPECT_FALSE(state.levels()[3].empty());
  // Data starting in level 0 goes down one level at a time, 0 to 1, 1 to 2 and 2 to 3, hence at
  // least three installs.
  EXPECT_GE(outcome->installs, 3u);
  // An operation is counted even if it installs nothing, as a deferred one does, so the two counts
  // need not be equal.
  EXPECT_GE(outcome->operations, outcome->installs);
  EXPECT_EQ(outcome->installs, outcome->rewrites + outcome->promotions);
  EXPECT_EQ(outcome->touched_levels.front(), 0);
  EXPECT_EQ(outcome->final_source_layout, state.source_layout());
  EXPECT_FALSE(outcome->manifest_debt);
  // Every object the drain names is an output of one of its operations.
  ASSERT_FALSE(outcome->objects.empty());
  EXPECT_TRUE(outcome->objects.front().starts_with("d-pass-0-level-0-op-0")) << outcome->objects.front();
  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  EXPECT_EQ(converted.status, MaintenanceOutcomeStatus::Completed);
  EXPECT_EQ(converted.unit_count, outcome->installs);
  test::rewrite::expect_level_shape(state, "drain");
  test::rewrite::expect_reads(state, committed, 26, version, "drain");
}

TEST(CompactionDrainTest, NothingInNonFinalLevelsReturnsAtOnce) {
  BranchLocalState state = empty_state();
  // Level 3 is the last of the four, so this table is already where a drain would leave it.
  place(state, 3, 1);
  int calls = 0;
  const auto never = [&](BranchLocalState&, const LifecycleCompactionRequest&) -> LifecycleResult<LifecycleCompactionOutcome> {
    ++calls;
    return applied();
  };
  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0, never);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(outcome->operations, 0u);
  EXPECT_EQ(outcome->final_source_layout, state.source_layout());
  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  // Zero operations convert to Deferred with a reason, not to Completed.
  EXPECT_EQ(converted.status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ(converted.reason, "compaction drain has no candidate tables");

  // A branch with a single level has no level to move tables down to.
  BranchLocalState flat = empty_state(1);
  place(flat, 0, 1);
  auto single = compact_branch_to_fixed_point_with_resource_policy(flat, drain_request(), false, 0, never);
  ASSERT_TRUE(single.has_value()) << single.error().to_string();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(single->operations, 0u);
}

TEST(CompactionDrainTest, FlushBacklogDefersTheFirstOperation) {
  // The limit of 8 leaves room for the four rotations below.
  BranchLocalState state = empty_state(4, 8);
  std::vector<StorageRow> committed;
  commit(state, committed, 0, 3, 1);
  // Without a table in level 0 the drain would return with no operations and never get as far as
  // the deferral.
  test::rewrite::flush_oldest(state, 1);
  for (uint64_t v = 2; v <= 5; ++v) {
    commit(state, committed, 0, 3, v);
    ASSERT_TRUE(state.rotate_active().is_rotated());
  }
  ASSERT_EQ(state.frozen().size(), 4u);
  const auto layout = state.layout();

  auto outcome = compact_cache_branch_to_fixed_point_with_policy(state, drain_request(), false, 0);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The deferred attempt counts as an operation although nothing was installed.
  EXPECT_EQ(outcome->operations, 1u);
  EXPECT_EQ(outcome->installs, 0u);
  EXPECT_EQ(outcome->deferral_reason, "flush pressure preempted compaction");
  EXPECT_TRUE(outcome->retry);
  EXPECT_EQ(outcome->final_source_layout, state.source_layout());
  EXPECT_EQ(state.layout(), layout);
  EXPECT_EQ(outcome->maintenance_outcome().reason, "flush pressure preempted compaction");
}

TEST(CompactionDrainTest, IoLimitDefersALargeRewrite) {
  BranchLocalState state = empty_state();
  std::vector<StorageRow> committed;
  for (uint64_t v = 1; v <= 2; ++v) {
    commit(state, committed, 0, 5, v);
    test::rewrite::flush_oldest(state, v);
  }
  // The flag turns the byte limit on and the last argument is its size; 100 bytes is too little
  // for merging the two tables.
  auto limited = compact_cache_branch_to_fixed_point_with_policy(state, drain_request(), true, 100);
  ASSERT_TRUE(limited.has_value()) << limited.error().to_string();
  EXPECT_EQ(limited->deferral_reason, "compaction IO byte budget deferred table rewrite");
  EXPECT_EQ(state.levels()[0].size(), 2u);

  // The same state can be drained again because the deferral left both tables in level 0. The
  // limit is now 1048576 bytes.
  auto roomy = compact_cache_branch_to_fixed_point_with_policy(state, drain_request(), true, 1 << 20);
  ASSERT_TRUE(roomy.has_value()) << roomy.error().to_string();
  EXPECT_FALSE(roomy->deferral_reason.has_value());
  EXPECT_TRUE(state.levels()[0].empty());
}

TEST(CompactionDrainTest, PassWithoutInstallsWhileTablesRemainFails) {
  BranchLocalState state = empty_state();
  place(state, 0, 1);
  place(state, 0, 2);
  std::vector<std::string> seen;
  const auto no_candidate = [&](BranchLocalState&, const LifecycleCompactionRequest& request)
      -> LifecycleResult<LifecycleCompactionOutcome> {
    seen.push_back(request.output_identity_prefix);
    LifecycleCompactionOutcome outcome;
    // NoCandidate is not an error by itself. The drain fails because the pass ends without an
    // install while level 0 still holds two tables.
    outcome.status = LifecycleCompactionStatus::NoCandidate;
    outcome.branch_outcome.no_candidate_reason = branch::BranchCompactionNoCandidate::TooFewTables;
    return outcome;
  };
  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0, no_candidate);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "maintenance task failed: compaction drain found no progress with remaining compactable tables");
  // Level 0 was tried once; the empty levels below were not.
  EXPECT_EQ(seen, std::vector<std::string>{"d-pass-0-level-0-op-0"});
}

TEST(CompactionDrainTest, InstallThatLeavesItsLevelAsFullFails) {
  BranchLocalState state = empty_state();
  place(state, 0, 1);
  // Applied is claimed but level 0 holds one table before and after, which the drain treats as an
  // error instead of calling again forever.
  const auto stuck = [&](BranchLocalState&, const LifecycleCompactionRequest&)
      -> LifecycleResult<LifecycleCompactionOutcome> { return applied(); };
  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0, stuck);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(),
            "maintenance task failed: compaction drain operation made no input-level progress");
}

// Tables that move down and come back up never settle: sixteen passes run,
// then the drain gives up. Operation numbers run on across passes.
TEST(CompactionDrainTest, NeverSettlingDrainStopsAtThePassLimit) {
  BranchLocalState state = empty_state(3);
  place(state, 0, 1);
  place(state, 1, 5);
  place(state, 1, 6);
  std::vector<std::string> seen;
  const auto shuffle = [&](BranchLocalState& branch, const LifecycleCompactionRequest& request)
      -> LifecycleResult<LifecycleCompactionOutcome> {
    seen.push_back(request.output_identity_prefix);
    const size_t level = request_level(request);
    // Each call takes a table off the level it was asked to compact, so the per-operation progress
    // check passes and the pass limit is what stops the drain. Nothing reaches level 2, the final
    // one.
    move_first(branch, level, level == 0 ? 1 : 0);
    return applied();
  };
  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0, shuffle);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "maintenance task failed: compaction drain exceeded pass limit");
  // Pass 0: one level-0 operation, then three on level 1 (which then held
  // three tables); every later pass moves three tables down and back.
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 6),
            (std::vector<std::string>{"d-pass-0-level-0-op-0", "d-pass-0-level-1-op-1", "d-pass-0-level-1-op-2",
                                      "d-pass-0-level-1-op-3", "d-pass-1-level-0-op-4", "d-pass-1-level-0-op-5"}));
  // Pass 0 has 4 operations and the 15 later passes have 6 each, 94 in total, so the last one is
  // number 93.
  EXPECT_EQ(seen.back(), "d-pass-15-level-1-op-" + std::to_string(seen.size() - 1));
}

TEST(CompactionDrainTest, CallbackErrorEndsTheDrainKeepingEarlierInstalls) {
  BranchLocalState state = empty_state();
  place(state, 0, 1);
  place(state, 0, 2);
  int calls = 0;
  const auto second_fails = [&](BranchLocalState& branch, const LifecycleCompactionRequest&)
      -> LifecycleResult<LifecycleCompactionOutcome> {
    // The first call moves a table to the final level; the second fails before it changes
    // anything.
    if (++calls == 2) return std::unexpected(LifecycleError::rewrite_publication_failed("object write failed"));
    move_first(branch, 0, 3);
    return applied();
  };
  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0, second_fails);
  ASSERT_FALSE(outcome.has_value());
  // The callback's error keeps its own kind, unlike the drain's own refusals, which read as a
  // failed maintenance task.
  EXPECT_EQ(outcome.error().kind(), LifecycleError::Kind::RewritePublicationFailed);
  // Nothing is rolled back: one table stays where the first call put it and the other was not
  // moved.
  EXPECT_EQ(state.levels()[0].size(), 1u);
  EXPECT_EQ(state.levels()[3].size(), 1u);
}

TEST(CompactionDrainTest, DrainOfAnotherBranchIsRefused) {
  BranchLocalState state = empty_state();
  place(state, 0, 1);
  auto other = LifecycleCompactionDrainRequest::create(test::branch(0x22), "d").value();
  auto outcome = compact_cache_branch_to_fixed_point_with_policy(state, other, false, 0);
  ASSERT_FALSE(outcome.has_value());
  // The outer message is general; the mismatch of branch ids is named in the source error, so the
  // test looks there.
  EXPECT_EQ(outcome.error().to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  const auto* cause = outcome.error().find_source<branch::BranchRuntimeError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->to_string(), "branch state is invalid: compaction drain request branch id must match branch state");
  // The refusal comes before any compaction, so the table is still in level 0.
  EXPECT_EQ(state.levels()[0].size(), 1u);
}

}  // namespace
}  // namespace compaction_drain_test
}  // namespace morvex::storage::lifecycle
