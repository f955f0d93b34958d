// The durable runtime's one-go runners of flush, compaction and
// materialization tasks: each writes its table objects, installs them into
// the branch and publishes the branch table manifest before it returns. Also
// the helpers they share: which branches a flush covers, the manifest publish
// after every flushed memtable, the binding of a materialization task to its
// layer when it is queued, and the version-pruning proof a compaction carries.
//
// The runners borrow the runtime's parts for one run_task call and own
// nothing; they run on the thread that holds the runtime mutex, whose holder
// also holds the publish slot of every branch they touch.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_compaction_pruning_proof.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle::durable {

// Global: every live branch the catalog lists, in its order. Branch: that
// branch (BranchNotFound when it is not listed). Any other scope:
// MaintenanceTaskFailed "flush task must target a branch or global scope".
LifecycleResult<std::vector<LifecycleBranchDescriptor>> flush_branch_descriptors_for_scope(
    const LifecycleBranchCatalog& catalog, const MaintenanceTaskScope& scope);

// After one flush: records every new table object of the flush in the table
// catalog as flushed, then, when anything was recorded, publishes the
// branch's table manifest (its sequence advances by one). Until that publish
// succeeds the tables are reachable after a crash only through the WAL, so a
// failure here is reported and must become manifest debt on the flush.
LifecycleResult<void> publish_table_manifest_after_flush(const branch::BranchLocalState& state,
                                                         const service::TableManifestService& manifests,
                                                         LifecycleDurableTableCatalog& table_catalog,
                                                         const StorageBudgetLedger& ledger,
                                                         const FlushFrozenOutcome& flushed);

// The enqueue binding of the durable runtime: a materialization request not
// yet bound has its inherited layer marked and is bound to it; every other
// request comes back unchanged. MaintenanceTaskFailed "materialization task
// must target an inherited layer" for another scope; the commit layer's
// BranchNotFound (wrapped) when the registry does not know the branch.
LifecycleResult<MaintenanceTaskRequest> bind_materialization_request_in_catalog(LifecycleBranchCatalog& catalog,
                                                                                MaintenanceTaskRequest request);

// Whether the branch's retained-history coverage reaches back to `floor_timestamp`.
bool coverage_admits(const branch::BranchTimestampCoverage& coverage, core::Timestamp floor_timestamp);

// The proof that lets a compaction of `branch_id` drop row versions older
// than visible - retained_history_versions, or none when any precondition
// fails: no window configured, health not healthy, tables shared with another
// branch, no readable state, inherited layers, no visible version above the
// window, no retained timestamp for the floor version, or a retained-history
// coverage that does not reach back to it.
std::optional<branch::BranchCompactionPruningProof> build_version_pruning_for_compaction(
    const DurableBranchParts& parts, const core::BranchId& branch_id);

// What every durable table write of a runtime shares: the configured data
// block size and whether data blocks are compressed.
struct DurableTableWriteSettings {
  std::optional<uint32_t> data_block_bytes;
  bool compress_data_blocks = false;

  static DurableTableWriteSettings from_config(const LifecycleConfig& config) {
    return {config.data_block_bytes, config.compress_table_blocks};
  }
};

// Borrows the branch catalog, the table services, the table catalog and the
// ledger for one run; a flush of global or branch scope.
class DurableFlushMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  DurableFlushMaintenanceRunner(DurableTableWriteSettings settings, LifecycleBranchCatalog& catalog,
                                const service::TableObjectService& objects,
                                const service::TableManifestService& manifests,
                                LifecycleDurableTableCatalog& table_catalog, const StorageBudgetLedger& ledger)
      : settings_(settings),
        catalog_(catalog),
        objects_(objects),
        manifests_(manifests),
        table_catalog_(table_catalog),
        ledger_(ledger) {}
  // The same parts taken from the runtime's branch parts.
  static DurableFlushMaintenanceRunner over(DurableBranchParts& parts) {
    return DurableFlushMaintenanceRunner(DurableTableWriteSettings::from_config(parts.config), parts.catalog,
                                         parts.table_objects, parts.table_manifests, parts.durable_tables,
                                         parts.ledger);
  }

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

 private:
  DurableTableWriteSettings settings_;
  LifecycleBranchCatalog& catalog_;
  const service::TableObjectService& objects_;
  const service::TableManifestService& manifests_;
  LifecycleDurableTableCatalog& table_catalog_;
  const StorageBudgetLedger& ledger_;
};

// Borrows one branch's state (for writing) and the runtime's table services
// for one compaction task. The pruning proof is used by the first request
// the runner builds and is gone afterwards.
class DurableCompactionMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  DurableCompactionMaintenanceRunner(LifecycleCompactionIoPolicy io_policy,
                                     std::optional<branch::BranchCompactionPruningProof> pruning_proof,
                                     DurableTableWriteSettings settings, branch::BranchLocalState& state,
                                     const service::TableObjectService& objects,
                                     const service::TableManifestService& manifests,
                                     LifecycleDurableTableCatalog& table_catalog, const StorageBudgetLedger& ledger,
                                     const InFlightTableOutputs& in_flight_sweep_objects)
      : io_policy_(io_policy),
        pruning_proof_(std::move(pruning_proof)),
        settings_(settings),
        state_(state),
        objects_(objects),
        manifests_(manifests),
        table_catalog_(table_catalog),
        ledger_(ledger),
        in_flight_sweep_objects_(in_flight_sweep_objects) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

  bool holds_pruning_proof() const { return pruning_proof_.has_value(); }

 private:
  LifecycleCompactionIoPolicy io_policy_;
  std::optional<branch::BranchCompactionPruningProof> pruning_proof_;
  DurableTableWriteSettings settings_;
  branch::BranchLocalState& state_;
  const service::TableObjectService& objects_;
  const service::TableManifestService& manifests_;
  LifecycleDurableTableCatalog& table_catalog_;
  const StorageBudgetLedger& ledger_;
  const InFlightTableOutputs& in_flight_sweep_objects_;
};

// Borrows one branch's state (for writing) and the runtime's table services
// for one materialization task.
class DurableMaterializationMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  DurableMaterializationMaintenanceRunner(branch::BranchLocalState& state, const service::TableObjectService& objects,
                                          const service::TableManifestService& manifests,
                                          LifecycleDurableTableCatalog& table_catalog,
                                          const StorageBudgetLedger& ledger,
                                          const InFlightTableOutputs& in_flight_sweep_objects)
      : state_(state),
        objects_(objects),
        manifests_(manifests),
        table_catalog_(table_catalog),
        ledger_(ledger),
        in_flight_sweep_objects_(in_flight_sweep_objects) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

 private:
  branch::BranchLocalState& state_;
  const service::TableObjectService& objects_;
  const service::TableManifestService& manifests_;
  LifecycleDurableTableCatalog& table_catalog_;
  const StorageBudgetLedger& ledger_;
  const InFlightTableOutputs& in_flight_sweep_objects_;
};

}  // namespace morvex::storage::lifecycle::durable
