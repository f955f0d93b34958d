/*
 * Tests the maintenance queue as a single-threaded state machine: requests are enqueued or merged
 * into an equal one, started into a lane, and then finished, failed or drained for close. No
 * worker threads are involved; each test passes the lifecycle state and a runner into the calls
 * and then inspects the queued and active lists and the counters. Enqueueing, starting and running
 * need an open state, while the drain calls need a closing one. The targeted tests each pin one
 * rule, and a seeded random test checks that the lists and counters stay consistent over long
 * sequences.
 */
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace morvex::storage::lifecycle {
namespace maintenance_executor_test {
namespace {

using Kind = MaintenanceTaskKind;

// Fills the whole id with one byte, so different arguments give different branches and equal
// arguments give equal ones.
core::BranchId branch(uint8_t b) {
  core::BranchId::Bytes bytes;
  bytes.fill(b);
  return core::BranchId(bytes);
}

// Walks a fresh machine through real transitions. It can reach Open and Closing only; any other
// target fails the state check at the end.
LifecycleStateMachine machine(LifecycleState target) {
  LifecycleStateMachine m;
  EXPECT_TRUE(m.transition(LifecycleEvent::finish_open()).has_value());
  if (target == LifecycleState::Closing) {
    EXPECT_TRUE(m.transition(LifecycleEvent::close()).has_value());
  }
  EXPECT_EQ(m.state(), target);
  return m;
}

// Built once on first use and shared as const, so no test can move it to another state for the
// tests that follow.
const LifecycleStateMachine& open_state() {
  static const LifecycleStateMachine m = machine(LifecycleState::Open);
  return m;
}
const LifecycleStateMachine& closing_state() {
  static const LifecycleStateMachine m = machine(LifecycleState::Closing);
  return m;
}

// The null bind step means the request is queued as given; tests that need binding or a tighter
// budget change a copy of this.
MaintenanceBindingStep default_binding() { return {StorageRuntimeBudget::default_budget(), nullptr}; }

// The second argument caps how many rewrite tasks may be active at once, as CompactionLaneCap
// shows. The depth must not be zero, since create refuses that and there would be no executor to
// return.
LifecycleMaintenanceExecutor make(size_t depth = 1024, size_t lanes = 4) {
  auto e = LifecycleMaintenanceExecutor::create(depth, lanes);
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

MaintenanceEnqueueReceipt enqueue(LifecycleMaintenanceExecutor& e, MaintenanceTaskRequest request) {
  auto r = e.enqueue_with_binding(open_state(), std::move(request), default_binding());
  // The streamed error is evaluated only when the check fails, which matters because error() may
  // be called only on a result without a value.
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  // A failed enqueue yields an empty receipt, so the calling test records the failure and goes on.
  return r.value_or(MaintenanceEnqueueReceipt{});
}

// Sets the fields one by one and validates the result, so a request the executor's own rules would
// reject is caught here and not in the middle of a test.
MaintenanceTaskRequest flush_watermark(uint64_t candidate) {
  MaintenanceTaskRequest r;
  r.kind = Kind::FlushWatermark;
  r.scope = MaintenanceTaskScope::wal();
  r.priority_class = priority_class(Kind::FlushWatermark);
  r.flush_watermark_candidate = candidate;
  EXPECT_TRUE(r.validate().has_value());
  return r;
}

// A runner that records the tasks it ran and answers from a script.
struct RecordingRunner {
  // Holds the ids in call order, one entry per run, so a task that is retried appears twice.
  std::vector<uint64_t> ran;
  std::function<LifecycleResult<MaintenanceOutcome>(const MaintenanceTask&)> answer =
      [](const MaintenanceTask& t) -> LifecycleResult<MaintenanceOutcome> {
    return MaintenanceOutcome::completed(t.request.kind);
  };
  // The returned runner keeps a pointer to this object, so the object must outlive it and must not
  // move. It looks up answer on each call, so a script assigned later also takes effect.
  auto runner() {
    return FunctionMaintenanceRunner([this](const MaintenanceTask& t) {
      // Recorded before the answer is asked for, so failing runs are listed too. SeededModel
      // depends on this to learn which task failed.
      ran.push_back(t.id);
      return answer(t);
    });
  }
};

TEST(LifecycleMaintenanceExecutorTest, CreateRefusesZeroDepth) {
  auto refused = LifecycleMaintenanceExecutor::create(0, 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::InvalidConfig);
  EXPECT_EQ(refused.error().field(), "max_maintenance_queue_depth");
  EXPECT_EQ(refused.error().reason(), "must be nonzero");
  auto e = make();
  EXPECT_EQ(e.next_task_id(), 1u);
  // A refused create leaves nothing to count, so this checks a fresh executor: every counter at
  // its default and the first id at 1.
  EXPECT_EQ(e.stats(), MaintenanceExecutorStats{});
}

TEST(LifecycleMaintenanceExecutorTest, CoalescingByKindScopeAndOptions) {
  auto e = make();
  const auto first = enqueue(e, MaintenanceTaskRequest::flush(branch(1)));
  const auto again = enqueue(e, MaintenanceTaskRequest::flush(branch(1)));
  EXPECT_EQ(first.disposition, MaintenanceEnqueueDisposition::Enqueued);
  EXPECT_EQ(again.disposition, MaintenanceEnqueueDisposition::Coalesced);
  EXPECT_EQ(again.task_id, first.task_id);
  // The receipt reports the queue's size after the call, so a merged request leaves it at 1.
  EXPECT_EQ(again.queued, 1u);
  const auto other = enqueue(e, MaintenanceTaskRequest::flush(branch(2)));
  EXPECT_NE(other.task_id, first.task_id);

  // A Global checkpoint is the Checkpoint-scope one with the same options.
  const auto ckpt = enqueue(e, MaintenanceTaskRequest::checkpoint_with_options({}));
  MaintenanceTaskRequest global = MaintenanceTaskRequest::checkpoint_with_options({});
  global.scope = MaintenanceTaskScope::global();
  EXPECT_EQ(enqueue(e, global).task_id, ckpt.task_id);
  // Same kind and scope as the first checkpoint; only the option differs, and that is enough to
  // keep the two apart.
  CheckpointTaskOptions truncating;
  truncating.truncate_wal = true;
  EXPECT_NE(enqueue(e, MaintenanceTaskRequest::checkpoint_with_options(truncating)).task_id, ckpt.task_id);

  // Compaction levels and retention snapshot ids tell tasks apart; a
  // non-coalescible request never merges.
  const auto c2 = enqueue(e, MaintenanceTaskRequest::compaction(branch(1), 2));
  EXPECT_NE(enqueue(e, MaintenanceTaskRequest::compaction(branch(1), 3)).task_id, c2.task_id);
  const auto r5 = enqueue(e, MaintenanceTaskRequest::retention(5));
  EXPECT_EQ(enqueue(e, MaintenanceTaskRequest::retention(5)).task_id, r5.task_id);
  EXPECT_NE(enqueue(e, MaintenanceTaskRequest::retention(6)).task_id, r5.task_id);
  MaintenanceTaskRequest lone = MaintenanceTaskRequest::flush(branch(1));
  // An equal flush for this branch is queued already, so only the cleared flag can explain the new
  // entry.
  lone.coalescible = false;
  EXPECT_EQ(enqueue(e, lone).disposition, MaintenanceEnqueueDisposition::Enqueued);

  // Two flushes, two checkpoints, two compactions, two retentions and the lone flush make 9. The
  // three merges are the repeated flush, the global checkpoint and the second retention of 5.
  EXPECT_EQ(e.queued().size(), 9u);
  EXPECT_EQ(e.stats().enqueued, 9u);
  EXPECT_EQ(e.stats().coalesced, 3u);
  EXPECT_EQ(e.stats().peak_queued, 9u);
}

// Merging keeps the larger candidate: 7 then 5 stays at 7, and a following 9 raises it to 9, all
// under the first task's id.
TEST(LifecycleMaintenanceExecutorTest, FlushWatermarkCandidateOnlyRises) {
  auto e = make();
  const auto id = enqueue(e, flush_watermark(7)).task_id;
  EXPECT_EQ(enqueue(e, flush_watermark(5)).task_id, id);
  EXPECT_EQ(e.queued().front().request.flush_watermark_candidate, 7u);
  EXPECT_EQ(enqueue(e, flush_watermark(9)).task_id, id);
  EXPECT_EQ(e.queued().front().request.flush_watermark_candidate, 9u);
  EXPECT_EQ(e.queued().size(), 1u);
}

TEST(LifecycleMaintenanceExecutorTest, FullQueueStillAbsorbsEqualRequests) {
  auto e = make(/*depth=*/1);
  const auto id = enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id;
  auto refused = e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::quarantine(), default_binding());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::MaintenanceQueueFull);
  EXPECT_EQ(refused.error().reason(), "maintenance queue is full");
  EXPECT_EQ(e.stats().rejected_full, 1u);
  // The queue is still at its depth of 1, yet this succeeds, so the search for an equal task has
  // to come before the depth check.
  EXPECT_EQ(enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id, id);
}

TEST(LifecycleMaintenanceExecutorTest, BudgetCountsQueuedAndActiveTasks) {
  auto e = make();
  MaintenanceBindingStep binding = default_binding();
  binding.budget.max_pending_maintenance_tasks = 2;
  ASSERT_TRUE(e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::flush(branch(1)), binding).has_value());
  ASSERT_TRUE(e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::quarantine(), binding).has_value());
  // Moves one task from queued to active. The budget must still see two tasks, otherwise starting
  // work would make room for more than the limit allows.
  auto started = e.start_next_matching(open_state(), task_of_kind(Kind::Flush));
  ASSERT_TRUE(started.has_value() && started->has_value());

  auto refused = e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::wal_truncation(), binding);
  ASSERT_FALSE(refused.has_value());
  const LifecycleError& err = refused.error();
  EXPECT_EQ(err.kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(err.reason(), "maintenance queue would exceed storage budget");
  EXPECT_EQ(err.pool(), StorageBudgetPool::MaintenanceQueue);
  // Each pending task is charged 256 bytes, so the two present account for 512 and a third would
  // bring the total to 768.
  EXPECT_EQ(err.requested_bytes(), 256u);
  EXPECT_EQ(err.used_bytes(), 512u);
  EXPECT_EQ(err.used_count(), 2u);
  EXPECT_EQ(err.requested_count(), 1u);
  EXPECT_EQ(err.limit_count(), 2u);
  // Counts refusals by queue depth only; a refusal by the budget leaves it alone.
  EXPECT_EQ(e.stats().rejected_full, 0u);

  // The byte limit binds the same way.
  binding.budget.max_pending_maintenance_tasks = 100;
  // One byte short of the 768 needed by three tasks. The limit is inclusive, so 768 itself is
  // accepted below.
  binding.budget.maintenance_queue_bytes = 767;
  auto bytes = e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::wal_truncation(), binding);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().reason(), "maintenance queue would exceed storage budget");
  binding.budget.maintenance_queue_bytes = 768;
  EXPECT_TRUE(e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::wal_truncation(), binding).has_value());
}

