// Names and rendering of materialization outcomes.
#include "storage/branch/branch_materialization_outcome.h"

#include "core/enum_names.h"

namespace morvex::storage::branch {

// Turns an outcome into text for people to read: the table below supplies the name of each kind,
// and debug_string puts it at the end of the rendered fields. A new kind needs an entry here, or
// it is shown as "Unknown".
constexpr core::EnumName<BranchMaterializationOutcomeKind> kBranchMaterializationOutcomeKindNames[] = {
    {BranchMaterializationOutcomeKind::Installed, "Installed"},
    {BranchMaterializationOutcomeKind::CompletedExisting, "CompletedExisting"},
    {BranchMaterializationOutcomeKind::AlreadyMaterialized, "AlreadyMaterialized"},
};
// The fallback also covers a number cast to the enum that matches no enumerator.
std::string_view name(BranchMaterializationOutcomeKind kind) {
  return core::enum_name(kBranchMaterializationOutcomeKindNames, kind, "Unknown");
}

std::string debug_string(const BranchMaterializationOutcome& outcome) {
  std::string tables;
  for (const auto& identity : outcome.installed_tables) {
    // The separator depends on the text so far, not on an index. Each entry adds at least its two
    // quotes, so even an empty identity is followed by a comma: two entries a and b give "a", "b".
    if (!tables.empty()) tables += ", ";
    tables += "\"" + identity.str() + "\"";
  }
  return "BranchMaterializationOutcome { installed_tables: [" + tables +
         "], branch_id: " + core::to_string(outcome.branch_id) +
         ", source_branch_id: " + core::to_string(outcome.source_branch_id) +
         ", fork_version: " + core::to_string(outcome.fork_version) +
         ", layer_index: " + std::to_string(outcome.layer_index) +
         ", rows_materialized: " + std::to_string(outcome.rows_materialized) +
         ", new_table_count: " + std::to_string(outcome.new_table_count) +
         ", rows_skipped_after_fork: " + std::to_string(outcome.rows_skipped_after_fork) +
         ", duplicate_rows: " + std::to_string(outcome.duplicate_rows) +
         ", remaining_inherited_layers: " + std::to_string(outcome.remaining_inherited_layers) +
         ", replacement_table_count: " + std::to_string(outcome.replacement_table_count) +
         ", kind: " + std::string(name(outcome.kind)) + " }";
}

}  // namespace morvex::storage::branch
