// The in-memory runtime's maintenance: which tasks it queues, what a commit
// schedules for the other branches, the one-step flush, compaction and
// materialization runs (reads unchanged at every version afterwards), the
// choice of the most urgent table rewrite, and the refusals on the way.
#include "storage/lifecycle/cache/cache_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <algorithm>

#include "storage/branch/branch_levels.h"
#include "storage/lifecycle/rewrite/flush_drain_outcome.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace cache_runtime_maintenance_test {
namespace {

using storage::lifecycle::LifecycleCompactionDrainRequest;
using storage::lifecycle::MaintenanceEnqueueDisposition;
using storage::lifecycle::MaintenanceOutcomeStatus;
using storage::lifecycle::MaintenanceSchedulingPolicy;
using storage::lifecycle::MaintenanceTaskKind;
using storage::lifecycle::MaintenanceTaskRequest;
using storage::lifecycle::MaintenanceTaskScope;
using storage::lifecycle::PostCommitMaintenanceAction;

core::CommitVersion v(uint64_t version) { return core::CommitVersion(version); }

// Commits `count` batches of 1 KiB values over a few keys; with the 4 KiB
// active pool, commits rotate and flush inline, leaving level-0 tables.
History fill(LifecycleCacheRuntime& runtime, const core::BranchId& id, int count, History history = {}) {
  // Starts from the snapshot at the highest version, so passing in an earlier result extends it.
  // Without this, keys written by the earlier fill would be missing from the new snapshots and go
  // unchecked.
  std::map<std::string, std::optional<std::string>> current =
      history.empty() ? std::map<std::string, std::optional<std::string>>{} : history.rbegin()->second;
  for (int i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i % 5);
    // Keys cycle with period 5 and deletes with period 7, so the deletes move across the keys.
    // With 40 commits they fall on i = 6, 13, 20, 27 and 34, which are k1, k3, k0, k2 and k4: each
    // key is deleted once.
    if (i % 7 == 6) {
      const uint64_t version = commit(runtime, id, {del(id, key)});
      // Keeps the key with an empty value and does not erase it, so a read at this version must
      // find nothing. An erased key would be skipped by the read check.
      current[key] = std::nullopt;
      history[version] = current;
    } else {
      // The index in front makes each value unique, so a read that returns an older version cannot
      // match by accident. For i = 3 the value is "3" and 1024 times 'd', 1025 bytes; four such
      // values take 4100 bytes, more than the 4096-byte active pool.
      const std::string value = std::to_string(i) + std::string(1024, static_cast<char>('a' + i % 26));
      const uint64_t version = commit(runtime, id, {put(id, key, value)});
      current[key] = value;
      // Stores a copy of the whole key set and not just the changed key, so the check also covers
      // the keys this commit left alone.
      history[version] = current;
    }
  }
  return history;
}

// Like expect_reads, but reports every miss.
void expect_every_read(const LifecycleCacheRuntime& runtime, const core::BranchId& id, const History& history) {
  // One view serves the whole check, so old versions have to be readable through the current view
  // and not through views kept from the time of each commit.
  const auto view = published(runtime, id);
  ASSERT_NE(view, nullptr);
  for (const auto& [version, values] : history) {
    for (const auto& [key, value] : values) {
      EXPECT_EQ(value_in(*view, id, key, version), value) << key << " at " << version;
    }
  }
}