TEST(LifecycleMaintenanceExecutorTest, BindingStepRunsLastAndItsErrorIsReturned) {
  auto e = make();
  MaintenanceBindingStep binding = default_binding();
  int calls = 0;
  // Attaches a binding to materializations, fails quarantines and passes other kinds through,
  // while counting its calls.
  binding.bind = [&](MaintenanceTaskRequest r) -> LifecycleResult<MaintenanceTaskRequest> {
    ++calls;
    if (r.kind == Kind::Materialization) {
      r.materialization_binding = MaterializationBinding{r.scope.branch_id, r.scope.layer_index, {}};
      return r;
    }
    if (r.kind == Kind::Quarantine) return std::unexpected(LifecycleError::branch_not_found(branch(9)));
    return r;
  };
  auto bound = e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::materialization_layer(branch(3), 1), binding);
  ASSERT_TRUE(bound.has_value());
  ASSERT_TRUE(e.queued().back().request.materialization_binding.has_value());
  auto refused = e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::quarantine(), binding);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), LifecycleError::branch_not_found(branch(9)));
  // The failed bind leaves no trace: the queue still holds just the materialization, and the next
  // id is still 2 because the refused request used none.
  EXPECT_EQ(e.queued().size(), 1u);
  EXPECT_EQ(e.next_task_id(), 2u);
  // A coalesced request is not bound again.
  ASSERT_TRUE(
      e.enqueue_with_binding(open_state(), MaintenanceTaskRequest::materialization_layer(branch(3), 1), binding)
          .has_value());
  // One call for the first materialization and one for the quarantine. The repeated
  // materialization merged into the queued task before the bind step was reached.
  EXPECT_EQ(calls, 2);
}

