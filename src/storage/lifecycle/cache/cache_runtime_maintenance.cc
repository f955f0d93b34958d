// CacheMaintenance's queue: which tasks it accepts, how a materialization is
// bound to its layer as it is queued, what a commit schedules for the other
// branches, and which queued or possible table rewrite is the most urgent.
#include <algorithm>
#include <tuple>

#include "core/enum_names.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace {

// Queues maintenance work for the in-memory runtime and decides which table rewrite comes first.
// Callers here go through enqueue_maintenance, which checks the kind and hands the executor a
// callback that binds a materialization to its layer. The post-commit sweep, the resubmission
// after a rewrite and the requeue of a preempted compaction all use that path and add only the
// choice of request. The two scoring methods differ in source: one ranks tasks already in the
// executor's queue, the other derives a fresh request from the state of the listed branches.
bool accepted_by_cache_runtime(MaintenanceTaskKind kind) {
  return kind == MaintenanceTaskKind::Flush || kind == MaintenanceTaskKind::Compaction ||
         kind == MaintenanceTaskKind::Materialization || kind == MaintenanceTaskKind::Reserved;
}




}  // namespace

// Pairs each action with the text that name() looks up; "Unknown" is the fallback, so a new
// enumerator needs a row here to be told apart in output.
constexpr core::EnumName<PostCommitMaintenanceAction> kPostCommitMaintenanceActionNames[] = {
    {PostCommitMaintenanceAction::Disabled, "Disabled"}, {PostCommitMaintenanceAction::NoTask, "NoTask"},
    {PostCommitMaintenanceAction::Enqueued, "Enqueued"}, {PostCommitMaintenanceAction::Coalesced, "Coalesced"},
    {PostCommitMaintenanceAction::Failed, "Failed"},
};
std::string_view name(PostCommitMaintenanceAction action) {
  return core::enum_name(kPostCommitMaintenanceActionNames, action, "Unknown");
}

LifecycleResult<MaintenanceTaskRequest> bind_materialization_request_in_catalog(LifecycleBranchCatalog& catalog,
                                                                               MaintenanceTaskRequest request) {
  // Other kinds pass through untouched, and so does a materialization that already carries a
  // binding, so binding twice keeps the first result.
  if (request.kind != MaintenanceTaskKind::Materialization || request.materialization_binding) return request;
  if (request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  const core::BranchId branch_id = request.scope.branch_id;
  // The commit registry supplies the generation that branch_state_mut is asked for below. A branch
  // it does not know fails the enqueue with a wrapped commit error.
  const commit::CommitBranchDescriptor* registered = catalog.registry().find(branch_id);
  if (registered == nullptr) {
    return std::unexpected(cache::commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  }
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          catalog.branch_state_mut(branch_id, registered->generation));
  return bind_materialization_task_for_enqueue(*state, std::move(request));
}

LifecycleResult<MaintenanceEnqueueReceipt> CacheMaintenance::enqueue_maintenance(MaintenanceTaskRequest request) {
  if (!accepted_by_cache_runtime(request.kind)) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("volatile runtime does not support durable maintenance task"));
  }
  LifecycleBranchCatalog& catalog = runtime_.catalog_;
  // The callback captures the catalog by reference and is built for this one call. The budget
  // travels beside it, read from the ledger at the moment of queueing.
  const MaintenanceBindingStep binding{
      .budget = runtime_.ledger_.budget(),
      .bind = [&catalog](
                  MaintenanceTaskRequest r) { return bind_materialization_request_in_catalog(catalog, std::move(r)); },
  };
  return runtime_.executor_.enqueue_with_binding(runtime_.state_, std::move(request), binding);
}

