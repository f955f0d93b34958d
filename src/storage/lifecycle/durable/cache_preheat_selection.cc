// The background cache preheat selector and the locked finish of a chunk.
// Preheating is the last thing a background turn does: it is held back
// while memory other than the block cache is high or a table-writing task is
// running, and it never loses its place when held back; the pass resumes
// once a later flush, compaction or sweep asks for preheating again.
#include <limits>
#include <utility>

#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/cache_preheat.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/selector_outcomes.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Background preheat runs as one task per chunk, in two halves. The selector leaves early unless
// preheating is wanted and the configured policy admits it, then weighs memory and running table
// writers, and only after that queues and starts a task. The step it returns carries each listed
// branch's layout and inherited tables together with the resume cursor. The finishing half gives
// the staged result back to the shared preheat state, which keeps the place for the next chunk,
// and closes the task in the executor.
bool table_writing_task_active(const LifecycleMaintenanceExecutor& executor) {
  for (const MaintenanceTask& task : executor.active()) {
    const MaintenanceTaskKind kind = task.request.kind;
    if (kind == MaintenanceTaskKind::Flush || is_table_rewrite(kind)) return true;
  }
  return false;
}

}  // namespace

// Compares the memory used outside the block cache with four fifths of the budget. With a budget
// of 1000 and 300 resident in the cache, 1100 used gives 800 and holds back, while 1099 gives 799
// and does not. A zero budget never holds back, and the early return also keeps the unsigned
// subtraction below from wrapping.
bool cache_preheat_held_back_by_memory(uint64_t used_bytes, uint64_t cache_resident_bytes, uint64_t budget_bytes) {
  if (budget_bytes == 0 || used_bytes <= cache_resident_bytes) return false;
  // Multiplying before dividing keeps small budgets exact: 7 gives 28 / 5 = 5, where dividing
  // first would give 4. A budget whose product would overflow uses the largest value instead, so
  // the threshold stops growing there.
  const uint64_t four_fifths =
      (budget_bytes > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max()
                                                               : budget_bytes * 4) /
      5;
  return used_bytes - cache_resident_bytes >= four_fifths;
}

DurableBackgroundStepResult DurableBackground::start_next_background_cache_preheat() {
  if (!runtime_.preheat_.wanted()) return std::nullopt;
  if ((static_cast<uint8_t>(runtime_.plan_.config.cache_preheat_policy) & 1) != 0) {
    runtime_.preheat_.disable();
    return std::nullopt;
  }

  // The total is refreshed first because the memory test reads it from the ledger right after.
  refresh_runtime_memory_total(runtime_.branches_.catalog, runtime_.branches_.table_objects, runtime_.branches_.ledger);
  const bool memory_high = cache_preheat_held_back_by_memory(
      runtime_.branches_.ledger.total_used_bytes(), runtime_.branches_.table_objects.block_cache_resident_bytes(),
      runtime_.branches_.ledger.budget().total_bytes);
  if (memory_high || table_writing_task_active(runtime_.executor_)) {
    runtime_.preheat_.hold_back();
    return std::nullopt;
  }

  auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::cache_preheat());
  if (!queued) return std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceTask> started,
      runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(queued->task_id)));
  if (!started.has_value()) return std::nullopt;

  // The cursor is taken only once the task has started, so none of the returns above touch it.
  std::optional<DurableCachePreheatCursor> resume = runtime_.preheat_.begin_chunk();
  PreheatStageInputs inputs{
      std::move(*started), {}, std::nullopt, kCachePreheatChunkBytes, runtime_.branches_.table_objects.block_cache()};
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
    if (!state) continue;
    inputs.branches.push_back(CachePreheatBranchTables{
        descriptor.branch_id, std::shared_ptr<const branch::BranchLayout>((*state)->layout()), (*state)->inherited()});
  }
  inputs.cursor = std::move(resume);
  return DurableBackgroundMaintenanceStep::preheat(make_step_payload<PreheatStageInputs>(std::move(inputs)));
}

LifecycleResult<MaintenanceOutcome> DurableBackground::finish_cache_preheat(PreheatStaged staged) {
  refresh_runtime_memory_total(runtime_.branches_.catalog, runtime_.branches_.table_objects, runtime_.branches_.ledger);
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::CachePreheat);
  // Both arms settle the chunk in the preheat state, and the task is finished in the executor
  // either way.
  if (staged.error.has_value()) {
    runtime_.preheat_.fail_chunk();
    outcome = failed_with_source(MaintenanceTaskKind::CachePreheat, std::move(*staged.error));
  } else {
    outcome.reason = runtime_.preheat_.finish_chunk(staged.warmed_bytes, std::move(staged.cursor), staged.saturated);
    outcome.byte_count = staged.warmed_bytes;
    outcome.unit_count = staged.inserted_blocks;
  }
  return DurableMaintenanceQueue(runtime_).record_publish_phase_health(
      runtime_.executor_.finish_started(staged.task, std::move(outcome)));
}

}  // namespace morvex::storage::lifecycle::durable
