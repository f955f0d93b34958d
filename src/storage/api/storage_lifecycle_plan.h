// lifecycle_plan: how open options become the lifecycle runtime's validated
// StorageOpenPlan: the storage mode, the recovery configuration, the memory
// budget (given, derived from the host's usable memory, or the default), the
// WAL growth policy, table block settings and maintenance scheduling. The
// budget's origin comes back beside the plan for the open report.
//
// Pure apart from the host probe (and its informational event when the budget
// is derived from it); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/api/storage_api_error.h"
#include "storage/api/storage_open_options.h"
#include "storage/host_memory.h"
#include "storage/lifecycle/storage_open_plan.h"

namespace morvex::storage::api {

// How the total budget was chosen; the byte values are stable.
enum class StorageBudgetSource : uint8_t { Explicit = 0, HostDerived = 1, Default = 2 };
std::string_view name(StorageBudgetSource source);
inline std::string debug_string(StorageBudgetSource source) { return std::string(name(source)); }

struct StorageLifecyclePlan {
  lifecycle::StorageOpenPlan plan;
  StorageBudgetSource budget_source = StorageBudgetSource::Default;
  uint64_t budget_total_bytes = 0;
  // The probed usable host memory; meaningful only for HostDerived (0 otherwise).
  uint64_t usable_host_bytes = 0;
  bool operator==(const StorageLifecyclePlan&) const = default;
};

// The budget and where it came from.
struct StorageBudgetResolution {
  lifecycle::StorageRuntimeBudget budget;
  StorageBudgetSource source = StorageBudgetSource::Default;
  uint64_t usable_host_bytes = 0;
  bool operator==(const StorageBudgetResolution&) const = default;
};

// Asked at most once per plan, and only when the budget is to be derived.
using HostMemoryProber = std::function<HostMemoryProbe()>;

inline constexpr uint64_t kMinHostDerivedBudgetBytes = 1'048'576;
inline constexpr uint64_t kMaxHostDerivedBudgetBytes = 8'589'934'592;

// The plan for `options`, whose validation the caller has run. A mode that
// validation refuses is refused here the same way. Lifecycle-layer failures
// come back through map_lifecycle_error.
ApiResult<StorageLifecyclePlan> lifecycle_plan(const StorageOpenOptions& options);
ApiResult<StorageLifecyclePlan> lifecycle_plan(const StorageOpenOptions& options, const HostMemoryProber& probe);

// The budget step alone: explicit, else host-derived (a quarter of the usable
// memory, kept within 1 MiB..=8 GiB) when asked and known, else the default
// 512 MiB. Explicit and host-derived totals are split by the rule of `mode`.
lifecycle::LifecycleResult<StorageBudgetResolution> resolve_budget_policy(const StorageOpenOptions& options,
                                                                          lifecycle::StorageMode mode,
                                                                          const HostMemoryProber& probe);

// The usable memory of a probe: the smaller figure when both are known.
std::optional<uint64_t> usable_host_bytes(const HostMemoryProbe& probe);

}  // namespace morvex::storage::api
