// Opening a StorageRuntime: the in-memory open over a fresh memory backend,
// the durable open of a local directory, the fixed limits both hand to their
// lifecycle runtime, and the recovery diagnostics the runtime reports. Each
// step's failure returns at once; whatever was built so far is dropped with
// the failed attempt, so a failed open leaves no runtime and no lock behind.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/path_text.h"
#include "storage/api/background_drain_durable.h"
#include "storage/api/commit_group.h"
#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_backend.h"
#include "storage/api/storage_lifecycle_plan.h"
#include "storage/lifecycle/open_step_times.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/backend/memory_backend.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_timestamp_source.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/open_request.h"
#include "storage/lifecycle/durable/recovery_runtime.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/recovery/recovery_request.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::api {

namespace {

// The branch limits every runtime opens with; the runtimes replace the
// rotation size with the one the memory budget grants.
constexpr branch::BranchRuntimeConfig kApiBranchLimits{
    .max_level_count = 8, .max_inherited_layers = 64, .max_frozen_tables = 32, .active_rotation_bytes = 67'108'864};

// The first commit timestamp the runtime's allocator is offered; commits ask
// for the last timestamp seen plus one and the allocator clamps them up.
constexpr uint64_t kFirstCommitTimestamp = 1;

StorageOpenReport open_report_of(const StorageOpenOptions& options, const StorageLifecyclePlan& planned,
                                 const lifecycle::StorageOpenOutcome& outcome) {
  StorageOpenReport report;
  report.recovered_visible_version = outcome.durable() ? outcome.recovery_visible_version() : std::nullopt;
  report.budget_source = planned.budget_source;
  report.budget_total_bytes = planned.budget_total_bytes;
  report.usable_host_bytes = planned.usable_host_bytes;
  report.existing_database = false;
  report.has_durable_recovery_facts = outcome.durable_recovery().has_value();
  report.recovery_health_state = static_cast<uint8_t>(outcome.recovery_health().tag());
  report.background_mode = options.background_mode;
  report.mode = options.mode;
  if (outcome.durable_recovery()) {
    if (const auto& cut = outcome.durable_recovery()->wal_replay.set_aside) {
      report.wal_set_aside = StorageWalSetAside{cut->segment_id, cut->offset, cut->bytes, cut->commits, cut->kept_at};
      // Acknowledged commits are missing from what opened, whether or not
      // the recovery counted a fault for them (a strict one counts none).
      const auto degraded = static_cast<uint8_t>(lifecycle::RecoveryHealth::Tag::Degraded);
      report.recovery_health_state = std::max(report.recovery_health_state, degraded);
    }
    if (const auto& cut = outcome.durable_recovery()->wal_replay.lossy_prefix) {
      report.lossy_prefix = StorageLossyPrefix{cut->through, cut->commits_dropped};
    }
  }
  return report;
}

// Lifecycle fault kind bytes 0..13 onto the API's 0..12: TableObjectInvalid
// (5) and DeltaBaseMissing (6) share the API's 5, the kinds above move down one.
uint8_t api_fault_kind(uint8_t kind) { return kind <= 5 ? kind : static_cast<uint8_t>(kind - 1); }

DiagnosticsRecoveryFault api_fault(const lifecycle::RecoveryFault& fault) {
  return DiagnosticsRecoveryFault{std::string(fault.reason), fault.branch_id, api_fault_kind(fault.kind)};
}

}  // namespace

StorageRecoveryDiagnostics map_diagnostics_recovery(const lifecycle::RecoveryHealth& health) {
  using Tag = lifecycle::RecoveryHealth::Tag;
  StorageRecoveryDiagnostics diagnostics;
  switch (health.tag()) {
    case Tag::Healthy: return diagnostics;
    case Tag::Degraded: {
      for (const lifecycle::RecoveryFault& fault : health.faults()) diagnostics.faults.push_back(api_fault(fault));
      diagnostics.state = 1;
      const uint8_t level = health.degradation_level();
      diagnostics.level = level == 0 ? 0 : level == 1 ? 2 : 3;
      return diagnostics;
    }
    case Tag::SingleFault: {
      const uint8_t kind = health.faults().empty() ? 0 : health.faults().front().kind;
      for (const lifecycle::RecoveryFault& fault : health.faults()) diagnostics.faults.push_back(api_fault(fault));
      diagnostics.state = 2;
      diagnostics.level = kind == 8 ? 2 : (kind == 9 || kind == 12 || kind == 13) ? 1 : 0;
      return diagnostics;
    }
  }
  return diagnostics;
}

ApiResult<StorageOpened> StorageRuntime::open(const StorageOpenOptions& options) {
  MORVEX_TRY(options.validate());
  if (is_durable_local(options.mode)) {
    return std::unexpected(StorageApiError::invalid_argument(
        "backend", "durable local open requires an explicit storage backend handle"));
  }
  return open_cache_with_backend(options, StorageBackend::memory(std::make_shared<backend::MemoryBackend>()));
}