TEST(LifecycleMaintenanceExecutorTest, OperationsCheckTheLifecycleState) {
  auto e = make();
  RecordingRunner rec;
  auto runner = rec.runner();
  const char* message = "invalid lifecycle state: operation is not admitted in current lifecycle state";
  auto enq = e.enqueue_with_binding(closing_state(), MaintenanceTaskRequest::quarantine(), default_binding());
  ASSERT_FALSE(enq.has_value());
  EXPECT_EQ(enq.error().to_string(), message);
  EXPECT_EQ(e.start_next_matching(closing_state(), task_of_kind(Kind::Flush)).error().to_string(), message);
  EXPECT_EQ(e.run_next_matching(closing_state(), runner, task_of_kind(Kind::Flush)).error().to_string(), message);
  // The drain calls have the opposite requirement and are refused while the state is still open.
  EXPECT_EQ(e.drain_active_for_close(open_state(), runner).error().to_string(), message);
  EXPECT_EQ(e.drain_for_close(open_state(), runner).error().to_string(), message);
  // A call refused for its state must not touch any counter, including the failure and rejection
  // ones.
  EXPECT_EQ(e.stats(), MaintenanceExecutorStats{});
}

TEST(LifecycleMaintenanceExecutorTest, SelectionFollowsPriorityThenAge) {
  auto e = make();
  const auto flush_old = enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id;
  const auto flush_new = enqueue(e, MaintenanceTaskRequest::flush(branch(2))).task_id;
  enqueue(e, MaintenanceTaskRequest::checkpoint_with_options({}));
  const auto any = [](const MaintenanceTask&) { return true; };
  ASSERT_TRUE(e.next_task_index(any).has_value());
  // The checkpoint was enqueued last but ranks above flushes, so age matters only between tasks of
  // equal priority.
  EXPECT_EQ(e.queued()[*e.next_task_index(any)].request.kind, Kind::Checkpoint);
  EXPECT_EQ(e.queued()[*e.next_task_index(task_of_kind(Kind::Flush))].id, flush_old);
  EXPECT_FALSE(e.next_task_index(task_of_kind(Kind::Purge)).has_value());

  // With the flush lane taken, the other flush is not startable but still next.
  auto started = e.start_next_matching(open_state(), task_with_id(flush_old));
  ASSERT_TRUE(started.has_value() && started->has_value());
  EXPECT_EQ((*started)->id, flush_old);
  // next_task_index looks at priority and age alone, while next_startable_task_index also asks
  // whether the lane has room. The flush lane holds one task, so the two give different answers
  // here.
  EXPECT_EQ(e.queued()[*e.next_task_index(task_of_kind(Kind::Flush))].id, flush_new);
  EXPECT_FALSE(e.next_startable_task_index(task_of_kind(Kind::Flush)).has_value());
  auto none = e.start_next_matching(open_state(), task_with_id(flush_new));
  ASSERT_TRUE(none.has_value());
  // An outer value with an empty inner one means there is nothing to start now, which is not an
  // error.
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(e.stats().started, 1u);
}

