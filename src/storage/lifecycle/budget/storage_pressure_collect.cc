// Measuring a branch's storage pressure.
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "core/saturating.h"

#include <algorithm>

namespace morvex::storage::lifecycle {

namespace {

using Severity = LifecycleStoragePressureSeverity;
using Reason = LifecycleStoragePressureReason;

// Rounds up without forming a + b - 1, which could overflow: 7 / 2 gives 3 plus 1 for the
// remainder. The divisor must not be zero.
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// 1000 per `full`, integer division; 0 for a zero `full`.
uint64_t permille_of(uint64_t value, uint64_t full) { return full == 0 ? 0 : core::saturating_mul(value, 1000) / full; }

// Builds the full request for the score's target. It must name the same kind and scope as
// rewrite_choice(), because place_task() compares a request built here with a choice made there.
MaintenanceTaskRequest rewrite_task(const core::BranchId& branch_id, const LifecycleTableRewriteScore& score) {
  if (const auto* compaction = std::get_if<LifecycleTableRewriteScore::Compaction>(&score.target)) {
    return MaintenanceTaskRequest::compaction(branch_id, compaction->level);
  }
  return MaintenanceTaskRequest::materialization_layer(
      branch_id, std::get<LifecycleTableRewriteScore::Materialization>(score.target).layer_index);
}

// Which task relieves the pressure, named without building its request.
struct TaskChoice {
  MaintenanceTaskKind kind = MaintenanceTaskKind::Reserved;  // Reserved: none
  // Has no meaning while the kind is Reserved; place_task() returns before reading it.
  MaintenanceTaskScope scope;
};

TaskChoice flush_choice(const core::BranchId& branch_id) {
  return {MaintenanceTaskKind::Flush, MaintenanceTaskScope::branch(branch_id)};
}

// The cheap counterpart of rewrite_task(): the same split by target, but giving just the kind and
// scope needed for the comparison.
TaskChoice rewrite_choice(const core::BranchId& branch_id, const LifecycleTableRewriteScore& score) {
  if (const auto* compaction = std::get_if<LifecycleTableRewriteScore::Compaction>(&score.target)) {
    return {MaintenanceTaskKind::Compaction, MaintenanceTaskScope::table_level(branch_id, compaction->level)};
  }
  return {MaintenanceTaskKind::Materialization,
          MaintenanceTaskScope::inherited_layer(
              branch_id, std::get<LifecycleTableRewriteScore::Materialization>(score.target).layer_index)};
}

// A kept measurement usually names the same task as the one before: the
// request is built only when the choice differs from what the slot holds.
void place_task(std::optional<MaintenanceTaskRequest>& slot, const TaskChoice& choice, const core::BranchId& branch_id,
                const std::optional<LifecycleTableRewriteScore>& score) {
  // Clears a task kept from an earlier measurement that no longer applies.
  if (choice.kind == MaintenanceTaskKind::Reserved) {
    slot.reset();
    return;
  }
  if (slot && slot->kind == choice.kind && slot->scope == choice.scope) return;
  // Any choice other than a flush comes from rewrite_choice(), which is called only with a score
  // present, so the score can be dereferenced.
  slot = choice.kind == MaintenanceTaskKind::Flush ? MaintenanceTaskRequest::flush(branch_id)
                                                   : rewrite_task(branch_id, *score);
}

}  // namespace

Severity active_memtable_pressure_severity(uint64_t active_bytes, uint64_t rotation_bytes, uint64_t frozen_tables) {
  // Tested first, since with a rotation size of 0 an empty memtable would otherwise pass the
  // blocking test below.
  if (active_bytes == 0) return Severity::None;
  // With a rotation size of 100 the steps are 50 for Background and 75 for Urgent; with 5 they
  // round up to 3 and 4. A rotation size of 0 makes both 1, so a single byte is already Urgent.
  const uint64_t half = std::max<uint64_t>(ceil_div(rotation_bytes, 2), 1);
  const uint64_t three_quarters = std::max<uint64_t>(ceil_div(core::saturating_mul(rotation_bytes, 3), 4), 1);
  // Must come before the lower steps, which a full memtable also passes. At 100 of 100 bytes it
  // blocks when a frozen memtable waits and is Urgent when none does.
  if (active_bytes >= rotation_bytes && frozen_tables >= 1) return Severity::BlockMutatingAdmission;
  if (active_bytes >= three_quarters) return Severity::Urgent;
  if (active_bytes >= half) return Severity::Background;
  return Severity::None;
}

NonblockingPressureChoice storage_pressure_nonblocking_choice(const std::optional<LifecycleTableRewriteScore>& score,
                                                               uint64_t queued_tasks, Severity active_severity) {
  // Without a rewrite, the active memtable is asked before the queue, and a single queued task is
  // enough for Background. None of these results names a task.
  if (!score) {
    if (active_severity == Severity::Background) return {Severity::Background, Reason::ActiveMutableBytes, false};
    if (active_severity == Severity::Urgent) return {Severity::Urgent, Reason::ActiveMutableBytes, false};
    if (queued_tasks >= 1) return {Severity::Background, Reason::MaintenanceQueueBacklog, false};
    return {Severity::None, Reason::None, false};
  }
  // At equal urgency the rewrite wins, because it comes with a task that can be run. An Urgent
  // memtable outranks only a less urgent rewrite, and a Background one never displaces a score.
  if (score->severity == Severity::Urgent) return {Severity::Urgent, score->reason, true};
  if (active_severity == Severity::Urgent) return {Severity::Urgent, Reason::ActiveMutableBytes, false};
  return {Severity::Background, score->reason, true};
}

std::tuple<Severity, Reason, std::optional<MaintenanceTaskRequest>> storage_pressure_nonblocking_decision(
    const core::BranchId& branch_id, const std::optional<LifecycleTableRewriteScore>& score, uint64_t queued_tasks,
    Severity active_severity) {
  const NonblockingPressureChoice choice = storage_pressure_nonblocking_choice(score, queued_tasks, active_severity);
  std::optional<MaintenanceTaskRequest> task;
  // The flag is set only on paths where a score exists, so the dereference holds.
  if (choice.rewrite) task = rewrite_task(branch_id, *score);
  return {choice.severity, choice.reason, std::move(task)};
}

LifecycleStoragePressure collect_storage_pressure_with_budget(const branch::BranchLocalState& state,
                                                              uint64_t queued_tasks,
                                                              const std::optional<StorageRuntimeBudget>& budget) {
  // Starts from an empty record, so the refresh has no kept task to reuse and builds the request
  // for whatever it chooses.
  LifecycleStoragePressure p;
  refresh_storage_pressure_with_budget(p, state, queued_tasks, budget);
  return p;
}

std::optional<LifecycleTableRewriteScore> measure_storage_facts(LifecycleStoragePressure& p,
                                                                const branch::BranchLocalState& state,
                                                                uint64_t queued_tasks) {
  p.branch_id = state.branch_id();
  p.active_rows = state.memtables().active_row_count();
  p.active_bytes = state.active().approximate_size_bytes();
  p.frozen_tables = state.frozen().size();
  p.frozen_bytes = state.memtables().frozen_bytes();
  // A branch without levels counts as zero tables, as there is no first entry to read.
  p.level_zero_tables = state.levels().empty() ? 0 : state.levels()[0].size();
  p.branch_tables = state.own_tables().table_count();
  p.inherited_layers = state.inherited().size();
  p.queued_tasks = queued_tasks;
  auto score = selected_table_rewrite_score(state);
  // Written without a score as well, so that a reused record does not keep the bytes of an earlier
  // rewrite.
  p.rewrite_bytes = score ? score->bytes : 0;
  return score;
}

void refresh_storage_pressure_with_budget(LifecycleStoragePressure& p, const branch::BranchLocalState& state,
                                          uint64_t queued_tasks, const std::optional<StorageRuntimeBudget>& budget) {
  const core::BranchId& branch_id = state.branch_id();
  const auto score = measure_storage_facts(p, state, queued_tasks);

  const uint64_t rotation_bytes = state.config().active_rotation_bytes;
  const uint64_t frozen = p.frozen_tables;
  const uint64_t held_bytes = core::saturating_add(p.frozen_bytes, p.active_bytes);
  // The budget's frozen pool bounds what memtables may hold only when it is
  // set; 0 is no limit.
  const uint64_t frozen_limit = budget ? budget->frozen_mutable_bytes : 0;
  const Severity active_severity = active_memtable_pressure_severity(p.active_bytes, rotation_bytes, frozen);

  // Starts as no task; a branch below that leaves it so makes place_task() empty the slot.
  TaskChoice task;
  if (frozen >= 1) {
    // Any frozen memtable makes the flush the task, even when the rewrite score is blocking; the
    // branches below it only settle severity and reason.
    task = flush_choice(branch_id);
    // The fourth frozen memtable blocks by count. By bytes, 70 frozen plus 30 active reach a limit
    // of 100 and block with fewer.
    if (frozen > kFrozenBacklogLimit || (frozen_limit != 0 && held_bytes >= frozen_limit)) {
      p.severity = Severity::BlockMutatingAdmission;
      p.reason = Reason::FrozenBacklog;
    } else if (active_severity == Severity::BlockMutatingAdmission) {
      p.severity = Severity::BlockMutatingAdmission;
      p.reason = Reason::ActiveMutableBytes;
    } else {
      // Even one frozen memtable is Urgent, however small the active one is.
      p.severity = Severity::Urgent;
      p.reason = Reason::FrozenBacklog;
    }
  } else if (score && score->severity == Severity::BlockMutatingAdmission) {
    task = rewrite_choice(branch_id, *score);
    p.severity = Severity::BlockMutatingAdmission;
    p.reason = score->reason;
  } else if (queued_tasks > kQueuedTaskBacklogLimit) {
    // Reached from 16 queued tasks on, unless a frozen memtable or a blocking rewrite came first.
    // It blocks without naming a further task.
    p.severity = Severity::BlockMutatingAdmission;
    p.reason = Reason::MaintenanceQueueBacklog;
  } else {
    // No memtable is frozen here, so the active severity is at most Urgent, and a blocking score
    // has been dealt with above.
    const auto decision = storage_pressure_nonblocking_choice(score, queued_tasks, active_severity);
    p.severity = decision.severity;
    p.reason = decision.reason;
    if (decision.rewrite) task = rewrite_choice(branch_id, *score);
  }
  place_task(p.task, task, branch_id, score);

  // The gauge is the largest of several ratios, worked out apart from the severity. Active bytes
  // at 40 of 100 give 400, one frozen memtable 250, 18 level-zero tables 500 and 4 queued tasks
  // 250, so it reads 500.
  uint64_t permille = permille_of(p.active_bytes, rotation_bytes);
  // Counts only while something is frozen, matching the byte test that blocks above.
  if (frozen_limit != 0 && frozen >= 1) permille = std::max(permille, permille_of(held_bytes, frozen_limit));
  permille = std::max(permille, permille_of(frozen, kPermilleFullFrozenTables));
  permille = std::max(permille, permille_of(p.level_zero_tables, kPermilleFullLevelZeroTables));
  permille = std::max(permille, permille_of(queued_tasks, kPermilleFullQueuedTasks));
  // Capped before narrowing to 16 bits: an active memtable at 66 times its rotation size gives
  // 66000, which would wrap to 464.
  p.pressure_permille = static_cast<uint16_t>(std::min<uint64_t>(permille, 1000));
}

}  // namespace morvex::storage::lifecycle
