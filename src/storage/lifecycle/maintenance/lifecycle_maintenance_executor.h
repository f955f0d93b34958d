// LifecycleMaintenanceExecutor: the queue of a runtime's pending maintenance
// tasks and the list of those started and not yet finished. It decides
// whether a request is queued, merged into an equal queued task or refused
// (queue depth, memory budget); which queued task may start (lanes, then
// priority order); how a finished task is accounted; and what happens to
// tasks at close. It owns no thread: the work of a task is done by a
// MaintenanceTaskRunner the owning runtime supplies, either in one step
// (`run_next_matching`, under the runtime lock) or in two (`start_next_matching`
// under the lock, a build off the lock, `finish_started` under the lock again).
//
// Not shared and not locked: only the runtime that owns it calls it, and that
// runtime sits behind the storage runtime's mutex, so calls are serialised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/lifecycle_state.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

// One queued or started task. Ids are nonzero and only grow: a lower id is an
// older task.
struct MaintenanceTask {
  MaintenanceTaskRequest request;
  uint64_t id = 0;
  bool operator==(const MaintenanceTask&) const = default;
};

std::string debug_string(const MaintenanceTask& task);

// Every counter saturates at the largest u64.
struct MaintenanceExecutorStats {
  uint64_t enqueued = 0;
  uint64_t coalesced = 0;
  // The largest length the queue has reached.
  uint64_t peak_queued = 0;
  uint64_t started = 0;
  uint64_t completed = 0;
  uint64_t deferred = 0;
  uint64_t failed = 0;
  // Outcomes of status Other, plus queued tasks a close discarded.
  uint64_t other_finished = 0;
  uint64_t close_drained = 0;
  uint64_t rejected_full = 0;
  bool operator==(const MaintenanceExecutorStats&) const = default;
};

std::string debug_string(const MaintenanceExecutorStats& stats);

enum class MaintenanceEnqueueDisposition : uint8_t { Enqueued, Coalesced };

std::string_view name(MaintenanceEnqueueDisposition disposition);

struct MaintenanceEnqueueReceipt {
  // The new task's id, or that of the queued task that absorbed the request.
  uint64_t task_id = 0;
  // Length of the queue afterwards.
  size_t queued = 0;
  MaintenanceExecutorStats stats;
  MaintenanceEnqueueDisposition disposition = MaintenanceEnqueueDisposition::Enqueued;
  bool operator==(const MaintenanceEnqueueReceipt&) const = default;
};

struct MaintenanceDrainOutcome {
  std::vector<MaintenanceOutcome> outcomes;
  size_t drained = 0;
  MaintenanceExecutorStats stats;
};

// Whatever runs a task's work. Runtimes implement it for each kind of work
// and pass it to the run and close operations; it is called on the caller's
// thread.
class MaintenanceTaskRunner {
 public:
  virtual ~MaintenanceTaskRunner() = default;
  virtual LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) = 0;
};

// A runner made of a callable, for runtimes whose runners are plain functions.
template <class F>
class FunctionMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  explicit FunctionMaintenanceRunner(F f) : f_(std::move(f)) {}
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override { return f_(task); }

 private:
  F f_;
};

using MaintenanceTaskPredicate = std::function<bool(const MaintenanceTask&)>;

// The usual predicates: one task by id (optionally of one kind), or one kind.
MaintenanceTaskPredicate task_with_id(uint64_t id);
MaintenanceTaskPredicate task_with_id_and_kind(uint64_t id, MaintenanceTaskKind kind);
MaintenanceTaskPredicate task_of_kind(MaintenanceTaskKind kind);

// The runtime's binding step of an enqueue: its storage budget (the queue's
// memory charge is tested against it) and the step that binds a
// Materialization request to its layer (absent: requests pass unchanged).
struct MaintenanceBindingStep {
  StorageRuntimeBudget budget;
  std::function<LifecycleResult<MaintenanceTaskRequest>(MaintenanceTaskRequest)> bind;
};

class LifecycleMaintenanceExecutor {
 public:
  // What every queued or active task is charged against the maintenance-queue pool.
  static constexpr uint64_t kTaskChargeBytes = 256;
  static constexpr size_t kLaneCount = 8;

  // InvalidConfig {"max_maintenance_queue_depth", "must be nonzero"} for a
  // zero depth. A lane cap of 0 is taken as 1.
  static LifecycleResult<LifecycleMaintenanceExecutor> create(size_t max_queue_depth, size_t compaction_lane_cap);

  // State Open. Coalesces into an equal queued task (accepted even when the
  // queue is full), or checks depth and memory budget, binds and appends.
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_with_binding(const LifecycleStateMachine& state,
                                                                  MaintenanceTaskRequest request,
                                                                  const MaintenanceBindingStep& binding);

