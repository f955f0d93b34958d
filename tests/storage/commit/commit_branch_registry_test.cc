/*
 * Tests what decides whether a commit may enter a branch: a registry of branch states and
 * generations, a guard set that lets one holder at a time into a branch, and
 * admit_mutating_commit, which consults both. Admission hands back a guard, and the branch stays
 * taken until that guard is released or destroyed. A quiesce is the counterpart for the whole set:
 * it starts only when no guard is held, and while it lasts no commit is admitted. Scopes in these
 * tests therefore matter, since leaving a block is what frees a guard or ends a quiesce.
 */
#include "storage/commit/commit_branch_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "commit_test_util.h"

namespace morvex::storage::commit {
namespace commit_branch_registry_test {
namespace {

using test::batch_of;
using test::branch;
using test::put;
using test::validated;
using K = CommitRuntimeError::Kind;

// An id is registered once and then only recreated, which requires that it was deleted and that
// the new generation is higher than the old one. A holder of an old generation can so be told from
// a user of the recreated branch.
TEST(CommitBranchRegistryTest, LifecycleAndGenerations) {
  CommitBranchRegistry r;
  const core::BranchId a = branch(0x11);
  ASSERT_TRUE(r.register_active(a, 1).has_value());
  EXPECT_EQ(r.register_active(a, 2).error().kind(), K::BranchAlreadyExists);
  EXPECT_EQ(r.recreate_active(a, 5).error().kind(), K::BranchAlreadyExists);  // not deleted
  EXPECT_EQ(r.mark_deleting(branch(0x99)).error().kind(), K::BranchNotFound);
  EXPECT_EQ(r.mark_deleting(a)->state, CommitBranchState::Deleting);
  EXPECT_EQ(r.mark_deleted(a)->state, CommitBranchState::Deleted);
  // Registering a deleted id again is still refused.
  EXPECT_EQ(r.register_active(a, 9).error().to_string(), "commit branch " + core::to_string(a) + " already exists");
  const auto same = r.recreate_active(a, 1);
  EXPECT_EQ(same.error().to_string(),
            "commit branch " + core::to_string(a) + " generation mismatch: expected 2, actual 1");
  // The old generation is 1, so 2 is the lowest one accepted. Jumping to 4 is fine: generations
  // must rise but need not be consecutive.
  const auto back = r.recreate_active(a, 4);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (CommitBranchDescriptor{4, a, CommitBranchState::Active}));