TEST(LifecycleMaintenanceExecutorTest, CompactionLaneCap) {
  for (size_t cap : {size_t{1}, size_t{2}}) {
    auto e = make(1024, cap);
    std::vector<uint64_t> ids;
    // Levels two apart do not conflict with each other, as RewriteConflicts shows, so the lane cap
    // is the only thing that can hold a task back.
    for (uint8_t level : {0, 2, 4}) ids.push_back(enqueue(e, MaintenanceTaskRequest::compaction(branch(1), level)).task_id);
    size_t started = 0;
    for (uint64_t id : ids) {
      auto s = e.start_next_matching(open_state(), task_with_id(id));
      ASSERT_TRUE(s.has_value());
      if (s->has_value()) ++started;
    }
    // With a cap of 1 only level 0 starts; with a cap of 2 levels 0 and 2 start and level 4 stays
    // queued.
    EXPECT_EQ(started, cap);
    // Other lanes are independent of the rewrite lane.
    enqueue(e, MaintenanceTaskRequest::flush(branch(1)));
    EXPECT_TRUE(e.next_startable_task_index(task_of_kind(Kind::Flush)).has_value());
  }
}

// An active compaction conflicts with compactions of the same branch at its own level or one level
// away: with 2 active, levels 1, 2 and 3 conflict while 0 and 4 do not. A materialization
// conflicts on the branch alone.
TEST(LifecycleMaintenanceExecutorTest, RewriteConflicts) {
  auto e = make(1024, 4);
  enqueue(e, MaintenanceTaskRequest::compaction(branch(1), 2));
  ASSERT_TRUE(e.start_next_matching(open_state(), task_of_kind(Kind::Compaction))->has_value());
  struct Case {
    MaintenanceTaskRequest request;
    bool conflicts;
  } cases[] = {
      {MaintenanceTaskRequest::compaction(branch(1), 3), true},
      {MaintenanceTaskRequest::compaction(branch(1), 1), true},
      {MaintenanceTaskRequest::compaction(branch(1), 2), true},
      {MaintenanceTaskRequest::compaction(branch(1), 4), false},
      {MaintenanceTaskRequest::compaction(branch(1), 0), false},
      {MaintenanceTaskRequest::compaction(branch(2), 2), false},
      {MaintenanceTaskRequest::materialization_layer(branch(1), 0), true},
      {MaintenanceTaskRequest::materialization_layer(branch(2), 0), false},
      {MaintenanceTaskRequest::flush(branch(1)), true},
      {MaintenanceTaskRequest::quarantine(), false},
  };
  // The flush case shows what this query answers, not what may start: in CompactionLaneCap a flush
  // of the same branch is startable beside active compactions.
  for (const auto& c : cases) EXPECT_EQ(e.rewrite_conflicts_with_active(c.request), c.conflicts) << debug_string(c.request);

  // An active materialization of B blocks every compaction level of B.
  auto m = make(1024, 4);
  // A materialization is tied to no single level, so even the distant level 6 has to conflict,
  // though only on its own branch.
  enqueue(m, MaintenanceTaskRequest::materialization_layer(branch(1), 0));
  ASSERT_TRUE(m.start_next_matching(open_state(), task_of_kind(Kind::Materialization))->has_value());
  EXPECT_TRUE(m.rewrite_conflicts_with_active(MaintenanceTaskRequest::compaction(branch(1), 6)));
  EXPECT_FALSE(m.rewrite_conflicts_with_active(MaintenanceTaskRequest::compaction(branch(2), 6)));
  // Active tasks of other lanes never conflict.
  auto f = make();
  // The relation is one-sided: an active compaction conflicts with a flush of its branch, but an
  // active flush does not conflict with a compaction.
  enqueue(f, MaintenanceTaskRequest::flush(branch(1)));
  ASSERT_TRUE(f.start_next_matching(open_state(), task_of_kind(Kind::Flush))->has_value());
  EXPECT_FALSE(f.rewrite_conflicts_with_active(MaintenanceTaskRequest::compaction(branch(1), 0)));
}

