// Explicit maintenance through the storage API: the request (a kind and an
// optional branch scope), the summary every request is answered with, and
// the helpers that build the queued task of the queue-backed kinds, the flush
// request of a branch and the summary of a lifecycle maintenance outcome.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "storage/api/storage_api_error.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::storage::api {

enum class StorageMaintenanceKind : uint8_t {
  Checkpoint = 0,
  Flush = 1,
  Compaction = 2,
  Materialization = 3,
  Retention = 4,
  SnapshotPruning = 5,
  Reclaim = 6,
  Quarantine = 7,
  Purge = 8,
  Repair = 9,
  WalGrowth = 10,
};

// The variant name ("SnapshotPruning").
std::string_view name(StorageMaintenanceKind kind);

// Which scopes a kind accepts: a branch, none, or either.
enum class StorageMaintenanceScopeRule : uint8_t { Branch, None, Either };
StorageMaintenanceScopeRule scope_rule(StorageMaintenanceKind kind);

struct StorageMaintenanceRequest {
  // The branch the work is for; absent for database-wide work.
  std::optional<core::BranchId> scope;
  StorageMaintenanceKind kind = StorageMaintenanceKind::Checkpoint;
  bool operator==(const StorageMaintenanceRequest&) const = default;
};

// The API's form of the lifecycle WAL-growth action (no value 2 or 3).
enum class MaintenanceWalGrowthAction : uint8_t {
  Disabled = 0,
  WithinLimits = 1,
  Enqueued = 4,
  Coalesced = 5,
  Deferred = 6,
  NotApplicable = 7,
};

std::string_view name(MaintenanceWalGrowthAction action);

// The lifecycle action byte as the API reports it: 0->0, 1->1, 2->4, 3->5,
// 4->6, 5 (a runtime without a WAL) and anything else -> NotApplicable.
MaintenanceWalGrowthAction map_wal_growth_action(uint8_t lifecycle_action);

// The lifecycle action byte of a runtime without a WAL.
inline constexpr uint8_t kWalGrowthActionNoWal = 5;

struct MaintenanceWalGrowthSummary {
  MaintenanceWalGrowthAction action = MaintenanceWalGrowthAction::NotApplicable;
  // 0 retained bytes, 1 retained segments, 2 commits since checkpoint; absent when no limit was exceeded.
  std::optional<uint8_t> trigger;
  // The policy queued maintenance.
  bool enqueued = false;
  uint64_t retained_wal_bytes = 0;
  uint64_t retained_wal_segments = 0;
  uint64_t commits_since_watermark = 0;
  std::optional<uint8_t> recovery_health_state;
  std::optional<std::string> error_code;
  std::optional<StorageApiErrorClass> error_class;
  bool operator==(const MaintenanceWalGrowthSummary&) const = default;
};

struct MaintenanceSummary {
  StorageMaintenanceKind kind = StorageMaintenanceKind::Checkpoint;
  std::optional<core::BranchId> scope;
  lifecycle::MaintenanceOutcomeStatus status = lifecycle::MaintenanceOutcomeStatus::Completed;
  std::optional<std::string_view> reason;
  // 0 deferral, 1 failure.
  std::optional<uint8_t> reason_class;
  std::vector<std::string> objects;
  uint64_t object_count = 0;
  uint64_t byte_count = 0;
  uint64_t unit_count = 0;
  bool retryable = false;
  bool blocked = false;
  // 0 healthy, 1 degraded, 2 single fault; absent without a health record.
  std::optional<uint8_t> recovery_health_state;
  // Code and class of the outcome's source error after mapping.
  std::optional<std::string> error_code;
  std::optional<StorageApiErrorClass> error_class;
  // Checkpoint only.
  std::optional<uint64_t> checkpoint_snapshot_id;
  std::optional<uint64_t> checkpoint_second_id;
  uint64_t checkpoint_value = 0;
  bool checkpoint_flag = false;
  // WalGrowth only.
  std::optional<MaintenanceWalGrowthSummary> wal_growth;
  bool operator==(const MaintenanceSummary&) const = default;
};

std::string debug_string(const MaintenanceSummary& summary);

// The mapped error's stable code and class; (absent, absent) without an error.
std::pair<std::optional<std::string>, std::optional<StorageApiErrorClass>> lifecycle_error_facts(
    const std::optional<lifecycle::LifecycleError>& error);

// The summary of a lifecycle maintenance outcome for `request`.
MaintenanceSummary map_maintenance_summary(const StorageMaintenanceRequest& request,
                                           const lifecycle::MaintenanceOutcome& outcome);

// A Deferred summary (reason class 0, every count 0) with `reason`.
MaintenanceSummary deferred_maintenance_summary(const StorageMaintenanceRequest& request, std::string_view reason);

// The summary of a WAL-growth evaluation: status Deferred when the lifecycle
// action is Deferred, else Completed; no reason.
MaintenanceSummary wal_growth_maintenance_summary(const StorageMaintenanceRequest& request,
                                                  const lifecycle::LifecycleWalGrowthOutcome& outcome);

// The flush of `branch_id` an explicit flush runs: seed and object id both
// "storage-boundary-flush-<branch id>", the oldest frozen memtable, level 0.
// A component that is not one object-name component is InvalidArgument on
// "table identity seed" or "table object id".
ApiResult<lifecycle::FlushFrozenRequest> flush_request_for_boundary(const core::BranchId& branch_id);

// The output identity of an explicit compaction: "storage-boundary-compaction-<branch id>".
std::string compaction_identity_for_boundary(const core::BranchId& branch_id);

class StorageRuntime;

// The queued task of the Quarantine, Purge and Repair kinds, validated. A
// Purge needs a present, nonzero scope that `describe_branch` finds (its
// error is returned unchanged); Repair checks only that a scope is nonzero.
// Any other kind is InvalidArgument on "kind".
ApiResult<lifecycle::MaintenanceTaskRequest> map_maintenance_task_request(const StorageRuntime& runtime,
                                                                         const StorageMaintenanceRequest& request);

}  // namespace morvex::storage::api
