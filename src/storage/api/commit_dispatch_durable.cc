// The commit entry's view of a durable runtime slot: commits go through the
// slot's group commit queue, and the probes read the runtime's pressure,
// maintenance queue and WAL growth under the runtime lock.
#include "storage/api/slot_commit_targets.h"
#include "storage/api/commit_group_leader.h"
#include "storage/api/foreground_lock.h"
#include "storage/api/maintenance_progress_wait.h"
#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::durable::LifecycleDurableLocalRuntime;

// The group commit's view of the runtime; used only under the runtime lock.
class RuntimeGroupView final : public DurableCommitGroupRuntime {
 public:
  // Stores a reference and takes no lock itself, so the runtime must outlive the view and the
  // caller must hold the runtime mutex around each call.
  explicit RuntimeGroupView(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}
  const lifecycle::durable::DurableBranchParts& branch_parts() const override { return runtime_.branch_parts(); }
  const lifecycle::durable::DurableCommitParts& commit_parts() const override { return runtime_.commit_parts(); }
  uint64_t queued_maintenance_tasks() const override { return runtime_.maintenance_executor().queued().size(); }
  lifecycle::LifecycleResult<storage::commit::CommitOutcome> execute_commit(
      storage::commit::CommitBatch&& batch, uint64_t expected_generation,
      std::optional<uint64_t> estimated_bytes) override {
    return runtime_.commits().execute_commit(std::move(batch), expected_generation, estimated_bytes);
  }
  lifecycle::durable::DurableGroupBegin begin_commit_group(
      std::vector<lifecycle::durable::DurableGroupMember> members) override {
    return runtime_.commits().begin_commit_group(std::move(members));
  }
  std::vector<lifecycle::durable::DurableGroupApplyWork> take_deferred_apply_work(
      lifecycle::durable::DurableGroupBegin& begin) override {
    return runtime_.commits().take_deferred_apply_work(begin);
  }
  bool finish_deferred_apply_work(std::vector<lifecycle::durable::DurableGroupApplyDone> dones,
                                  std::optional<core::CommitVersion> group_first_version) override {
    return runtime_.commits().finish_deferred_apply_work(std::move(dones), group_first_version);
  }
  // Takes `begin` by value and uses it up, so take_deferred_apply_work, which still needs it by
  // reference, has to come earlier.
  std::vector<lifecycle::durable::DurableGroupMemberResult> finish_commit_group(
      lifecycle::durable::DurableGroupBegin begin, lifecycle::durable::DurableGroupSyncOutcome sync,
      bool apply_incomplete) override {
    return runtime_.commits().finish_commit_group(std::move(begin), std::move(sync), apply_incomplete);
  }
  Result<service::WalGroupSyncTicket, service::WalServiceError> begin_wal_group_sync() override {
    return runtime_.commits().begin_wal_group_sync();
  }
  uint64_t graded_write_throttle_delay_millis(uint64_t bytes) override {
    return runtime_.commits().graded_write_throttle_delay_millis(bytes);
  }

 private:
  LifecycleDurableLocalRuntime& runtime_;
};

// Serves a durable slot to the commit path: dispatch joins a commit group, and the probes answer
// the questions of the wait functions. The probes lock the runtime for one call each, so separate
// readings are not one consistent snapshot. dispatch is the exception: it takes no lock and hands
// the mutex on to join_commit_group.
class DurableCommitTarget final : public CommitDispatchTarget {
 public:
  explicit DurableCommitTarget(const DurableRuntimeSlot& slot) : slot_(slot) {}

  std::optional<core::Timestamp> timestamp_floor() override {
    auto lock = lock_runtime();
    return runtime().commit_parts().allocator.timestamp_floor();
  }

  storage::commit::CommitDurability durability_mode(StorageOpenMode open_mode) override {
    // The two explicit modes are answered from the argument alone, without waiting for the runtime
    // lock; any other mode has to ask the runtime below.
    if (open_mode == StorageOpenMode::DurableLocalStandard) return storage::commit::CommitDurability::Standard;
    if (open_mode == StorageOpenMode::DurableLocalAlways) return storage::commit::CommitDurability::Always;
    auto lock = lock_runtime();
    RuntimeGroupView view(runtime());
    return durable_commit_mode(view);
  }

  CommitGroupResponse dispatch(MappedCommitBatch&& mapped) override {
    // Only binds a reference, so it can be built before the mutex is held. This method must not
    // lock the runtime itself, because join_commit_group receives the mutex to do so.
    RuntimeGroupView view(slot_.runtime()->runtime);
    // A slot built without a queue still commits safely, each commit as a
    // group of its own, serialised by the runtime lock.
    std::shared_ptr<CommitGroupQueue> own_queue;
    if (!slot_.commit_group_queue()) own_queue = std::make_shared<CommitGroupQueue>();
    // Refers to the slot's queue or to the local one; own_queue stays in scope until
    // join_commit_group returns, which keeps the local queue alive for the whole commit.
    CommitGroupQueue& queue = own_queue ? *own_queue : *slot_.commit_group_queue();
    const CommitGroupLeaderSlot leader{slot_.runtime()->mutex, *slot_.foreground_waiters(), queue, view};
    // An absent expected generation becomes 0 here, whereas the in-memory target passes the
    // optional on unchanged, so past this point absent and 0 look the same.
    return join_commit_group(leader, CommitGroupRequest{std::move(mapped.batch), mapped.expected_generation.value_or(0)});
  }

