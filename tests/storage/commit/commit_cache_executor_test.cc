/*
 * Runs whole commits through the in-memory executor and checks what each one leaves behind: its
 * version, the rows readers see, and whether guard and admission span were given back. TestRuntime
 * owns the shared parts and builds a CommitCacheRuntime over them for each call, under one mutex.
 * The tests follow a commit along its path: refusals before admission and conflicts use up no
 * version, a failure after allocation leaves a gap, and a failure after the rows are applied
 * blocks later commits until its record is cleared. The last test repeats the normal path from
 * many threads.
 */
#include "storage/commit/commit_cache_executor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "commit_test_util.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"

namespace morvex::storage::commit {
namespace commit_cache_executor_test {
namespace {

using test::batch_of;
using test::branch;
using test::branch_config;
using test::FailingPublisher;
using test::ledger_with_active_pool;
using test::bytes_of;
using test::del;
using test::pkey;
using test::put;
using K = CommitRuntimeError::Kind;
using V = core::CommitVersion;

// The parts an in-memory runtime owns, and its lock; `execute` plays the
// runtime's commit path.
struct TestRuntime {
  CommitRuntimeConfig config;
  CommitBranchRegistry registry;
  std::shared_ptr<CommitBranchGuardSet> guards = CommitBranchGuardSet::create();
  // Starts with version 0 as the last one allocated, so the first commit gets version 1.
  CommitFactAllocator allocator{V(0), std::nullopt, commit::CommitTimestampSource(1000)};
  VisibleVersionTracker tracker;
  std::shared_ptr<CommitUnresolvedDurableGate> gate = CommitUnresolvedDurableGate::create();
  // The branch states outlive the executor, which is rebuilt on each call and only works on the
  // state picked for that call.
  std::map<core::BranchId, branch::BranchLocalState> states;
  // Kept as a plain member so that a test can swap in a tiny budget and later put a large one
  // back.
  lifecycle::StorageBudgetLedger budget = ledger_with_active_pool(lifecycle::StorageRuntimeBudget::default_budget().active_mutable_bytes);
  std::mutex mutex;

  explicit TestRuntime(std::initializer_list<uint8_t> branches) {
    for (uint8_t f : branches) {
      auto state = branch::BranchLocalState::create(branch(f), branch_config()).value();
      state.mark_complete_from_birth();  // a branch born empty knows its whole timeline
      states.emplace(branch(f), std::move(state));
      // Every branch starts at generation 1, so a commit that asks for 1 passes and one that asks
      // for 7 is refused.
      EXPECT_TRUE(registry.register_active(branch(f), 1).has_value());
    }
  }

  // Without a target the commit goes to the state of the batch's own branch; naming another one
  // provokes a branch mismatch. A null publisher means that the tracker publishes, while a failing
  // publisher leaves the tracker's visible version untouched.
  CommitResult<CommitOutcome> execute(CommitBatch batch, std::optional<uint64_t> generation = std::nullopt,
                                      std::optional<core::BranchId> target = std::nullopt,
                                      CommitVisiblePublisher* publisher = nullptr) {
    // Held for the whole commit, so the conflict check, the allocation, the apply and the
    // publication are one step to other threads. Two commits can't both pass a check against the
    // same old version.
    std::lock_guard lock(mutex);
    lifecycle::BudgetedCommitBranch apply(states.at(target.value_or(batch.branch_id)), budget);
    CommitCacheRuntime rt{config, registry, guards, allocator, apply, publisher ? *publisher : tracker, gate};
    return rt.execute(std::move(batch), generation);
  }

