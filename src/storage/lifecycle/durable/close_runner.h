// DurableCloseMaintenanceRunner: the runner the durable close hands to the
// maintenance executor's close drains. It does each task's whole work on the
// closing thread, on the seed branch's state, and answers with an outcome (a
// deferral is an outcome) or an error that stops the drain and fails the
// close. Also the merge of a global retention task's two halves, and the
// table filter every synchronous checkpoint of the durable runtime uses.
//
// Built by the close for the length of one close, under the runtime mutex;
// it borrows the runtime's parts and keeps no state between tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_guard.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"
#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/lifecycle/durable/checkpoint_schedule.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/checkpoint_service.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/quarantine_service.h"
#include "storage/service/snapshot_service.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kCheckpointDeferredNonSeeded =
    "checkpoint deferred during close: non-seeded branches present, and a seeded-only snapshot would advance the "
    "replay floor past their rows";

// A table counts as durable outside a checkpoint only when the branch's
// published table manifest names its object: a table recorded in the catalog
// whose manifest publish failed (or is still owed) is reachable after a crash
// through the WAL alone, so its rows must go into the snapshot.
CheckpointCoveredTableTest covered_by_published_manifest(const LifecycleDurableTableCatalog& catalog,
                                                         const core::BranchId& branch_id);
// That test for whichever branch is asked about; the catalog must outlive it.
CheckpointCoveredTableTestFor covered_by_published_manifests(const LifecycleDurableTableCatalog& catalog);

// The outcome of a global retention task with a fresh proof: completed, kind
// Retention, the pruned, kept and failed snapshot names then the decided
// objects' names, the pruning's health fault else the retention's; deferred
// "retention proof is incomplete" when either half was blocked.
MaintenanceOutcome global_retention_maintenance_outcome(const LifecycleSnapshotPruningOutcome& pruning,
                                                        const LifecycleRetentionOutcome& retention);

// The durable services a close task may write through, borrowed.
struct DurableCloseServices {
  const service::DatabaseManifestService& database_manifests;
  service::WalService& wal;
  const service::TableObjectService& table_objects;
  const service::TableManifestService& table_manifests;
  const service::CheckpointService& checkpoints;
  const service::SnapshotService& snapshots;
  const service::QuarantineService& quarantine;
  std::string codec_id;
  std::array<uint8_t, 16> database_id{};
  // The database manifest facts recorded at open, for proofs that may not
  // reload the manifest.
  std::optional<uint64_t> open_snapshot_id;
  std::optional<uint64_t> open_snapshot_watermark;
  std::optional<uint64_t> open_flushed_through;
};

// What one close lends its runner.
struct DurableCloseRunnerParts {
  DurableTableWriteSettings table_writes;
  // Copied when the close began.
  RecoveryHealth recovery_health;
  core::BranchId seed_branch_id;
  branch::BranchLocalState& seed_state;
  DurableCloseServices services;
  commit::CommitBranchGuardSet& commit_guards;
  std::optional<core::CommitVersion> visible_version;
  DurableCheckpointSchedule& checkpoint_schedule;
  const StorageBudgetLedger& ledger;
  LifecycleDurableTableCatalog& table_catalog;
  // Written into a close checkpoint's snapshot header.
  uint64_t checkpoint_timestamp = 1;
  bool non_seeded_branches_present = false;
};

class DurableCloseMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  explicit DurableCloseMaintenanceRunner(DurableCloseRunnerParts parts) : parts_(std::move(parts)) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

 private:
  LifecycleResult<MaintenanceOutcome> run_flush(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_checkpoint(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_wal_truncation(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_compaction(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_materialization(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_retention(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_purge(const MaintenanceTask& task);
  LifecycleResult<MaintenanceOutcome> run_repair(const MaintenanceTask& task);

  DurableCloseRunnerParts parts_;
};

}  // namespace morvex::storage::lifecycle::durable