TEST(CacheRuntimeMaintenance, EnqueueAcceptsOnlyInMemoryWorkAndBindsMaterializations) {
  LifecycleCacheRuntime runtime = open_runtime();
  for (const MaintenanceTaskRequest& durable :
       {MaintenanceTaskRequest::checkpoint_with_options({}), MaintenanceTaskRequest::wal_truncation(),
        MaintenanceTaskRequest::retention(1)}) {
    auto refused = runtime.enqueue_maintenance(durable);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
    EXPECT_EQ(refused.error().reason(), "volatile runtime does not support durable maintenance task");
  }
  EXPECT_TRUE(runtime.executor().queued().empty());

  // Accepted, unlike the durable kinds above. It stays in the queue and is the single task counted
  // at the end of the test.
  MaintenanceTaskRequest reserved;  // Reserved, global scope
  ASSERT_TRUE(runtime.enqueue_maintenance(reserved).has_value());

  // Builds a proper layer request and then overwrites its scope, which leaves a materialization
  // whose kind and scope disagree. The scope is checked at enqueue, before anything is queued.
  MaintenanceTaskRequest by_hand = MaintenanceTaskRequest::materialization_layer(seeded(), 0);
  by_hand.scope = MaintenanceTaskScope::branch(seeded());
  auto not_layer = runtime.enqueue_maintenance(by_hand);
  ASSERT_FALSE(not_layer.has_value());
  EXPECT_EQ(not_layer.error().reason(), "materialization task must target an inherited layer");

  // The branch is looked up when a materialization is queued, so an unknown one is refused here. A
  // compaction for an unknown branch is accepted into the queue and refused when it is run.
  auto unknown = runtime.enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(branch(0x09), 0));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(unknown.error().reason(), "commit runtime failed");
  EXPECT_EQ(runtime.executor().queued().size(), 1u);
}

TEST(CacheRuntimeMaintenance, FlushTaskDrainsTheActiveMemtableAndKeepsReads) {
  LifecycleCacheRuntime runtime = open_runtime();
  History history;
  for (int i = 0; i < 3; ++i) {
    const std::string value = "v" + std::to_string(i);
    // Each commit gets its own version, so history holds v0, v1 and v2 under three versions of the
    // same key. The flush must keep the two overwritten values readable too.
    history[commit(runtime, seeded(), {put(seeded(), "k", value)})]["k"] = value;
  }
  ASSERT_EQ(level_zero_count(runtime, seeded()), 0u);
  // Queued before the flush so that the compaction is the older task: run_next_flush_maintenance()
  // has to pass over it and pick the flush by kind.
  const uint64_t compaction = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0))->task_id;
  const uint64_t flush = runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded()))->task_id;

  // A flush run naming another kind's task runs nothing and leaves it queued.
  auto wrong = storage::lifecycle::CacheMaintenance(runtime).run_flush_maintenance_task(compaction);
  // Two layers carry different answers: an error in the outer result means the run was refused or
  // failed, while an empty optional inside a success means there was no matching task to run.
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(wrong->has_value());
  EXPECT_EQ(runtime.executor().queued().size(), 2u);

  auto ran = runtime.run_next_flush_maintenance();
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ((*ran)->status, MaintenanceOutcomeStatus::Completed) << debug_string(**ran);
  EXPECT_EQ((*ran)->task_id, flush);
  EXPECT_EQ(state_of(runtime, seeded()).active().facts().row_count, 0u);
  EXPECT_TRUE(state_of(runtime, seeded()).frozen().empty());
  EXPECT_EQ(level_zero_count(runtime, seeded()), 1u);
  expect_every_read(runtime, seeded(), history);
  // The compaction is still queued at this point, so the empty answer shows that a leftover task
  // of another kind does not count as a flush.
  EXPECT_FALSE(runtime.run_next_flush_maintenance()->has_value());
}

TEST(CacheRuntimeMaintenance, GlobalFlushOverEmptyMemtablesFlushesNothing) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  MaintenanceTaskRequest global = MaintenanceTaskRequest::flush(seeded());
  // Widens a branch flush to all branches, which here are the seeded one and 0x02.
  global.scope = MaintenanceTaskScope::global();
  const uint64_t id = runtime.enqueue_maintenance(global)->task_id;
  auto ran = storage::lifecycle::CacheMaintenance(runtime).run_flush_maintenance_task(id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  // Two default drain outcomes stand for the two branches that had nothing to flush. The merged
  // result therefore has a task_count of 2 and a unit_count of 0, without an error.
  auto expected = storage::lifecycle::flush_drain_maintenance_outcome_for_scope(
      std::vector<storage::lifecycle::FlushDrainOutcome>(2));
  EXPECT_EQ((*ran)->status, expected.status);
  EXPECT_EQ((*ran)->unit_count, expected.unit_count);
  EXPECT_EQ((*ran)->unit_count, 0u);
  EXPECT_EQ((*ran)->task_count, 2u);
  EXPECT_FALSE((*ran)->source_error.has_value());
  EXPECT_EQ(level_zero_count(runtime, seeded()), 0u);
}