  // The key's newest version and value as readers at the visible version see it.
  std::optional<StorageRow> read(const PhysicalKey& key) {
    std::lock_guard lock(mutex);
    auto view = states.at(key.branch_id()).capture_read_view().value();
    // Reads at the tracker's visible version, so rows that were applied but not published stay
    // hidden. The row is returned by value and can be used after the lock is dropped.
    auto row = branch::read_point(view, key, branch::BranchReadBound::at_version(tracker.visible())).value();
    if (!row) return std::nullopt;
    return row->row;
  }
};

CommitBatch cas_batch(std::string_view key, CommitObservedVersion expected, std::string_view value,
                      uint8_t fill = test::kBranchA) {
  // The put and the CAS fact name the same key, which makes the batch a compare-and-set: it
  // replaces the value only if the key is still at the expected version, or still absent when
  // Missing is expected. As it depends on a fact, the batch is no longer marked unconditional.
  CommitBatch b = batch_of({put(key, value, fill)}, fill);
  b.unconditional = false;
  b.validation_facts.cas_facts.push_back({expected, pkey(key, "api", 0x20, fill)});
  return b;
}

TEST(CommitCacheExecutorTest, CommitsBecomeVisibleWithConsecutiveVersions) {
  TestRuntime rt({0x11});
  CommitBatch b = batch_of({put("a", "1"), del("b")});
  b.commit_instant = core::Timestamp(555);
  auto out = rt.execute(std::move(b));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(out->kind(), CommitOutcomeKind::Visible);
  EXPECT_EQ(out->phase(), CommitPhase::Visible);
  EXPECT_EQ(out->durability_claim(), CommitDurability::NotDurable);
  EXPECT_EQ(out->facts()->commit_version, V(1));
  // One put and one delete. The delete counts as a mutation although b never existed.
  EXPECT_EQ(out->mutation_counts(), (CommitMutationCounts{1, 1, 0}));
  EXPECT_EQ(out->visibility(), (CommitVisibilityFacts{V(1), std::nullopt, V(1), V(1), V(1)}));
  EXPECT_EQ(rt.tracker.visible(), V(1));
  EXPECT_EQ(rt.read(pkey("a", "api"))->value, bytes_of("1"));
  EXPECT_FALSE(rt.read(pkey("b", "api")).has_value());
  // The instant is recorded for the commit's version.
  const auto& timeline = rt.states.at(branch(0x11)).timeline();
  // Looks the instant up by version through the branch's timeline, which shows that the batch's
  // own instant was stored rather than one taken from a clock.
  auto dated = timeline->committed_at_for_versions(std::vector{V(1)}, std::nullopt);
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ((*dated)[0], core::Timestamp(555));

  auto second = rt.execute(batch_of({put("a", "2")}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->facts()->commit_version, V(2));
  // Timestamps are only required not to go backwards; the order of commits is given by their
  // versions.
  EXPECT_GE(second->facts()->timestamp, out->facts()->timestamp);
  EXPECT_EQ(rt.read(pkey("a", "api"))->commit_version, V(2));
  // A finished commit must leave no open admission span and no guard, or later commits and
  // quiesces on this runtime would be held up.
  EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
  EXPECT_EQ(*rt.guards->active_guard_count(), 0u);
}

// Each refusal here comes before a version is allocated. The test checks this once at the end
// instead of after each step: the allocator must still stand at 0.
TEST(CommitCacheExecutorTest, RefusalsBeforeAdmissionAllocateNothing) {
  TestRuntime rt({0x11, 0x22});
  CommitBatch ro;
  ro.branch_id = branch(0x11);
  ro.read_only_diagnostic = true;
  EXPECT_EQ(rt.execute(std::move(ro)).error().to_string(),
            "commit batch is invalid: cache commit executor requires mutating batch");
  for (CommitDurability durability : {CommitDurability::Standard, CommitDurability::Always}) {
    CommitBatch d = batch_of({put("a")});
    d.durability = durability;
    EXPECT_EQ(rt.execute(std::move(d)).error().to_string(),
              "commit durability is unavailable: cache commit executor requires cache durability mode");
  }
  // The batch is for branch 0x11 but is applied to the state of 0x22. The batch's branch is
  // reported as expected, the state's as actual.
  auto mismatch = rt.execute(batch_of({put("a")}), std::nullopt, branch(0x22));
  ASSERT_EQ(mismatch.error().kind(), K::BranchMismatch);
  EXPECT_EQ(mismatch.error().expected_branch(), branch(0x11));
  EXPECT_EQ(mismatch.error().actual_branch(), branch(0x22));
  EXPECT_EQ(rt.execute(batch_of({put("a")}), 7).error().kind(), K::BranchGenerationMismatch);
  {
    auto quiesce = rt.guards->try_begin_quiesce().value();
    EXPECT_EQ(rt.execute(batch_of({put("a")})).error().to_string(),
              "commit quiesce is unavailable: commit quiesce is active");
  }
  EXPECT_EQ(rt.allocator.last_allocated(), V(0));
  // The refused commits left no trace, so the first one that succeeds, asking for the registered
  // generation 1, gets version 1.
  EXPECT_EQ(rt.execute(batch_of({put("a")}), 1)->facts()->commit_version, V(1));
}

TEST(CommitCacheExecutorTest, ConflictsAreCheckedAgainstCurrentStateAndAllocateNothing) {
  TestRuntime rt({0x11});
  ASSERT_TRUE(rt.execute(cas_batch("k", CommitObservedVersion::missing(), "v1")).has_value());  // version 1
  ASSERT_TRUE(rt.execute(batch_of({put("k", "v2")})).has_value());                              // version 2
  // Expects version 1, but the second commit moved k to version 2. The conflict carries the
  // version actually found, which tells a caller what to expect on a retry.
  auto stale = rt.execute(cas_batch("k", CommitObservedVersion::present(V(1)), "v3"));
  ASSERT_FALSE(stale.has_value());
  ASSERT_EQ(stale.error().kind(), K::CommitConflict);
  EXPECT_EQ(stale.error().conflict()->kind, CommitConflictKind::Cas);
  EXPECT_EQ(stale.error().conflict()->actual, CommitObservedVersion::present(V(2)));
  // The failed check consumed no version.
  auto ok = rt.execute(cas_batch("k", CommitObservedVersion::present(V(2)), "v3"));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->facts()->commit_version, V(3));

  // A read fact expecting Missing holds on a key whose newest row is a tombstone.
  ASSERT_TRUE(rt.execute(batch_of({del("k")})).has_value());
  // The fact is about k while the batch writes another key: a commit may depend on keys that it
  // does not touch.
  CommitBatch read = batch_of({put("other")});
  read.unconditional = false;
  read.validation_facts.read_facts.push_back({CommitObservedVersion::missing(), pkey("k", "api")});
  EXPECT_TRUE(rt.execute(std::move(read)).has_value());
}

TEST(CommitCacheExecutorTest, LateFailuresConsumeVersionAndLeaveNothingVisible) {
  TestRuntime rt({0x11});
  ASSERT_TRUE(rt.execute(batch_of({put("a")})).has_value());  // version 1
  // The budget refuses the second commit's rows: version 2 is consumed, nothing applied.
  rt.budget = ledger_with_active_pool(1);
  // A pool of 1 byte can't take the rows. The budget is consulted after the version was allocated,
  // which is why version 2 is lost here while a conflict loses nothing.
  auto refused = rt.execute(batch_of({put("b"), put("c")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "commit lower layer storage budget failed: storage budget rejected commit rows");
  // The commit error wraps the lifecycle error that caused it. source_as yields null if the source
  // has another type, so the pointer is tested before it is used.
  const auto* source = refused.error().source_as<lifecycle::LifecycleError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->reason(), "commit would exceed active mutable storage budget");
  EXPECT_FALSE(rt.read(pkey("b", "api")).has_value());
  // The visible version stays at 1, the last commit that completed; the lost version 2 is never
  // published.
  EXPECT_EQ(rt.tracker.visible(), V(1));
  rt.budget = ledger_with_active_pool(lifecycle::StorageRuntimeBudget::default_budget().active_mutable_bytes);
  auto next = rt.execute(batch_of({put("b")}));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->facts()->commit_version, V(3));  // a gap at 2, never reused

  // An explicit timestamp below the floor is refused before allocation.
  CommitBatch early = batch_of({put("c")});
  early.timestamp_policy = CommitTimestampPolicy::explicit_at(core::Timestamp(1));
  EXPECT_EQ(rt.execute(std::move(early)).error().kind(), K::InvalidTimestampPolicy);
  // Still 3, the version of the commit just before: an explicit timestamp is judged early enough
  // that its refusal leaves no gap.
  EXPECT_EQ(rt.allocator.last_allocated(), V(3));
}

// The hardest failure to handle: the rows are already in the branch when publication fails. They
// can't be reported as committed, nor can the batch be treated as never applied, so the gate
// records the commit as unresolved and later commits are refused.
TEST(CommitCacheExecutorTest, PublicationFailureRecordsUnresolvedAndBlocksCommits) {
  TestRuntime rt({0x11, 0x22});
  // Fails each publication with the given error. The reason of this kind of error is passed on in
  // the executor's message; the end of the test shows a kind whose reason is replaced.
  FailingPublisher failing(CommitRuntimeError::invalid_visibility_facts("visible version cannot regress"));
  auto out = rt.execute(batch_of({put("a")}), std::nullopt, std::nullopt, &failing);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().to_string(), "commit version 1 for branch " + core::to_string(branch(0x11)) +
                                         " was applied but not made visible: visible version cannot regress");
  const auto record = rt.gate->unresolved().value();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->applied);
  EXPECT_EQ(record->last_version, V(1));
  // The failed commit must still give back its span and its guard. What blocks later commits is
  // the record alone.
  EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
  EXPECT_EQ(*rt.guards->active_guard_count(), 0u);

