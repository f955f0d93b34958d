// Post-commit maintenance scheduling (DurableMaintenanceQueue): after every
// commit (and when a background round runs dry) the committed branch's
// storage pressure decides what to queue, and every other branch's pressure
// task is queued too. Memory near the budget holds back work that is merely
// Background, so the queue fills with what relieves memory first.
#include <limits>
#include <utility>

#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Grades memory use as 0 below four fifths of the budget, 2 from there up to and including the
// budget, and 4 above it. With a budget of 1000, 799 gives 0, 800 and 1000 give 2, and 1001 gives
// 4. No use or no budget gives 0.
uint8_t memory_level_of(uint64_t used, uint64_t budget) {
  if (used == 0 || budget == 0) return 0;
  // Multiplying by four could wrap for a huge budget, so the product is capped at the largest
  // uint64_t before the division by five.
  const uint64_t four_fifths =
      (budget > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max() : budget * 4) / 5;
  if (used < four_fifths) return 0;
  return used > budget ? 4 : 2;
}

// Any level above 0 holds back Background work; the other severities pass at every level.
bool held_back(const LifecycleStoragePressure& pressure, uint8_t memory_level) {
  return memory_level != 0 && pressure.severity == LifecycleStoragePressureSeverity::Background;
}

}  // namespace

uint8_t DurableMaintenanceQueue::memory_level() const {
  return memory_level_of(runtime_.branches_.ledger.total_used_bytes(), runtime_.branches_.ledger.budget().total_bytes);
}

// Measures the committed branch and queues its task, then runs that task (Inline) or queues
// further compactions, and last looks at the other branches. The report speaks for the committed
// branch only.
PostCommitMaintenanceReport DurableMaintenanceQueue::post_commit_maintenance_report(const core::BranchId& branch_id) {
  const MaintenanceSchedulingPolicy policy = runtime_.plan_.config.maintenance_scheduling_policy;
  // Comes before memory_level(), which reads the ledger's total as it stands.
  refresh_runtime_memory_total(runtime_.branches_.catalog, runtime_.branches_.table_objects, runtime_.branches_.ledger);
  const uint8_t level = memory_level();

  PostCommitMaintenanceReport report;
  // A failed measurement is not reported as an error: the pressure keeps its default value and
  // gets the branch id below.
  auto measured = storage_pressure_for_branch(branch_id);
  if (measured.has_value()) report.pressure = std::move(measured).value();
  report.pressure.branch_id = branch_id;
  // Clearing the task keeps it out of the queue below, and clearing the other fields makes the
  // report show no pressure instead of a task that was dropped.
  if (held_back(report.pressure, level)) {
    report.pressure.task.reset();
    report.pressure.severity = LifecycleStoragePressureSeverity::None;
    report.pressure.reason = LifecycleStoragePressureReason::None;
    report.pressure.pressure_permille = 0;
  }
  // Checked after the measurement, so the report still carries the pressure although nothing is
  // queued for any branch.
  if (policy == MaintenanceSchedulingPolicy::Disabled) {
    report.action = PostCommitMaintenanceAction::Disabled;
    return report;
  }

  report.action = PostCommitMaintenanceAction::NoTask;
  std::optional<MaintenanceEnqueueReceipt> receipt;
  if (report.pressure.task.has_value()) {
    auto queued = enqueue_maintenance(*report.pressure.task);
    if (queued.has_value()) {
      receipt = *queued;
      // A coalesced request also returns a receipt, so the Inline policy below can run the task
      // under the id it was given.
      report.action = queued->disposition == MaintenanceEnqueueDisposition::Enqueued
                          ? PostCommitMaintenanceAction::Enqueued
                          : PostCommitMaintenanceAction::Coalesced;
    } else {
      report.action = PostCommitMaintenanceAction::Failed;
    }
    report.enqueue_result = std::move(queued);
  }

  if (policy == MaintenanceSchedulingPolicy::Inline) {
    if (receipt.has_value()) {
      auto ran =
          DurableInlineMaintenance(runtime_).run_inline_maintenance_task(report.pressure.task->kind, receipt->task_id);
      if (!ran) {
        // Replaces the earlier success, so that schedule_post_commit_maintenance_for_branch
        // returns the error of the run and not the receipt of the enqueue.
        report.action = PostCommitMaintenanceAction::Failed;
        report.enqueue_result = std::unexpected(std::move(ran).error());
      }
    }
  } else if (auto state = runtime_.branches_.catalog.branch_state(branch_id); state.has_value()) {
    for (const MaintenanceTaskRequest& task :
         eligible_compaction_tasks(**state, runtime_.branches_.ledger.budget(), level)) {
      // These enqueues are extra to the task above; a failure here leaves the report's action as
      // it was.
      [[maybe_unused]] auto queued = enqueue_maintenance(task);
    }
  }

  if (runtime_.branches_.lifecycle.state() == LifecycleState::Open) {
    // Read again because an inline run above may have changed the memory in use since the first
    // reading.
    const bool memory_high = memory_level() != 0;
    // Counted once, so tasks queued by the loop do not raise the count used for later branches.
    const uint64_t queued_tasks = runtime_.executor_.queued().size();
    for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
      if (descriptor.branch_id == branch_id) continue;
      auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
      // A failed lookup or enqueue ends the pass over the remaining branches, while a branch with
      // no task or with held back work is merely skipped.
      if (!state) break;
      const LifecycleStoragePressure pressure =
          collect_storage_pressure_with_budget(**state, queued_tasks, runtime_.branches_.ledger.budget());
      if (!pressure.task.has_value()) continue;
      if (memory_high && pressure.severity == LifecycleStoragePressureSeverity::Background) continue;
      if (!enqueue_maintenance(*pressure.task)) break;
    }
  }
  return report;
}

