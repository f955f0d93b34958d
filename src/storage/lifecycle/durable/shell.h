// The half-opened durable directory: LifecycleDurableLocalShell, what the
// first phase of a durable open (assembly) hands to recovery and completion.
// Assembly takes the directory's single-writer lock, loads or creates the
// database manifest, checks the WAL segment inventory and opens the WAL,
// builds the budget ledger, the block cache and the seeded branch, and leaves
// the lifecycle machine Recovering. Nothing is replayed here.
//
// Also LifecycleDurableAssemblyFacts (what assembly found), the services
// record every durable object service lives in, and the mappings of lower
// failures into the lifecycle error that every phase of the open uses.
//
// The shell lives on the opening thread only (no lock); it is moved, never
// copied, and dropping it releases everything it holds, the writer lock last.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/version.h"
#include "storage/backend/backend.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/backend_handle.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_branch_registry.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_guard.h"
#include "storage/layout.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/durable/open_request.h"
#include "storage/lifecycle/lifecycle_capability.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/lifecycle_state.h"
#include "storage/lifecycle/storage_mode.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/catalog_manifest_service.h"
#include "storage/service/checkpoint_service.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/quarantine_service.h"
#include "storage/service/snapshot_service.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
struct LifecycleTableManifestRecoveryStage;
}
namespace morvex::storage::lifecycle::recovery {
struct LifecycleRecoveryOutcome;
}

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// --- mappings of lower failures (the lower error is kept as the source) ---

// InvalidTimelineFact and TimelineConflict: the timeline corruption with the
// commit error's own reason; anything else "commit runtime failed".
LifecycleError commit_error(commit::CommitRuntimeError error);
// "layout failed".
LifecycleError layout_error(LayoutError error);
// Format, DatabaseMismatch, SegmentInventoryGap, ActiveObjectLost:
// RecoveryCorruption "WAL segment failed to decode while opening the
// database"; anything else "WAL service failed".
LifecycleError wal_open_error(service::WalServiceError error);
// "WAL service failed".
LifecycleError wal_error(service::WalServiceError error);
// NotFound: InvalidConfig {"path", "database path or a parent directory does
// not exist"}; the held lock: WriterLockHeld; a path that is not a directory:
// InvalidConfig {"path", "database path is not a directory"}; anything else
// "backend failed".
LifecycleError writer_lock_open_error(backend::BackendError error);
// "branch runtime failed".
LifecycleError branch_error(branch::BranchRuntimeError error);
LifecycleError branch_error(LifecycleError error);
// The database manifest service's failure: durable::manifest_error in
// manifest_error.h (one fixed message per kind).

// What assembly found, for recovery, completion and later maintenance.
struct LifecycleDurableAssemblyFacts {
  std::optional<uint64_t> snapshot_watermark;
  std::optional<uint64_t> snapshot_id;
  std::optional<uint64_t> flushed_through_commit_id;
  std::string codec_id;
  std::string writer_lock_name;
  DurableDatabaseId database_id{};
  uint64_t active_wal_segment = 1;
  // False when this open created the manifest (a new directory).
  bool manifest_loaded = false;
  service::WalDurabilityPolicy durability_policy = service::WalDurabilityPolicy::Standard;
  // The manifest attests a checkpoint but the WAL family is empty (only a
  // lossy open gets this far with it set).
  bool checkpoint_attested_wal_chain_missing = false;
  StorageMode storage_mode = StorageMode::DurableLocalStandard;
  // Recovery may fall back to lossy recovery (the plan's policy).
  bool lossy_recovery = false;

  static LifecycleDurableAssemblyFacts create(StorageMode storage_mode, bool manifest_loaded,
                                              const service::DatabaseManifest& manifest,
                                              service::WalDurabilityPolicy durability_policy,
                                              std::string writer_lock_name,
                                              bool checkpoint_attested_wal_chain_missing);

  bool operator==(const LifecycleDurableAssemblyFacts&) const = default;
};

// The held single-writer lock: dropping it releases the lock.
struct LifecycleDurableWriterGuard {
  ObjectName lock_name;
  backend::BackendWriterGuard guard;
};

