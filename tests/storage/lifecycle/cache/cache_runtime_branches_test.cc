// Branch operations of the in-memory runtime: the commit quiesce that clear,
// delete and fork take (and create does not), what each publishes or removes
// for the lock-free readers, and catalog refusals passed through unchanged.
#include <gtest/gtest.h>

#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::commit::CommitRuntimeError;

// The lifecycle error has the same kind and text for each quiesce refusal. What tells them apart
// is the reason of the commit error it wraps, so this checks the wrapper and returns the inner
// text.
std::string quiesce_reason(const LifecycleError& error) {
  EXPECT_EQ(error.kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(error.reason(), "commit runtime failed");
  const auto* source = error.source_as<CommitRuntimeError>();
  EXPECT_NE(source, nullptr);
  // EXPECT_NE does not stop the function, so this return guards the uses of source below. The
  // empty string then fails the caller's comparison too.
  if (!source) return {};
  EXPECT_EQ(source->kind(), CommitRuntimeError::Kind::CommitQuiesceUnavailable);
  return std::string(source->reason());
}

core::CommitVersion v(uint64_t version) { return core::CommitVersion(version); }

TEST(CacheRuntimeBranches, QuiescedOperationsRefuseWhileACommitHoldsAGuardAndChangeNothing) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1")}), 1u);
  // Read before the refused calls, so that an equal revision at the end shows that none of them
  // touched the branch's catalog entry.
  const uint64_t revision = runtime.catalog().lookup(seeded()).value().revision;

  {
    // Holding the guard stands in for a commit in progress. It lives until the end of the block,
    // so the three refusals and the create all run under it.
    auto guard = runtime.commit_state().guards->try_acquire_branch(seeded());
    ASSERT_TRUE(guard.has_value());
    const std::string busy = "commit quiesce cannot start while branch guards are active";
    // The call returns the refusal at once and does not wait for the guard. Waiting would hang
    // here, as this same thread holds it.
    EXPECT_EQ(quiesce_reason(runtime.clear_branch(seeded(), 1).error()), busy);
    EXPECT_EQ(quiesce_reason(runtime.delete_branch(seeded(), 1, std::nullopt).error()), busy);
    EXPECT_EQ(quiesce_reason(runtime.fork_at_retained_version(seeded(), branch(0x02), 1, v(1), v(0), std::nullopt)
                                 .error()),
              busy);
    // A create rewrites nothing and takes no quiesce.
    EXPECT_TRUE(runtime.create_branch(branch(0x03), 1, v(1)).has_value());
  }
  {
    // Now a quiesce is held instead of a branch guard. A second one is refused as well, but with
    // its own reason, so callers can tell the two apart.
    auto quiesce = runtime.commit_state().guards->try_begin_quiesce();
    ASSERT_TRUE(quiesce.has_value());
    EXPECT_EQ(quiesce_reason(runtime.clear_branch(seeded(), 1).error()), "commit quiesce is already active");
  }

  // (The create republished every branch; the seeded branch reads as before.)
  EXPECT_EQ(value_in(*published(runtime, seeded()), seeded(), "a", 1), "1");
  EXPECT_EQ(runtime.catalog().lookup(seeded()).value().revision, revision);
  // The refused fork left no entry for the child behind.
  EXPECT_FALSE(runtime.catalog().lookup(branch(0x02)).has_value());
  // Every quiesce ended with its operation: commits go on.
  EXPECT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "2")}), 2u);
}

TEST(CacheRuntimeBranches, ClearPublishesAnEmptyBranchAndCommitsContinue) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1")}), 1u);
  auto cleared = runtime.clear_branch(seeded(), 1);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
  // Clearing empties the branch but keeps its generation, so callers that hold generation 1 can go
  // on using it.
  EXPECT_EQ(cleared->descriptor.generation, 1u);

  const auto view = published(runtime, seeded());
  ASSERT_NE(view, nullptr);
  // The read is at version 1, where "a" was written. The clear removes the old rows themselves and
  // does not just hide them from later versions.
  EXPECT_EQ(value_in(*view, seeded(), "a", 1), std::nullopt);
  // The next commit gets version 2: the clear neither used up a version nor restarted the count.
  EXPECT_EQ(commit(runtime, seeded(), {put(seeded(), "b", "2")}), 2u);
  EXPECT_EQ(value_in(*published(runtime, seeded()), seeded(), "b", 2), "2");

  // The branch is at generation 1, so a clear that names generation 5 is refused.
  auto stale = runtime.clear_branch(seeded(), 5);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), LifecycleError::Kind::BranchGenerationMismatch);
}

