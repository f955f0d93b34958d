// What the publish phases of a background build hand the drain round when
// newly installed tables must be recorded in the branch's table manifest: a
// PreparedPublish holds the reserved manifest (its sequence already taken),
// the handles its write needs, the install's outcome and the branch's publish
// slot. The round writes the manifest without the runtime lock
// (PreparedPublish::persist) and gives the result back to
// DurablePublication::finish_publish_phase under the lock.
//
// Between reservation and finish the task stays active, the branch's publish
// slot stays held (an inline task or a second background publish of the
// branch defers) and the manifest's object names stay recorded as the
// branch's pending publication, so that a crash leaves them to recovery.
//
// The read view the install replaced rides along and is let go by the write,
// off the lock: it may be the last holder of a flushed memtable or of the
// tables a rewrite replaced, and freeing those takes milliseconds.
//
// A PreparedPublish belongs to one thread at a time; the handles it holds
// are clones that synchronise themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "core/branch.h"
#include "storage/branch/branch_read_view.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/durable/commit_publish_guard.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/materialization_outcome.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/wal_group_sync_ticket.h"

namespace morvex::storage::lifecycle::durable {

// Which installed output waits for its manifest, with what its finish needs.
struct PreparedPublishPost {
  struct Flush {
    // The oldest commit version the flush wrote: a branch whose unflushed
    // rows are older holds the flush watermark back behind it.
    std::optional<uint64_t> flushed_commit_min;
  };
  struct Compaction {
    uint8_t level = 0;
    std::unique_ptr<LifecycleCompactionOutcome> outcome;
  };
  struct Materialization {
    std::unique_ptr<LifecycleMaterializationOutcome> outcome;
  };

  std::variant<Flush, Compaction, Materialization> post;

  static PreparedPublishPost flush(std::optional<uint64_t> flushed_commit_min) {
    return {Flush{flushed_commit_min}};
  }
  static PreparedPublishPost compaction(uint8_t level, LifecycleCompactionOutcome outcome) {
    return {Compaction{level, std::make_unique<LifecycleCompactionOutcome>(std::move(outcome))}};
  }
  static PreparedPublishPost materialization(LifecycleMaterializationOutcome outcome) {
    return {Materialization{std::make_unique<LifecycleMaterializationOutcome>(std::move(outcome))}};
  }
};

struct PreparedPublish {
  MaintenanceTask task;
  core::BranchId branch_id;
  // The install's outcome, not yet handed to the executor.
  MaintenanceOutcome outcome;
  // Built with the reserved sequence, and its object names (recorded as the
  // branch's pending publication).
  TableManifest manifest;
  ManifestObjectNames object_names;
  // What the write goes through.
  service::TableManifestService manifests;
  StorageBudgetLedger ledger;
  PreparedPublishPost post;
  // Held until finish_publish_phase.
  BranchPublishGuard guard;
  // The branch's read view before the install; null once let go.
  branch::SharedBranchReadView replaced_view;
  // A flush or materialization puts commits into tables: the sync that makes
  // their log frames durable first (WalService::cover_for_publication), run
  // by the write; none when the log was synced already or for a compaction,
  // which only rewrites rows published before.
  std::optional<service::WalGroupSyncTicket> wal_cover;

  // The write, without the runtime lock: the log's cover, then the manifest.
  LifecycleResult<TableManifestWrite> persist();
};

// What begin_publish_phase and begin_off_lock_publish give: the task already
// finished with its outcome, or a manifest to write off the lock.
using DurablePublishPhase = std::variant<MaintenanceOutcome, PreparedPublish>;

}  // namespace morvex::storage::lifecycle::durable
