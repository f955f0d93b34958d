// The durable runtime's stateless checks on the commit path: the two gates a
// mutating commit must pass (no unresolved durable commit, no commit guard
// held on the branch), the frozen-budget projection with the runtime memory
// measurement it refreshes, and the WAL hard-cap measurement the storage API
// holds writers back on.
//
// Called by the durable runtime on a committing thread (or the group leader's)
// under the runtime lock, which guards the catalog passed in; the gate, the
// guard set and the ledger take only their own short locks.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_guard.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::durable {

// The gate's refusal while an unresolved durable commit is recorded, mapped
// as the commit runtime's errors are.
LifecycleResult<void> require_no_unresolved_durable_commit(const commit::CommitUnresolvedDurableGate& gate);

// The guard set's refusal while commits are quiesced or a commit holds the
// branch's guard, mapped as the commit runtime's errors are.
LifecycleResult<void> require_branch_commit_guard_available(const commit::CommitBranchGuardSet& guards,
                                                            const core::BranchId& branch_id);

// Measures the memory the runtime's memtables, table readers and block cache
// hold (saturating; branches whose state is out are skipped), stores it as the
// ledger's runtime memory and returns it.
uint64_t refresh_runtime_memory_total(const LifecycleBranchCatalog& catalog,
                                      const service::TableObjectService& tables, const StorageBudgetLedger& ledger);

// Refuses a batch whose memtable bytes would make the branch's next rotation
// overflow the frozen pool (StoragePressureRejected, FrozenBacklog, retryable
// when a frozen memtable exists for a flush to release). Refreshes the runtime
// memory total on the way; the total itself is not compared here. `known_incoming`,
// when given, is the batch's estimate already made (a group's leader makes it
// for the throttle); otherwise it is made here, and its overflow refuses here.
LifecycleResult<void> require_projected_mutating_commit_budget(const LifecycleBranchCatalog& catalog,
                                                               const service::TableObjectService& tables,
                                                               const StorageBudgetLedger& ledger,
                                                               const core::BranchId& branch_id,
                                                               const commit::CommitBatch& batch,
                                                               std::optional<uint64_t> known_incoming = std::nullopt);

// The WAL's growth facts; a WAL service failure is LowerLayer {Service,
// "WAL service failed"} with the WAL error as its source.
LifecycleResult<service::WalGrowthFacts> wal_growth_facts(service::WalService& wal);

// Whether the policy is enabled and the retained WAL passes its hard cap.
LifecycleResult<bool> current_wal_growth_exceeds_hard_cap(service::WalService& wal,
                                                          const LifecycleWalGrowthPolicy& policy);

}  // namespace morvex::storage::lifecycle::durable