  // No generation is higher than UINT64_MAX, so such a branch can't be recreated, and the error
  // says so instead of naming an expected generation. This branch also goes from active to deleted
  // without passing through deleting.
  const core::BranchId m = branch(0x22);
  ASSERT_TRUE(r.register_active(m, UINT64_MAX).has_value());
  ASSERT_TRUE(r.mark_deleted(m).has_value());
  EXPECT_EQ(r.recreate_active(m, 3).error().to_string(),
            "commit branch " + core::to_string(m) + " generation is exhausted at 18446744073709551615");
}

// Registered out of order as 0x30, 0x10, 0x40, 0x20. Taking away the deleting 0x40 and the deleted
// 0x10 leaves 0x20 and 0x30, in sorted order.
TEST(CommitBranchRegistryTest, ActiveIdsSortedWithoutDeletedOrDeleting) {
  CommitBranchRegistry r;
  for (uint8_t f : {0x30, 0x10, 0x40, 0x20}) ASSERT_TRUE(r.register_active(branch(f), 1).has_value());
  ASSERT_TRUE(r.mark_deleting(branch(0x40)).has_value());
  ASSERT_TRUE(r.mark_deleted(branch(0x10)).has_value());
  EXPECT_EQ(r.active_branch_ids(), (std::vector<core::BranchId>{branch(0x20), branch(0x30)}));
}

TEST(CommitAdmissionTest, AdmissionRules) {
  CommitBranchRegistry r;
  auto guards = CommitBranchGuardSet::create();
  const core::BranchId a = branch(0x11);
  const auto b = validated(batch_of({put("k")}));
  EXPECT_EQ(admit_mutating_commit(r, guards, b, 0).error().kind(), K::BranchNotFound);
  ASSERT_TRUE(r.register_active(a, 3).has_value());
  EXPECT_EQ(admit_mutating_commit(r, guards, b, 2).error().to_string(),
            "commit branch " + core::to_string(a) + " generation mismatch: expected 2, actual 3");
  {
    auto g = admit_mutating_commit(r, guards, b, 0);  // 0 ignores the generation
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->generation, 3u);
    // Guards don't nest: a second admission to the same branch fails at once, even on the same
    // thread, rather than waiting for the first.
    auto second = admit_mutating_commit(r, guards, b, 3);
    EXPECT_EQ(second.error().to_string(), "commit branch " + core::to_string(a) +
                                              " guard is unavailable: branch commit guard is already active");
    EXPECT_EQ(guards->require_branch_guard_available(a).error().kind(), K::BranchGuardUnavailable);
    // A quiesce cannot start while a commit holds a guard.
    EXPECT_EQ(guards->try_begin_quiesce().error().to_string(),
              "commit quiesce is unavailable: commit quiesce cannot start while branch guards are active");
  }
  // Leaving the block destroyed the admission and with it the guard; nothing was released by hand.
  EXPECT_EQ(*guards->active_guard_count(), 0u);
  auto again = admit_mutating_commit(r, guards, b, 3);
  ASSERT_TRUE(again.has_value());
  // The admission object lives until the end of the test, so its guard must be released here or
  // the quiesce below could not start.
  again->guard.release();

  {
    auto q = guards->try_begin_quiesce();
    ASSERT_TRUE(q.has_value());
    EXPECT_TRUE(*guards->is_quiescing());
    EXPECT_EQ(guards->try_begin_quiesce().error().to_string(),
              "commit quiesce is unavailable: commit quiesce is already active");
    EXPECT_EQ(admit_mutating_commit(r, guards, b, 0).error().to_string(),
              "commit quiesce is unavailable: commit quiesce is active");
  }
  EXPECT_FALSE(*guards->is_quiescing());

  ASSERT_TRUE(r.mark_deleting(a).has_value());
  EXPECT_EQ(admit_mutating_commit(r, guards, b, 0).error().to_string(),
            "commit branch " + core::to_string(a) + " is not writable: branch is deleting");
  ASSERT_TRUE(r.mark_deleted(a).has_value());
  EXPECT_EQ(admit_mutating_commit(r, guards, b, 0).error().to_string(),
            "commit branch " + core::to_string(a) + " is not writable: branch is deleted");