  bool wal_growth_exceeds_hard_cap() override {
    auto lock = lock_runtime();
    auto exceeded = runtime().commits().wal_growth_exceeds_hard_cap();
    // A check that fails counts as not exceeded, so an error in this probe cannot by itself keep
    // the committer waiting in wait_out_wal_growth.
    return exceeded.has_value() && *exceeded;
  }

  std::optional<CommitPressureSnapshot> pressure_snapshot(const core::BranchId& branch_id) override {
    auto lock = lock_runtime();
    auto pressure = runtime().maintenance_queue().storage_pressure_for_branch(branch_id);
    // Without a reading wait_before_pressure_retry cannot see an improvement, and its window then
    // restarts only through completed tasks or running background work.
    if (!pressure) return std::nullopt;
    return CommitPressureSnapshot::of(*pressure);
  }

  std::optional<CommitLifecycleWork> lifecycle_work() override {
    auto lock = lock_runtime();
    const auto& executor = runtime().maintenance_executor();
    return CommitLifecycleWork{executor.queued().size(), !executor.active().empty()};
  }

  std::optional<CommitWalGrowthSnapshot> wal_growth_snapshot() override {
    auto lock = lock_runtime();
    auto snapshot = runtime().commits().wal_growth_backpressure_snapshot();
    // The WAL wait reads an absent snapshot as not over the limit, so a failed reading ends that
    // wait unless the hard cap is exceeded.
    if (!snapshot) return std::nullopt;
    return CommitWalGrowthSnapshot::of(*snapshot);
  }

  std::optional<uint64_t> completed_tasks() override {
    auto lock = lock_runtime();
    return runtime().maintenance_executor().stats().completed;
  }

  std::optional<MaintenanceFailures> maintenance_failures() override {
    auto lock = lock_runtime();
    const auto& executor = runtime().maintenance_executor();
    // Count and error are read under one lock, so they belong together. The waiter looks at the
    // error only if the count rose during its wait, say from 2 to 3, which keeps an older failure
    // from ending a retry.
    return MaintenanceFailures{executor.stats().failed, executor.last_failure()};
  }

  // An empty result means there is no signal to wait for and sends wait_before_pressure_retry into
  // its polling loop. Either true or false skips that loop, because the loop tests only whether a
  // value is present.
  std::optional<bool> wait_for_completed_tasks(uint64_t observed, core::Duration deadline) override {
    const std::optional<BackgroundRuntimeController>& controller = slot_.controller();
    // Inline background work runs only on a waiting thread: nobody would raise the signal.
    if (!controller || controller->inline_mode()) return std::nullopt;
    // `deadline` is on the controller's clock while the wait below runs on steady_clock, so only
    // the time left is carried over: a deadline of 1250 ms read at 1000 ms becomes 250 ms from
    // now.
    const core::Duration remaining = deadline.saturating_sub(controller->clock()->now());
    // Fixed before the lock is requested, so time spent queueing for the mutex counts against the
    // slice instead of lengthening it.
    const auto until = std::chrono::steady_clock::now() + remaining.to_chrono();
    auto lock = lock_runtime();
    return wait_for_maintenance_progress(*slot_.runtime(), lock, until, [&](const LifecycleDurableLocalRuntime& r) {
      // Compares with the count the caller read earlier, so a task that finished before this lock
      // was taken still counts: with `observed` at 7 and the count now 8, the condition already
      // holds.
      return r.maintenance_executor().stats().completed > observed;
    });
  }

  void relieve_pressure(const core::BranchId& branch_id, lifecycle::LifecycleStoragePressureReason reason) override {
    using lifecycle::LifecycleStoragePressureReason;
    using lifecycle::MaintenanceTaskRequest;
    auto lock = lock_runtime();
    LifecycleDurableLocalRuntime& durable = runtime();
    (void)durable.maintenance_queue().schedule_post_commit_maintenance_for_branch(branch_id);
    // Anything already queued is left to run, so repeated refusals do not pile up explicit tasks.
    // On an empty queue a frozen backlog gets a flush and a level-zero backlog a compaction of
    // level 0; other reasons get nothing beyond the scheduling call above.
    if (!durable.maintenance_executor().queued().empty()) return;
    if (reason == LifecycleStoragePressureReason::FrozenBacklog) {
      (void)durable.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(branch_id));
    } else if (reason == LifecycleStoragePressureReason::LevelZeroTableBacklog) {
      (void)durable.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::compaction(branch_id, 0));
    }
  }

  void evaluate_wal_growth() override {
    auto lock = lock_runtime();
    // wait_out_wal_growth calls this in each round before it notifies the drain and counts pending
    // work, so a task queued by the evaluation is included in that count.
    runtime().commits().evaluate_and_record_wal_growth_policy();
  }

  bool durable() const override { return true; }
  const std::optional<BackgroundRuntimeController>& controller() const override { return slot_.controller(); }
  void notify_drain() const override { slot_.notify_background_drain(); }

 private:
  std::unique_lock<std::mutex> lock_runtime() {
    // The caller must keep the result in a named local, as the methods above do; a discarded
    // result would unlock at once and leave the runtime access after it unguarded.
    return lock_as_foreground(slot_.runtime()->mutex, *slot_.foreground_waiters());
  }
  LifecycleDurableLocalRuntime& runtime() { return slot_.runtime()->runtime; }

  // Borrowed, not owned: the slot has to outlive the target that durable_commit_target hands out.
  const DurableRuntimeSlot& slot_;
};

}  // namespace

std::unique_ptr<CommitDispatchTarget> durable_commit_target(const DurableRuntimeSlot& slot) {
  return std::make_unique<DurableCommitTarget>(slot);
}

}  // namespace morvex::storage::api