TEST(CacheRuntimeMaintenance, PostCommitSchedulingQueuesOtherBranchesOnly) {
  for (const bool disabled : {false, true}) {
    StorageOpenPlan plan = plan_with(small_budget());
    // The policy is part of the plan's config, which is why this test opens the runtime itself:
    // open_runtime() takes a budget and nothing else.
    if (disabled) plan.config = plan.config.with_maintenance_scheduling_policy(MaintenanceSchedulingPolicy::Disabled).value();
    storage::backend::MemoryBackend backend;
    auto opened = LifecycleCacheRuntime::open(plan, backend, api_branch_limits(),
                                              storage::commit::CommitRuntimeConfig::storage_api_default(),
                                              storage::commit::CommitTimestampSource(1));
    ASSERT_TRUE(opened.has_value());
    LifecycleCacheRuntime& runtime = *opened;
    const core::BranchId b = branch(0x02);
    ASSERT_TRUE(runtime.create_branch(b, 1, std::nullopt).has_value());
    // Both branches hold a frozen memtable.
    for (const core::BranchId& id : {seeded(), b}) {
      commit(runtime, id, {put(id, "k", "v")});
      // Explicit rotation leaves the frozen memtable in place, so both branches have flush work
      // when scheduling runs. With work on one side alone, the test could not tell the committing
      // branch from the others.
      ASSERT_TRUE(runtime.rotate_active_for_flush(id).has_value());
      ASSERT_EQ(state_of(runtime, id).frozen().size(), 1u);
    }
    const auto report = runtime.schedule_post_commit_maintenance_for_branch(seeded());
    EXPECT_FALSE(report.enqueue_result.has_value());
    EXPECT_FALSE(report.pressure.task.has_value());
    if (disabled) {
      EXPECT_EQ(report.action, PostCommitMaintenanceAction::Disabled);
      EXPECT_TRUE(runtime.executor().queued().empty());
      continue;
    }
    // The action describes the branch that was passed in, not the queue: it is NoTask although
    // flush work for the other branch has just been queued.
    EXPECT_EQ(report.action, PostCommitMaintenanceAction::NoTask);
    ASSERT_FALSE(runtime.executor().queued().empty());
    for (const auto& task : runtime.executor().queued()) {
      EXPECT_NE(task.request.scope.branch_id, seeded()) << debug_string(task);
    }
    EXPECT_EQ(runtime.executor().queued()[0].request, MaintenanceTaskRequest::flush(b));
    // Running what was queued flushes B's frozen memtable and leaves A's.
    ASSERT_TRUE(runtime.run_next_flush_maintenance()->has_value());
    EXPECT_TRUE(state_of(runtime, b).frozen().empty());
    EXPECT_EQ(state_of(runtime, seeded()).frozen().size(), 1u);
  }
}

TEST(CacheRuntimeMaintenance, CompactionReducesLevelZeroWithReadsUnchanged) {
  LifecycleCacheRuntime runtime = open_runtime();
  const History history = fill(runtime, seeded(), 40);
  const size_t before = level_zero_count(runtime, seeded());
  ASSERT_GE(before, 4u);
  // Checks the reads before the compaction as well, so that a miss afterwards can be put down to
  // the rewrite and not to the fill.
  expect_every_read(runtime, seeded(), history);

  const uint64_t id = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0))->task_id;
  auto ran = runtime.run_compaction_maintenance_task(id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ((*ran)->status, MaintenanceOutcomeStatus::Completed) << debug_string(**ran);
  EXPECT_LT(level_zero_count(runtime, seeded()), before);
  expect_every_read(runtime, seeded(), history);
  // Looks for this task's id and does not ask for an empty queue, so other tasks queued by the run
  // do not fail the test.
  EXPECT_TRUE(std::ranges::none_of(runtime.executor().queued(), [&](const auto& t) { return t.id == id; }));
}