TEST(LifecycleMaintenanceExecutorTest, RunCountsOutcomesAndDropsFailedRuns) {
  auto e = make();
  const auto a = enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id;
  const auto b = enqueue(e, MaintenanceTaskRequest::quarantine()).task_id;
  const auto c = enqueue(e, MaintenanceTaskRequest::wal_truncation()).task_id;
  RecordingRunner rec;
  // Scripts one run of each result: the first task is deferred, the second returns an error and
  // the third completes.
  rec.answer = [&](const MaintenanceTask& t) -> LifecycleResult<MaintenanceOutcome> {
    if (t.id == a) return MaintenanceOutcome::deferred(t.request.kind, "busy");
    if (t.id == b) return std::unexpected(LifecycleError::quarantine_proof_blocked("nope"));
    return MaintenanceOutcome::completed(t.request.kind);
  };
  auto runner = rec.runner();

  auto deferred = e.run_next_matching(open_state(), runner, task_with_id(a));
  ASSERT_TRUE(deferred.has_value() && deferred->has_value());
  // The runner's outcome does not name its task; the executor adds the id and the scope before
  // returning it.
  EXPECT_EQ((*deferred)->task_id, a);
  EXPECT_EQ((*deferred)->scope, MaintenanceTaskScope::branch(branch(1)));
  EXPECT_FALSE((*deferred)->recovery_health.has_value());

  // An error from the runner is passed on unchanged, and the task is dropped rather than put back.
  // The later search for the same id therefore finds nothing.
  auto failed = e.run_next_matching(open_state(), runner, task_with_id_and_kind(b, Kind::Quarantine));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), LifecycleError::quarantine_proof_blocked("nope"));
  auto done = e.run_next_matching(open_state(), runner, task_with_id(c));
  ASSERT_TRUE(done.has_value() && done->has_value());
  auto nothing = e.run_next_matching(open_state(), runner, task_with_id(b));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  EXPECT_EQ(rec.ran, (std::vector<uint64_t>{a, b, c}));
  EXPECT_TRUE(e.queued().empty());
  EXPECT_TRUE(e.active().empty());
  const MaintenanceExecutorStats& s = e.stats();
  // Each start ends in exactly one of the three results, so 3 equals 1 + 1 + 1. A deferred task is
  // finished as well and does not return to the queue.
  EXPECT_EQ(s.started, 3u);
  EXPECT_EQ(s.deferred, 1u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.completed, 1u);
}

TEST(LifecycleMaintenanceExecutorTest, FailedOutcomesGetDefaultReasonAndHealthDebt) {
  MaintenanceTask task{MaintenanceTaskRequest::compaction(branch(4), 1), 11};
  // Starting from a completed outcome and changing only the status gives a failure without a
  // reason, the case in which the default text has to be filled in.
  MaintenanceOutcome bare = MaintenanceOutcome::completed(Kind::Compaction);
  bare.status = MaintenanceOutcomeStatus::Failed;
  bare.fault_count = 0;
  const auto debt = *telemetry_health_debt("maintenance task failed");

  const MaintenanceOutcome attached = attach_executor_facts(bare, task);
  EXPECT_EQ(attached.task_id, 11u);
  EXPECT_EQ(attached.scope, task.request.scope);
  EXPECT_EQ(attached.reason, std::optional<std::string_view>("maintenance task failed"));
  EXPECT_EQ(attached.reason_class, MaintenanceReasonClass::Failure);
  EXPECT_EQ(attached.recovery_health, debt);
  // The added health must not alter the fault count the outcome came with.
  EXPECT_EQ(attached.fault_count, 0u);

  const MaintenanceOutcome own = attach_executor_facts(MaintenanceOutcome::failed(Kind::Compaction, "disk full"), task);
  EXPECT_EQ(own.reason, std::optional<std::string_view>("disk full"));
  // The outcome keeps its own reason, but the health debt is the same as for the bare failure: it
  // is built from the fixed text and not from "disk full".
  EXPECT_EQ(own.recovery_health, debt);

  // A failure that carries its own health keeps it; other statuses are untouched.
  const auto mine = RecoveryHealth::single_fault({"x", std::nullopt, 5});
  // The health supplied by the outcome wins over the default debt.
  EXPECT_EQ(attach_executor_facts(MaintenanceOutcome::failed(Kind::Flush, "r").with_recovery_health(mine), task)
                .recovery_health,
            mine);
  const auto later = attach_executor_facts(MaintenanceOutcome::deferred(Kind::Flush, "r"), task);
  EXPECT_FALSE(later.recovery_health.has_value());
}

