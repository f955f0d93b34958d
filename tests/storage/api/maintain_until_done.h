// Explicit maintenance asked again while a background task defers it (holding
// the branch's publish slot, or a write group's sync in flight). Two deferrals
// are final rather than busy: a flush finding nothing left in memory, because
// the background flushed it first, and a compaction drain with no candidate
// left. Waiting for either to complete would wait forever, and how soon the
// background gets there depends only on scheduling.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"

namespace morvex::storage::api::testing {

inline constexpr std::string_view kNothingToCompact = "compaction drain has no candidate tables";

// No row of the branch waits in a memtable, frozen or active: a frozen
// memtable stays in the read view until the table holding its rows is installed.
inline bool memtables_empty(const StorageRuntime& runtime, const core::BranchId& branch) {
  auto view = runtime.read_view_for_branch(branch);
  return view.has_value() && view->frozen().empty() && view->active().len() == 0;
}

inline void maintain_until_done(const StorageRuntime& runtime, const core::BranchId& branch,
                                StorageMaintenanceKind kind) {
  std::string last_reason;
  for (int attempt = 0; attempt < 2'000; ++attempt) {
    auto summary = runtime.maintenance(StorageMaintenanceRequest{branch, kind});
    ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
    if (summary->status != lifecycle::MaintenanceOutcomeStatus::Deferred) return;
    if (kind == StorageMaintenanceKind::Compaction && summary->reason == kNothingToCompact) return;
    if (kind == StorageMaintenanceKind::Flush && memtables_empty(runtime, branch)) return;
    last_reason = summary->reason ? std::string(*summary->reason) : std::string("(no reason)");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "maintenance stayed deferred: " << last_reason;
}

}  // namespace morvex::storage::api::testing
