// The durable runtime's WAL growth policy: after commits (and on request)
// it measures the retained WAL and, past a limit, queues what lets the WAL
// shrink (a flush of the seed branch, a checkpoint that truncates, a flush
// watermark and a WAL truncation). It never runs that work itself, and a
// response it cannot queue now is a deferral carrying a health note, not an
// error, so a commit is never failed by it.
#include <utility>

#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kQuiesceActive = "checkpoint policy deferred while commit quiesce is active";
constexpr std::string_view kGuardActive = "checkpoint policy deferred while branch commit guard is active";
constexpr std::string_view kNotOpen = "operation is not admitted in current lifecycle state";

LifecycleWalGrowthOutcome deferred_for(const service::WalGrowthFacts& facts, uint64_t commits, uint8_t trigger,
                                       std::string_view reason) {
  LifecycleWalGrowthOutcome outcome;
  outcome.growth_facts = facts;
  outcome.commits_since_flush_watermark = commits;
  outcome.trigger = trigger;
  outcome.action = action_byte(LifecycleWalGrowthAction::Deferred);
  outcome.error = LifecycleError::invalid_lifecycle_state(reason);
  return outcome;
}

// Commits past the durable coverage; every visible commit without one.
uint64_t commits_past(uint64_t visible, const std::optional<core::CommitVersion>& coverage) {
  if (!coverage.has_value()) return visible;
  const uint64_t covered = coverage->get();
  return visible > covered ? visible - covered : 0;
}

}  // namespace

LifecycleResult<std::optional<std::string_view>> DurableCommits::structurally_deferred_checkpoint_reason() const {
  return DurableCheckpointSchedule::structural_deferral(runtime_.branches_.catalog, runtime_.branches_.durable_tables);
}

LifecycleResult<std::optional<core::CommitVersion>> DurableCommits::current_durable_coverage() {
  return runtime_.checkpoint_schedule_.current_coverage(runtime_.services_.database_manifests);
}

