/*
 * Runs branch operations against runtimes opened by open_cache, which start with one seeded
 * branch. A request joins an action, a target branch and sometimes a generation; the result tells
 * what was done, the generations before and after, and the branches concerned. The tests follow a
 * branch through creation, deletion and re-creation, then clear one, fork one at several points
 * and let two deletes race. Refusals go through expect_refused and the effect on data is read back
 * with value_of. Commit versions returned by the helpers serve as the expected creation, deletion
 * and fork points.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_branch_test {
namespace {

using testing::branch_request;
using testing::CommitSpec;
using testing::Put;
using testing::seeded_branch;
using Kind = StorageApiError::Kind;

// These ids are unknown to a new runtime until a test creates them. The listing checks count on
// the seeded id sorting before kOther. kZero is value-initialized to the all-zero id, which
// requests refuse as a target or a fork source, except that a listing ignores it.
const core::BranchId kChild = test::branch(0x22);
const core::BranchId kOther = test::branch(0x33);
const core::BranchId kZero{};

// An empty reason or field means that part is not compared. The ASSERT leaves only this helper, so
// the calling test goes on to its next check after a failure.
void expect_refused(const ApiResult<StorageBranchActionResult>& result, Kind kind, std::string_view reason = {},
                    std::string_view field = {}) {
  ASSERT_FALSE(result.has_value()) << reason;
  EXPECT_EQ(result.error().kind(), kind) << result.error().to_string();
  if (!reason.empty()) {
    EXPECT_EQ(result.error().reason(), reason);
  }
  if (!field.empty()) {
    EXPECT_EQ(result.error().field(), field);
  }
}

// Returns nullopt for a missing row, a tombstone and a failed read alike. The expectation inside
// marks the test failed in the last case, so an error cannot pass for an absent value.
std::optional<std::string> value_of(const StorageRuntime& runtime, const core::BranchId& branch_id,
                                    std::string_view key) {
  auto read = runtime.read_point(PointReadRequest{std::nullopt, {testing::kSpace}, test::bytes_of(key), branch_id});
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  if (!read || !*read || (*read)->is_tombstone) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

// The refusals must come from the arguments and not from the catalog. Forking at version 1 is an
// example: the seeded branch has no commits yet, but the all-zero target is what gets reported.
TEST(StorageRuntimeBranchTest, ArgumentsAreCheckedBeforeAnyLookup) {
  StorageRuntime runtime = testing::open_cache();
  expect_refused(runtime.branch(branch_request(StorageBranchAction::create(), kZero)), Kind::InvalidArgument,
                 "branch id must not be all zero", "branch_id");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork(kZero), kChild)), Kind::InvalidArgument,
                 "branch id must not be all zero", "source_branch_id");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork_at_version(1, seeded_branch()), kZero)),
                 Kind::InvalidArgument, "branch id must not be all zero", "branch_id");
  // For create and fork the generation is the one the new branch will get; for clear and remove it
  // is the one the branch is expected to have. Zero is refused in both roles, with a different
  // reason for each.
  expect_refused(runtime.branch(branch_request(StorageBranchAction::create(), kChild, 0)), Kind::InvalidArgument,
                 "branch generation must be nonzero", "branch_generation");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork(seeded_branch()), kChild, 0)),
                 Kind::InvalidArgument, "branch generation must be nonzero", "branch_generation");
  // A second active branch keeps the rule about the last active branch out of the remove requests
  // below, and gives the listing its second entry.
  ASSERT_TRUE(runtime.branch(branch_request(StorageBranchAction::create(), kOther)).has_value());
  for (StorageBranchAction action : {StorageBranchAction::clear(), StorageBranchAction::remove()}) {
    expect_refused(runtime.branch(branch_request(action, seeded_branch(), 0)), Kind::InvalidArgument,
                   "expected branch generation must be nonzero", "branch_generation");
    // The seeded branch is at generation 1, so 7 is a well-formed expectation that simply does not
    // match.
    expect_refused(runtime.branch(branch_request(action, seeded_branch(), 7)), Kind::BranchGenerationMismatch);
  }
  // List ignores the branch id, even an all-zero one.
  auto listed = runtime.branch(branch_request(StorageBranchAction::list(), kZero));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  EXPECT_EQ(listed->kind, StorageBranchResultKind::Listed);
  ASSERT_EQ(listed->branches.size(), 2u);
  EXPECT_EQ(listed->branches[0].branch_id, seeded_branch());
  EXPECT_FALSE(listed->generation_after.has_value());

  // The closed state is built directly. The describe request is valid in itself, so only the state
  // of the runtime can be the cause of the refusal.
  StorageRuntime closed(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, StorageOpenReport{}, StorageRecoveryDiagnostics{}));
  expect_refused(closed.branch(branch_request(StorageBranchAction::describe(), seeded_branch())),
                 Kind::InvalidRuntimeState, "branch operation requires an open runtime");
}

// The order of steps matters: kChild is created before the first commit and kOther after it, so
// their creation points differ, and kChild is deleted before its generation rules are tried.
TEST(StorageRuntimeBranchTest, CreateDescribeDeleteAndRecreateFollowTheCatalog) {
  StorageRuntime runtime = testing::open_cache();
  auto created = runtime.branch(branch_request(StorageBranchAction::create(), kChild));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->kind, StorageBranchResultKind::Created);
  EXPECT_FALSE(created->generation_before.has_value());
  EXPECT_EQ(created->generation_after, 1u);
  ASSERT_EQ(created->branches.size(), 1u);
  EXPECT_FALSE(created->branches[0].deleted);
  EXPECT_FALSE(created->branches[0].created_at.has_value());  // before the first commit
  EXPECT_FALSE(created->forked);

  expect_refused(runtime.branch(branch_request(StorageBranchAction::create(), kChild)), Kind::BranchAlreadyExists);
  expect_refused(runtime.branch(branch_request(StorageBranchAction::describe(), kOther)), Kind::BranchNotFound);

  const uint64_t v1 = testing::put(runtime, seeded_branch(), "k", "v");
  auto other = runtime.branch(branch_request(StorageBranchAction::create(), kOther, 3));
  ASSERT_TRUE(other.has_value());
  // The creation point is the latest commit version of the runtime, not a commit of the new
  // branch, which has none yet.
  EXPECT_EQ(other->branches[0].created_at, v1);
  EXPECT_EQ(other->generation_after, 3u);

  auto deleted = runtime.branch(branch_request(StorageBranchAction::remove(), kChild));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
  EXPECT_EQ(deleted->kind, StorageBranchResultKind::Deleted);
  EXPECT_EQ(deleted->generation_before, 1u);
  ASSERT_TRUE(deleted->release.has_value());
  EXPECT_TRUE(deleted->branches[0].deleted);
  // Creating kOther and deleting kChild take no commit version of their own, so the deletion is
  // also stamped v1.
  EXPECT_EQ(deleted->branches[0].deleted_at, v1);

  // A deleted branch stays in the catalog and can still be described. Describing changes nothing,
  // so both generations are equal.
  auto described = runtime.branch(branch_request(StorageBranchAction::describe(), kChild));
  ASSERT_TRUE(described.has_value());
  EXPECT_TRUE(described->branches[0].deleted);
  EXPECT_EQ(described->generation_before, described->generation_after);
  auto listed = runtime.branch(branch_request(StorageBranchAction::list(), kZero));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->branches.size(), 2u);
  EXPECT_EQ(listed->branches[0].branch_id, seeded_branch());  // ascending ids
  EXPECT_EQ(listed->branches[1].branch_id, kOther);
  // The plain listing leaves out deleted branches and shows two; passing true brings kChild back
  // as the third.
  auto with_deleted = runtime.list_branches(true);
  ASSERT_TRUE(with_deleted.has_value());
  EXPECT_EQ(with_deleted->size(), 3u);

  // Re-creating needs a larger generation; the old one is reported.
  EXPECT_FALSE(runtime.branch(branch_request(StorageBranchAction::create(), kChild)).has_value());
  auto recreated = runtime.branch(branch_request(StorageBranchAction::create(), kChild, 2));
  ASSERT_TRUE(recreated.has_value()) << recreated.error().to_string();
  EXPECT_EQ(recreated->generation_before, 1u);
  EXPECT_EQ(recreated->generation_after, 2u);
  EXPECT_FALSE(recreated->branches[0].deleted);
  // The key was committed to the seeded branch. Create, unlike fork, copies no rows, so the new
  // generation starts empty.
  EXPECT_EQ(value_of(runtime, kChild, "k"), std::nullopt);
}

// Checking that another branch is active and deleting must be one atomic step. Were they separate,
// two deletes could each see the other branch as active and leave none.
TEST(StorageRuntimeBranchTest, TheLastActiveBranchCannotBeDeletedEvenByRacingDeletes) {
  StorageRuntime single = testing::open_cache();
  expect_refused(single.branch(branch_request(StorageBranchAction::remove(), seeded_branch())),
                 Kind::InvalidRuntimeState, "delete would remove the last active branch");

  // The interleaving differs from run to run, so the race is repeated, each time on a new runtime
  // with exactly two active branches.
  for (int round = 0; round < 20; ++round) {
    StorageRuntime runtime = testing::open_cache();
    ASSERT_TRUE(runtime.branch(branch_request(StorageBranchAction::create(), kChild)).has_value());
    std::atomic<int> deleted{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (const core::BranchId& id : {seeded_branch(), kChild}) {
      // The id is copied because the loop variable is gone once the iteration ends. The rest is
      // captured by reference and outlives the threads, which are joined before the round is over.
      threads.emplace_back([&, id] {
        while (!go.load()) std::this_thread::yield();
        auto result = runtime.branch(branch_request(StorageBranchAction::remove(), id));
        if (result) {
          deleted.fetch_add(1);
        } else {
          EXPECT_EQ(result.error().reason(), "delete would remove the last active branch");
        }
      });
    }
    // Both threads spin until this store, so that the deletes start as close together as possible.
    go.store(true);
    // Destroying a jthread joins it, so after this line both deletes have finished and the count
    // is final.
    threads.clear();
    // A count of 2 would mean both deletes passed the check, and 0 that both were refused although
    // one was allowed.
    EXPECT_EQ(deleted.load(), 1) << "round " << round;
    auto listed = runtime.list_branches(false);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 1u);
  }
}

// Clearing removes the rows but keeps the branch and its generation, here 1 before and after. A
// caller therefore cannot notice a clear by comparing generations; the release in the result is
// what it shares with a delete.
TEST(StorageRuntimeBranchTest, ClearEmptiesTheBranchAndReportsItsRelease) {
  StorageRuntime runtime = testing::open_cache();
  testing::put(runtime, seeded_branch(), "k", "v");
  auto cleared = runtime.branch(branch_request(StorageBranchAction::clear(), seeded_branch(), 1));
  ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
  EXPECT_EQ(cleared->kind, StorageBranchResultKind::Cleared);
  EXPECT_EQ(cleared->generation_before, 1u);
  EXPECT_EQ(cleared->generation_after, 1u);
  ASSERT_TRUE(cleared->release.has_value());
  EXPECT_FALSE(cleared->branches[0].deleted);
  EXPECT_EQ(value_of(runtime, seeded_branch(), "k"), std::nullopt);
}

TEST(StorageRuntimeBranchTest, ForksCopyTheSourceAsOfTheChosenVersion) {
  StorageRuntime runtime = testing::open_cache();
  // A fork of a source without commits forks at version 0.
  auto empty_fork = runtime.branch(branch_request(StorageBranchAction::fork(seeded_branch()), kOther));
  ASSERT_TRUE(empty_fork.has_value()) << empty_fork.error().to_string();
  EXPECT_EQ(empty_fork->fork_version, 0u);
  EXPECT_TRUE(empty_fork->forked);

  // The two commits carry timestamps 10 and 20, which the timestamp forks below are measured
  // against.
  const uint64_t v1 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "one"}}, 10});
  const uint64_t v2 = testing::commit(runtime, seeded_branch(), CommitSpec{{Put{"k", "two"}}, 20});

  struct Case {
    StorageBranchAction action;
    uint64_t fork_version;
    std::optional<uint64_t> fork_timestamp;
    const char* value;
  };
  // A plain fork takes the latest commit. A timestamp picks the last commit at or before it: 15
  // falls between 10 and 20 and gives v1, while 20 matches the second commit exactly and gives v2.
  // The result reports the timestamp that was asked for, so 15 and not 10.
  const Case cases[] = {
      {StorageBranchAction::fork(seeded_branch()), v2, std::nullopt, "two"},
      {StorageBranchAction::fork_at_version(v1, seeded_branch()), v1, std::nullopt, "one"},
      {StorageBranchAction::fork_at_timestamp(15, seeded_branch()), v1, 15, "one"},
      {StorageBranchAction::fork_at_timestamp(20, seeded_branch()), v2, 20, "two"},
  };
  // The children get the ids 0x40 to 0x43, so no fork meets the branch of an earlier case. The
  // first is used again after the loop.
  uint8_t fill = 0x40;
  for (const Case& c : cases) {
    const core::BranchId child = test::branch(fill++);
    auto forked = runtime.branch(branch_request(c.action, child, 4));
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
    EXPECT_EQ(forked->kind, StorageBranchResultKind::Forked);
    EXPECT_TRUE(forked->forked);
    EXPECT_FALSE(forked->generation_before.has_value());
    EXPECT_EQ(forked->generation_after, 4u);
    EXPECT_EQ(forked->fork_version, c.fork_version);
    EXPECT_EQ(forked->fork_timestamp, c.fork_timestamp);
    ASSERT_EQ(forked->branches.size(), 1u);
    EXPECT_EQ(forked->branches[0].branch_id, child);
    ASSERT_TRUE(forked->branches[0].fork_origin.has_value());
    EXPECT_EQ(forked->branches[0].fork_origin->source_branch_id, seeded_branch());
    // Creation and fork point are separate: a child forked at v1 is still created at v2, the
    // latest commit when the fork was made.
    EXPECT_EQ(forked->branches[0].created_at, v2);
    EXPECT_EQ(value_of(runtime, child, "k"), c.value);
  }
  // Later commits of the source stay out of its children.
  testing::put(runtime, seeded_branch(), "k", "three");
  // This child was forked from the latest commit, so it would be the first to show a later write
  // of the source if the two shared new data.
  EXPECT_EQ(value_of(runtime, test::branch(0x40), "k"), "two");

  // Version 0 cannot be requested by number, even though a plain fork of a source without commits
  // reports it.
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork_at_version(0, seeded_branch()), kChild)),
                 Kind::RetainedHistoryUnavailable, "commit version is outside retained branch history");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork_at_version(99, seeded_branch()), kChild)),
                 Kind::RetainedHistoryUnavailable, "commit version is outside retained branch history");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork_at_timestamp(5000, seeded_branch()), kChild)),
                 Kind::TimestampHistoryUnavailable, "timestamp is newer than retained timeline history");
  // Timestamp 9 lies before the first commit at 10, so there is no commit to fork from. The reason
  // differs from the one for 5000, which lies past the end of the timeline.
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork_at_timestamp(9, seeded_branch()), kChild)),
                 Kind::TimestampHistoryUnavailable, "timestamp is outside retained timeline history");
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork(test::branch(0x77)), kChild)),
                 Kind::BranchNotFound);
  // The source is valid here; the target is refused because the first fork above already created
  // it.
  expect_refused(runtime.branch(branch_request(StorageBranchAction::fork(seeded_branch()), test::branch(0x40))),
                 Kind::BranchAlreadyExists);
}

}  // namespace
}  // namespace storage_runtime_branch_test
}  // namespace morvex::storage::api
