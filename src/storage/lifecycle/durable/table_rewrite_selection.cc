// Which table rewrite (compaction or materialization) the durable runtime
// starts next, and the resubmission that keeps rewriting going while any
// branch still calls for one. Queued rewrites are ranked by the score their
// branch gives them now, not by queue order: a task queued long ago for a
// level that has since been compacted must not delay the branch that is
// falling behind. A rewrite whose scope overlaps an active one is never
// chosen, so two rewrites never replace the same tables at once.
#include <algorithm>
#include <optional>
#include <variant>

#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace morvex::storage::lifecycle::durable {

std::optional<MaintenanceTask> DurableBackground::next_scored_table_rewrite_task() const {
  const MaintenanceTask* best = nullptr;
  std::optional<LifecycleTableRewriteScoreKey> best_key;
  for (const MaintenanceTask& task : runtime_.executor_.queued()) {
    if (!is_table_rewrite(task.request.kind)) continue;
    if (runtime_.executor_.rewrite_conflicts_with_active(task.request)) continue;
    std::optional<LifecycleTableRewriteScoreKey> key;
    const auto tag = task.request.scope.tag;
    if (tag == MaintenanceTaskScope::Tag::TableLevel || tag == MaintenanceTaskScope::Tag::InheritedLayer) {
      if (auto state = runtime_.branches_.catalog.branch_state(task.request.scope.branch_id)) {
        key = table_rewrite_score_key_for_task_with_budget(**state, task.request, runtime_.branches_.ledger.budget());
      }
    }
    // A present key beats an absent one; at equal keys the older task stays.
    if (best == nullptr || key > best_key || (key == best_key && task.id < best->id)) {
      best = &task;
      best_key = key;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

void DurableBackground::resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& /*branch_id*/) {
  std::optional<MaintenanceTaskRequest> winner;
  std::optional<LifecycleTableRewriteScoreKey> winner_key;
  core::BranchId winner_branch{};
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
    if (!state) continue;
    const std::optional<LifecycleTableRewriteScore> score = selected_table_rewrite_score(**state);
    if (!score) continue;
    const LifecycleTableRewriteScoreKey key = score_key(*score);
    const bool better = !winner || key > *winner_key ||
                        (key == *winner_key && std::ranges::lexicographical_compare(descriptor.branch_id.bytes(),
                                                                                    winner_branch.bytes()));
    if (better) {
      winner = rewrite_task_request(descriptor.branch_id, *score);
      winner_key = key;
      winner_branch = descriptor.branch_id;
    }
  }
  if (winner) {
    [[maybe_unused]] auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(*winner);
  }
}

}  // namespace morvex::storage::lifecycle::durable
