// MaintenanceOutcome: the result record of one maintenance task, or of a
// drain that folds several. Every maintenance path converts its own outcome
// into this record; the maintenance executor attaches the task's id and scope
// and counts it by status.
//
// A plain value handed between worker and caller threads; copying copies the
// object list and the fault entries and shares the (immutable) source error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

// Value 3 is never produced by the engine's outcome producers; the executor
// counts it apart should it ever arrive.
enum class MaintenanceOutcomeStatus : uint8_t {
  Completed = 0,
  Deferred = 1,
  Failed = 2,
  Other = 3,
};

// "Completed", "Deferred", "Failed", "Other".
std::string_view name(MaintenanceOutcomeStatus status);

// What `reason` explains.
enum class MaintenanceReasonClass : uint8_t {
  Deferral = 0,
  Failure = 1,
};

std::string_view name(MaintenanceReasonClass reason_class);

struct MaintenanceOutcome {
  // Set by the executor.
  std::optional<uint64_t> task_id;
  std::optional<MaintenanceTaskScope> scope;

  MaintenanceTaskKind kind = MaintenanceTaskKind::Reserved;
  MaintenanceOutcomeStatus status = MaintenanceOutcomeStatus::Completed;
  // A static text: why the task was deferred or failed.
  std::optional<std::string_view> reason;
  // Present with `reason` on deferrals and failures.
  std::optional<MaintenanceReasonClass> reason_class;
  // The error behind a failure (or behind a debt a completed task recorded).
  std::optional<LifecycleError> source_error;
  // Health debt the task recorded.
  std::optional<RecoveryHealth> recovery_health;

  // Names of the storage objects the task published or removed.
  std::vector<std::string> objects;
  // How many objects were published or removed (the length of `objects` when filled).
  uint64_t object_count = 0;
  // The bytes of those objects.
  uint64_t byte_count = 0;
  // Units of the kind's own work done: installed tables, flushed memtables,
  // deleted snapshots.
  uint64_t unit_count = 0;
  // Units of that work tried and not done (objects a sweep failed to move).
  uint64_t failed_unit_count = 0;
  // Faults in `recovery_health`: 0 without one or when healthy, 1 for a single fault.
  uint64_t fault_count = 0;
  // Tasks folded into this outcome: 1 for a single task, the sum for a drain.
  uint64_t task_count = 0;
  // Tasks left unfinished (deferred or failed) among those folded here.
  uint64_t unfinished_count = 0;
  // Held back by an incomplete proof or by recovery health.
  bool blocked = false;
  // Running the same task again may succeed.
  bool retryable = false;
  // The task left table-manifest publication owed for the branch it touched.
  bool manifest_debt = false;

  // One task of `kind`: completed, task_count 1.
  static MaintenanceOutcome completed(MaintenanceTaskKind kind);
  // One task deferred for `reason` (a deferral reason), unfinished_count 1.
  static MaintenanceOutcome deferred(MaintenanceTaskKind kind, std::string_view reason);
  // One task failed for `reason` (a failure reason), unfinished_count 1.
  static MaintenanceOutcome failed(MaintenanceTaskKind kind, std::string_view reason);

  bool is_completed() const { return status == MaintenanceOutcomeStatus::Completed; }
  bool is_deferred() const { return status == MaintenanceOutcomeStatus::Deferred; }
  bool is_failed() const { return status == MaintenanceOutcomeStatus::Failed; }

  // The outcome with `error` as its source error (an earlier one is dropped);
  // every other field stays as it was.
  MaintenanceOutcome with_source_error(LifecycleError error) &&;
  MaintenanceOutcome with_source_error(LifecycleError error) const&;
  // The outcome with `health` as its recovery health and `fault_count` set to
  // the health's number of faults.
  MaintenanceOutcome with_recovery_health(RecoveryHealth health) &&;

  bool operator==(const MaintenanceOutcome&) const = default;
};

std::string debug_string(const MaintenanceOutcome& outcome);

}  // namespace morvex::storage::lifecycle
