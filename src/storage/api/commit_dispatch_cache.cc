// The commit entry's view of an in-memory runtime slot: the commit runs under
// the runtime lock on the committing thread (there is no group commit and no
// WAL), and the probes read the runtime's pressure and maintenance queue.
#include "storage/api/slot_commit_targets.h"
#include "storage/api/foreground_lock.h"
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleCacheRuntime;

// Lets the commit path drive an in-memory runtime: dispatch runs one batch straight through
// execute_cache_commit, and the probes supply the readings that wait_before_pressure_retry
// compares before and after a wait. Each method that reads or changes the runtime holds its mutex
// for that one call, so two probes in a row may see different states. The WAL probes answer with
// constants, which makes wait_out_wal_growth return at its first look at the WAL. The slot is
// borrowed and must outlive the target.
class CacheCommitTarget final : public CommitDispatchTarget {
 public:
  explicit CacheCommitTarget(const CacheRuntimeSlot& slot) : slot_(slot) {}

  std::optional<core::Timestamp> timestamp_floor() override {
    auto lock = lock_runtime();
    return runtime().allocator().timestamp_floor();
  }

  storage::commit::CommitDurability durability_mode(StorageOpenMode) override {
    return storage::commit::CommitDurability::NotDurable;
  }

  CommitGroupResponse dispatch(MappedCommitBatch&& mapped) override {
    // Held until the response is built, so the admission note and the queue length below belong to
    // this commit and not to one that ran after it.
    auto lock = lock_runtime();
    LifecycleCacheRuntime& cache = runtime();
    auto result = cache.execute_cache_commit(std::move(mapped.batch), mapped.expected_generation);
    // The gates left a batch they refused whole.
    std::optional<storage::commit::CommitBatch> refused;
    // Only a refusal for pressure hands the batch back, for the caller to try again; after any
    // other error the response carries none.
    if (!result && lifecycle::durable::refused_for_pressure(result.error())) refused.emplace(std::move(mapped.batch));
    return CommitGroupResponse{std::move(result),
                               CommitAdmissionNote::of(cache.last_write_admission()),
                               std::nullopt,
                               cache.executor().queued().size(),
                               0,
                               std::move(refused)};
  }

  bool wal_growth_exceeds_hard_cap() override { return false; }

  std::optional<CommitPressureSnapshot> pressure_snapshot(const core::BranchId& branch_id) override {
    auto lock = lock_runtime();
    return CommitPressureSnapshot::of(runtime().storage_pressure_for_branch(branch_id));
  }

  std::optional<CommitLifecycleWork> lifecycle_work() override {
    auto lock = lock_runtime();
    const auto& executor = runtime().executor();
    return CommitLifecycleWork{executor.queued().size(), !executor.active().empty()};
  }

  std::optional<CommitWalGrowthSnapshot> wal_growth_snapshot() override { return std::nullopt; }

  std::optional<uint64_t> completed_tasks() override {
    auto lock = lock_runtime();
    // A higher count after the wait than before it, say 8 after 7, makes
    // wait_before_pressure_retry restart its retry window.
    return runtime().executor().stats().completed;
  }

  void relieve_pressure(const core::BranchId& branch_id, lifecycle::LifecycleStoragePressureReason reason) override {
    auto lock = lock_runtime();
    LifecycleCacheRuntime& cache = runtime();
    (void)cache.schedule_post_commit_maintenance_for_branch(branch_id);
    // Work already queued is left to run first. Only an empty queue together with a frozen backlog
    // gets an explicit flush; the other reasons rely on the scheduling call above.
    if (!cache.executor().queued().empty()) return;
    if (reason == lifecycle::LifecycleStoragePressureReason::FrozenBacklog) {
      (void)cache.enqueue_maintenance(lifecycle::MaintenanceTaskRequest::flush(branch_id));
    }
  }

  void evaluate_wal_growth() override {}
  bool durable() const override { return false; }
  const std::optional<BackgroundRuntimeController>& controller() const override { return slot_.controller(); }
  void notify_drain() const override { slot_.notify_background_drain(); }

 private:
  std::unique_lock<std::mutex> lock_runtime() {
    // A std::mutex cannot be locked twice by one thread, so a method that holds this lock must not
    // call another method that takes it.
    return lock_as_foreground(slot_.runtime()->mutex, *slot_.foreground_waiters());
  }
  LifecycleCacheRuntime& runtime() { return slot_.runtime()->runtime; }

  const CacheRuntimeSlot& slot_;
};

}  // namespace

std::unique_ptr<CommitDispatchTarget> cache_commit_target(const CacheRuntimeSlot& slot) {
  return std::make_unique<CacheCommitTarget>(slot);
}

}  // namespace morvex::storage::api
