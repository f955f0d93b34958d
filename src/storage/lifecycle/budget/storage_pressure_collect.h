// How a branch's storage pressure is measured: from its memtables, level-0
// tables, best table rewrite and the maintenance queue, the one task that
// relieves it, how severe it is and why, and a 0-1000 gauge. Frozen
// memtables come first: while any wait for a flush, the flush is the task.
//
// Pure functions of a branch state read under the runtime lock.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace morvex::storage::lifecycle {

// More frozen memtables than this is a backlog that blocks mutating writes
// and preempts compaction.
inline constexpr uint64_t kFrozenBacklogLimit = 3;
// More queued maintenance tasks than this is a queue backlog.
inline constexpr uint64_t kQueuedTaskBacklogLimit = 15;
// Where the gauge reaches 1000.
inline constexpr uint64_t kPermilleFullFrozenTables = 4;
inline constexpr uint64_t kPermilleFullLevelZeroTables = 36;
inline constexpr uint64_t kPermilleFullQueuedTasks = 16;

// The severity of the active memtable alone: `active_bytes` against the
// branch's rotation size, blocking only once a frozen memtable also waits.
LifecycleStoragePressureSeverity active_memtable_pressure_severity(uint64_t active_bytes, uint64_t rotation_bytes,
                                                                   uint64_t frozen_tables);

// The decision when nothing blocks, without building a request: the
// severity, the reason and whether the rewrite's task relieves it.
struct NonblockingPressureChoice {
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  LifecycleStoragePressureReason reason = LifecycleStoragePressureReason::None;
  bool rewrite = false;
};
NonblockingPressureChoice storage_pressure_nonblocking_choice(const std::optional<LifecycleTableRewriteScore>& score,
                                                               uint64_t queued_tasks,
                                                               LifecycleStoragePressureSeverity active_severity);

// The decision when nothing blocks: the rewrite's task at its own severity,
// unless an urgent active memtable outranks a background rewrite.
std::tuple<LifecycleStoragePressureSeverity, LifecycleStoragePressureReason, std::optional<MaintenanceTaskRequest>>
storage_pressure_nonblocking_decision(const core::BranchId& branch_id,
                                      const std::optional<LifecycleTableRewriteScore>& score, uint64_t queued_tasks,
                                      LifecycleStoragePressureSeverity active_severity);

// The branch's pressure with `queued_tasks` waiting in the runtime's
// maintenance queue. With a budget, frozen plus active bytes reaching its
// frozen-mutable pool also block (a zero pool is no limit).
LifecycleStoragePressure collect_storage_pressure_with_budget(const branch::BranchLocalState& state,
                                                              uint64_t queued_tasks,
                                                              const std::optional<StorageRuntimeBudget>& budget);

// The measured facts alone written over `into` (branch, memtables, tables,
// layers, queue and rewrite bytes), its task, severity, reason and gauge
// left as they are; the rewrite score they were taken with. A runtime that
// names no task and reports no pressure needs nothing more.
std::optional<LifecycleTableRewriteScore> measure_storage_facts(LifecycleStoragePressure& into,
                                                                const branch::BranchLocalState& state,
                                                                uint64_t queued_tasks);

// The same measurement written over `into`, a measurement kept from an
// earlier call: every field is rewritten, and the task's request is built
// only when the task differs from the one `into` holds. A committing thread
// measures on every commit, and the task rarely changes between two.
void refresh_storage_pressure_with_budget(LifecycleStoragePressure& into, const branch::BranchLocalState& state,
                                          uint64_t queued_tasks, const std::optional<StorageRuntimeBudget>& budget);

}  // namespace morvex::storage::lifecycle
