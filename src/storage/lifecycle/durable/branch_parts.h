// DurableBranchParts: the members of a durable local runtime that its branch
// operations and catalog publications read and change (the lifecycle state,
// the branch catalog, the release plans still owed, the sequences of the
// branch-catalog and pending-releases manifests, the manifest and table object
// services, the durable table catalog, the budget ledger, the snapshot
// publisher, the commit guard set, the write admission and the recovery
// health). The durable runtime owns one and hands it to the operations of
// branch_operations.h and branch_publication.h; the runtime's
// own services (maintenance queue, health recording) reach them through the
// DurableAdmissionRuntime interface.
//
// Plain data without a lock: every access runs under the owning runtime's
// mutex. The guard set, the ledger and the snapshot publisher's registry are
// shared with threads that do not hold it and lock (or swap) themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/backend/backend_handle.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/commit/commit_guard.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/durable/durable_write_admission.h"
#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_state.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/catalog_manifest_service.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle::durable {

struct DurableBranchParts {
  // Services over `backend`; the block cache is the table object service's.
  // Sequences start at 0, no release plan is owed, the runtime is Opening and
  // healthy, with a fresh guard set and snapshot publisher.
  DurableBranchParts(LifecycleConfig config, LifecycleBranchCatalog catalog, StorageBudgetLedger ledger,
                     backend::BackendHandle backend, std::shared_ptr<table::TableBlockCache> block_cache,
                     std::array<uint8_t, 16> database_id, DurableWriteAdmission write_admission);

  LifecycleStateMachine lifecycle;
  LifecycleConfig config;
  LifecycleBranchCatalog catalog;
  // In the order added; clear and delete append, table-object retention takes out.
  std::vector<branch::BranchReleasePlan> pending_release_plans;
  uint64_t branch_catalog_sequence = 0;    // of the last branch catalog manifest built
  uint64_t pending_releases_sequence = 0;  // of the last pending-releases manifest built
  std::array<uint8_t, 16> database_id{};
  service::TableManifestService table_manifests;
  service::BranchCatalogManifestService branch_catalog_manifests;
  service::PendingReleasesManifestService pending_releases_manifests;
  service::TableObjectService table_objects;
  LifecycleDurableTableCatalog durable_tables;
  StorageBudgetLedger ledger;
  branch::BranchSnapshotPublisher snapshots;
  std::shared_ptr<commit::CommitBranchGuardSet> guards;
  // Its admission mode and admitted write rate are refreshed with the snapshots.
  DurableWriteAdmission write_admission;
  RecoveryHealth recovery_health;
};

// The runtime's record_recovery_health: `offered` replaces `current` only when
// it is more severe.
void keep_more_severe_health(RecoveryHealth& current, const RecoveryHealth& offered);

}  // namespace morvex::storage::lifecycle::durable
