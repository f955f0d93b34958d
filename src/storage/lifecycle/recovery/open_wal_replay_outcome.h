// LifecycleWalReplayOutcome: what the open's replay of the WAL into the whole
// branch catalog did, which the durable runtime keeps for the life of the open
// database: whether it raised the visible version, the visible version before
// and after, the recovery health of the replayed state and six counters.
//
// A plain value built by the opening thread and afterwards only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/version.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle::recovery {

enum class LifecycleWalReplayStatus : uint8_t {
  Advanced = 0,   // the replay raised the runtime's visible version
  Unchanged = 1,  // the visible version already covered everything replayed
};

// "advanced", "unchanged".
std::string_view name(LifecycleWalReplayStatus status);

struct LifecycleWalReplayOutcome {
  LifecycleWalReplayStatus status = LifecycleWalReplayStatus::Unchanged;
  core::CommitVersion visible_before;
  core::CommitVersion visible_after;
  // A copy of the recovery's health (fault list included).
  RecoveryHealth recovery_health;
  // Every counter saturates at the largest unsigned 64-bit value.
  uint64_t records_replayed = 0;
  uint64_t records_applied = 0;            // every row was absent and has been written
  uint64_t records_already_installed = 0;  // every row was held with identical facts
  uint64_t rows_in_replayed_records = 0;
  uint64_t rows_applied = 0;
  uint64_t settled_unresolved_commits = 0;  // the replay cleared the unresolved durable commit

  bool operator==(const LifecycleWalReplayOutcome&) const = default;
};

std::string debug_string(const LifecycleWalReplayOutcome& outcome);

}  // namespace morvex::storage::lifecycle::recovery