  // Branch a is deleted by now, yet the error is about the batch: a read-only batch is turned away
  // before the state of the branch is looked at.
  CommitBatch ro;
  ro.branch_id = a;
  ro.read_only_diagnostic = true;
  EXPECT_EQ(admit_mutating_commit(r, guards, validated(std::move(ro)), 0).error().to_string(),
            "commit batch is invalid: mutating branch admission requires mutating batch");
}

// Removes the first of three entries, after which the set must still know the other two. The check
// on branch 3, the last one added, would fail if removal lost the wrong entry.
TEST(CommitBranchGuardSetTest, GuardsOnDifferentBranchesAndSwapRemoval) {
  auto guards = CommitBranchGuardSet::create();
  auto g1 = guards->try_acquire_branch(branch(1)).value();
  auto g2 = guards->try_acquire_branch(branch(2)).value();
  auto g3 = guards->try_acquire_branch(branch(3)).value();
  EXPECT_EQ(*guards->active_guard_count(), 3u);
  g1.release();
  g1.release();  // a second release does nothing
  EXPECT_EQ(*guards->active_guard_count(), 2u);
  EXPECT_TRUE(guards->require_branch_guard_available(branch(1)).has_value());
  EXPECT_FALSE(guards->require_branch_guard_available(branch(3)).has_value());
  // Moving hands the hold over without releasing it, so the count stays at 2; only the new owner
  // gives the branch back.
  CommitBranchGuard moved = std::move(g3);
  EXPECT_EQ(*guards->active_guard_count(), 2u);
}

// The availability check answers without the lock while the set is idle: it
// must see every step into and out of idleness.
TEST(CommitBranchGuardSetTest, AvailabilityFollowsEveryChangeOfTheSet) {
  auto guards = CommitBranchGuardSet::create();
  // The guards live outside the steps, because a step's effect has to last until a later step
  // undoes it.
  std::optional<CommitBranchGuard> one;
  std::optional<CommitBranchGuard> two;
  std::optional<CommitQuiesceGuard> quiesce;
  // One change to the set, and what the availability check must then answer for branches 1 and 2.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<K> branch_one;  // none: available
    std::optional<K> branch_two;
  };
  // The steps build on each other and must run in this order. In the last one the local guard
  // takes over the hold and drops it when the lambda returns.
  const std::vector<Step> steps = {
      {"idle", [] {}, std::nullopt, std::nullopt},
      {"one held", [&] { one.emplace(guards->try_acquire_branch(branch(1)).value()); }, K::BranchGuardUnavailable,
       std::nullopt},
      {"both held", [&] { two.emplace(guards->try_acquire_branch(branch(2)).value()); }, K::BranchGuardUnavailable,
       K::BranchGuardUnavailable},
      {"one released", [&] { one->release(); }, std::nullopt, K::BranchGuardUnavailable},
      {"idle again", [&] { two->release(); }, std::nullopt, std::nullopt},
      {"quiescing", [&] { quiesce.emplace(guards->try_begin_quiesce().value()); }, K::CommitQuiesceUnavailable,
       K::CommitQuiesceUnavailable},
      {"quiesce ended", [&] { quiesce->release(); }, std::nullopt, std::nullopt},
      {"held after quiesce", [&] { one.emplace(guards->try_acquire_branch(branch(1)).value()); },
       K::BranchGuardUnavailable, std::nullopt},
      {"moved guard dropped", [&] { CommitBranchGuard gone = std::move(*one); }, std::nullopt, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const auto first = guards->require_branch_guard_available(branch(1));
    const auto second = guards->require_branch_guard_available(branch(2));
    EXPECT_EQ(first ? std::nullopt : std::optional(first.error().kind()), step.branch_one);
    EXPECT_EQ(second ? std::nullopt : std::optional(second.error().kind()), step.branch_two);
  }
}

TEST(CommitBranchGuardSetTest, AtMostOneHolderPerBranchUnderContention) {
  auto guards = CommitBranchGuardSet::create();
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::atomic<int> entered{0};
  {
    // The jthreads join at the end of the block, so the expectations below read final values.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          auto g = guards->try_acquire_branch(branch(7));
          // Losing the race is normal here; the thread simply uses up its attempt.
          if (!g) continue;
          // The guard g is destroyed at the end of the iteration, after the decrement, so the
          // counted span lies wholly within the hold. Two holders at once could push the counter
          // to 2.
          const int now = ++inside;
          int seen = max_inside.load();
          // Raises the maximum to now unless another thread has already stored as much. A failed
          // exchange reloads seen, so the condition is tested against the current value.
          while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
          }
          ++entered;
          --inside;
        }
      });
    }
  }
  EXPECT_EQ(max_inside.load(), 1);
  // Without this check the test would also pass if no thread ever got the guard.
  EXPECT_GT(entered.load(), 0);
  EXPECT_EQ(*guards->active_guard_count(), 0u);
}

}  // namespace
}  // namespace commit_branch_registry_test
}  // namespace morvex::storage::commit
