// What a compaction drain of one branch achieved, accumulated one compaction
// at a time: counts by operation, the levels it touched, the objects its
// installs named, the first error and health debt met, the last deferral, and
// the branch's source layout when it stopped; and its conversion into the
// maintenance framework's outcome.
//
// A plain value owned by the drain that fills it. Counters saturate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/branch/branch_source_layout.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"

namespace morvex::storage::lifecycle {

struct LifecycleCompactionDrainOutcome {
  // The first error a deferral or an install reported.
  std::optional<LifecycleError> source_error;
  // Distinct levels in first-seen order: every input and overlap table's
  // level and every output level of the installs.
  std::vector<uint8_t> touched_levels;
  // Distinct object texts of the installs, in first-seen order.
  std::vector<std::string> objects;
  uint64_t operations = 0;  // compaction requests the drain issued
  uint64_t installs = 0;
  uint64_t rewrites = 0;
  uint64_t promotions = 0;
  uint64_t input_tables = 0;    // sum of the candidates' input counts
  uint64_t outcome_tables = 0;  // sum of the installs' output references
  // The first health debt met.
  std::optional<RecoveryHealth> health_debt;
  bool manifest_debt = false;
  // A deferral asked for a retry.
  bool retry = false;
  // The last deferral's reason (a static text).
  std::optional<std::string_view> deferral_reason;
  branch::BranchSourceLayout final_source_layout;

  // Adds one installed (or applied) compaction.
  void record_install(const LifecycleCompactionOutcome& outcome);
  // Adds a deferral reported instead of a compaction.
  void record_deferred(const MaintenanceOutcome& outcome);
  LifecycleCompactionDrainOutcome& with_final_source_layout(branch::BranchSourceLayout layout);

  // Completed with the installs and objects; deferred with the last deferral's
  // reason, or "compaction drain has no candidate tables" without installs.
  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecycleCompactionDrainOutcome& outcome);

}  // namespace morvex::storage::lifecycle
