// Queueing, selection, accounting and close drains of the maintenance executor.
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "storage/debug_trace.h"

namespace morvex::storage::lifecycle {
namespace {

using Tag = MaintenanceTaskScope::Tag;

// Doubles as the ceiling in the byte arithmetic of enqueue_with_binding and as the value
// other_finished stops at when a close discards tasks.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kDefaultFailureReason = "maintenance task failed";

// The two kinds that rewrite tables. rewrite_conflicts_with_active looks only at active tasks of
// these kinds.
bool is_rewrite(MaintenanceTaskKind kind) {
  return kind == MaintenanceTaskKind::Compaction || kind == MaintenanceTaskKind::Materialization;
}

// A checkpoint asked for with Global scope is the same work as one of Checkpoint scope.
Tag coalescing_tag(const MaintenanceTaskRequest& request) {
  if (request.kind == MaintenanceTaskKind::Checkpoint && request.scope.tag == Tag::Global) return Tag::Checkpoint;
  return request.scope.tag;
}

// Compares only the fields that the scope's tag gives meaning to; the others may differ without
// keeping two requests apart. The tags are compared after coalescing_tag, so a Checkpoint request
// with Global scope equals one with Checkpoint scope. Both then reach the default case, as does
// every tag without a case of its own.
bool same_scope(const MaintenanceTaskRequest& a, const MaintenanceTaskRequest& b) {
  if (coalescing_tag(a) != coalescing_tag(b)) return false;
  switch (a.scope.tag) {
    case Tag::Branch: return a.scope.branch_id == b.scope.branch_id;
    case Tag::TableLevel: return a.scope.branch_id == b.scope.branch_id && a.scope.level == b.scope.level;
    case Tag::InheritedLayer:
      return a.scope.branch_id == b.scope.branch_id && a.scope.layer_index == b.scope.layer_index;
    default: return true;
  }
}

// Priority order: the smaller class first, then the older (smaller id).
bool runs_before(const MaintenanceTask& a, const MaintenanceTask& b) {
  if (a.request.priority_class != b.request.priority_class) {
    return a.request.priority_class < b.request.priority_class;
  }
  return a.id < b.id;
}

}  // namespace

std::string debug_string(const MaintenanceTask& task) {
  return "MaintenanceTask { id: " + std::to_string(task.id) + ", request: " + debug_string(task.request) + " }";
}

std::string debug_string(const MaintenanceExecutorStats& s) {
  return "MaintenanceExecutorStats { enqueued: " + std::to_string(s.enqueued) +
         ", coalesced: " + std::to_string(s.coalesced) + ", peak_queued: " + std::to_string(s.peak_queued) +
         ", started: " + std::to_string(s.started) + ", completed: " + std::to_string(s.completed) +
         ", deferred: " + std::to_string(s.deferred) + ", failed: " + std::to_string(s.failed) +
         ", other_finished: " + std::to_string(s.other_finished) +
         ", close_drained: " + std::to_string(s.close_drained) +
         ", rejected_full: " + std::to_string(s.rejected_full) + " }";
}

std::string_view name(MaintenanceEnqueueDisposition disposition) {
  return disposition == MaintenanceEnqueueDisposition::Enqueued ? "Enqueued" : "Coalesced";
}

// The id is captured by value, so the predicate stays valid after this call returns.
MaintenanceTaskPredicate task_with_id(uint64_t id) {
  return [id](const MaintenanceTask& task) { return task.id == id; };
}

MaintenanceTaskPredicate task_with_id_and_kind(uint64_t id, MaintenanceTaskKind kind) {
  return [id, kind](const MaintenanceTask& task) { return task.id == id && task.request.kind == kind; };
}

MaintenanceTaskPredicate task_of_kind(MaintenanceTaskKind kind) {
  return [kind](const MaintenanceTask& task) { return task.request.kind == kind; };
}

// Every test must pass, because the queued task runs in place of the absorbed request. Whatever
// changes the result of the work has to be compared here. The flush watermark is the exception: it
// is not compared, since enqueue_with_binding merges the two values.
bool maintenance_requests_coalesce(const MaintenanceTaskRequest& queued, const MaintenanceTaskRequest& request) {
  if (!queued.coalescible || !request.coalescible) return false;
  if (queued.kind != request.kind) return false;
  if (!same_scope(queued, request)) return false;
  if (request.kind == MaintenanceTaskKind::Checkpoint && queued.checkpoint_options != request.checkpoint_options) {
    return false;
  }
  // For these two kinds the live snapshot id is part of what the task works on, so requests with
  // different ids stay separate tasks.
  if ((request.kind == MaintenanceTaskKind::SnapshotPruning || request.kind == MaintenanceTaskKind::Retention) &&
      queued.live_snapshot_id != request.live_snapshot_id) {
    return false;
  }
  return true;
}

// The executor's id and scope overwrite whatever the runner put in the outcome. Reason and health
// are filled in only when missing, each on its own: a Failed outcome with its own reason but no
// health keeps that reason and gets the default debt.
MaintenanceOutcome attach_executor_facts(MaintenanceOutcome outcome, const MaintenanceTask& task) {
  outcome.task_id = task.id;
  outcome.scope = task.request.scope;
  if (outcome.status == MaintenanceOutcomeStatus::Failed) {
    if (!outcome.reason.has_value()) {
      outcome.reason = kDefaultFailureReason;
      outcome.reason_class = MaintenanceReasonClass::Failure;
    }
    if (!outcome.recovery_health.has_value()) {
      // A non-empty reason cannot be refused.
      outcome.recovery_health = *telemetry_health_debt(kDefaultFailureReason);
    }
  }
  return outcome;
}

LifecycleResult<LifecycleMaintenanceExecutor> LifecycleMaintenanceExecutor::create(size_t max_queue_depth,
                                                                                    size_t compaction_lane_cap) {
  if (max_queue_depth == 0) {
    return std::unexpected(LifecycleError::invalid_config("max_maintenance_queue_depth", "must be nonzero"));
  }
  // With a cap of 0 no compaction could ever find room in its lane, hence the minimum of 1.
  return LifecycleMaintenanceExecutor(max_queue_depth, std::max<size_t>(compaction_lane_cap, 1));
}

size_t LifecycleMaintenanceExecutor::lane_capacity(uint8_t lane_id) const {
  // Only the compaction lane is configurable. Any other lane runs one task at a time, so kinds
  // that share such a lane exclude each other.
  return lane_id == lane(MaintenanceTaskKind::Compaction) ? compaction_lane_cap_ : 1;
}

// Counts the active tasks whose kind maps to the same lane. Nothing is cached, so a task frees its
// lane simply by leaving active_.
bool LifecycleMaintenanceExecutor::lane_has_room(MaintenanceTaskKind kind) const {
  const uint8_t wanted = lane(kind);
  const auto busy = std::count_if(active_.begin(), active_.end(),
                                  [&](const MaintenanceTask& task) { return lane(task.request.kind) == wanted; });
  return static_cast<size_t>(busy) < lane_capacity(wanted);
}

LifecycleResult<MaintenanceEnqueueReceipt> LifecycleMaintenanceExecutor::enqueue_with_binding(
    const LifecycleStateMachine& state, MaintenanceTaskRequest request, const MaintenanceBindingStep& binding) {
  MORVEX_TRY(state.require(LifecycleState::Open));

  // Merging comes before the depth and budget checks because it adds no entry to the queue. Only
  // queued tasks are candidates: a started task may already have passed the point where the new
  // request would matter.
  if (request.coalescible) {
    for (MaintenanceTask& task : queued_) {
      if (!maintenance_requests_coalesce(task.request, request)) continue;
      // The merged task must cover both requests, so it keeps the higher watermark. Queued 40 and
      // incoming 55 gives 55; incoming 30 leaves 40. A missing candidate counts as 0 and never
      // replaces a present one.
      if (request.kind == MaintenanceTaskKind::FlushWatermark) {
        const uint64_t mine = task.request.flush_watermark_candidate.value_or(0);
        const uint64_t theirs = request.flush_watermark_candidate.value_or(0);
        if (theirs > mine) task.request.flush_watermark_candidate = theirs;
      }
      core::saturating_increment(stats_.coalesced);
      return MaintenanceEnqueueReceipt{task.id, queued_.size(), stats_, MaintenanceEnqueueDisposition::Coalesced};
    }
  }

  if (queued_.size() >= max_queue_depth_) {
    core::saturating_increment(stats_.rejected_full);
    return std::unexpected(LifecycleError::maintenance_queue_full("maintenance queue is full"));
  }

  // The charge is only tested here; the ledger is not updated.
  const uint64_t n = static_cast<uint64_t>(queued_.size()) + static_cast<uint64_t>(active_.size());
  // Dividing first detects an overflow of the product without performing it. On overflow the usage
  // is pinned to the maximum, which the next check refuses.
  const bool used_overflows = n > kMaxU64 / kTaskChargeBytes;
  const uint64_t used = used_overflows ? kMaxU64 : n * kTaskChargeBytes;
  const uint64_t limit_bytes = binding.budget.maintenance_queue_bytes;
  const uint64_t limit_count = binding.budget.max_pending_maintenance_tasks;
  std::string_view refusal;
  // This test has to come first, because the sum used + kTaskChargeBytes further down could
  // otherwise wrap around and look small.
  if (used > kMaxU64 - kTaskChargeBytes) {
    refusal = "budget byte accounting overflow";
  } else if (n == kMaxU64) {
    // Reaching a limit exactly is allowed for bytes. With a limit of 1024 bytes and three tasks
    // held, used is 768 and 768 + 256 = 1024 passes; a fifth task would need 1280 and is refused.
    // The count limit is the number of tasks that may exist, so n equal to it refuses.
    refusal = "budget count accounting overflow";
  } else if (used + kTaskChargeBytes > limit_bytes || n >= limit_count) {
    refusal = "maintenance queue would exceed storage budget";
  }
  if (!refusal.empty()) {
    return std::unexpected(LifecycleError::storage_budget_exceeded(StorageBudgetPool::MaintenanceQueue,
                                                                   kTaskChargeBytes, used, limit_bytes, 1, n,
                                                                   limit_count, refusal));
  }

  // Binding is left until the request is sure of its place, so a refused or merged request is
  // never bound. If binding fails, no id is used up and the queue and counters stay as they were.
  if (binding.bind) {
    MORVEX_ASSIGN_OR_RETURN(request, binding.bind(std::move(request)));
  }

  const uint64_t id = next_task_id_;
  core::saturating_increment(next_task_id_);
  queued_.push_back(MaintenanceTask{std::move(request), id});
  core::saturating_increment(stats_.enqueued);
  // Measured after the push, so the new task is included.
  stats_.peak_queued = std::max<uint64_t>(stats_.peak_queued, queued_.size());
  return MaintenanceEnqueueReceipt{id, queued_.size(), stats_, MaintenanceEnqueueDisposition::Enqueued};
}

// The queue is kept in arrival order, not priority order, so the whole of it is scanned. With
// startable set, a task whose lane is full is passed over, and a lower-priority task in a free
// lane can be chosen instead. The index holds only until the queue next changes.
std::optional<size_t> LifecycleMaintenanceExecutor::select(const MaintenanceTaskPredicate& predicate,
                                                           bool startable) const {
  std::optional<size_t> best;
  for (size_t i = 0; i < queued_.size(); ++i) {
    const MaintenanceTask& task = queued_[i];
    if (!predicate(task)) continue;
    if (startable && !lane_has_room(task.request.kind)) continue;
    if (!best || runs_before(task, queued_[*best])) best = i;
  }
  return best;
}

std::optional<size_t> LifecycleMaintenanceExecutor::next_task_index(const MaintenanceTaskPredicate& predicate) const {
  return select(predicate, false);
}

std::optional<size_t> LifecycleMaintenanceExecutor::next_startable_task_index(
    const MaintenanceTaskPredicate& predicate) const {
  return select(predicate, true);
}

// Expects a valid index, normally one just returned by select. Erasing keeps the order of the
// remaining tasks, which lets drain_for_close put a failed task back at the same index.
MaintenanceTask LifecycleMaintenanceExecutor::start_at(size_t index) {
  MaintenanceTask task = std::move(queued_[index]);
  queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(index));
  // The active list gets its own copy, and the caller's copy does not depend on later changes to
  // either list.
  active_.push_back(task);
  core::saturating_increment(stats_.started);
  return task;
}

