// The second replay of the WAL at a durable open, now into the whole branch
// catalog: crash recovery replayed it into the seeded branch alone, so every
// other branch sees here the commits that were durable but not yet covered by
// a table file or a checkpoint. Each record is one commit of one branch and
// goes through the commit replay executor, which writes it when its rows are
// all absent and recognises it when they are all held already. The pass also
// settles the visible version and the commit allocator of the runtime that is
// about to be built. Memtables rotate at half their usual size during the
// replay. With background maintenance a rotated memtable stays frozen while
// the branch's frozen budget has room for it, as a running branch's rotation
// needs, and while it adds no frozen backlog beyond what holds writes back:
// the open queues their flush, which publishes like any other, and until then
// the WAL still holds their rows. Otherwise (no background work, or no room)
// the frozen memtables are flushed inline into table objects recorded in the
// durable table catalog (published with the next table manifest), so a long
// WAL does not have to fit in memory at once.
//
// Runs on the opening thread before the runtime exists; the unresolved gate
// and the budget ledger lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/branch.h"
#include "core/version.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/open_wal_replay_outcome.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/storage_mode.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::recovery {

inline constexpr std::string_view kWalUnknownBranch = "recovered WAL package references an unknown branch";
inline constexpr std::string_view kWalDeletedBranch = "recovered WAL package references a deleted branch";
inline constexpr std::string_view kWalNotOrdered = "recovered WAL package must be strictly ordered";
inline constexpr std::string_view kReplayFlushWithoutSource = "replay flush failed without a typed source";

// What the inline flushes of the replay write with and record into. The
// references must outlive the replay.
struct LifecycleReplayDurableContext {
  const LifecycleConfig& config;  // data block size and block compression of flushed tables
  const service::TableObjectService& table_objects;
  LifecycleDurableTableCatalog& table_catalog;
  const StorageBudgetLedger* budget = nullptr;
  // Whether rotated memtables may stay frozen for a flush the open queues
  // (the runtime runs background maintenance); never without `budget`.
  bool keep_rotated_frozen = false;
};

// Rotates the branch's active memtable once it holds at least half of its
// rotation size (a refused rotation is ignored). With `keep_rotated_frozen`
// the rotated memtable stays frozen when it fits (see the file comment) and
// frozen memtables are otherwise left alone until a rotation does not fit.
// Then flushes every frozen memtable inline: each becomes a level-0 table object of the branch,
// recorded in the durable table catalog as flushed (no in-flight reservation,
// no manifest publication). A failed drain fails with its error, or with
// MaintenanceTaskFailed "replay flush failed without a typed source".
LifecycleResult<void> flush_replayed_state_if_over_threshold(LifecycleBranchCatalog& catalog,
                                                             const core::BranchId& branch_id, uint64_t generation,
                                                             const LifecycleReplayDurableContext& context);

// Visits the WAL records above the recovery's replay floor in log order and
// replays each into its branch (see the file comment), then settles the
// visible version: the largest of the checkpoint watermark, the highest
// version seen (records above the recovery's replay limit are skipped and not
// counted), the branch states' last versions and the catalog's fork,
// creation and deletion versions. The allocator's last version rises to it,
// and its timestamp floor to the recovery's last commit timestamp when there
// is one; `visible` takes it when it is larger, which the outcome reports as
// Advanced. Failures: LowerLayer {Service, "WAL service failed"}; RecoveryFailed
// "recovered WAL package references an unknown branch", "... references a
// deleted branch" (without deleted_at, or above it), "... must be strictly
// ordered" (over all branches); "commit runtime failed" for a branch the
// registry lacks or a refused replay; "branch runtime failed" for a read view
// that cannot be captured; the inline flush's failure. Branch states changed
// before a failure stay changed.
LifecycleResult<LifecycleWalReplayOutcome> replay_wal_into_catalog(
    service::WalService& wal, const LifecycleReplayDurableContext& context, LifecycleBranchCatalog& catalog,
    const commit::CommitRuntimeConfig& commit_config, commit::CommitFactAllocator& allocator,
    commit::VisibleVersionTracker& visible, const std::shared_ptr<commit::CommitUnresolvedDurableGate>& gate,
    const LifecycleRecoveryOutcome& recovered, StorageMode storage_mode,
    std::optional<core::CommitVersion> checkpoint_watermark);

}  // namespace morvex::storage::lifecycle::recovery
