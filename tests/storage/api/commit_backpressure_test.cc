// The committer's waits, over a real inline background controller (its
// manual clock moves with every wait, so 30-second windows pass at once) and
// a scripted runtime: a retry under storage pressure gives up after a window
// without progress and goes on while progress shows; WAL-growth waits end
// when nothing is pending; a throttle holds a durable committer at most its
// delay.
#include "storage/api/commit_backpressure.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/rows.h"
#include "storage/api/commit_dispatch_target.h"
#include "storage/backend/publish_outcome.h"

namespace morvex::storage::api {
namespace {

using core::Duration;
using lifecycle::LifecycleError;
using lifecycle::LifecycleStoragePressureReason;
using lifecycle::LifecycleStoragePressureSeverity;

BackgroundRuntimeController inline_controller() {
  auto made = BackgroundRuntimeController::create({.worker_count = 1, .scheduler_queue_depth = 8,
                                                   .max_tasks_per_wake = 1,
                                                   .max_runtime_per_wake = Duration::from_millis(250)},
                                                  true);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

// A runtime whose answers the test scripts.
class ScriptedTarget final : public CommitDispatchTarget {
 public:
  ScriptedTarget(bool durable, std::optional<BackgroundRuntimeController> controller)
      : durable_(durable), controller_(std::move(controller)) {}

  std::function<std::optional<CommitPressureSnapshot>()> pressure = [] { return CommitPressureSnapshot{}; };
  std::function<std::optional<uint64_t>()> completed = [] { return uint64_t{0}; };
  std::function<std::optional<CommitWalGrowthSnapshot>()> wal = [] { return std::nullopt; };
  std::function<std::optional<CommitLifecycleWork>()> work = [] { return CommitLifecycleWork{}; };
  std::function<std::optional<MaintenanceFailures>()> failures = [] { return std::nullopt; };
  bool hard_cap = false;
  int relieved = 0;
  int drains = 0;
  int wal_evaluations = 0;
  std::vector<std::pair<core::BranchId, LifecycleStoragePressureReason>> relief;

  std::optional<core::Timestamp> timestamp_floor() override { return std::nullopt; }
  storage::commit::CommitDurability durability_mode(StorageOpenMode) override {
    return durable_ ? storage::commit::CommitDurability::Standard : storage::commit::CommitDurability::NotDurable;
  }
  CommitGroupResponse dispatch(MappedCommitBatch&&) override {
    return CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state("unused"));
  }
  bool wal_growth_exceeds_hard_cap() override { return hard_cap; }
  std::optional<CommitPressureSnapshot> pressure_snapshot(const core::BranchId&) override { return pressure(); }
  std::optional<CommitLifecycleWork> lifecycle_work() override { return work(); }
  std::optional<CommitWalGrowthSnapshot> wal_growth_snapshot() override { return wal(); }
  std::optional<uint64_t> completed_tasks() override { return completed(); }
  std::optional<MaintenanceFailures> maintenance_failures() override { return failures(); }
  void relieve_pressure(const core::BranchId& branch_id, LifecycleStoragePressureReason reason) override {
    ++relieved;
    relief.emplace_back(branch_id, reason);
  }
  void evaluate_wal_growth() override { ++wal_evaluations; }
  bool durable() const override { return durable_; }
  const std::optional<BackgroundRuntimeController>& controller() const override { return controller_; }
  void notify_drain() const override { ++const_cast<ScriptedTarget*>(this)->drains; }

 private:
  bool durable_;
  std::optional<BackgroundRuntimeController> controller_;
};

LifecycleError refusal(LifecycleStoragePressureReason reason) {
  return LifecycleError::storage_pressure_rejected(test::branch(0x33), LifecycleStoragePressureSeverity::BlockMutatingAdmission,
                                                   reason, true, "storage pressure blocks mutating commit admission");
}

Duration now(const ScriptedTarget& target) { return target.controller()->clock()->now(); }

TEST(CommitBackpressureTest, ARetryWithoutProgressGivesUpAfterThirtySeconds) {
  ScriptedTarget target(true, inline_controller());
  const LifecycleError refused = refusal(LifecycleStoragePressureReason::FrozenBacklog);
  std::optional<Duration> deadline;
  int retries = 0;
  while (wait_before_pressure_retry(target, refused, deadline)) ++retries;
  EXPECT_GE(now(target), Duration::from_secs(30));
  EXPECT_LT(now(target), Duration::from_secs(31));
  // Sliced by 250 ms: about 120 waits, each asking for relief and a drain round.
  EXPECT_GE(retries, 110);
  EXPECT_LE(retries, 125);
  EXPECT_EQ(target.relieved, retries);
  EXPECT_EQ(target.drains, retries);
  EXPECT_EQ(target.relief.front(), (std::pair{test::branch(0x33), LifecycleStoragePressureReason::FrozenBacklog}));
}

TEST(CommitBackpressureTest, ProgressStartsTheWindowAgain) {
  ScriptedTarget target(true, inline_controller());
  const LifecycleError refused = refusal(LifecycleStoragePressureReason::LevelZeroTableBacklog);
  uint64_t tables = 1000;
  // Compaction keeps shrinking the level-0 backlog, one table per look.
  target.pressure = [&] {
    CommitPressureSnapshot snapshot;
    snapshot.backlog[3] = tables--;
    snapshot.severity = LifecycleStoragePressureSeverity::BlockMutatingAdmission;
    return snapshot;
  };
  std::optional<Duration> deadline;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(wait_before_pressure_retry(target, refused, deadline)) << i;
  EXPECT_GT(now(target), Duration::from_secs(45));
  // Stalled from here: a fresh window of 30 s, then the refusal stands.
  target.pressure = [] { return CommitPressureSnapshot{}; };
  const Duration stalled_at = now(target);
  while (wait_before_pressure_retry(target, refused, deadline)) {
  }
  EXPECT_GE(now(target).saturating_sub(stalled_at), Duration::from_secs(29));
  EXPECT_LT(now(target).saturating_sub(stalled_at), Duration::from_secs(31));
}

// Flushes that keep failing count as progress (the executor is busy), so
// without a look at why they fail a committer would wait on for as long as
// they keep failing. A failure for want of room ends the wait at once with
// that failure; another kind of failure, or a full disk while the backlog
// still shrinks, leaves the wait as it was.
TEST(CommitBackpressureTest, FlushesFailingForAFullDiskEndTheWaitWithTheirFailure) {
  using storage::backend::BackendError;
  using storage::backend::BackendErrorKind;
  const auto failed_publish = [](BackendErrorKind kind) {
    return LifecycleError::lower_layer_with(
        lifecycle::LifecycleLowerLayer::Service, "table object service failed",
        storage::backend::PublishError(*ObjectName::create("tables/b/l0000/t"),
                                       BackendError(kind, "No space left on device (os error 28)"),
                                       storage::backend::PublishFailureKind::FailedBeforeVisibility));
  };
  struct Case {
    const char* name;
    BackendErrorKind kind;
    bool shrinking;
    bool ends_with_the_failure;
  };
  const Case cases[] = {
      {"a full disk", BackendErrorKind::NoSpace, false, true},
      {"another failure", BackendErrorKind::Unknown, false, false},
      {"a full disk while the backlog shrinks", BackendErrorKind::NoSpace, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTarget target(true, inline_controller());
    uint64_t failed = 0;
    target.failures = [&] { return MaintenanceFailures{++failed, failed_publish(c.kind)}; };
    uint64_t frozen = 100;
    target.pressure = [&] {
      CommitPressureSnapshot snapshot;
      snapshot.backlog[0] = c.shrinking ? frozen-- : frozen;
      return snapshot;
    };
    const LifecycleError refused = refusal(LifecycleStoragePressureReason::FrozenBacklog);
    std::optional<Duration> deadline;
    std::optional<LifecycleError> full_disk;
    EXPECT_EQ(wait_before_pressure_retry(target, refused, deadline, &full_disk), !c.ends_with_the_failure);
    EXPECT_EQ(full_disk.has_value(), c.ends_with_the_failure);
    if (full_disk) {
      EXPECT_EQ(full_disk->reason(), "table object service failed");
    }
  }
}

TEST(CommitBackpressureTest, WhatCountsAsAnImprovedBranch) {
  using R = LifecycleStoragePressureReason;
  using S = LifecycleStoragePressureSeverity;
  const auto snapshot = [](size_t measure, uint64_t value, S severity) {
    CommitPressureSnapshot s;
    s.backlog.fill(10);
    s.backlog[measure] = value;
    s.severity = severity;
    return s;
  };
  const CommitPressureSnapshot base = snapshot(0, 10, S::BlockMutatingAdmission);
  struct Case {
    R reason;
    CommitPressureSnapshot after;
    bool improved;
  };
  const Case cases[] = {
      {R::FrozenBacklog, snapshot(0, 9, S::BlockMutatingAdmission), true},   // frozen tables
      {R::FrozenBacklog, snapshot(2, 9, S::BlockMutatingAdmission), true},   // active bytes
      {R::FrozenBacklog, snapshot(3, 9, S::BlockMutatingAdmission), false},  // level-0 tables do not count
      {R::FrozenBacklog, snapshot(0, 10, S::Urgent), false},                  // nor does the severity
      {R::LevelZeroTableBacklog, snapshot(3, 9, S::BlockMutatingAdmission), true},
      {R::LevelZeroTableBacklog, snapshot(6, 9, S::BlockMutatingAdmission), true},
      {R::LevelZeroTableBacklog, snapshot(0, 10, S::Urgent), true},
      {R::LevelZeroTableBacklog, snapshot(3, 11, S::BlockMutatingAdmission), false},
      {R::MaintenanceQueueBacklog, base, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pressure_improved(c.reason, base, c.after), c.improved);
}

TEST(CommitBackpressureTest, WalGrowthWaitsOnlyWhileWorkIsPending) {
  lifecycle::LifecycleWalGrowthOutcome enqueued;
  enqueued.action = lifecycle::action_byte(lifecycle::LifecycleWalGrowthAction::Enqueued);
  const CommitWalGrowthSnapshot over{.retained_bytes = 1 << 30, .retained_segments = 20,
                                     .commits_since_flush_watermark = 5000, .over_limit = true};
  {
    // Within limits: no wait at all.
    ScriptedTarget target(true, inline_controller());
    wait_out_wal_growth(target, enqueued.action);
    EXPECT_EQ(target.drains, 0);
  }
  {
    // Over the limit but nothing queued or running anywhere: one look, then return.
    ScriptedTarget target(true, inline_controller());
    target.wal = [&] { return over; };
    wait_out_wal_growth(target, enqueued.action);
    EXPECT_EQ(target.wal_evaluations, 1);
    EXPECT_EQ(now(target), Duration());
  }
  {
    // A WAL-growth task running that never helps, at the hard cap: held for the 30 s window.
    ScriptedTarget target(true, inline_controller());
    target.wal = [&] { return over; };
    target.hard_cap = true;
    target.work = [] { return CommitLifecycleWork{0, true}; };
    wait_out_wal_growth(target, enqueued.action);
    EXPECT_GE(now(target), Duration::from_secs(30));
    EXPECT_LT(now(target), Duration::from_secs(31));
  }
  {
    // Queued work that shrinks the WAL: each pass sees it shrink until it is within limits.
    ScriptedTarget target(true, inline_controller());
    CommitWalGrowthSnapshot shrinking = over;
    int looks = 0;
    target.wal = [&] {
      if (++looks % 3 == 0 && shrinking.retained_segments > 0) --shrinking.retained_segments;
      shrinking.over_limit = shrinking.retained_segments > 15;
      return shrinking;
    };
    target.work = [] { return CommitLifecycleWork{1, false}; };
    wait_out_wal_growth(target, enqueued.action);
    EXPECT_EQ(shrinking.retained_segments, 15u);
    EXPECT_LT(now(target), Duration::from_secs(30));
  }
  {
    // The WAL relieved mid-slice (by a task other than the one the wait watches): the committer
    // leaves within a short step of it instead of sitting out the 250 ms slice.
    ScriptedTarget target(true, inline_controller());
    const Duration relief_at = Duration::from_millis(40);
    target.wal = [&] {
      CommitWalGrowthSnapshot now_seen = over;
      now_seen.over_limit = now(target) < relief_at;
      return now_seen;
    };
    target.work = [] { return CommitLifecycleWork{1, true}; };
    wait_out_wal_growth(target, enqueued.action);
    EXPECT_GE(now(target), relief_at);
    EXPECT_LT(now(target), relief_at.saturating_add(kWalReliefStep).saturating_add(kWalReliefStep));
  }
  {
    // An evaluation that did not queue WAL maintenance, or no controller: nothing to wait for.
    ScriptedTarget within(true, inline_controller());
    within.wal = [&] { return over; };
    lifecycle::LifecycleWalGrowthOutcome limits;
    limits.action = lifecycle::action_byte(lifecycle::LifecycleWalGrowthAction::WithinLimits);
    wait_out_wal_growth(within, limits.action);
    EXPECT_EQ(within.drains, 0);
    ScriptedTarget bare(true, std::nullopt);
    bare.wal = [&] { return over; };
    wait_out_wal_growth(bare, enqueued.action);
    EXPECT_EQ(bare.wal_evaluations, 0);
  }
}

TEST(CommitBackpressureTest, TheThrottleHoldsADurableCommitterAtMostItsDelay) {
  ScriptedTarget durable(true, inline_controller());
  wait_out_throttle(durable, 120);
  EXPECT_EQ(durable.drains, 1);
  EXPECT_LE(now(durable), Duration::from_millis(120));
  wait_out_throttle(durable, 0);
  EXPECT_EQ(durable.drains, 1);
  // An in-memory committer only asks for a drain.
  ScriptedTarget cache(false, inline_controller());
  wait_out_throttle(cache, 120);
  EXPECT_EQ(cache.drains, 1);
  EXPECT_EQ(now(cache), Duration());
}

}  // namespace
}  // namespace morvex::storage::api
