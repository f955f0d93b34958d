// MaintenanceTaskRequest: one unit of storage maintenance before it is queued
// on a runtime's maintenance executor: its kind, its scope (the part of the
// database it targets), its priority class and the options only some kinds
// carry. Named constructors build only legal requests; `validate` is the one
// definition of which combinations are legal, for requests built field by field.
//
// Plain values: copied freely, used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

// The byte values are stable: maintenance outcomes carry them too.
enum class MaintenanceTaskKind : uint8_t {
  Flush = 0,
  Checkpoint = 1,
  FlushWatermark = 2,
  WalTruncation = 3,
  Compaction = 4,
  Materialization = 5,
  SnapshotPruning = 6,
  Retention = 7,
  Quarantine = 8,
  Purge = 9,
  Repair = 10,
  Reserved = 11,
  CachePreheat = 12,
};

// Compaction and materialization: the tasks that replace a branch's tables.
inline bool is_table_rewrite(MaintenanceTaskKind kind) {
  return kind == MaintenanceTaskKind::Compaction || kind == MaintenanceTaskKind::Materialization;
}

// snake_case names ("flush_watermark"); debug_string gives the variant name.
std::string_view name(MaintenanceTaskKind kind);
std::string_view variant_name(MaintenanceTaskKind kind);
inline std::string debug_string(MaintenanceTaskKind kind) { return std::string(variant_name(kind)); }

// The priority class of a kind: lower runs first.
uint8_t priority_class(MaintenanceTaskKind kind);
// The concurrency lane of a kind in the maintenance executor.
uint8_t lane(MaintenanceTaskKind kind);

struct MaintenanceTaskScope {
  enum class Tag : uint8_t {
    Global = 0,
    Branch = 1,
    Wal = 2,
    Checkpoint = 3,
    Quarantine = 4,
    Retention = 5,
    TableLevel = 6,
    InheritedLayer = 7,
  };

  static MaintenanceTaskScope global() { return {Tag::Global}; }
  static MaintenanceTaskScope branch(core::BranchId id) { return {Tag::Branch, id}; }
  static MaintenanceTaskScope wal() { return {Tag::Wal}; }
  static MaintenanceTaskScope checkpoint() { return {Tag::Checkpoint}; }
  static MaintenanceTaskScope quarantine() { return {Tag::Quarantine}; }
  static MaintenanceTaskScope retention() { return {Tag::Retention}; }
  static MaintenanceTaskScope table_level(core::BranchId id, uint8_t level) { return {Tag::TableLevel, id, level}; }
  // Layer 0 is the branch's nearest inherited layer.
  static MaintenanceTaskScope inherited_layer(core::BranchId id, uint64_t layer_index) {
    return {Tag::InheritedLayer, id, 0, layer_index};
  }

  Tag tag = Tag::Global;
  // Meaningful for Branch, TableLevel and InheritedLayer; zero otherwise.
  core::BranchId branch_id{};
  uint8_t level = 0;         // TableLevel
  uint64_t layer_index = 0;  // InheritedLayer

  bool operator==(const MaintenanceTaskScope&) const = default;
};

std::string_view variant_name(MaintenanceTaskScope::Tag tag);
std::string debug_string(const MaintenanceTaskScope& scope);

struct CheckpointTaskOptions {
  // Absent: the next snapshot id after the database manifest's.
  std::optional<uint64_t> snapshot_id;
  bool truncate_wal = false;
  bool skip_artifact_budget_check = false;
  bool operator==(const CheckpointTaskOptions&) const = default;
};

// Filled at enqueue for a Materialization task: the layer being materialized
// and its identity when it was marked as materializing.
struct MaterializationBinding {
  core::BranchId branch_id;
  uint64_t layer_index = 0;
  branch::BranchMaterializationLayerTag layer_identity;
  bool operator==(const MaterializationBinding&) const = default;
};

struct MaintenanceTaskRequest {
  MaintenanceTaskKind kind = MaintenanceTaskKind::Reserved;
  MaintenanceTaskScope scope;
  uint8_t priority_class = 3;
  // An equal request already queued may absorb this one at enqueue.
  bool coalescible = true;
  // Run by the close drain and kept through the final close sweep.
  bool drain_on_close = false;
  // Present and nonzero exactly on FlushWatermark tasks.
  std::optional<uint64_t> flush_watermark_candidate;
  // SnapshotPruning and Retention: the live snapshot id retention keeps.
  std::optional<uint64_t> live_snapshot_id;
  std::optional<MaterializationBinding> materialization_binding;
  std::optional<CheckpointTaskOptions> checkpoint_options;

  static MaintenanceTaskRequest flush(core::BranchId branch);
  static MaintenanceTaskRequest checkpoint_with_options(CheckpointTaskOptions options);
  static MaintenanceTaskRequest wal_truncation();
  static MaintenanceTaskRequest compaction(core::BranchId branch, uint8_t level);
  static MaintenanceTaskRequest materialization_layer(core::BranchId branch, uint64_t layer_index);
  static MaintenanceTaskRequest snapshot_pruning(uint64_t live_snapshot_id);
  static MaintenanceTaskRequest retention(uint64_t live_snapshot_id);
  // The table-object sweep of one branch.
  static MaintenanceTaskRequest table_object_retention(core::BranchId branch);
  static MaintenanceTaskRequest quarantine();
  static MaintenanceTaskRequest purge_quarantine(core::BranchId branch);
  static MaintenanceTaskRequest repair_quarantine(core::BranchId branch);
  // The whole quarantine family.
  static MaintenanceTaskRequest repair_quarantine_family();
  static MaintenanceTaskRequest cache_preheat();

  // The legality test; reports the first failing rule as MaintenanceTaskFailed.
  LifecycleResult<void> validate() const;

  bool operator==(const MaintenanceTaskRequest&) const = default;
};

std::string debug_string(const MaintenanceTaskRequest& request);

}  // namespace morvex::storage::lifecycle