LifecycleResult<LifecycleWalGrowthOutcome> DurableCommits::evaluate_wal_growth_policy() {
  const LifecycleWalGrowthPolicy& policy = runtime_.plan_.config.wal_growth_policy;
  if (!policy.enabled) return LifecycleWalGrowthOutcome{};

  auto measured = runtime_.commits_.wal.growth_facts();
  if (!measured) {
    return LifecycleWalGrowthOutcome::deferred_with_health(service::WalGrowthFacts{}, 0, kNoWalGrowthTrigger,
                                                           wal_error(std::move(measured).error()));
  }
  const service::WalGrowthFacts facts = *measured;
  const uint64_t visible = runtime_.commits_.visible.visible().get();
  auto coverage = current_durable_coverage();
  if (!coverage) {
    return LifecycleWalGrowthOutcome::deferred_with_health(facts, 0, wal_growth_soft_trigger(policy, facts, 0),
                                                           std::move(coverage).error());
  }
  const uint64_t commits = commits_past(visible, *coverage);
  const uint8_t trigger = wal_growth_soft_trigger(policy, facts, commits);
  if (trigger == kNoWalGrowthTrigger) {
    LifecycleWalGrowthOutcome outcome;
    outcome.growth_facts = facts;
    outcome.commits_since_flush_watermark = commits;
    outcome.action = action_byte(LifecycleWalGrowthAction::WithinLimits);
    return outcome;
  }

  auto quiescing = runtime_.branches_.guards->is_quiescing();
  if (!quiescing) return std::unexpected(commit_error(std::move(quiescing).error()));
  if (*quiescing) return deferred_for(facts, commits, trigger, kQuiesceActive);
  auto guarded = runtime_.branches_.guards->active_guard_count();
  if (!guarded) return std::unexpected(commit_error(std::move(guarded).error()));
  if (*guarded > 0) return deferred_for(facts, commits, trigger, kGuardActive);
  MORVEX_ASSIGN_OR_RETURN(const std::optional<std::string_view> structural, structurally_deferred_checkpoint_reason());
  if (structural.has_value()) return deferred_for(facts, commits, trigger, *structural);
  if (runtime_.branches_.lifecycle.state() != LifecycleState::Open)
    return deferred_for(facts, commits, trigger, kNotOpen);

  MaintenanceTaskRequest watermark;
  watermark.kind = MaintenanceTaskKind::FlushWatermark;
  watermark.scope = MaintenanceTaskScope::wal();
  watermark.priority_class = 3;
  watermark.flush_watermark_candidate = visible;
  CheckpointTaskOptions checkpoint;
  checkpoint.truncate_wal = true;  // the flush watermark follows every completed checkpoint
  // Every other branch whose memtables hold rows is flushed too: the
  // checkpoint takes each branch's published tables as its base, and the
  // rows still in memtables would otherwise all go into one snapshot
  // artifact, which can outgrow its budget once several branches write.
  std::vector<MaintenanceTaskRequest> response = {MaintenanceTaskRequest::flush(runtime_.seed_branch_id_)};
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    if (descriptor.branch_id == runtime_.seed_branch_id_) continue;
    auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
    if (state && ((*state)->active().len() > 0 || !(*state)->frozen().empty())) {
      response.push_back(MaintenanceTaskRequest::flush(descriptor.branch_id));
    }
  }
  response.push_back(MaintenanceTaskRequest::checkpoint_with_options(checkpoint));
  response.push_back(watermark);
  response.push_back(MaintenanceTaskRequest::wal_truncation());
  std::optional<MaintenanceEnqueueReceipt> last;
  for (const MaintenanceTaskRequest& request : response) {
    if (auto valid = request.validate(); !valid) {
      return LifecycleWalGrowthOutcome::deferred_with_health(facts, commits, trigger, std::move(valid).error());
    }
    auto receipt = DurableMaintenanceQueue(runtime_).enqueue_maintenance(request);
    if (!receipt) {
      return LifecycleWalGrowthOutcome::deferred_with_health(facts, commits, trigger, std::move(receipt).error());
    }
    last = *receipt;
  }
  LifecycleWalGrowthOutcome outcome;
  outcome.growth_facts = facts;
  outcome.commits_since_flush_watermark = commits;
  outcome.trigger = trigger;
  outcome.enqueue_receipt = last;
  outcome.action = action_byte(last->disposition == MaintenanceEnqueueDisposition::Enqueued
                                   ? LifecycleWalGrowthAction::Enqueued
                                   : LifecycleWalGrowthAction::Coalesced);
  return outcome;
}

// Inline: every commit calls it, only through the runtime's hook below, which
// folds it in.
inline bool DurableCommits::refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& into) {
  const LifecycleWalGrowthPolicy& policy = runtime_.plan_.config.wal_growth_policy;
  service::WalGrowthFacts facts;
  uint64_t commits = 0;
  uint8_t action = action_byte(LifecycleWalGrowthAction::Disabled);
  if (policy.enabled) {
    auto measured = runtime_.commits_.wal.growth_facts();
    if (!measured) return false;
    auto coverage = current_durable_coverage();
    if (!coverage) return false;
    facts = *measured;
    commits = commits_past(runtime_.commits_.visible.visible().get(), *coverage);
    if (wal_growth_soft_trigger(policy, facts, commits) != kNoWalGrowthTrigger) return false;
    action = action_byte(LifecycleWalGrowthAction::WithinLimits);
  }
  into.error.reset();
  into.enqueue_receipt.reset();
  into.health.reset();
  into.growth_facts = facts;
  into.commits_since_flush_watermark = commits;
  into.trigger = kNoWalGrowthTrigger;
  into.action = action;
  return true;
}

// The commit path's hooks of the runtime that this part answers.
LifecycleResult<LifecycleWalGrowthOutcome> LifecycleDurableLocalRuntime::evaluate_wal_growth_policy() {
  return DurableCommits(*this).evaluate_wal_growth_policy();
}

bool LifecycleDurableLocalRuntime::refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& into) {
  return DurableCommits(*this).refresh_wal_growth_within_limits(into);
}

}  // namespace morvex::storage::lifecycle::durable