  // Index in the queue of the task that satisfies `predicate` and comes first
  // in priority order (smallest priority class, then oldest); changes nothing.
  std::optional<size_t> next_task_index(const MaintenanceTaskPredicate& predicate) const;
  // The same, counting only tasks whose lane has room.
  std::optional<size_t> next_startable_task_index(const MaintenanceTaskPredicate& predicate) const;

  // State Open. Moves the first startable matching task to the active list
  // and returns a copy of it; none when nothing qualifies.
  LifecycleResult<std::optional<MaintenanceTask>> start_next_matching(const LifecycleStateMachine& state,
                                                                      const MaintenanceTaskPredicate& predicate);

  // State Open. Starts the same task, runs it with `runner` and finishes it.
  // A runner error drops the task (neither queued nor active afterwards).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_matching(const LifecycleStateMachine& state,
                                                                       MaintenanceTaskRunner& runner,
                                                                       const MaintenanceTaskPredicate& predicate);

  // Finishes a task started by `start_next_matching`: MaintenanceTaskFailed
  // "maintenance task completion requires an active task" when it is not active.
  LifecycleResult<MaintenanceOutcome> finish_started(const MaintenanceTask& task, MaintenanceOutcome outcome);

  // True when a table-rewrite request would touch what an active table-rewrite
  // task touches: two compactions of one branch run together only when their
  // levels are at least two apart.
  bool rewrite_conflicts_with_active(const MaintenanceTaskRequest& request) const;

  // State Closing. Finishes the oldest active task with the close runner; on
  // a runner error the task goes back to the front of the active list.
  LifecycleResult<std::optional<MaintenanceOutcome>> drain_active_for_close(const LifecycleStateMachine& state,
                                                                            MaintenanceTaskRunner& runner);

  // State Closing. Runs every queued task marked drain_on_close, in priority
  // order; on a runner error the task goes back to its place in the queue and
  // the outcomes collected so far are dropped.
  LifecycleResult<MaintenanceDrainOutcome> drain_for_close(const LifecycleStateMachine& state,
                                                           MaintenanceTaskRunner& runner);

  // For a runtime's close: removes the queued tasks a close does not run (no
  // drain_on_close), counts them in `other_finished` and returns their number.
  uint64_t discard_undrained_for_close();
  // For a close that cannot write what its drains would (a full disk):
  // removes every queued and active task, counts them in `other_finished`
  // and returns their number.
  uint64_t discard_all_for_close();

  const std::vector<MaintenanceTask>& queued() const { return queued_; }
  const std::vector<MaintenanceTask>& active() const { return active_; }
  const MaintenanceExecutorStats& stats() const { return stats_; }
  // The error of the task that failed last (the one `stats().failed` last
  // counted), when it gave one: what a committer waiting for maintenance to
  // relieve storage pressure is told when the maintenance cannot.
  const std::optional<LifecycleError>& last_failure() const { return last_failure_; }
  uint64_t next_task_id() const { return next_task_id_; }
  size_t max_queue_depth() const { return max_queue_depth_; }
  size_t compaction_lane_cap() const { return compaction_lane_cap_; }
  // How many tasks of `lane` may be active at once.
  size_t lane_capacity(uint8_t lane) const;
  bool lane_has_room(MaintenanceTaskKind kind) const;

 private:
  LifecycleMaintenanceExecutor(size_t max_queue_depth, size_t compaction_lane_cap)
      : max_queue_depth_(max_queue_depth), compaction_lane_cap_(compaction_lane_cap) {}

  std::optional<size_t> select(const MaintenanceTaskPredicate& predicate, bool startable) const;
  MaintenanceTask start_at(size_t index);
  void count_outcome(const MaintenanceOutcome& outcome);

  std::vector<MaintenanceTask> queued_;
  std::vector<MaintenanceTask> active_;
  uint64_t next_task_id_ = 1;
  size_t max_queue_depth_;
  size_t compaction_lane_cap_;
  MaintenanceExecutorStats stats_;
  std::optional<LifecycleError> last_failure_;
};

// Whether a queued request absorbs another (kind, scope with Global counting
// as Checkpoint for checkpoints, checkpoint options, live snapshot id; both
// coalescible).
bool maintenance_requests_coalesce(const MaintenanceTaskRequest& queued, const MaintenanceTaskRequest& request);

// The outcome with the task's id and scope; a Failed outcome also gets the
// default failure reason when it has none and the "maintenance task failed"
// health debt when it has no health. `fault_count` is left as it was.
MaintenanceOutcome attach_executor_facts(MaintenanceOutcome outcome, const MaintenanceTask& task);

}  // namespace morvex::storage::lifecycle
