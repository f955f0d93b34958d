// The durable runtime's gates, frozen-budget projection, runtime memory
// measurement and WAL hard cap.
#include "storage/lifecycle/durable/admission_checks.h"

#include <limits>

#include "core/saturating.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/budget/wal_growth.h"

namespace morvex::storage::lifecycle::durable {

// Puts the commit path's questions to the guards, catalog, ledger and WAL service, and returns a
// refusal as a LifecycleError, so callers handle one error type. The two gates stand alone and
// translate one call each. The budget projection first re-measures runtime memory into the ledger,
// then asks whether the batch fits. The hard-cap test builds on the growth facts and passes their
// failure through unchanged.
LifecycleResult<void> require_no_unresolved_durable_commit(const commit::CommitUnresolvedDurableGate& gate) {
  auto checked = gate.require_no_unresolved_fact();
  if (!checked) return std::unexpected(LifecycleError::commit_timeline_error(std::move(checked).error()));
  return {};
}

LifecycleResult<void> require_branch_commit_guard_available(const commit::CommitBranchGuardSet& guards,
                                                            const core::BranchId& branch_id) {
  auto checked = guards.require_branch_guard_available(branch_id);
  if (!checked) return std::unexpected(LifecycleError::commit_timeline_error(std::move(checked).error()));
  return {};
}

uint64_t refresh_runtime_memory_total(const LifecycleBranchCatalog& catalog,
                                      const service::TableObjectService& tables, const StorageBudgetLedger& ledger) {
  uint64_t total = 0;
  // Every commit asks: walk the entries in place rather than a sorted copy of the list.
  for (const LifecycleBranchEntry& entry : catalog.entries()) {
    // The null test must precede the dereference below. While a branch's state is out, its bytes
    // are absent from the total.
    if (entry.descriptor.status == LifecycleBranchStatus::Deleted || !entry.state) continue;
    const branch::BranchLocalState& s = *entry.state;
    // Saturating sums stop at the uint64_t maximum. With plain addition, that maximum plus 1 would
    // wrap to 0 and read as no memory in use.
    total = core::saturating_add(total, s.active().approximate_size_bytes());
    total = core::saturating_add(total, s.memtables().frozen_bytes());
    total = core::saturating_add(total, s.own_tables().reader_bytes());
  }
  // The cache belongs to the table service and not to a branch, so it is added once, after the
  // loop.
  total = core::saturating_add(total, tables.block_cache_resident_bytes());
  ledger.set_runtime_memory_bytes(total);
  return total;
}

LifecycleResult<void> require_projected_mutating_commit_budget(
    const LifecycleBranchCatalog& catalog, const service::TableObjectService& tables, const StorageBudgetLedger& ledger,
    const core::BranchId& branch_id, const commit::CommitBatch& batch, std::optional<uint64_t> known_incoming) {
  uint64_t incoming = 0;
  if (known_incoming) {
    // Presence decides, not value: a given estimate of 0 is used as it is and the batch is not
    // measured again.
    incoming = *known_incoming;
  } else {
    MORVEX_ASSIGN_OR_RETURN(incoming, budget::estimate_commit_batch_active_bytes(batch));
  }
  (void)refresh_runtime_memory_total(catalog, tables, ledger);
  // A failed branch lookup ends the check here with the catalog's error; the ledger already holds
  // the new memory total by then.
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(branch_id));
  MORVEX_ASSIGN_OR_RETURN(const bool exceeds,
                          budget::projected_commit_rotation_would_exceed_frozen_budget(ledger, *state, incoming));
  if (!exceeds) return {};
  return std::unexpected(LifecycleError::storage_pressure_rejected(
      branch_id, LifecycleStoragePressureSeverity::BlockMutatingAdmission,
      LifecycleStoragePressureReason::FrozenBacklog, !state->frozen().empty(),
      "incoming commit would exceed frozen mutable storage budget after rotation"));
}

LifecycleResult<service::WalGrowthFacts> wal_growth_facts(service::WalService& wal) {
  auto facts = wal.growth_facts();
  if (!facts) {
    return std::unexpected(
        LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(facts).error()));
  }
  return *facts;
}

LifecycleResult<bool> current_wal_growth_exceeds_hard_cap(service::WalService& wal,
                                                          const LifecycleWalGrowthPolicy& policy) {
  // A failed measurement comes back as an error and never as false, so it cannot be mistaken for a
  // WAL within its cap.
  MORVEX_ASSIGN_OR_RETURN(const service::WalGrowthFacts facts, wal_growth_facts(wal));
  return wal_growth_exceeds_hard_cap(policy, facts);
}

}  // namespace morvex::storage::lifecycle::durable