// True only when a new task was queued. Coalesced, NoTask and Disabled all give false, so false
// does not mean the queue is empty.
LifecycleResult<bool> DurableMaintenanceQueue::schedule_post_commit_maintenance_for_branch(
    const core::BranchId& branch_id) {
  const PostCommitMaintenanceReport report = post_commit_maintenance_report(branch_id);
  if (report.action == PostCommitMaintenanceAction::Failed && report.enqueue_result.has_value() &&
      !report.enqueue_result->has_value()) {
    return std::unexpected(report.enqueue_result->error());
  }
  return report.action == PostCommitMaintenanceAction::Enqueued;
}

// Inline: every commit calls it, only through the runtime's hook below, which
// folds it in.
inline LifecycleResult<bool> DurableMaintenanceQueue::schedule_post_commit_maintenance_when_due(
    const core::BranchId& branch_id, const branch::BranchLocalState* state) {
  // A single commit hands over the state it committed into, sparing a
  // catalog lookup on every commit.
  if (state == nullptr) {
    // If the lookup fails the state stays null, the cadence is not asked, and the full evaluation
    // runs.
    if (auto found = runtime_.branches_.catalog.branch_state(branch_id)) state = *found;
  }
  // A failed scheduling is forgotten, so that the next commit evaluates again.
  PostCommitCadence& cadence = runtime_.commits_.post_commit_cadence;
  if (state != nullptr && !cadence.evaluation_due(branch_id, *state, runtime_.branches_.ledger.total_used_bytes(),
                                                  runtime_.branches_.ledger.budget().total_bytes)) {
    return false;
  }
  auto scheduled = schedule_post_commit_maintenance_for_branch(branch_id);
  // evaluation_due stored its mark before the scheduling ran; left in place, it would let the next
  // commit with equal figures skip the retry.
  if (!scheduled) cadence.reset();
  return scheduled;
}

// The commit path's hooks of the runtime that this part answers.
LifecycleResult<bool> LifecycleDurableLocalRuntime::schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) {
  return DurableMaintenanceQueue(*this).schedule_post_commit_maintenance_for_branch(branch_id);
}

LifecycleResult<bool> LifecycleDurableLocalRuntime::schedule_post_commit_maintenance_when_due(const core::BranchId& branch_id,
                                                                     const branch::BranchLocalState* state) {
  return DurableMaintenanceQueue(*this).schedule_post_commit_maintenance_when_due(branch_id, state);
}

}  // namespace morvex::storage::lifecycle::durable
