// A durable runtime's write throttle, admission marks and WAL back-pressure state.
#include "storage/lifecycle/durable/durable_write_admission.h"

#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/manifest_error.h"

namespace morvex::storage::lifecycle {

DurableWriteAdmission DurableWriteAdmission::create(const LifecycleConfig& config, core::Duration clock_now) {
  return DurableWriteAdmission(admission_mode_from_env(), config.write_throttle_max_bytes_per_second, clock_now);
}

DurableWriteAdmission::DurableWriteAdmission(LifecycleAdmissionMode mode, uint64_t initial_admitted_write_rate,
                                             core::Duration clock_now)
    : mode_(mode), admitted_write_rate_(initial_admitted_write_rate), bucket_{.tokens = 0, .last_refill = clock_now} {}

void DurableWriteAdmission::refresh_admitted_write_rate(uint64_t level_zero_tables, const LifecycleConfig& config) {
  if (mode_ != LifecycleAdmissionMode::Graded) return;
  admitted_write_rate_ = graded_admitted_write_rate(level_zero_tables, config.write_throttle_min_bytes_per_second,
                                                    config.write_throttle_max_bytes_per_second);
}

uint64_t DurableWriteAdmission::graded_write_throttle_delay_millis(const LifecycleConfig& config,
                                                                   const MaintenanceClock& clock, uint64_t bytes) {
  if (mode_ != LifecycleAdmissionMode::Graded ||
      admitted_write_rate_ >= config.write_throttle_max_bytes_per_second) {
    return 0;  // not engaged: the clock is not even read
  }
  return lifecycle::graded_write_throttle_delay_millis(mode_, bucket_, admitted_write_rate_,
                                                       config.write_throttle_max_bytes_per_second,
                                                       config.write_throttle_max_graded_delay_millis, bytes,
                                                       clock.now());
}

LifecycleResult<LifecycleWriteAdmission> DurableWriteAdmission::admit_pressure(
    const LifecycleStoragePressure& pressure) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleWriteAdmission decision, evaluate_mutating_write_admission(pressure, marks_));
  kept_admission_ = decision;
  admission_current_ = true;
  return decision;
}

LifecycleResult<void> DurableWriteAdmission::evaluate_mutating_write_admission_for_branch(
    DurableAdmissionRuntime& runtime, const core::BranchId& branch_id, MaintenanceSchedulingPolicy scheduling_policy) {
  admission_current_ = false;
  // Every commit measures: the measurement is written over the one kept from
  // the commit before, and the decision is made beside it, so neither the
  // record nor its task request is built anew each time.
  if (!kept_admission_) kept_admission_.emplace();
  LifecycleWriteAdmission& decision = *kept_admission_;
  MORVEX_TRY(runtime.refresh_storage_pressure_for_branch(branch_id, decision.pressure));
  MORVEX_ASSIGN_OR_RETURN(const AdmissionVerdict verdict, admit_mutating_write(decision.pressure, marks_));
  decision.urgent = verdict.urgent;
  decision.block_cleared = verdict.block_cleared;
  decision.inline_maintenance_ran = false;
  const std::optional<MaintenanceTaskRequest>& task = decision.pressure.task;
  if (scheduling_policy == MaintenanceSchedulingPolicy::Inline && decision.urgent && task.has_value()) {
    // Best effort: the commit goes ahead whether or not the task could be
    // queued or ran; the post-commit scheduler will try again. The inline run
    // may measure again through this runtime: it gets its own copy of the task.
    const MaintenanceTaskRequest request = *task;
    auto receipt = runtime.enqueue_maintenance(request);
    if (receipt.has_value()) {
      auto ran = runtime.run_inline_maintenance_task(request.kind, receipt->task_id);
      decision.inline_maintenance_ran = ran.has_value();
    }
  }
  admission_current_ = true;
  return {};
}

void DurableWriteAdmission::evaluate_and_record_wal_growth_policy(DurableAdmissionRuntime& runtime) {
  // Within limits: the kept outcome is rewritten in place, with no health to fold.
  if (last_wal_growth_outcome_ && runtime.refresh_wal_growth_within_limits(*last_wal_growth_outcome_)) return;
  auto evaluated = runtime.evaluate_wal_growth_policy();
  // Every commit makes one of these sizeable outcomes: it goes straight to
  // where it is kept, without a stop on the way.
  if (evaluated.has_value()) {
    last_wal_growth_outcome_ = std::move(*evaluated);
  } else {
    last_wal_growth_outcome_ = LifecycleWalGrowthOutcome::deferred_with_health(
        service::WalGrowthFacts{}, 0, kNoWalGrowthTrigger, std::move(evaluated).error());
  }
  if (last_wal_growth_outcome_->health.has_value()) runtime.record_recovery_health(*last_wal_growth_outcome_->health);
}

LifecycleResult<uint64_t> DurableWriteAdmission::commits_since_flush_watermark(
    const service::DatabaseManifestService& manifests, uint64_t last_visible_version) {
  if (!flush_watermark_cache_.has_value()) {
    auto manifest = manifests.load_required();
    if (!manifest) return std::unexpected(durable::manifest_error(std::move(manifest).error()));
    flush_watermark_cache_ = effective_flush_watermark(*manifest);
  }
  return lifecycle::commits_since_flush_watermark(last_visible_version, *flush_watermark_cache_);
}

LifecycleResult<LifecycleWalGrowthBackpressure> DurableWriteAdmission::current_wal_growth_backpressure_snapshot(
    service::WalService& wal, const service::DatabaseManifestService& manifests,
    const LifecycleWalGrowthPolicy& policy, uint64_t last_visible_version) {
  MORVEX_ASSIGN_OR_RETURN(const service::WalGrowthFacts facts, durable::wal_growth_facts(wal));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t commits, commits_since_flush_watermark(manifests, last_visible_version));
  return LifecycleWalGrowthBackpressure{
      .growth_facts = facts,
      .commits_since_flush_watermark = commits,
      .trigger = wal_growth_hard_trigger(policy, facts, commits),
  };
}

}  // namespace morvex::storage::lifecycle