void LifecycleMaintenanceExecutor::count_outcome(const MaintenanceOutcome& outcome) {
  switch (outcome.status) {
    case MaintenanceOutcomeStatus::Completed:
      core::saturating_increment(stats_.completed);
      break;
    case MaintenanceOutcomeStatus::Deferred:
      core::saturating_increment(stats_.deferred);
      break;
    case MaintenanceOutcomeStatus::Failed:
      core::saturating_increment(stats_.failed);
      last_failure_ = outcome.source_error;
      break;
    case MaintenanceOutcomeStatus::Other:
      core::saturating_increment(stats_.other_finished);
      break;
  }
}

LifecycleResult<std::optional<MaintenanceTask>> LifecycleMaintenanceExecutor::start_next_matching(
    const LifecycleStateMachine& state, const MaintenanceTaskPredicate& predicate) {
  MORVEX_TRY(state.require(LifecycleState::Open));
  const std::optional<size_t> index = select(predicate, true);
  // An empty result is not an error: either nothing matched or every matching task's lane is full.
  if (!index) return std::optional<MaintenanceTask>();
  return std::optional<MaintenanceTask>(start_at(*index));
}

LifecycleResult<std::optional<MaintenanceOutcome>> LifecycleMaintenanceExecutor::run_next_matching(
    const LifecycleStateMachine& state, MaintenanceTaskRunner& runner, const MaintenanceTaskPredicate& predicate) {
  MORVEX_TRY(state.require(LifecycleState::Open));
  const std::optional<size_t> index = select(predicate, true);
  if (!index) return std::optional<MaintenanceOutcome>();
  // A copy rather than a reference into active_, so it stays valid for the runner, the removal and
  // the accounting.
  const MaintenanceTask task = start_at(*index);
  auto result = runner.run_task(task);
  // Removed before the result is looked at, so the lane is freed on failure as well as on success.
  std::erase_if(active_, [&](const MaintenanceTask& t) { return t.id == task.id; });
  if (!result.has_value()) {
    core::saturating_increment(stats_.failed);
    last_failure_ = result.error();
    if (debug_trace::enabled()) debug_trace::trace("maintenance failed: " + result.error().to_string());
    return std::unexpected(std::move(result).error());
  }
  if (debug_trace::enabled()) debug_trace::trace("maintenance finished: " + debug_string(*result));
  MaintenanceOutcome outcome = attach_executor_facts(std::move(*result), task);
  count_outcome(outcome);
  return std::optional<MaintenanceOutcome>(std::move(outcome));
}