ApiResult<StorageOpened> StorageRuntime::open_cache_with_backend(const StorageOpenOptions& options,
                                                                 StorageBackend backend) {
  MORVEX_ASSIGN_OR_RETURN(StorageLifecyclePlan planned, lifecycle_plan(options));
  const lifecycle::StorageSeededBranch seeded;
  if (auto valid = planned.plan.validate(); !valid) return std::unexpected(map_lifecycle_error(std::move(valid).error()));
  if (planned.plan.storage_mode != lifecycle::StorageMode::Cache) {
    return std::unexpected(map_lifecycle_error(
        lifecycle::LifecycleError::invalid_open_plan("cache lifecycle runtime requires cache storage mode")));
  }
  const backend::BackendHandle handle = std::move(backend).into_backend_handle();
  auto opened = lifecycle::LifecycleCacheRuntime::open(planned.plan, handle, kApiBranchLimits,
                                                       storage::commit::CommitRuntimeConfig::storage_api_default(),
                                                       storage::commit::CommitTimestampSource(kFirstCommitTimestamp),
                                                       seeded);
  if (!opened) return std::unexpected(map_lifecycle_error(std::move(opened).error()));

  StorageRecoveryDiagnostics diagnostics = map_diagnostics_recovery(opened->open_outcome().recovery_health());
  StorageOpenReport report = open_report_of(options, planned, opened->open_outcome());

  auto shared = std::make_shared<GuardedRuntime<lifecycle::LifecycleCacheRuntime>>(std::move(opened).value());
  RuntimeReadHandles handles{shared->runtime.published_visible_version(), shared->runtime.branch_views()};
  // An in-memory runtime never gets a background controller: its maintenance
  // runs inside commits and explicit maintenance requests.
  auto slot = CacheRuntimeSlot::new_with_background_arc_drain(std::move(shared), std::move(handles), nullptr,
                                                              std::nullopt, std::make_shared<CommitGroupQueue>());
  return StorageOpened{
      StorageRuntime(std::make_unique<StorageRuntimeState>(std::move(slot), report, std::move(diagnostics))), report};
}

std::optional<core::CommitVersion> StorageRuntime::current_visible() const {
  auto visible = detail::with_locked_runtime(
      *this, RuntimeOperation::Read, [](auto& runtime) -> ApiResult<core::CommitVersion> {
        return detail::visible_of(runtime);
      });
  if (!visible || visible->get() == 0) return std::nullopt;
  return *visible;
}

ApiResult<StorageOpened> open_durable_local_owned_with_options(std::string path, const StorageOpenOptions& options) {
  MORVEX_TRY(options.validate());
  if (!is_durable_local(options.mode)) {
    return std::unexpected(
        StorageApiError::invalid_argument("mode", "durable local open requires a durable-local mode"));
  }
  // Before any file-system call: the backend would open the directory the
  // path names up to its first NUL byte, another one than the caller's.
  // (The error keeps static texts only, so it says in its own words what the
  // check's refusal says.)
  if (!core::check_path_text("path", path)) {
    return std::unexpected(StorageApiError::invalid_argument("path", "path must not contain a NUL byte"));
  }
  MORVEX_TRY(reject_pre_v1_layout(path));
  return open_durable_over_backend(StorageBackend::local_path(std::move(path)).into_backend_handle(), options);
}

