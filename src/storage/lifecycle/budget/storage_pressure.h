// LifecycleStoragePressure: one branch's measured storage pressure, the
// single maintenance task that would relieve it, and the verdict that write
// admission and the post-commit scheduler act on. Recomputed from the branch
// state whenever it is asked for; nothing keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "storage/lifecycle/budget/storage_pressure_verdict.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"

namespace morvex::storage::lifecycle {

// A plain value.
struct LifecycleStoragePressure {
  // The flush, compaction or materialization that relieves the pressure.
  std::optional<MaintenanceTaskRequest> task;
  core::BranchId branch_id;
  uint64_t active_rows = 0;
  uint64_t active_bytes = 0;  // approximate bytes of the active memtable
  uint64_t frozen_tables = 0;
  uint64_t frozen_bytes = 0;
  uint64_t level_zero_tables = 0;
  uint64_t branch_tables = 0;    // the branch's own tables over all levels
  uint64_t rewrite_bytes = 0;    // bytes of the best table-rewrite score, 0 without one
  uint64_t inherited_layers = 0;
  uint64_t queued_tasks = 0;     // tasks waiting in the runtime's maintenance queue
  uint16_t pressure_permille = 0;  // 0 to 1000
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  LifecycleStoragePressureReason reason = LifecycleStoragePressureReason::None;

  bool operator==(const LifecycleStoragePressure&) const = default;
};

std::string debug_string(const LifecycleStoragePressure& pressure);

}  // namespace morvex::storage::lifecycle
