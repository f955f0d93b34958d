// The open plan derived from open options, and the budget choice inside it.
#include "storage/api/storage_lifecycle_plan.h"

#include <algorithm>

#include "core/enum_names.h"
#include "storage/api/map_lower_error.h"
#include "storage/lifecycle/event_log.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::api {
namespace {

// Turns open options into a validated lifecycle plan in a fixed sequence: refuse modes that cannot
// be opened, translate the mode, settle the memory budget, then build the config around that
// budget. The mode must be translated before the budget step, because a total is split by a rule
// that depends on it. The inner steps report lifecycle errors, which lifecycle_plan maps to API
// errors on the way out. The budget's source and the usable host bytes travel beside the plan and
// do not shape it.
constexpr size_t kDefaultMaintenanceQueueDepth = 1'024;
constexpr size_t kDefaultRecoveryFaultLimit = 64;

lifecycle::StorageMode storage_mode_of(StorageOpenMode mode) {
  switch (mode) {
    case StorageOpenMode::DurableLocalStandard: return lifecycle::StorageMode::DurableLocalStandard;
    case StorageOpenMode::DurableLocalAlways: return lifecycle::StorageMode::DurableLocalAlways;
    // Takes every mode but the two durable-local ones, so refuse_open_mode has to run first;
    // otherwise an ObjectDurable open would quietly become a Cache plan.
    default: return lifecycle::StorageMode::Cache;
  }
}

// Threaded and Inline both become Background, so the plan alone cannot tell them apart.
lifecycle::MaintenanceSchedulingPolicy scheduling_policy_of(StorageBackgroundMode mode) {
  return mode == StorageBackgroundMode::Queued ? lifecycle::MaintenanceSchedulingPolicy::Queued
                                               : lifecycle::MaintenanceSchedulingPolicy::Background;
}

lifecycle::LifecycleResult<lifecycle::StorageOpenPlan> build_plan(const StorageOpenOptions& options,
                                                                  lifecycle::StorageMode mode,
                                                                  const StorageBudgetResolution& budget) {
  using lifecycle::LifecycleConfig;
  LifecycleConfig config;
  // Strict recovery keeps the default-constructed config. The lossy path has to come before the
  // other settings, since create replaces the whole config and would drop anything applied
  // earlier.
  if (!options.strict_recovery) {
    MORVEX_ASSIGN_OR_RETURN(config, LifecycleConfig::create(kDefaultMaintenanceQueueDepth,
                                                            kDefaultRecoveryFaultLimit, /*allow_lossy_recovery=*/true));
  }
  MORVEX_ASSIGN_OR_RETURN(config, config.with_storage_budget(budget.budget));
  MORVEX_ASSIGN_OR_RETURN(config, config.with_wal_growth_policy(options.wal_growth.policy()));
  // Tests for presence, not for a nonzero value; when absent, the config keeps its own block size.
  if (options.data_block_bytes) {
    MORVEX_ASSIGN_OR_RETURN(config, config.with_data_block_bytes(options.data_block_bytes));
  }
  config.compress_table_blocks = options.compress_table_blocks;
  config.retained_history_versions = options.retained_history_versions;
  MORVEX_ASSIGN_OR_RETURN(config, config.with_maintenance_scheduling_policy(scheduling_policy_of(options.background_mode)));
  MORVEX_ASSIGN_OR_RETURN(config, config.with_cache_preheat_policy(options.cache_preheat_policy));
  MORVEX_ASSIGN_OR_RETURN(lifecycle::LifecycleCodecId codec_id,
                          lifecycle::LifecycleCodecId::create(lifecycle::LifecycleCodecId::kIdentity));
  // lossy_recovery_fallback and the config's allow_lossy_recovery both come from strict_recovery,
  // so they must change together.
  lifecycle::StorageOpenPlan plan{
      .config = std::move(config),
      .codec_id = std::move(codec_id),
      .lossy_recovery_fallback = !options.strict_recovery,
      .storage_mode = mode,
  };
  MORVEX_TRY(plan.validate());
  return plan;
}

}  // namespace