ApiResult<StorageOpened> open_durable_over_backend(backend::BackendHandle handle, const StorageOpenOptions& options) {
  MORVEX_TRY(options.validate());
  if (!is_durable_local(options.mode)) {
    return std::unexpected(
        StorageApiError::invalid_argument("mode", "durable local open requires a durable-local mode"));
  }
  MORVEX_ASSIGN_OR_RETURN(StorageLifecyclePlan planned, lifecycle_plan(options));

  auto request = lifecycle::durable::LifecycleDurableLocalOpenRequest::for_plan(planned.plan, options.wal_segment_size);
  if (auto valid = request.validate(); !valid) return std::unexpected(map_lifecycle_error(std::move(valid).error()));
  // From here on the shell holds the directory's writer lock; every failure
  // drops it, and the lock with it.
  lifecycle::begin_open_steps();
  auto shell = lifecycle::durable::LifecycleDurableLocalShell::assemble(std::move(request), std::move(handle),
                                                                       kFirstCommitTimestamp);
  if (!shell) return std::unexpected(map_lifecycle_error(std::move(shell).error()));
  lifecycle::end_open_step("assembly: writer lock, database manifest, WAL open");
  auto recovery_request = lifecycle::recovery::LifecycleRecoveryRequest::from_open_plan(shell->plan());
  if (!recovery_request) return std::unexpected(map_lifecycle_error(std::move(recovery_request).error()));
  auto recovered = lifecycle::durable::LifecycleRecoveryRuntime(*shell).recover(*recovery_request);
  if (!recovered) return std::unexpected(map_lifecycle_error(std::move(recovered).error()));
  auto completed = lifecycle::durable::LifecycleDurableLocalShell::complete_recovery(std::move(*shell), *recovered);
  if (!completed) return std::unexpected(map_lifecycle_error(std::move(completed).error()));

  StorageRecoveryDiagnostics diagnostics = map_diagnostics_recovery(completed->recovery_health());
  StorageOpenReport report = open_report_of(options, planned, completed->open_outcome());
  report.recovered_visible_version = completed->open_outcome().recovery_visible_version();
  report.existing_database = completed->services().facts.manifest_loaded;

  auto shared = std::make_shared<GuardedRuntime<lifecycle::durable::LifecycleDurableLocalRuntime>>(
      std::move(completed).value());
  RuntimeReadHandles handles{shared->runtime.published_visible_version(), shared->runtime.branch_views()};
  std::optional<BackgroundRuntimeController> controller;
  if (planned.plan.config.maintenance_scheduling_policy == lifecycle::MaintenanceSchedulingPolicy::Background) {
    MORVEX_ASSIGN_OR_RETURN(BackgroundRuntimeController created,
                            BackgroundRuntimeController::create(
                                options.background(), options.background_mode == StorageBackgroundMode::Inline));
    controller.emplace(std::move(created));
  }
  // Flushes of what the replay left frozen and compactions queued at open (a
  // level-0 backlog a crash left) start now on the workers: left for the
  // first commit, they would hold that commit back instead. An inline controller would run them inside the open
  // itself; it is left to its first wait as before.
  const bool threaded = controller.has_value() && !controller->inline_mode();
  bool backlog_queued = false;
  for (const auto& task : shared->runtime.maintenance_executor().queued()) {
    backlog_queued |= lifecycle::is_table_rewrite(task.request.kind) ||
                      task.request.kind == lifecycle::MaintenanceTaskKind::Flush;
  }
  // A crash also leaves the WAL segments its flushed tables already cover.
  // Their watermark and truncation are queued before the workers wake, so the
  // drain takes them ahead of the backlog's compactions (its selectors put
  // them first): otherwise the first commits would wait out the WAL growth
  // behind every compaction of the backlog.
  bool wal_relief_queued = false;
  if (threaded) {
    auto growth = shared->runtime.commits().evaluate_wal_growth_policy();
    if (growth && growth->health) shared->runtime.maintenance_queue().record_recovery_health(*growth->health);
    wal_relief_queued =
        growth && (growth->action == lifecycle::action_byte(lifecycle::LifecycleWalGrowthAction::Enqueued) ||
                   growth->action == lifecycle::action_byte(lifecycle::LifecycleWalGrowthAction::Coalesced));
  }
  const bool wake_at_open = threaded && (backlog_queued || wal_relief_queued);
  // Standard durability buffers WAL frames: the timer writes them once they
  // are due even when no further commit comes. Always syncs every commit (a
  // group's deferred frames are synced by the group), so it needs none. The
  // turn takes no runtime lock (only the WAL buffer's own): a maintenance
  // step or a sync holding the runtime lock must not keep acknowledged
  // commits out of the log past the interval.
  std::unique_ptr<WalFlushTimer> flush_timer;
  if (options.mode == StorageOpenMode::DurableLocalStandard) {
    auto flush_signal = std::make_shared<service::WalFlushSignal>();
    shared->runtime.commits().attach_wal_flush_signal(flush_signal);
    flush_timer = std::make_unique<WalFlushTimer>(
        flush_signal, [runtime = std::weak_ptr(shared)](WalFlushTimer::Clock::time_point now) {
          const auto held = runtime.lock();
          if (held == nullptr) return std::optional<WalFlushTimer::Clock::time_point>();
          return held->runtime.commits().flush_wal_on_timer(now);
        });
  }
  auto slot = DurableRuntimeSlot::new_with_background_arc_drain(
      std::move(shared), std::move(handles), drain_durable_background_round, std::move(controller),
      std::make_shared<CommitGroupQueue>());
  if (flush_timer != nullptr) slot->keep_wal_flush_timer(std::move(flush_timer));
  if (wake_at_open) slot->notify_background_drain();
  lifecycle::end_open_step("runtime start: background workers, WAL growth check");
  return StorageOpened{
      StorageRuntime(std::make_unique<StorageRuntimeState>(std::move(slot), report, std::move(diagnostics))), report};
}

}  // namespace morvex::storage::api