TEST(CacheRuntimeMaintenance, FixedPointCompactionAndItsRefusals) {
  LifecycleCacheRuntime runtime = open_runtime();
  const History history = fill(runtime, seeded(), 40);
  ASSERT_GE(level_zero_count(runtime, seeded()), 4u);

  // Takes a branch directly and needs no queued task. An unknown branch is reported as
  // BranchNotFound here, whereas the queued compaction run reports "commit runtime failed".
  auto unknown = runtime.compact_branch_tables_to_fixed_point(
      LifecycleCompactionDrainRequest::create(branch(0x09), "drain").value());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), LifecycleError::Kind::BranchNotFound);

  // A branch that existed and was deleted is a separate case from one that was never created. The
  // check asks for a refusal without fixing its kind.
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  ASSERT_TRUE(runtime.delete_branch(branch(0x02), 1, std::nullopt).has_value());
  auto deleted = runtime.compact_branch_tables_to_fixed_point(
      LifecycleCompactionDrainRequest::create(branch(0x02), "drain").value());
  ASSERT_FALSE(deleted.has_value());

  auto drained = runtime.compact_branch_tables_to_fixed_point(
      LifecycleCompactionDrainRequest::create(seeded(), "drain").value());
  ASSERT_TRUE(drained.has_value()) << drained.error().to_string();
  // The setup guarantees at least 4 level-0 tables, so ending below 4 proves that the drain
  // reduced them.
  EXPECT_LT(level_zero_count(runtime, seeded()), 4u);
  expect_every_read(runtime, seeded(), history);
}

TEST(CacheRuntimeMaintenance, MaterializationOfAForkKeepsItsReads) {
  LifecycleCacheRuntime runtime = open_runtime();
  const History history = fill(runtime, seeded(), 20);
  const uint64_t fork_at = history.rbegin()->first;
  // Memtables holding rows at the fork version would make the fork a copy.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  ASSERT_TRUE(runtime.run_next_flush_maintenance()->has_value());
  const core::BranchId child = branch(0x02);
  ASSERT_TRUE(runtime.fork_at_retained_version(seeded(), child, 1, v(fork_at), v(0), std::nullopt).has_value());
  // Proves that the fork shares the source's tables through an inherited layer. Were it a copy,
  // there would be no layer 0 to materialize below.
  ASSERT_FALSE(state_of(runtime, child).inherited().empty());
  // The child reads what the source held at the fork.
  History child_history;
  // Copies the last snapshot alone, so the child is checked at the fork version and not at older
  // ones. After 20 commits that snapshot holds k0 from i = 15 up to k4 from i = 19; the deletes at
  // 6 and 13 were overwritten by then.
  for (const auto& [key, value] : history.rbegin()->second) {
    child_history[fork_at][key] = value;
  }
  expect_every_read(runtime, child, child_history);

  auto first = runtime.enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(child, 0));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // The same layer of the same branch is asked for twice: the second request merges into the
  // queued task and returns its id, so the work is not done twice.
  auto second = runtime.enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(child, 0));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->disposition, MaintenanceEnqueueDisposition::Coalesced);
  EXPECT_EQ(second->task_id, first->task_id);
  // The request was built without setting a binding by hand; the queued copy must carry one.
  ASSERT_TRUE(runtime.executor().queued()[0].request.materialization_binding.has_value());

  auto ran = runtime.run_materialization_maintenance_task(first->task_id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ((*ran)->status, MaintenanceOutcomeStatus::Completed) << debug_string(**ran);
  // Together the two checks show that the layer was replaced by tables of the child's own and not
  // merely detached, which would lose the inherited rows.
  EXPECT_TRUE(state_of(runtime, child).inherited().empty());
  EXPECT_GT(state_of(runtime, child).own_tables().table_count(), 0u);
  expect_every_read(runtime, child, child_history);
  expect_every_read(runtime, seeded(), history);
}

