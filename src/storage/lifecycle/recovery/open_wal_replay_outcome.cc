// Names and debug rendering of the open's WAL replay outcome.
#include "storage/lifecycle/recovery/open_wal_replay_outcome.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle::recovery {

constexpr core::EnumName<LifecycleWalReplayStatus> kLifecycleWalReplayStatusNames[] = {
    {LifecycleWalReplayStatus::Advanced, "advanced"},
    {LifecycleWalReplayStatus::Unchanged, "unchanged"},
};
std::string_view name(LifecycleWalReplayStatus status) {
  return core::enum_name(kLifecycleWalReplayStatusNames, status, "unchanged");
}

std::string debug_string(const LifecycleWalReplayOutcome& o) {
  return "LifecycleWalReplayOutcome { status: " + std::string(name(o.status)) +
         ", visible_before: " + std::to_string(o.visible_before.get()) +
         ", visible_after: " + std::to_string(o.visible_after.get()) +
         ", recovery_health: " + lifecycle::debug_string(o.recovery_health) +
         ", records_replayed: " + std::to_string(o.records_replayed) +
         ", records_applied: " + std::to_string(o.records_applied) +
         ", records_already_installed: " + std::to_string(o.records_already_installed) +
         ", rows_in_replayed_records: " + std::to_string(o.rows_in_replayed_records) +
         ", rows_applied: " + std::to_string(o.rows_applied) +
         ", settled_unresolved_commits: " + std::to_string(o.settled_unresolved_commits) + " }";
}

}  // namespace morvex::storage::lifecycle::recovery
