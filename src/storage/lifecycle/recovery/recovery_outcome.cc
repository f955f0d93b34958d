// Diagnostic renderings of what recovery hands to completion.
#include "storage/lifecycle/recovery/recovery_outcome.h"

#include <string>

#include "core/optional_text.h"

namespace morvex::storage::lifecycle::recovery {
// Renders the results of a recovery as one-line text for diagnostics. The rendering of the whole
// outcome calls the other three and nests their text in its own. Row and group lists appear only
// as counts, which keeps the text short however large the checkpoint is. Some fields are not
// printed (`seeded_commits_held`, `lossy_prefix`, `logged_commits`), so equal texts do not prove
// equal values; use `operator==` for that.
std::string debug_string(const LifecycleRecoveredCheckpoint& checkpoint) {
  std::string out = "LifecycleRecoveredCheckpoint { manifest_listed_snapshot: ";
  out += checkpoint.manifest_listed_snapshot ? "true" : "false";
  out += ", snapshot_id: " + core::optional_u64_text(checkpoint.snapshot_id);
  out += ", snapshot_watermark: " + core::optional_u64_text(checkpoint.snapshot_watermark);
  out += ", installed: ";
  out += checkpoint.installed ? "true" : "false";
  out += ", other_branch_rows: " + std::to_string(checkpoint.other_branch_rows.size());
  out += ", timeline_groups: " + std::to_string(checkpoint.timeline_groups.size());
  out += ", checkpoint_table_identity: ";
  out += checkpoint.checkpoint_table_identity.has_value() ? table::debug_string(*checkpoint.checkpoint_table_identity)
                                                          : "None";
  out += ", seeded_install_rows: ";
  // "None" means no install is recorded, while "0" means one that installed no rows.
  out += checkpoint.seeded_install.has_value() ? std::to_string(checkpoint.seeded_install->installed_rows) : "None";
  out += " }";
  return out;
}

std::string debug_string(const LifecycleWalRecoveryOutcome& outcome) {
  std::string out = "LifecycleWalRecoveryOutcome { contiguous_end: " + core::optional_u64_text(outcome.contiguous_end);
  // In an outcome `recover_wal` returns, the torn tail, its repair and its survey are set together
  // or not at all, and a kept tail can appear only when they are absent.
  out += ", torn_tail: ";
  out += outcome.torn_tail.has_value() ? service::debug_string(*outcome.torn_tail) : "None";
  out += ", tail_repair: ";
  out += outcome.tail_repair.has_value() ? service::debug_string(*outcome.tail_repair) : "None";
  out += ", tail_survey: ";
  out += outcome.tail_survey.has_value() ? service::debug_string(*outcome.tail_survey) : "None";
  out += ", kept_tail: ";
  out += outcome.kept_tail.has_value() ? outcome.kept_tail->object.text() : std::string("None");
  out += ", replay_floor: " + std::to_string(outcome.replay_floor);
  // Records at or below the replay floor are not in this count, although the visit reads them too.
  out += ", records_visited: " + std::to_string(outcome.records_visited);
  out += ", highest_version: " + core::optional_u64_text(outcome.highest_version);
  // Differs from the highest version only when the delta base is missing and the log has a gap:
  // with floor 10 and records 11, 12 and 14, the contiguous end is 12, the highest version 14 and
  // the top version 12.
  out += ", top_version: " + core::optional_u64_text(outcome.top_version);
  out += ", latest_timestamp: " + core::debug_string(outcome.latest_timestamp) + " }";
  return out;
}

std::string debug_string(const LifecycleQuarantineInventoryFacts& facts) {
  // The inventory text goes between the quotes unescaped, so a failure message stored there
  // appears exactly as it is.
  std::string out = "LifecycleQuarantineInventoryFacts { inventory: \"" + facts.inventory + "\", exists: ";
  out += facts.exists ? "true" : "false";
  out += ", entry_count: " + std::to_string(facts.entry_count);
  out += ", quarantined_bytes: " + std::to_string(facts.quarantined_bytes) + " }";
  return out;
}

std::string debug_string(const LifecycleRecoveryOutcome& outcome) {
  std::string out = "LifecycleRecoveryOutcome { checkpoint: " + debug_string(outcome.checkpoint);
  out += ", wal: " + debug_string(outcome.wal);
  out += ", table_manifest: ";
  // The qualifier picks the overload of the enclosing namespace by name; the unqualified calls
  // around it use the ones defined above.
  out += outcome.table_manifest.has_value() ? lifecycle::debug_string(*outcome.table_manifest) : "None";
  out += ", quarantine_inventory: " + debug_string(outcome.quarantine_inventory);
  out += ", health: " + lifecycle::debug_string(outcome.health);
  out += ", last_commit_timestamp: " + core::debug_string(outcome.last_commit_timestamp) + " }";
  return out;
}

}  // namespace morvex::storage::lifecycle::recovery