TEST(CacheRuntimeMaintenance, OneStepRewritesRefuseWrongScopesAndUnknownBranches) {
  LifecycleCacheRuntime runtime = open_runtime();
  MaintenanceTaskRequest wrong = MaintenanceTaskRequest::compaction(seeded(), 0);
  // Replaces the table-level scope with a branch scope. Enqueue accepts this for a compaction, so
  // the mismatch first shows when the task is run.
  wrong.scope = MaintenanceTaskScope::branch(seeded());
  const uint64_t wrong_id = runtime.enqueue_maintenance(wrong)->task_id;
  auto refused = runtime.run_compaction_maintenance_task(wrong_id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "compaction task must target a table level");

  const uint64_t gone = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(branch(0x09), 1))->task_id;
  auto missing = runtime.run_compaction_maintenance_task(gone);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason(), "commit runtime failed");
  // Refused before running: both stay queued.
  EXPECT_EQ(runtime.executor().queued().size(), 2u);
  // The id names a compaction, so the materialization run finds no task of its kind and returns an
  // empty success. It does not get as far as the missing branch, which would be an error.
  EXPECT_FALSE(runtime.run_materialization_maintenance_task(gone)->has_value());
}

TEST(CacheRuntimeMaintenance, TheMostUrgentRewriteIsPicked) {
  LifecycleCacheRuntime runtime = open_runtime();
  // Nothing scores: the selection is empty and a resubmission queues nothing.
  EXPECT_FALSE(storage::lifecycle::CacheMaintenance(runtime).next_scored_table_rewrite_task().has_value());
  EXPECT_FALSE(storage::lifecycle::CacheMaintenance(runtime).highest_scored_table_rewrite_request().has_value());
  // With no branch scoring there is nothing to submit, so the call must leave the queue empty.
  storage::lifecycle::CacheMaintenance(runtime).resubmit_table_rewrite_if_any_branch_still_unhealthy(seeded());
  EXPECT_TRUE(runtime.executor().queued().empty());

  // Two unscored tasks (their branches do not exist): the older wins.
  const uint64_t older = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(branch(0x08), 1))->task_id;
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(branch(0x09), 1)).has_value());
  ASSERT_EQ(storage::lifecycle::CacheMaintenance(runtime).next_scored_table_rewrite_task()->id, older);

  // A scored task beats both, though it is the newest.
  fill(runtime, seeded(), 40);
  ASSERT_GE(level_zero_count(runtime, seeded()), 4u);
  // Derived from the state of the branches and not from the queue, which at this point holds tasks
  // for the two missing branches.
  const auto wanted = storage::lifecycle::CacheMaintenance(runtime).highest_scored_table_rewrite_request();
  ASSERT_TRUE(wanted.has_value());
  EXPECT_EQ(wanted->kind, MaintenanceTaskKind::Compaction);
  EXPECT_EQ(wanted->scope.branch_id, seeded());
  const uint64_t scored = runtime.enqueue_maintenance(*wanted)->task_id;
  EXPECT_EQ(storage::lifecycle::CacheMaintenance(runtime).next_scored_table_rewrite_task()->id, scored);

  // The resubmission queues that same request: it coalesces.
  const size_t queued = runtime.executor().queued().size();
  // The branch passed in does not exist, and the call must still leave the queue as it is, without
  // adding a second copy of the seeded branch's compaction.
  storage::lifecycle::CacheMaintenance(runtime).resubmit_table_rewrite_if_any_branch_still_unhealthy(branch(0x09));
  EXPECT_EQ(runtime.executor().queued().size(), queued);
}