  // Every mutating commit, on any branch, is refused until the record is cleared.
  EXPECT_EQ(rt.execute(batch_of({put("z", "v", 0x22)}, 0x22)).error().kind(), K::UnresolvedDurableCommit);
  // Clearing needs the record itself, so only the commit that was looked at is cleared.
  ASSERT_TRUE(rt.gate->clear_exact(*record).has_value());
  // The branch still holds rows above the visible version: refused on that branch.
  EXPECT_EQ(rt.execute(batch_of({put("b")})).error().to_string(),
            "commit state is invalid: branch has applied rows above current visible version");
  // Branch 0x11 holds a row at version 1 while the visible version is still 0. A higher version
  // published from there would expose that row, so the branch stays refused, whereas 0x22 has no
  // such rows and can go on.
  EXPECT_TRUE(rt.execute(batch_of({put("z", "v", 0x22)}, 0x22)).has_value());

  // Another failure kind gets the generic reason.
  TestRuntime rt2({0x11});
  FailingPublisher other(CommitRuntimeError::branch_unavailable("x"));
  EXPECT_EQ(rt2.execute(batch_of({put("a")}), std::nullopt, std::nullopt, &other).error().reason(),
            "visible publication failed after branch apply");
}

TEST(PrepareCommitRowsTest, CountsAndLimits) {
  CommitRuntimeConfig config;
  config.max_mutations_per_batch = 3;
  config.max_commit_rows_per_batch = 3;
  const CommitFacts facts{std::nullopt, branch(0x11), V(4), core::Timestamp(9)};
  // Two puts and one delete give three rows, which meets both limits of 3 exactly.
  auto prepared = prepare_commit_rows(test::validated(batch_of({put("a"), del("b"), put("c")})), facts, config);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->counts, (CommitMutationCounts{2, 1, 0}));
  EXPECT_EQ(prepared->rows.size(), 3u);
  CommitRuntimeConfig smaller = config;
  // The limits are checked again against the configuration passed in, so a batch that has already
  // been validated can still be refused here: 3 mutations against a limit of 2.
  smaller.max_mutations_per_batch = 2;
  EXPECT_EQ(prepare_commit_rows(test::validated(batch_of({put("a"), del("b"), put("c")})), facts, smaller)
                .error()
                .to_string(),
            "commit batch is invalid: mutation count exceeds configured limit");
}

