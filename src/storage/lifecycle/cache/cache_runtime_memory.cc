// CacheMemory: the memory the branches hold and a branch's storage facts.
#include <limits>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "core/saturating.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"

namespace morvex::storage::lifecycle {
namespace {

uint64_t own_table_bytes(const branch::BranchLocalState& state) {
  uint64_t total = 0;
  for (const uint64_t bytes : state.own_tables().level_bytes()) total = core::saturating_add(total, bytes);
  return total;
}

}  // namespace

uint64_t CacheMemory::measured_runtime_memory() const {
  uint64_t total = 0;
  // Every commit asks: walk the entries in place rather than a sorted copy of the list.
  for (const LifecycleBranchEntry& entry : runtime_.catalog_.entries()) {
    // A checked-out branch has no state here: its owner accounts for it.
    if (entry.descriptor.status == LifecycleBranchStatus::Deleted || !entry.state) continue;
    const branch::BranchLocalState& s = *entry.state;
    total = core::saturating_add(total, s.active().approximate_size_bytes());
    total = core::saturating_add(total, s.memtables().frozen_bytes());
    total = core::saturating_add(total, own_table_bytes(s));
  }
  return total;
}

void CacheMemory::refresh_runtime_memory_total() const {
  runtime_.ledger_.set_runtime_memory_bytes(measured_runtime_memory());
}

LifecycleStoragePressure CacheMemory::storage_pressure_for_branch(const core::BranchId& branch_id) const {
  LifecycleStoragePressure pressure;
  refresh_storage_pressure_for_branch(branch_id, pressure);
  return pressure;
}

void CacheMemory::refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                      LifecycleStoragePressure& into) const {
  auto found = runtime_.catalog_.branch_state(branch_id);
  if (!found) {
    // Callers pass branches they have just found; report nothing measured.
    into = LifecycleStoragePressure{};
    into.branch_id = branch_id;
    into.queued_tasks = runtime_.executor_.queued().size();
    return;
  }
  measure_storage_pressure(**found, into);
}

void CacheMemory::measure_storage_pressure(const branch::BranchLocalState& state,
                                           LifecycleStoragePressure& into) const {
  // No verdict is taken: this runtime reports the facts alone.
  (void)measure_storage_facts(into, state, runtime_.executor_.queued().size());
  into.task.reset();
  into.pressure_permille = 0;
  into.severity = LifecycleStoragePressureSeverity::None;
  into.reason = LifecycleStoragePressureReason::None;
}

}  // namespace morvex::storage::lifecycle