// Second half of the two-step path begun by start_next_matching. The task is looked up by id
// alone. Finishing removes it from the active list, so a second call for the same task is refused
// and counts nothing.
LifecycleResult<MaintenanceOutcome> LifecycleMaintenanceExecutor::finish_started(const MaintenanceTask& task,
                                                                                 MaintenanceOutcome outcome) {
  if (debug_trace::enabled()) debug_trace::trace("maintenance finished: " + debug_string(outcome));
  const auto it =
      std::find_if(active_.begin(), active_.end(), [&](const MaintenanceTask& t) { return t.id == task.id; });
  if (it == active_.end()) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("maintenance task completion requires an active task"));
  }
  // The active copy is the one the executor started; its id and scope are what count.
  const MaintenanceTask started = *it;
  active_.erase(it);
  outcome = attach_executor_facts(std::move(outcome), started);
  count_outcome(outcome);
  return outcome;
}

// Selection does not call this; lanes alone do not keep rewrites of one branch apart. A caller
// that needs the guarantee has to ask before it starts the task, for instance from its predicate.
bool LifecycleMaintenanceExecutor::rewrite_conflicts_with_active(const MaintenanceTaskRequest& request) const {
  const MaintenanceTaskScope& want = request.scope;
  for (const MaintenanceTask& task : active_) {
    if (!is_rewrite(task.request.kind)) continue;
    const MaintenanceTaskScope& have = task.request.scope;
    if (have.branch_id != want.branch_id) continue;
    switch (want.tag) {
      case Tag::TableLevel:
        if (have.tag == Tag::Branch || have.tag == Tag::InheritedLayer) return true;
        if (have.tag == Tag::TableLevel) {
          // Signed arithmetic lets the distance go negative. With level 2 active, a request for
          // level 3 gives -1 and conflicts, while one for level 4 gives -2 and may run alongside.
          const int distance = static_cast<int>(have.level) - static_cast<int>(want.level);
          if (distance > -2 && distance < 2) return true;
        }
        break;
      case Tag::Branch:
      case Tag::InheritedLayer:
        // Branch and layer rewrites conflict with any of these scopes on the same branch. Layer
        // indexes are not compared, so two different layers of one branch also exclude each other.
        if (have.tag == Tag::Branch || have.tag == Tag::TableLevel || have.tag == Tag::InheritedLayer) return true;
        break;
      default: return false;
    }
  }
  return false;
}