TEST(LifecycleMaintenanceExecutorTest, FinishStartedNeedsAnActiveTask) {
  auto e = make();
  const auto id = enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id;
  // The same request under another id, which shows that completion goes by the task's id and not
  // by what it asks for.
  const MaintenanceTask stranger{MaintenanceTaskRequest::flush(branch(1)), id + 5};
  auto refused = e.finish_started(stranger, MaintenanceOutcome::completed(Kind::Flush));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "maintenance task failed: maintenance task completion requires an active task");
  // Taken after the first refusal, so the comparison below shows that the second refusal did not
  // count as a completion either.
  const MaintenanceExecutorStats before = e.stats();

  auto started = e.start_next_matching(open_state(), task_with_id(id));
  ASSERT_TRUE(started.has_value() && started->has_value());
  EXPECT_FALSE(e.finish_started(stranger, MaintenanceOutcome::completed(Kind::Flush)).has_value());
  EXPECT_EQ(e.stats().completed, before.completed);
  MaintenanceOutcome other = MaintenanceOutcome::completed(Kind::Flush);
  // A status outside the named results still ends the task; it goes into its own counter and the
  // lane is freed.
  other.status = MaintenanceOutcomeStatus::Other;
  auto finished = e.finish_started(**started, other);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->task_id, id);
  EXPECT_EQ(e.stats().other_finished, 1u);
  EXPECT_TRUE(e.active().empty());
  // Finishing twice is refused: the task left the executor.
  EXPECT_FALSE(e.finish_started(**started, MaintenanceOutcome::completed(Kind::Flush)).has_value());
}

TEST(LifecycleMaintenanceExecutorTest, DrainActiveForCloseRetriesFromTheFront) {
  auto e = make(1024, 4);
  const auto c1 = enqueue(e, MaintenanceTaskRequest::compaction(branch(1), 0)).task_id;
  // Levels 0 and 4 are far enough apart not to conflict, so both can be active at once.
  const auto c2 = enqueue(e, MaintenanceTaskRequest::compaction(branch(1), 4)).task_id;
  ASSERT_TRUE(e.start_next_matching(open_state(), task_with_id(c1))->has_value());
  ASSERT_TRUE(e.start_next_matching(open_state(), task_with_id(c2))->has_value());

  RecordingRunner rec;
  bool fail_once = true;
  rec.answer = [&](const MaintenanceTask& t) -> LifecycleResult<MaintenanceOutcome> {
    if (fail_once) {
      fail_once = false;
      return std::unexpected(LifecycleError::close_failed("disk gone"));
    }
    return MaintenanceOutcome::completed(t.request.kind);
  };
  auto runner = rec.runner();
  // Unlike run_next_matching, a failed drain keeps the task active and at the front, because a
  // close must be able to try it again. The failure is counted all the same.
  ASSERT_FALSE(e.drain_active_for_close(closing_state(), runner).has_value());
  ASSERT_EQ(e.active().size(), 2u);
  EXPECT_EQ(e.active().front().id, c1);
  EXPECT_EQ(e.stats().failed, 1u);

  std::vector<uint64_t> drained;
  // Each call finishes at most one active task, so the caller loops until it gets an empty result.
  while (true) {
    auto next = e.drain_active_for_close(closing_state(), runner);
    ASSERT_TRUE(next.has_value());
    if (!next->has_value()) break;
    drained.push_back(*(*next)->task_id);
  }
  EXPECT_EQ(drained, (std::vector<uint64_t>{c1, c2}));
  // The first task appears twice, for the failed attempt and the retry, and the second is not
  // touched until the first has succeeded.
  EXPECT_EQ(rec.ran, (std::vector<uint64_t>{c1, c1, c2}));
  EXPECT_EQ(e.stats().close_drained, 2u);
  EXPECT_EQ(e.stats().completed, 2u);
}

