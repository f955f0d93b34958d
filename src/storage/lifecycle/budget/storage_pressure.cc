// Debug rendering of a branch's storage pressure.
#include "storage/lifecycle/budget/storage_pressure.h"

namespace morvex::storage::lifecycle {

// Builds one line of text from a pressure record, with the fields in the order the struct declares
// them. An absent task prints as None and a present one as Some(...), while severity and reason
// use their variant names rather than their message words. The list is written by hand, so a new
// field must be added here too, unlike in the defaulted comparison.
std::string debug_string(const LifecycleStoragePressure& p) {
  return "LifecycleStoragePressure { task: " + (p.task ? "Some(" + debug_string(*p.task) + ")" : std::string("None")) +
         ", branch_id: " + core::debug_string(p.branch_id) + ", active_rows: " + std::to_string(p.active_rows) +
         ", active_bytes: " + std::to_string(p.active_bytes) + ", frozen_tables: " + std::to_string(p.frozen_tables) +
         ", frozen_bytes: " + std::to_string(p.frozen_bytes) +
         ", level_zero_tables: " + std::to_string(p.level_zero_tables) +
         ", branch_tables: " + std::to_string(p.branch_tables) + ", rewrite_bytes: " + std::to_string(p.rewrite_bytes) +
         ", inherited_layers: " + std::to_string(p.inherited_layers) +
         ", queued_tasks: " + std::to_string(p.queued_tasks) +
         ", pressure_permille: " + std::to_string(p.pressure_permille) +
         ", severity: " + std::string(variant_name(p.severity)) + ", reason: " + std::string(variant_name(p.reason)) +
         " }";
}

}  // namespace morvex::storage::lifecycle