// Handles one task per call; an empty result means the active list is drained. The front is the
// task started earliest, which need not have the lowest id.
LifecycleResult<std::optional<MaintenanceOutcome>> LifecycleMaintenanceExecutor::drain_active_for_close(
    const LifecycleStateMachine& state, MaintenanceTaskRunner& runner) {
  MORVEX_TRY(state.require(LifecycleState::Closing));
  if (active_.empty()) return std::optional<MaintenanceOutcome>();
  const MaintenanceTask task = active_.front();
  active_.erase(active_.begin());
  auto result = runner.run_task(task);
  if (!result.has_value()) {
    core::saturating_increment(stats_.failed);
    // Back at the front, so the next call retries this same task.
    active_.insert(active_.begin(), task);
    return std::unexpected(std::move(result).error());
  }
  MaintenanceOutcome outcome = attach_executor_facts(std::move(*result), task);
  count_outcome(outcome);
  core::saturating_increment(stats_.close_drained);
  return std::optional<MaintenanceOutcome>(std::move(outcome));
}

LifecycleResult<MaintenanceDrainOutcome> LifecycleMaintenanceExecutor::drain_for_close(
    const LifecycleStateMachine& state, MaintenanceTaskRunner& runner) {
  MORVEX_TRY(state.require(LifecycleState::Closing));
  MaintenanceDrainOutcome drain;
  const MaintenanceTaskPredicate marked = [](const MaintenanceTask& task) { return task.request.drain_on_close; };
  // Lane room is not part of the selection here, so a marked task blocked by an active one is
  // reported as an error below instead of being silently left in the queue. Active tasks therefore
  // need to be drained first. The index is selected afresh each round because start_at shifts the
  // queue.
  while (const std::optional<size_t> index = select(marked, false)) {
    if (!lane_has_room(queued_[*index].request.kind)) {
      return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task lane is already active"));
    }
    const MaintenanceTask task = start_at(*index);
    auto result = runner.run_task(task);
    std::erase_if(active_, [&](const MaintenanceTask& t) { return t.id == task.id; });
    if (!result.has_value()) {
      core::saturating_increment(stats_.failed);
      // The task keeps its id and its place, so a later drain picks it up again. Tasks that
      // finished earlier in this drain stay finished and counted.
      queued_.insert(queued_.begin() + static_cast<std::ptrdiff_t>(*index), task);
      return std::unexpected(std::move(result).error());
    }
    MaintenanceOutcome outcome = attach_executor_facts(std::move(*result), task);
    count_outcome(outcome);
    core::saturating_increment(stats_.close_drained);
    drain.outcomes.push_back(std::move(outcome));
  }
  drain.drained = drain.outcomes.size();
  drain.stats = stats_;
  return drain;
}

// Leaves the marked tasks for drain_for_close and does not touch active ones.
uint64_t LifecycleMaintenanceExecutor::discard_undrained_for_close() {
  const uint64_t discarded = std::erase_if(queued_, [](const MaintenanceTask& task) { return !task.request.drain_on_close; });
  stats_.other_finished = discarded > kMaxU64 - stats_.other_finished ? kMaxU64 : stats_.other_finished + discarded;
  return discarded;
}

// Active tasks are forgotten too, so a later finish_started for one of them is refused as not
// active.
uint64_t LifecycleMaintenanceExecutor::discard_all_for_close() {
  const uint64_t discarded = core::saturating_add(static_cast<uint64_t>(queued_.size()), active_.size());
  queued_.clear();
  active_.clear();
  stats_.other_finished = core::saturating_add(stats_.other_finished, discarded);
  return discarded;
}

}  // namespace morvex::storage::lifecycle
