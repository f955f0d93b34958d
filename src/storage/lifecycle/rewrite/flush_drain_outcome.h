// What a drain of one branch's frozen memtables achieved: the counts of its
// flushes by status, what they published and installed, the first error and
// health debt met, and the frozen memtables left. Converted (alone, or folded
// with the drains of other branches for a task of global scope) into the
// maintenance framework's outcome.
//
// Plain values; one owner at a time. Counters saturate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

struct FlushDrainOutcome {
  std::optional<LifecycleError> first_error;
  std::vector<std::string> published_objects;  // in recording order
  std::optional<RecoveryHealth> health;        // the first one recorded
  core::BranchId branch_id;
  uint64_t initial_frozen_count = 0;
  uint64_t completed = 0;
  uint64_t deferred = 0;
  uint64_t failed = 0;
  uint64_t nothing_to_flush = 0;  // 1 when the branch had no frozen memtable at the start
  uint64_t extra_flushes = 0;     // completed beyond the initial frozen count
  uint64_t remaining_frozen = 0;
  uint64_t published_object_count = 0;
  uint64_t published_bytes = 0;
  uint64_t installed_count = 0;
  bool retryable = false;

  // Adds one flush's outcome; whether the drain may go on (the flush
  // completed and brought neither an error nor health debt).
  bool record_maintenance_outcome(const MaintenanceOutcome& outcome);
  // A step that failed outright: a sweep race counts as deferred, anything
  // else as failed; either makes the drain retryable.
  void record_step_error(const LifecycleError& error);

  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const FlushDrainOutcome& outcome);

// The drains of every branch of a global flush task as one outcome.
MaintenanceOutcome flush_drain_maintenance_outcome_for_scope(std::span<const FlushDrainOutcome> outcomes);

}  // namespace morvex::storage::lifecycle
