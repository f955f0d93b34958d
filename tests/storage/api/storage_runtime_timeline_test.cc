/*
 * Checks how a branch's history is queried by commit version, commit timestamp and optional
 * wall-clock instant. The first three tests go through a StorageRuntime, mostly one opened in
 * cache mode, and look at bounds, instants, resolution and refusals. The last works below the
 * runtime: it fills a BranchLocalState by hand, captures a read view and asks the timeline
 * functions directly. A commit without an instant is undated: it counts towards the bounds but
 * cannot be resolved to.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_timeline_query.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using testing::CommitSpec;
using testing::Put;
using testing::seeded_branch;

// An empty history is a successful answer for bounds and instants, but resolving has no commit to
// return and must fail.
TEST(StorageRuntimeTimelineTest, ABranchWithoutCommitsHasAnEmptyTimeline) {
  StorageRuntime runtime = testing::open_cache();
  auto bounds = runtime.timeline_bounds(seeded_branch());
  ASSERT_TRUE(bounds.has_value()) << bounds.error().to_string();
  EXPECT_EQ(*bounds, StorageTimelineBounds{});
  // No such versions exist, zero included. Each still takes a place in the answer, so three
  // questions give three empty entries.
  const std::vector<uint64_t> asked{1, 0, 7};
  auto instants = runtime.commit_instants(asked, seeded_branch());
  ASSERT_TRUE(instants.has_value());
  EXPECT_EQ(*instants, (std::vector<std::optional<uint64_t>>(3)));
  auto resolved = runtime.resolve_wall_clock(seeded_branch(), 100);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().kind(), StorageApiError::Kind::TimestampHistoryUnavailable);
  EXPECT_EQ(resolved.error().reason(), "branch has no commits carrying a wall-clock instant");
}

TEST(StorageRuntimeTimelineTest, WallClockInstantsResolveToTheCommitInForce) {
  // The second pass puts an undated commit in front. It takes version 1 and timestamp 5, which
  // changes the lower bounds and one refusal's reason.
  for (const bool undated_first : {false, true}) {
    StorageRuntime runtime = testing::open_cache();
    if (undated_first) testing::put(runtime, seeded_branch(), "u", "0", 5);
    // The last two arguments are the commit timestamp and the wall-clock instant, kept on
    // different scales so that a mix-up shows.
    const uint64_t first = testing::put(runtime, seeded_branch(), "a", "1", 10, 100);
    const uint64_t second = testing::put(runtime, seeded_branch(), "b", "2", 20, 200);

    // The answer is the latest commit dated at or before the instant: 100, 150 and 199 give the
    // first commit, and exactly 200 already gives the second.
    const std::pair<uint64_t, std::optional<uint64_t>> resolves[] = {{100, first}, {150, first}, {200, second}, {199, first}};
    for (auto [instant, version] : resolves) {
      auto resolved = runtime.resolve_wall_clock(seeded_branch(), instant);
      ASSERT_TRUE(resolved.has_value()) << resolved.error().to_string();
      EXPECT_EQ(resolved->commit_version, *version);
      EXPECT_EQ(resolved->timestamp, *version == first ? 10u : 20u);
      EXPECT_EQ(resolved->committed_at, *version == first ? 100u : 200u);
    }
    // Instants outside 100 to 200 are refused, not moved to the nearest commit. At 50 the undated
    // commit might already have been in force, so the reason then says that earlier history is
    // undated.
    const std::pair<uint64_t, const char*> refusals[] = {
        {250, "wall-clock instant is after the latest dated commit"},
        {50, undated_first ? "wall-clock instant is before the first dated commit; earlier history is undated"
                           : "wall-clock instant is before the first dated commit"},
    };
    for (auto [instant, reason] : refusals) {
      auto resolved = runtime.resolve_wall_clock(seeded_branch(), instant);
      ASSERT_FALSE(resolved.has_value()) << reason;
      EXPECT_EQ(resolved.error().kind(), StorageApiError::Kind::TimestampHistoryUnavailable);
      EXPECT_EQ(resolved.error().reason(), reason);
      EXPECT_EQ(resolved.error().branch_id(), seeded_branch());
    }

    // Order, length and duplicates of the request are kept; undated and unknown versions have no instant.
    const std::vector<uint64_t> asked{second, first, second, 99, undated_first ? 1u : 99u};
    // The first pass asks for the unknown version 99 twice; the second ends with version 1, which
    // exists but is undated. Both come back as nullopt, so the answer alone does not tell them
    // apart.
    auto instants = runtime.commit_instants(asked, seeded_branch());
    ASSERT_TRUE(instants.has_value());
    EXPECT_EQ(*instants, (std::vector<std::optional<uint64_t>>{200, 100, 200, std::nullopt, std::nullopt}));

    // The timeline view carries commit timestamps and versions, not instants.
    auto bounds = runtime.timeline_bounds(seeded_branch());
    ASSERT_TRUE(bounds.has_value());
    // The undated commit counts here: the second pass starts at timestamp 5 and version 1,
    // although no instant resolves to it.
    EXPECT_EQ(bounds->earliest_timestamp, undated_first ? 5u : 10u);
    EXPECT_EQ(bounds->latest_timestamp, 20u);
    EXPECT_EQ(bounds->earliest_version, undated_first ? 1u : first);
    EXPECT_EQ(bounds->latest_version, second);
  }
}

TEST(StorageRuntimeTimelineTest, QueriesRefuseClosedRuntimesMissingAndDeletedBranches) {
  StorageRuntime closed(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, StorageOpenReport{}, StorageRecoveryDiagnostics{}));
  auto refused = closed.timeline_bounds(seeded_branch());
  ASSERT_FALSE(refused.has_value());
  // Timeline queries are admitted as reads, so the refusal names the read operation.
  EXPECT_EQ(refused.error().to_string(), "invalid storage runtime state: read requires an open runtime");

  StorageRuntime runtime = testing::open_cache();
  auto missing = runtime.timeline_view(test::branch(0x33));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), StorageApiError::Kind::BranchNotFound);

  // A branch created and then removed is told apart from one that never existed: it gives
  // InvalidRuntimeState, not BranchNotFound. A closed runtime's refusal is of that kind too.
  const core::BranchId doomed = test::branch(0x22);
  ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), doomed)).has_value());
  ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::remove(), doomed)).has_value());
  auto deleted = runtime.resolve_wall_clock(doomed, 1);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind(), StorageApiError::Kind::InvalidRuntimeState);
}

// A branch whose retained timeline is not known complete: the index cannot
// answer, so the timeline is derived from the branch's own rows and seeds it.
TEST(StorageRuntimeTimelineTest, AnIncompleteIndexIsAnsweredFromTheBranchRowsAndSeeded) {
  const core::BranchId id = test::branch(0x05);
  auto state = branch::BranchLocalState::create(
      id, {.max_level_count = 8, .max_inherited_layers = 4, .max_frozen_tables = 4, .active_rotation_bytes = 1 << 20});
  ASSERT_TRUE(state.has_value());
  // Versions 3, 5 and 7 carry timestamps 30, 50 and 70. Key "a" is written twice, so the
  // derivation must count its older row as well: taking only the newest row of each key would give
  // two entries and lose version 3.
  const std::vector<StorageRow> rows{test::row(testing::api_key(id, "a"), 3, "x", 30),
                                     test::row(testing::api_key(id, "b"), 5, "y", 50),
                                     test::row(testing::api_key(id, "a"), 7, "z", 70)};
  ASSERT_TRUE(state->append_committed_rows_atomically(rows).has_value());
  // The precondition of the whole test: with a complete index the answer could come from there and
  // the derivation from rows would go unproved.
  ASSERT_FALSE(state->timeline()->complete());
  auto view = state->capture_read_view();
  ASSERT_TRUE(view.has_value());

  auto derived = timeline_view_or_index(*view);
  ASSERT_TRUE(derived.has_value()) << derived.error().to_string();
  ASSERT_EQ(derived->by_version().size(), 3u);
  EXPECT_EQ(derived->earliest_version(), core::CommitVersion(3));
  EXPECT_EQ(derived->latest_timestamp(), core::Timestamp(70));
  // The derived entries were offered to the index, which now answers itself.
  ASSERT_TRUE(view->timeline().has_value());
  // Read from the state, not from the view: the entries offered through the view must reach the
  // branch's own index.
  EXPECT_TRUE(state->timeline()->complete());
  EXPECT_EQ(state->timeline()->entry_count(), 3u);
  EXPECT_TRUE(require_version_retained(*view, core::CommitVersion(3)).has_value());
  // Retention is checked only from below. Version 100 passes although the newest commit is 7,
  // while 2 is refused because the earliest retained version is 3.
  EXPECT_TRUE(require_version_retained(*view, core::CommitVersion(100)).has_value());
  auto below = require_version_retained(*view, core::CommitVersion(2));
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().reason(), "commit version is outside retained history");
}

}  // namespace
}  // namespace morvex::storage::api