constexpr core::EnumName<StorageBudgetSource> kStorageBudgetSourceNames[] = {
    {StorageBudgetSource::Explicit, "Explicit"},
    {StorageBudgetSource::HostDerived, "HostDerived"},
    {StorageBudgetSource::Default, "Default"},
};
std::string_view name(StorageBudgetSource source) {
  return core::enum_name(kStorageBudgetSourceNames, source, "Default");
}

std::optional<uint64_t> usable_host_bytes(const HostMemoryProbe& probe) {
  if (probe.host_bytes && probe.cgroup_limit_bytes) return std::min(*probe.host_bytes, *probe.cgroup_limit_bytes);
  if (probe.host_bytes) return probe.host_bytes;
  // Covers two cases: only the cgroup limit is known, or neither figure is, and then the empty
  // optional itself is the answer.
  return probe.cgroup_limit_bytes;
}

lifecycle::LifecycleResult<StorageBudgetResolution> resolve_budget_policy(const StorageOpenOptions& options,
                                                                          lifecycle::StorageMode mode,
                                                                          const HostMemoryProber& probe) {
  using lifecycle::StorageRuntimeBudget;
  // Any present value takes this branch, even 0, which is left to derived_from_total. The host is
  // not probed.
  if (options.memory_budget_bytes) {
    MORVEX_ASSIGN_OR_RETURN(StorageRuntimeBudget budget,
                            StorageRuntimeBudget::derived_from_total(*options.memory_budget_bytes, mode));
    return StorageBudgetResolution{std::move(budget), StorageBudgetSource::Explicit, 0};
  }
  if (options.derive_budget_from_host_memory) {
    // An unknown host size is no error; control falls through to the default budget.
    if (std::optional<uint64_t> usable = usable_host_bytes(probe())) {
      // 16 GiB usable gives 4 GiB; 2 MiB gives 512 KiB, raised to 1 MiB; 64 GiB gives 16 GiB, cut
      // to 8 GiB.
      const uint64_t total = std::clamp(*usable / 4, kMinHostDerivedBudgetBytes, kMaxHostDerivedBudgetBytes);
      lifecycle::log_event(lifecycle::EventLevel::Info, "storage memory budget derived from host memory",
                           {{"total_bytes", total}, {"usable_host_bytes", *usable}});
      MORVEX_ASSIGN_OR_RETURN(StorageRuntimeBudget budget, StorageRuntimeBudget::derived_from_total(total, mode));
      return StorageBudgetResolution{std::move(budget), StorageBudgetSource::HostDerived, *usable};
    }
  }
  return StorageBudgetResolution{StorageRuntimeBudget::default_budget(), StorageBudgetSource::Default, 0};
}

ApiResult<StorageLifecyclePlan> lifecycle_plan(const StorageOpenOptions& options) {
  // The probe is wrapped, not called, so host memory is read only if the budget step reaches its
  // host-derived branch.
  return lifecycle_plan(options, [] { return host_memory::probe(); });
}

ApiResult<StorageLifecyclePlan> lifecycle_plan(const StorageOpenOptions& options, const HostMemoryProber& probe) {
  // Validation refuses these first; a caller that skipped it still gets no plan.
  if (std::optional<StorageApiError> refusal = refuse_open_mode(options.mode, options.strict_recovery)) {
    return std::unexpected(std::move(*refusal));
  }
  const lifecycle::StorageMode mode = storage_mode_of(options.mode);
  auto budget = resolve_budget_policy(options, mode, probe);
  if (!budget) return std::unexpected(map_lifecycle_error(std::move(budget.error())));
  auto plan = build_plan(options, mode, *budget);
  if (!plan) return std::unexpected(map_lifecycle_error(std::move(plan.error())));
  // build_plan took the budget by const reference, so its fields can still be read here after the
  // plan is built.
  return StorageLifecyclePlan{
      .plan = std::move(*plan),
      .budget_source = budget->source,
      .budget_total_bytes = budget->budget.total_bytes,
      .usable_host_bytes = budget->usable_host_bytes,
  };
}

}  // namespace morvex::storage::api