TEST(LifecycleMaintenanceExecutorTest, DrainForCloseRunsMarkedTasksInPriorityOrder) {
  auto e = make();
  // Sets the flag that makes a drain for close pick the task up; without it the task stays queued.
  auto marked = [](MaintenanceTaskRequest r) {
    r.drain_on_close = true;
    return r;
  };
  const auto quarantine = enqueue(e, marked(MaintenanceTaskRequest::quarantine())).task_id;
  const auto plain = enqueue(e, MaintenanceTaskRequest::flush(branch(2))).task_id;
  const auto flush = enqueue(e, marked(MaintenanceTaskRequest::flush(branch(1)))).task_id;
  const auto checkpoint = enqueue(e, marked(MaintenanceTaskRequest::checkpoint_with_options({}))).task_id;

  RecordingRunner rec;
  bool fail_flush = true;
  rec.answer = [&](const MaintenanceTask& t) -> LifecycleResult<MaintenanceOutcome> {
    // Fails only the first attempt at the flush, so that the second drain can show the retry.
    if (t.id == flush && fail_flush) {
      fail_flush = false;
      return std::unexpected(LifecycleError::close_failed("flush failed"));
    }
    return MaintenanceOutcome::completed(t.request.kind);
  };
  auto runner = rec.runner();
  // The checkpoint runs, then the flush fails: it goes back to its place and
  // nothing is returned.
  ASSERT_FALSE(e.drain_for_close(closing_state(), runner).has_value());
  // The flush is back behind the unmarked one, where it was enqueued, so a failed drain does not
  // change the relative age of the tasks.
  std::vector<uint64_t> order;
  for (const auto& t : e.queued()) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<uint64_t>{quarantine, plain, flush}));
  EXPECT_TRUE(e.active().empty());

  auto drain = e.drain_for_close(closing_state(), runner);
  ASSERT_TRUE(drain.has_value());
  // Counts this call only. The checkpoint drained by the failed call is missing from its outcomes,
  // but close_drained below includes it and reads 3.
  ASSERT_EQ(drain->drained, 2u);
  EXPECT_EQ(drain->outcomes[0].task_id, flush);
  EXPECT_EQ(drain->outcomes[1].task_id, quarantine);
  // Priority decides, not age: the quarantine was enqueued first and runs last.
  EXPECT_EQ(rec.ran, (std::vector<uint64_t>{checkpoint, flush, flush, quarantine}));
  EXPECT_EQ(drain->stats.close_drained, 3u);
  EXPECT_EQ(drain->stats.failed, 1u);
  EXPECT_EQ(drain->stats, e.stats());

  // Only the unmarked task is left; the close discards it.
  EXPECT_EQ(e.discard_undrained_for_close(), 1u);
  EXPECT_TRUE(e.queued().empty());
  // A discarded task is counted as finished in some other way, so it does not vanish from the
  // counters.
  EXPECT_EQ(e.stats().other_finished, 1u);
}

TEST(LifecycleMaintenanceExecutorTest, DrainForCloseRefusesABusyLane) {
  auto e = make();
  const auto active = enqueue(e, MaintenanceTaskRequest::flush(branch(1))).task_id;
  ASSERT_TRUE(e.start_next_matching(open_state(), task_with_id(active))->has_value());
  // A different branch, so the request does not merge and only the shared flush lane stands in the
  // way.
  MaintenanceTaskRequest marked = MaintenanceTaskRequest::flush(branch(2));
  marked.drain_on_close = true;
  enqueue(e, marked);
  RecordingRunner rec;
  auto runner = rec.runner();
  auto refused = e.drain_for_close(closing_state(), runner);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "maintenance task lane is already active");
  // The refusal comes before the runner is called, and the marked task stays queued for a later
  // drain, once the active one has been finished.
  EXPECT_TRUE(rec.ran.empty());
  EXPECT_EQ(e.queued().size(), 1u);
}

