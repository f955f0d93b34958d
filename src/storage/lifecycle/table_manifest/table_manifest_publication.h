// Branch table manifest publication: turning the current shape of one branch
// (its own levels, its inherited layers, its pruned version floor and
// retained-timestamp coverage) and the durable table catalog into the
// branch's next table manifest `tables/<branch-id>/manifest`, persisting it
// within the manifest-catalog budget, and keeping the catalog's sequence
// counter, object-name sets and publish-debt flag in step with it.
//
// Two roads share the building and persisting steps. On the lock, one call
// builds, persists and records. Off the lock, the runtime reserves a manifest
// under its lock (sequence, build, the branch's publish slot, the pending
// name set), persists it without the lock, then confirms it under the lock.
// A branch's tables are reachable after a crash only through this object.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/table_manifest.h"
#include "storage/format/table_row_split_extension.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"

namespace morvex::storage::lifecycle {

using TableManifestWrite = service::ManifestWrite<TableManifest>;

// The "storage.retained_history" section (section flag set, as on every
// section written here) of a branch whose retained-timestamp coverage starts
// at a timestamp, none for any other coverage. Its facts: the floor version
// (the pruned version floor, else the highest observed commit version, else
// 0) and the first retained timestamp.
Result<std::optional<format::table_manifest::TableManifestExtensionSection>, format::FormatError>
retained_history_extension_section(const branch::BranchLocalState& state);

// The manifest levels of one list of levels (the branch's own or one
// inherited layer's), with the facts and object names the catalog recorded;
// appends one row split per table to `row_splits`, in table order.
LifecycleResult<std::vector<format::table_manifest::TableManifestLevel>> manifest_levels_from_owned(
    const branch::BranchLevels& levels, const LifecycleDurableTableCatalog::Tables& tables,
    std::vector<format::table_row_split_extension::TableRowSplit>& row_splits);

// The persisting step, the only one that runs without the runtime lock: the
// encoded manifest must fit the manifest-catalog pool (checked, never
// charged), then it replaces the branch's manifest object.
LifecycleResult<TableManifestWrite> persist_reserved_manifest(const service::TableManifestService& manifest_service,
                                                              const core::BranchId& branch_id,
                                                              const TableManifest& manifest,
                                                              const StorageBudgetLedger* budget);

// The on-lock road: build with the catalog's next sequence, persist, record
// the manifest's tables, advance the counter, clear the debt and make the
// manifest's names the branch's published set. A refusal before the persist
// changes nothing; after it, see each step.
LifecycleResult<TableManifestWrite> publish_table_manifest_for_branch_with_budget(
    const branch::BranchLocalState& branch_state, const service::TableManifestService& manifest_service,
    LifecycleDurableTableCatalog& catalog, const StorageBudgetLedger* budget);

// --- the off-lock road ---

class TableManifestPublishSlots;

// Holds one branch's publish slot; releases it when destroyed. Move-only.
class TableManifestPublishGuard {
 public:
  TableManifestPublishGuard(TableManifestPublishGuard&& other) noexcept;
  TableManifestPublishGuard& operator=(TableManifestPublishGuard&& other) noexcept;
  TableManifestPublishGuard(const TableManifestPublishGuard&) = delete;
  TableManifestPublishGuard& operator=(const TableManifestPublishGuard&) = delete;
  ~TableManifestPublishGuard() { release(); }

  const core::BranchId& branch_id() const { return branch_id_; }
  void release();

 private:
  friend class TableManifestPublishSlots;
  TableManifestPublishGuard(std::shared_ptr<TableManifestPublishSlots> slots, core::BranchId branch_id)
      : slots_(std::move(slots)), branch_id_(branch_id) {}

  std::shared_ptr<TableManifestPublishSlots> slots_;
  core::BranchId branch_id_;
};

// One publish slot per branch, so that at most one manifest of a branch is
// being persisted at a time. Shared by the runtime and its background steps
// (hold it through std::shared_ptr); `mutex_` guards `taken_`.
class TableManifestPublishSlots : public std::enable_shared_from_this<TableManifestPublishSlots> {
 public:
  // None when the branch's slot is already taken.
  std::optional<TableManifestPublishGuard> try_take(const core::BranchId& branch_id);
  bool is_taken(const core::BranchId& branch_id) const;

 private:
  friend class TableManifestPublishGuard;
  void give_back(const core::BranchId& branch_id);

  mutable std::mutex mutex_;
  std::set<core::BranchId> taken_;
};

// A manifest reserved under the lock, to be persisted off it and confirmed.
struct ReservedTableManifest {
  core::BranchId branch_id;
  uint64_t sequence = 0;
  TableManifest manifest;
  ManifestObjectNames object_names;
  TableManifestPublishGuard slot;
};

// Why a reservation did not produce a manifest to persist.
struct TableManifestReservationFailed {
  // The task's outcome carries this as publish debt.
  LifecycleError error;
};
struct TableManifestPublishSlotBusy {};

using TableManifestReservation =
    std::variant<ReservedTableManifest, TableManifestReservationFailed, TableManifestPublishSlotBusy>;

// The reserve step, under the runtime lock. Takes a sequence (advancing the
// counter at once, so it stays consumed whatever follows), builds the
// manifest of `branch_state` (null: the branch is gone), takes the branch's
// publish slot and records the manifest's names as the branch's pending set.
TableManifestReservation reserve_table_manifest_publication(LifecycleDurableTableCatalog& catalog,
                                                            const core::BranchId& branch_id,
                                                            const branch::BranchLocalState* branch_state,
                                                            const std::shared_ptr<TableManifestPublishSlots>& slots);

// The confirm step, under the runtime lock again, with what the persist
// returned. On success the pending set becomes the published one and the
// debt clears; on failure the pending set stays (its objects stay pinned)
// and the error is returned for the task's outcome. Either way the slot is
// given back.
LifecycleResult<TableManifestWrite> confirm_reserved_table_manifest(LifecycleDurableTableCatalog& catalog,
                                                                    ReservedTableManifest reserved,
                                                                    LifecycleResult<TableManifestWrite> persisted);

// --- outcomes ---

// A flush whose tables were installed but whose manifest could not be built
// or persisted: `error` becomes the source error, the status completed (the
// flush took effect), the reason class goes, and the health becomes one
// health-debt fault "table manifest publication needs recovery" (degraded,
// level 2), replacing any earlier health. Everything else stays.
MaintenanceOutcome table_manifest_debt_outcome(MaintenanceOutcome outcome, LifecycleError error);

// The fresh outcome of a task whose manifest reservation found the branch's
// publish slot taken: deferred "table manifest publish slot is busy for this
// branch", not retryable, no source error, no health.
MaintenanceOutcome table_manifest_publish_slot_busy_outcome(MaintenanceTaskKind kind);

// --- error mappings ---

// A branch table manifest service failure as a lifecycle error; a service of
// another role gives "manifest service role mismatch".
LifecycleError table_manifest_service_error(service::ManifestServiceError error);
// LowerLayer format "table manifest format failed".
LifecycleError table_manifest_format_error(format::FormatError error);
// TableManifestBranchInstallFailed "table manifest branch recovery failed".
LifecycleError table_manifest_branch_error(branch::BranchRuntimeError error);

}  // namespace morvex::storage::lifecycle