PostCommitMaintenanceReport CacheMaintenance::schedule_post_commit_maintenance_for_branch(
    const core::BranchId& branch_id) {
  // Taken before the sweep, so its queued_tasks leaves out whatever the loop adds. CacheMemory
  // clears the task and severity, which makes this a set of facts about the committing branch and
  // not a request for work.
  PostCommitMaintenanceReport report{.pressure = CacheMemory(runtime_).storage_pressure_for_branch(branch_id),
                                     .enqueue_result = std::nullopt,
                                     .action = PostCommitMaintenanceAction::NoTask};
  if (runtime_.plan_.config.maintenance_scheduling_policy == MaintenanceSchedulingPolicy::Disabled) {
    report.action = PostCommitMaintenanceAction::Disabled;
    return report;
  }
  if (runtime_.state_.state() != LifecycleState::Open) return report;
  const LifecycleBranchCatalog& catalog = runtime_.catalog_;
  for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
    if (descriptor.branch_id == branch_id) continue;
    auto state = catalog.branch_state(descriptor.branch_id);
    if (!state) break;
    // Measured as it is: the other branch's own tasks are what this sweep queues.
    const LifecycleStoragePressure pressure =
        collect_storage_pressure_with_budget(**state, runtime_.executor_.queued().size(), runtime_.ledger_.budget());
    // The queue size is read afresh for each branch, so tasks queued earlier in this loop count in
    // the next measurement. A measurement without a task leaves that branch alone.
    if (!pressure.task) continue;
    // A refused request ends the sweep, and the branches later in the list get no task from this
    // commit. The refusal is not passed on, since the commit's report covers its own branch.
    if (!enqueue_maintenance(*pressure.task)) break;
  }
  return report;
}

std::optional<MaintenanceTask> CacheMaintenance::next_scored_table_rewrite_task() const {
  // Points into the executor's queue, which this method does not change; the return below hands
  // out a copy, so the caller's task survives later changes to the queue.
  const MaintenanceTask* best = nullptr;
  std::optional<LifecycleTableRewriteScoreKey> best_key;
  for (const MaintenanceTask& task : runtime_.executor_.queued()) {
    if (!is_table_rewrite(task.request.kind)) continue;
    std::optional<LifecycleTableRewriteScoreKey> key;
    const auto tag = task.request.scope.tag;
    // Only these two scopes get a score. Any other rewrite, or one whose branch state cannot be
    // read, keeps an empty key, and an empty optional compares below every real key. Task 7 with a
    // key thus beats task 3 without one, while between two unscored tasks the smaller id wins.
    if (tag == MaintenanceTaskScope::Tag::TableLevel || tag == MaintenanceTaskScope::Tag::InheritedLayer) {
      if (auto state = runtime_.catalog_.branch_state(task.request.scope.branch_id)) {
        key = table_rewrite_score_key_for_task_with_budget(**state, task.request, runtime_.ledger_.budget());
      }
    }
    // Greater key wins; at equal keys the older task (smaller id) stays.
    if (best == nullptr || key > best_key || (key == best_key && task.id < best->id)) {
      best = &task;
      best_key = key;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<MaintenanceTaskRequest> CacheMaintenance::highest_scored_table_rewrite_request() const {
  std::optional<MaintenanceTaskRequest> winner;
  std::optional<LifecycleTableRewriteScoreKey> winner_key;
  // Meaningful only once winner is set; the comparison below tests winner first and so never reads
  // this placeholder or an empty winner_key.
  core::BranchId winner_branch{};
  const LifecycleBranchCatalog& catalog = runtime_.catalog_;
  for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
    auto state = catalog.branch_state(descriptor.branch_id);
    if (!state) continue;
    const std::optional<LifecycleTableRewriteScore> score = selected_table_rewrite_score(**state);
    if (!score) continue;
    const LifecycleTableRewriteScoreKey key = score_key(*score);
    // Equal keys are settled by the bytes of the branch id, so the result does not depend on the
    // order of the list: with the same key, an id starting with 1 beats one starting with 2.
    const bool better =
        !winner || key > *winner_key ||
        (key == *winner_key && std::ranges::lexicographical_compare(descriptor.branch_id.bytes(), winner_branch.bytes()));
    if (better) {
      winner = rewrite_task_request(descriptor.branch_id, *score);
      winner_key = key;
      winner_branch = descriptor.branch_id;
    }
  }
  return winner;
}

// The scan covers the listed branches alike, so the branch that has just been rewritten gets no
// preference. If no branch has a score nothing is queued, and a refused enqueue is dropped without
// failing the run that led here.
void CacheMaintenance::resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& /*branch_id*/) {
  if (std::optional<MaintenanceTaskRequest> request = highest_scored_table_rewrite_request()) {
    (void)enqueue_maintenance(std::move(*request));
  }
}

// The flush is queued ahead of the compaction it preempted. The two requests are independent: if
// the flush is refused, the compaction is still offered.
void CacheMaintenance::requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level) {
  (void)enqueue_maintenance(MaintenanceTaskRequest::flush(branch_id));
  (void)enqueue_maintenance(MaintenanceTaskRequest::compaction(branch_id, level));
}

}  // namespace morvex::storage::lifecycle