TEST(CacheRuntimeMaintenance, ResubmissionAtEqualScoresPicksTheSmallerBranchId) {
  LifecycleCacheRuntime runtime = open_runtime();
  // Two branches filled alike score alike.
  const core::BranchId low = branch(0x02), high = branch(0x03);
  // The larger id is created and filled first, so neither creation order nor commit order favours
  // the smaller one. Picking low can then come from the id comparison alone.
  ASSERT_TRUE(runtime.create_branch(high, 1, std::nullopt).has_value());
  ASSERT_TRUE(runtime.create_branch(low, 1, std::nullopt).has_value());
  fill(runtime, high, 40);
  fill(runtime, low, 40);
  const auto wanted = storage::lifecycle::CacheMaintenance(runtime).highest_scored_table_rewrite_request();
  ASSERT_TRUE(wanted.has_value());
  EXPECT_EQ(wanted->scope.branch_id, low);
  // Passing high still queues the request for low: the argument does not limit which branch is
  // chosen.
  storage::lifecycle::CacheMaintenance(runtime).resubmit_table_rewrite_if_any_branch_still_unhealthy(high);
  ASSERT_EQ(runtime.executor().queued().size(), 1u);
  EXPECT_EQ(runtime.executor().queued()[0].request, *wanted);
}

TEST(CacheRuntimeMaintenance, AFlushPreemptedCompactionIsQueuedAgainBehindAFlush) {
  LifecycleCacheRuntime runtime = open_runtime();
  History history = fill(runtime, seeded(), 40);
  const size_t level_zero = level_zero_count(runtime, seeded());
  ASSERT_GE(level_zero, 4u);
  // A frozen backlog past its limit: flushing comes first.
  for (int i = 0; i < 4; ++i) {
    const std::string value = "f" + std::to_string(i);
    // Since C++17 the right side of an assignment is evaluated first, so rbegin() still refers to
    // the previous newest snapshot when the commit runs. Inserting into a std::map keeps that
    // reference valid, and the new version starts as a copy of the old state. The next line then
    // changes k0 in the new snapshot.
    history[commit(runtime, seeded(), {put(seeded(), "k0", value)})] = history.rbegin()->second;
    history.rbegin()->second["k0"] = value;
    ASSERT_TRUE(runtime.rotate_active_for_flush(seeded()).has_value());
  }
  ASSERT_EQ(state_of(runtime, seeded()).frozen().size(), 4u);
  // The explicit rotations queued nothing, so the two tasks found after the run must come from the
  // preempted compaction.
  ASSERT_TRUE(runtime.executor().queued().empty());

  const uint64_t id = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0))->task_id;
  auto ran = runtime.run_compaction_maintenance_task(id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ((*ran)->status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ((*ran)->reason, "flush pressure preempted compaction");
  EXPECT_EQ(level_zero_count(runtime, seeded()), level_zero);
  // The flush, then the same compaction again; no resubmission besides.
  ASSERT_EQ(runtime.executor().queued().size(), 2u);
  EXPECT_EQ(runtime.executor().queued()[0].request, MaintenanceTaskRequest::flush(seeded()));
  EXPECT_EQ(runtime.executor().queued()[1].request, MaintenanceTaskRequest::compaction(seeded(), 0));
  // The compaction comes back under a new, larger id. The old id no longer names a queued task, so
  // a caller that wants to run it has to read the id from the queue.
  EXPECT_GT(runtime.executor().queued()[1].id, id);
  expect_every_read(runtime, seeded(), history);

  // Running them in that order flushes the backlog and then compacts.
  ASSERT_TRUE(runtime.run_next_flush_maintenance()->has_value());
  EXPECT_TRUE(state_of(runtime, seeded()).frozen().empty());
  // The flush has left the queue, which moves the requeued compaction to the front.
  auto compacted = runtime.run_compaction_maintenance_task(runtime.executor().queued()[0].id);
  ASSERT_TRUE(compacted.has_value()) << compacted.error().to_string();
  ASSERT_TRUE(compacted->has_value());
  EXPECT_EQ((*compacted)->status, MaintenanceOutcomeStatus::Completed) << debug_string(**compacted);
  // The backlog can add one table for each of the four frozen memtables. Starting from 4 tables,
  // level 0 could reach 8 before the compaction, so a result below 8 shows that tables were
  // merged.
  EXPECT_LT(level_zero_count(runtime, seeded()), level_zero + 4);
  expect_every_read(runtime, seeded(), history);
}

TEST(CacheRuntimeMaintenance, RequeueAfterPreemptionQueuesFlushThenCompaction) {
  LifecycleCacheRuntime runtime = open_runtime();
  // Nothing is frozen and level 2 is empty here, yet both tasks are queued: the call does not look
  // for work first. The level is passed through unchanged.
  storage::lifecycle::CacheMaintenance(runtime).requeue_flush_preempted_compaction(seeded(), 2);
  ASSERT_EQ(runtime.executor().queued().size(), 2u);
  EXPECT_EQ(runtime.executor().queued()[0].request, MaintenanceTaskRequest::flush(seeded()));
  EXPECT_EQ(runtime.executor().queued()[1].request, MaintenanceTaskRequest::compaction(seeded(), 2));
}

TEST(CacheRuntimeMaintenance, ExplicitRotationRefusesUnknownBranches) {
  LifecycleCacheRuntime runtime = open_runtime();
  auto unknown = runtime.rotate_active_for_flush(branch(0x09));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().reason(), "commit runtime failed");
  commit(runtime, seeded(), {put(seeded(), "k", "v")});
  ASSERT_TRUE(runtime.rotate_active_for_flush(seeded()).has_value());
  EXPECT_EQ(state_of(runtime, seeded()).frozen().size(), 1u);
  // Version 1 is enough because this is the first commit on a fresh runtime. A commit added before
  // it would take that version and make the read miss.
  EXPECT_EQ(value_in(*published(runtime, seeded()), seeded(), "k", 1), "v");
}