// One clone of the caller's backend handle per service, and the long-lived
// objects of the open. The writer guard is declared first so that it is
// destroyed last: the WAL service writes its pending frames when dropped,
// and that must still happen under the lock.
struct LifecycleDurableLocalServices {
  std::optional<LifecycleDurableWriterGuard> writer_guard;
  LifecycleCapabilityOutcome capabilities;
  backend::BackendHandle backend;
  service::DatabaseManifestService database_manifests;
  service::TableManifestService table_manifests;
  service::BranchCatalogManifestService branch_catalog_manifests;
  service::PendingReleasesManifestService pending_releases_manifests;
  // Present in the shell; completion moves it into the runtime's commit parts
  // (the runtime reaches its WAL there) and leaves this empty.
  std::optional<service::WalService> wal;
  service::CheckpointService checkpoints;
  service::SnapshotService snapshots;
  service::QuarantineService quarantine;
  // With the shared block cache when the budget grants one.
  service::TableObjectService table_objects;
  LifecycleDurableAssemblyFacts facts;

  // Drops the writer guard (releasing the lock); whether one was held.
  bool release_writer_guard();
};

class LifecycleDurableLocalShell {
 public:
  // Assembly (see the file comment). The backend handle is taken by value and
  // cloned for every service. `allocator_start` is the first timestamp the
  // commit allocator's source hands out. Every failure after the lock was
  // taken releases it before returning.
  static LifecycleResult<LifecycleDurableLocalShell> assemble(LifecycleDurableLocalOpenRequest request,
                                                             backend::BackendHandle backend,
                                                             uint64_t allocator_start);

  LifecycleDurableLocalShell(LifecycleDurableLocalShell&&) = default;
  LifecycleDurableLocalShell& operator=(LifecycleDurableLocalShell&&) = delete;
  LifecycleDurableLocalShell(const LifecycleDurableLocalShell&) = delete;
  LifecycleDurableLocalShell& operator=(const LifecycleDurableLocalShell&) = delete;

  // Recovery's install: the staged seeded branch state and table catalog
  // replace the shell's; the rest of the stage is dropped.
  void apply_table_manifest_recovery(LifecycleTableManifestRecoveryStage stage);

  // The last phase of the open: consumes the shell in every case (a failure
  // releases everything it held, the writer lock among it).
  static LifecycleResult<LifecycleDurableLocalRuntime> complete_recovery(
      LifecycleDurableLocalShell shell, const recovery::LifecycleRecoveryOutcome& outcome);

  // --- for recovery (mutable) and completion ---
  const StorageOpenPlan& plan() const { return plan_; }
  const LifecycleDurableLocalServices& services() const { return services_; }
  LifecycleDurableLocalServices& services() { return services_; }
  const LifecycleDurableAssemblyFacts& facts() const { return services_.facts; }
  service::WalService& wal() { return *services_.wal; }
  const core::BranchId& seeded_branch_id() const { return seeded_branch_id_; }
  const branch::BranchLocalState& seeded_state() const { return seeded_state_; }
  branch::BranchLocalState& seeded_state() { return seeded_state_; }
  const commit::CommitFactAllocator& allocator() const { return allocator_; }
  commit::CommitFactAllocator& allocator() { return allocator_; }
  const commit::CommitRuntimeConfig& commit_config() const { return commit_config_; }
  const commit::CommitBranchRegistry& registry() const { return registry_; }
  const LifecycleDurableTableCatalog& table_catalog() const { return table_catalog_; }
  LifecycleDurableTableCatalog& table_catalog() { return table_catalog_; }
  const LifecycleStateMachine& lifecycle_state() const { return state_; }
  LifecycleStateMachine& lifecycle_state() { return state_; }
  const std::shared_ptr<commit::CommitBranchGuardSet>& guards() const { return guards_; }
  const StorageBudgetLedger& ledger() const { return ledger_; }
  core::CommitVersion visible_version() const { return visible_version_; }
  const std::shared_ptr<commit::CommitUnresolvedDurableGate>& unresolved_gate() const { return gate_; }

 private:
  friend class LifecycleDurableLocalRuntime;
  struct Parts;
  explicit LifecycleDurableLocalShell(Parts parts);

  // Declared first: destroyed last, after everything that may still write.
  LifecycleDurableLocalServices services_;
  StorageOpenPlan plan_;
  core::BranchId seeded_branch_id_;
  branch::BranchLocalState seeded_state_;
  commit::CommitFactAllocator allocator_;
  commit::CommitRuntimeConfig commit_config_;
  commit::CommitBranchRegistry registry_;
  uint64_t seeded_generation_ = 1;
  LifecycleDurableTableCatalog table_catalog_;
  LifecycleStateMachine state_;
  std::shared_ptr<commit::CommitBranchGuardSet> guards_;
  StorageBudgetLedger ledger_;
  core::CommitVersion visible_version_{0};
  std::shared_ptr<commit::CommitUnresolvedDurableGate> gate_;
};

}  // namespace morvex::storage::lifecycle::durable
