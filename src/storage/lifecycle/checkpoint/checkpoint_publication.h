// Publishing collected checkpoint rows as one snapshot object recorded in
// the database manifest, and the two follow-ups a completed publication may
// run: raising the flush watermark to the snapshot's version and deleting
// the WAL segments the snapshot covers.
//
// Every checkpoint road (explicit, close, background) ends here. An error
// means nothing was published; after the snapshot exists every failure is an
// outcome status (see checkpoint_outcome.h). Callers hold the durable runtime
// lock (the manifest has one writer at a time); the rows are theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/version.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"
#include "storage/service/checkpoint_service.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::service {
class WalService;
}

namespace morvex::storage::lifecycle {

// The durable services a checkpoint writes through, borrowed from the
// durable runtime for one call.
struct CheckpointDurableServices {
  const service::DatabaseManifestService& manifests;
  const service::CheckpointService& checkpoints;
  // Names the active segment the manifest records; covers the snapshot's
  // commits before it is published; the WAL-truncation follow-up deletes
  // through it.
  service::WalService& wal;
  // The database's codec id and identity: every snapshot carries both, and
  // the checkpoint service checks them against the manifest.
  std::string codec_id;
  service::DatabaseId database_id{};
  // Drop while the seeded branch has no published table manifest: the
  // checkpoint alone is then its base, and no flushed-through commit at or
  // below its watermark may be recorded beside it.
  service::FlushedUnderSnapshot flushed_under_snapshot = service::FlushedUnderSnapshot::Keep;
};

// LowerLayer service "checkpoint service failed" with `error` as source.
LifecycleError checkpoint_error(service::CheckpointServiceError error);
// LowerLayer service "database manifest service failed" with `error` as source.
LifecycleError manifest_error(service::ManifestServiceError error);

// Publishes one snapshot of `rows` (in order) and the timeline `groups`,
// then the request's extra sections, and records it in the manifest with
// `flush_boundary`. No visible version (or version 0), or neither rows nor a
// durable base: NoVisibleRows, nothing touched. Errors, in order: manifest
// load (LowerLayer service), an id not above the manifest's
// (CheckpointPublicationFailed "checkpoint snapshot id must advance"),
// section encoding (LowerLayer format "format failed"), the budget query on
// the generated-artifact pool when `ledger` is given and the request does not
// skip it (StorageBudgetExceeded "checkpoint artifact exceeds storage budget";
// "checkpoint artifact size overflowed"), a service failure before the
// snapshot was published (`checkpoint_error`). A completed publication runs
// the follow-ups the request asks for.
LifecycleResult<LifecycleCheckpointOutcome> publish_checkpoint_rows(
    CheckpointDurableServices& services, std::optional<core::CommitVersion> visible_version,
    const LifecycleCheckpointRequest& request, const StorageBudgetLedger* ledger, const std::vector<StorageRow>& rows,
    const std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup>& groups, bool durable_base,
    std::optional<core::CommitVersion> flush_boundary);

// After a completed publication at `visible_version`: persists the flush
// watermark on the checkpoint's proof (a failure makes the outcome
// FlushWatermarkFailed and skips the truncation), then deletes the WAL
// segments at or below the version (a failure leaves the status and records
// one health-debt fault "checkpoint WAL truncation failed"). Never an error.
LifecycleCheckpointOutcome run_checkpoint_follow_ups(CheckpointDurableServices& services,
                                                     core::CommitVersion visible_version,
                                                     bool persist_flush_watermark, bool truncate_wal,
                                                     LifecycleCheckpointOutcome outcome);

}  // namespace morvex::storage::lifecycle