// Random operations against a model of the queue: ids grow, lanes never
// overflow, every task is in exactly one place, and the counters add up.
TEST(LifecycleMaintenanceExecutorTest, SeededModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The standard fixes the sequence mt19937 gives for a seed, so a failure can be repeated from
    // the seed shown in the trace.
    std::mt19937 rng(seed);
    // The rewrite cap cycles through 1 to 3, for example 3 for seed 2 and 1 for seed 3. The depth
    // of 16 is small enough for the queue to fill up during a run.
    auto e = make(16, 1 + seed % 3);
    std::set<uint64_t> queued_ids;
    std::set<uint64_t> active_ids;
    uint64_t last_id = 0;
    uint64_t finished = 0;
    auto random_request = [&]() {
      // Small ranges for branches, levels and ids make equal requests frequent, so merging is
      // exercised often.
      const uint8_t b = static_cast<uint8_t>(1 + rng() % 3);
      switch (rng() % 5) {
        case 0: return MaintenanceTaskRequest::flush(branch(b));
        case 1: return MaintenanceTaskRequest::compaction(branch(b), static_cast<uint8_t>(rng() % 4));
        case 2: return MaintenanceTaskRequest::materialization_layer(branch(b), rng() % 2);
        case 3: return MaintenanceTaskRequest::retention(rng() % 3);
        default: return MaintenanceTaskRequest::quarantine();
      }
    };
    RecordingRunner rec;
    rec.answer = [&](const MaintenanceTask& t) -> LifecycleResult<MaintenanceOutcome> {
      // About a quarter of the runs fail, drawn from the same generator, so the results follow
      // from the seed too.
      if (rng() % 4 == 0) return std::unexpected(LifecycleError::maintenance_failed("x"));
      return MaintenanceOutcome::completed(t.request.kind);
    };
    auto runner = rec.runner();
    for (int step = 0; step < 300; ++step) {
      switch (rng() % 4) {
        case 0:
        case 1: {
          auto r = e.enqueue_with_binding(open_state(), random_request(), default_binding());
          if (!r.has_value()) {
            EXPECT_EQ(r.error().kind(), LifecycleError::Kind::MaintenanceQueueFull);
            // A refusal is right only when the model's queue is at the depth of 16, which also
            // shows that the default budget is not what limits this test.
            EXPECT_EQ(queued_ids.size(), 16u);
          } else if (r->disposition == MaintenanceEnqueueDisposition::Enqueued) {
            EXPECT_GT(r->task_id, last_id);
            last_id = r->task_id;
            queued_ids.insert(r->task_id);
          } else {
            // Requests merge only with tasks that are still queued; an equal task already running
            // must not absorb a new one.
            EXPECT_TRUE(queued_ids.count(r->task_id));
          }
          break;
        }
        case 2: {
          auto s = e.start_next_matching(open_state(), [](const MaintenanceTask&) { return true; });
          ASSERT_TRUE(s.has_value());
          if (s->has_value()) {
            EXPECT_TRUE(queued_ids.erase((*s)->id));
            active_ids.insert((*s)->id);
          } else {
            // The predicate accepts everything, so an empty result is right only if the lane of
            // each queued task is full. Rewrite conflicts are not accepted as a reason here.
            for (const auto& t : e.queued()) EXPECT_FALSE(e.lane_has_room(t.request.kind));
          }
          break;
        }
        default: {
          if (active_ids.empty()) break;
          // Copied rather than referenced, because finishing the task removes it from the active
          // list.
          const MaintenanceTask task = e.active()[rng() % e.active().size()];
          auto f = e.finish_started(task, MaintenanceOutcome::deferred(task.request.kind, "later"));
          ASSERT_TRUE(f.has_value());
          active_ids.erase(task.id);
          ++finished;
          // Takes a task through start and finish in one call, so it leaves the queue without ever
          // entering active_ids. An empty result changes neither set.
          auto ran = e.run_next_matching(open_state(), runner, [](const MaintenanceTask&) { return true; });
          if (ran.has_value() && ran->has_value()) {
            queued_ids.erase(*(*ran)->task_id);
            ++finished;
          } else if (!ran.has_value()) {
            // An error carries no task id, so the model takes the last id the runner recorded.
            queued_ids.erase(rec.ran.back());
            ++finished;
          }
          break;
        }
      }
      std::set<uint64_t> q, a;
      for (const auto& t : e.queued()) q.insert(t.id);
      for (const auto& t : e.active()) a.insert(t.id);
      // Equality with the model's separate sets proves that no task was lost, duplicated or left
      // in both lists.
      ASSERT_EQ(q, queued_ids);
      ASSERT_EQ(a, active_ids);
      std::map<uint8_t, size_t> per_lane;
      // Counts active tasks by lane and not by kind, because different kinds can share one lane
      // and its capacity.
      for (const auto& t : e.active()) ++per_lane[lane(t.request.kind)];
      for (auto [l, n] : per_lane) ASSERT_LE(n, e.lane_capacity(l));
      const auto& s = e.stats();
      // Ids start at 1 and only newly queued tasks receive one, so the last id handed out equals
      // the number enqueued. Merges and refusals must not consume ids.
      ASSERT_EQ(s.enqueued, last_id);
      // A started task is either finished or still active, so the two add up to the number of
      // starts after each step.
      ASSERT_EQ(s.started, finished + active_ids.size());
      ASSERT_EQ(s.completed + s.deferred + s.failed, finished);
      ASSERT_LE(q.size(), s.peak_queued);
    }
  }
}

}  // namespace
}  // namespace maintenance_executor_test
}  // namespace morvex::storage::lifecycle