// Many threads commit through the executor (under the runtime lock, as the
// in-memory runtime does) on three branches: unique keys unconditionally and
// compare-and-set increments of one counter per branch, retrying on conflict.
// Every successful commit must be visible exactly once, versions must be
// 1..N without reuse, and each counter must equal its successful increments.
TEST(CommitCacheExecutorTest, ConcurrentCommittersEveryCommitVisibleExactlyOnce) {
  const std::vector<uint8_t> fills = {0x11, 0x22, 0x33};
  TestRuntime rt({0x11, 0x22, 0x33});
  constexpr int kThreads = 8;
  constexpr int kCommitsPerThread = 60;
  // Guards committed and increments, which all threads write to. It is separate from the runtime's
  // own mutex and is taken only after execute has returned.
  std::mutex results_mutex;
  std::vector<std::pair<uint64_t, std::string>> committed;  // version, key
  std::map<uint8_t, int> increments;
  std::atomic<int> conflicts{0};
  {
    // The threads join at the end of this block, so everything after it reads the results without
    // locking.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 rng(1234 + t);
        for (int i = 0; i < kCommitsPerThread; ++i) {
          const uint8_t fill = fills[rng() % fills.size()];
          // Even rounds write a key of their own and odd rounds increment a counter, so each
          // thread makes 30 commits of either sort.
          if (i % 2 == 0) {
            const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
            auto out = rt.execute(batch_of({put(key, key, fill)}, fill));
            // A failed ASSERT only leaves this thread's function. The test as a whole is stopped
            // by the size check after the join, since commits are then missing.
            ASSERT_TRUE(out.has_value()) << out.error().to_string();
            std::lock_guard lock(results_mutex);
            committed.emplace_back(out->facts()->commit_version.get(), key);
            continue;
          }
          // Read the counter, then try to replace it; another thread may win in between.
          for (;;) {
            // The read and the commit take the runtime lock separately, so another increment can
            // slip in between. The version read here becomes the CAS expectation, which turns that
            // case into a conflict instead of a lost update.
            const auto current = rt.read(pkey("counter", "api", 0x20, fill));
            // A missing counter counts as 0 and goes with an expectation of Missing, so of several
            // threads racing to create it one writes 1 and the rest retry.
            const int value = current ? std::stoi(std::string(current->value.begin(), current->value.end())) : 0;
            const auto expected = current ? CommitObservedVersion::present(current->commit_version)
                                          : CommitObservedVersion::missing();
            auto out = rt.execute(cas_batch("counter", expected, std::to_string(value + 1), fill));
            if (out.has_value()) {
              std::lock_guard lock(results_mutex);
              committed.emplace_back(out->facts()->commit_version.get(), "counter");
              ++increments[fill];
              break;
            }
            // Only a conflict may be retried. Another error would repeat for ever in this loop, so
            // it ends the thread.
            ASSERT_EQ(out.error().kind(), K::CommitConflict) << out.error().to_string();
            ++conflicts;
          }
        }
      });
    }
  }
  // 8 threads with 60 commits each make 480. Conflicts are not counted, since a counter round goes
  // on until it succeeds.
  const uint64_t total = kThreads * kCommitsPerThread;
  ASSERT_EQ(committed.size(), total);
  // 480 distinct versions with a lowest of 1 and a highest of 480 can only be 1 to 480 without a
  // gap, so these three checks prove the sequence.
  std::set<uint64_t> versions;
  for (const auto& [v, key] : committed) versions.insert(v);
  EXPECT_EQ(versions.size(), total);  // no version handed out twice
  EXPECT_EQ(*versions.begin(), 1u);
  EXPECT_EQ(*versions.rbegin(), total);  // conflicts allocate nothing: no gaps
  EXPECT_EQ(rt.tracker.visible(), V(total));
  EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
  EXPECT_EQ(*rt.guards->active_guard_count(), 0u);

  // Every unique key is visible once with its own commit's version.
  uint64_t rows_seen = 0;
  for (const auto& [v, key] : committed) {
    if (key == "counter") continue;
    bool found = false;
    // The results don't record the branch, so each key is looked up on all three. Finding it twice
    // would mean that a commit also reached a foreign branch.
    for (uint8_t fill : fills) {
      const auto row = rt.read(pkey(key, "api", 0x20, fill));
      if (!row) continue;
      EXPECT_FALSE(found) << key;
      found = true;
      EXPECT_EQ(row->commit_version.get(), v);
    }
    EXPECT_TRUE(found) << key;
    rows_seen += found;
  }
  // Half of the 480 commits wrote unique keys, so 240 rows must turn up.
  EXPECT_EQ(rows_seen, total / 2);
  for (uint8_t fill : fills) {
    const auto counter = rt.read(pkey("counter", "api", 0x20, fill));
    const int value = counter ? std::stoi(std::string(counter->value.begin(), counter->value.end())) : 0;
    // A lost update would leave the counter below the number of successful increments. A branch
    // that saw no increment compares 0 with 0, because the map creates a zero entry on lookup.
    EXPECT_EQ(value, increments[fill]) << int(fill);
  }
  // Each branch's retained timeline holds each of its commits once.
  uint64_t timeline_entries = 0;
  for (uint8_t fill : fills) timeline_entries += rt.states.at(branch(fill)).timeline()->entry_count();
  EXPECT_EQ(timeline_entries, total);
}

}  // namespace
}  // namespace commit_cache_executor_test
}  // namespace morvex::storage::commit