TEST(CacheRuntimeBranches, DeleteRemovesThePublishedViewUntilTheBranchIsCreatedAgain) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  ASSERT_NE(published(runtime, branch(0x02)), nullptr);
  ASSERT_EQ(commit(runtime, branch(0x02), {put(branch(0x02), "a", "1")}), 1u);

  // A reader that loaded the view before the delete keeps it.
  const auto held = published(runtime, branch(0x02));
  auto deleted = runtime.delete_branch(branch(0x02), 1, v(1));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
  EXPECT_EQ(published(runtime, branch(0x02)), nullptr);
  // The held view still answers from its own data, although the runtime no longer publishes one
  // for the branch.
  EXPECT_EQ(value_in(*held, branch(0x02), "a", 1), "1");
  auto gone = runtime.read_view_for_branch(branch(0x02));
  ASSERT_FALSE(gone.has_value());
  // A deleted branch is reported as not writable even when the caller only asks for a read view.
  EXPECT_EQ(gone.error().kind(), LifecycleError::Kind::BranchNotWritable);
  EXPECT_FALSE(runtime.execute_cache_commit(batch(branch(0x02), {put(branch(0x02), "a", "2")}), std::nullopt)
                   .has_value());
  // The seeded branch's view is untouched.
  EXPECT_NE(published(runtime, seeded()), nullptr);

  // The branch comes back under the same id with generation 2, which sets it apart from the
  // deleted one.
  auto again = runtime.create_branch(branch(0x02), 2, v(1));
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  ASSERT_NE(published(runtime, branch(0x02)), nullptr);
  // The old row at version 1 does not come back with the id.
  EXPECT_EQ(value_in(*published(runtime, branch(0x02)), branch(0x02), "a", 1), std::nullopt);
  auto old_generation = runtime.execute_cache_commit(batch(branch(0x02), {put(branch(0x02), "a", "3")}), 1);
  ASSERT_FALSE(old_generation.has_value());
  // Here "expected" is the generation of the live branch, 2, and "actual" is the one the caller
  // passed in, 1.
  EXPECT_EQ(old_generation.error().expected_generation(), 2u);
  EXPECT_EQ(old_generation.error().actual_generation(), 1u);
}

TEST(CacheRuntimeBranches, ForkPublishesTheChildAndBranchesDivergeAfterwards) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1"), put(seeded(), "b", "1")}), 1u);
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "2")}), 2u);

  auto forked = runtime.fork_at_retained_version(seeded(), branch(0x02), 1, v(1), v(0), v(2));
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  EXPECT_EQ(forked->fork_version, v(1));
  ASSERT_NE(published(runtime, branch(0x02)), nullptr);
  // Read at version 2, the child still gives "1": it was forked at version 1, so the parent's
  // second write is not part of it.
  EXPECT_EQ(value_in(*published(runtime, branch(0x02)), branch(0x02), "a", 2), "1");

  // Versions run in one sequence across branches: the child's commit takes 3 and the parent's next
  // one takes 4.
  ASSERT_EQ(commit(runtime, branch(0x02), {put(branch(0x02), "b", "child")}), 3u);
  ASSERT_EQ(commit(runtime, seeded(), {del(seeded(), "b")}), 4u);
  const auto child = published(runtime, branch(0x02));
  const auto parent = published(runtime, seeded());
  // At version 4 the parent has deleted "b", yet the child keeps its own value from version 3. For
  // "a" the child still reads the inherited "1" while the parent reads "2".
  EXPECT_EQ(value_in(*child, branch(0x02), "b", 4), "child");
  EXPECT_EQ(value_in(*child, branch(0x02), "a", 4), "1");
  EXPECT_EQ(value_in(*parent, seeded(), "b", 4), std::nullopt);
  EXPECT_EQ(value_in(*parent, seeded(), "a", 4), "2");

  // Catalog refusals come back unchanged.
  auto exists = runtime.fork_at_retained_version(seeded(), branch(0x02), 2, v(1), v(0), std::nullopt);
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().kind(), LifecycleError::Kind::BranchAlreadyExists);
  // Version 9 is past the newest commit, 4, so there is no such state to fork from.
  auto too_new = runtime.fork_at_retained_version(seeded(), branch(0x03), 1, v(9), v(0), std::nullopt);
  ASSERT_FALSE(too_new.has_value());
  EXPECT_EQ(too_new.error().reason(), "requested fork version is newer than visible branch version");
  // The refused fork published nothing for lock-free readers.
  EXPECT_EQ(published(runtime, branch(0x03)), nullptr);
}

}  // namespace
}  // namespace morvex::test::cache_runtime