TEST(CacheRuntimeMaintenance, ExplicitRotationOverTheFrozenPoolFlushesFrozenOnly) {
  // A 1 KiB frozen pool: one 600-byte memtable fits, a second does not.
  LifecycleCacheRuntime runtime = open_runtime(small_budget(64ull << 20, 4096, 1024));
  const std::string value(600, 'x');

  // Nothing frozen to make room: the budget's refusal is returned.
  commit(runtime, seeded(), {put(seeded(), "big", std::string(1100, 'y'))});
  // The 1100-byte value alone exceeds the 1024-byte frozen pool, so the refusal does not depend on
  // anything frozen earlier.
  auto refused = runtime.rotate_active_for_flush(seeded());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_TRUE(state_of(runtime, seeded()).frozen().empty());
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  // The flush task's own rotation meets the same refusal and fails the task.
  auto failed = runtime.run_next_flush_maintenance();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  // A flush that fails while running is removed from the queue, unlike the rewrites refused before
  // they start, which stay queued.
  EXPECT_TRUE(runtime.executor().queued().empty());

  // A second branch is needed because the seeded one still holds the oversized row in its active
  // memtable and could not be rotated.
  const core::BranchId b = branch(0x02);
  ASSERT_TRUE(runtime.create_branch(b, 1, std::nullopt).has_value());
  commit(runtime, b, {put(b, "a", value)});
  ASSERT_TRUE(runtime.rotate_active_for_flush(b).has_value());
  ASSERT_EQ(state_of(runtime, b).frozen().size(), 1u);
  // Brings the frozen total to 1200 bytes if it were rotated as well, which is over the 1024
  // allowed. The version is kept to read this row back later.
  const uint64_t second = commit(runtime, b, {put(b, "b", value)});
  const auto before = published(runtime, b);
  // A frozen memtable is there to flush: success, no rotation, no publication.
  ASSERT_TRUE(runtime.rotate_active_for_flush(b).has_value());
  EXPECT_EQ(state_of(runtime, b).frozen().size(), 1u);
  // The second row must still be in the active memtable, which shows that the successful return
  // did not rotate it. Callers cannot take success as proof that the active memtable is empty.
  EXPECT_GT(state_of(runtime, b).active().facts().row_count, 0u);
  EXPECT_EQ(published(runtime, b), before);
  EXPECT_EQ(value_in(*before, b, "b", second), value);
}

}  // namespace
}  // namespace cache_runtime_maintenance_test
}  // namespace morvex::test::cache_runtime
