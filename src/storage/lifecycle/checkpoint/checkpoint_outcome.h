// LifecycleCheckpointOutcome: what one checkpoint did. Once its snapshot
// object exists a checkpoint reports an outcome, never an error: a manifest
// update that failed or became uncertain afterwards, or a failed follow-up,
// is a status with the failure attached, and the published snapshot is named
// so that the runtime moves its next snapshot id past it and the orphan is
// left to snapshot pruning.
//
// Plain values handed from the checkpoint to its caller; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/version.h"
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"
#include "storage/service/checkpoint_service.h"

namespace morvex::storage::lifecycle {

// The byte values are stable.
enum class LifecycleCheckpointStatus : uint8_t {
  // Snapshot published and recorded in the database manifest.
  Completed = 0,
  NoVisibleRows = 1,
  DeferredNonSeededDurableBase = 2,
  DeferredInheritedLayers = 3,
  // The snapshot exists; the manifest does not record it.
  ManifestUpdateFailed = 4,
  // The snapshot exists; whether the manifest records it is unknown.
  ManifestVisibilityUncertain = 5,
  // Published and recorded; the flush watermark could not be persisted.
  FlushWatermarkFailed = 6,
};

// The variant name ("NoVisibleRows").
std::string_view variant_name(LifecycleCheckpointStatus status);
// The fixed reason text of every status but Completed.
std::optional<std::string_view> checkpoint_status_reason(LifecycleCheckpointStatus status);

struct LifecycleCheckpointOutcome {
  // The visible version the snapshot was taken at.
  std::optional<core::CommitVersion> snapshot_watermark;
  // Present whenever a snapshot was published, recorded or not.
  std::optional<uint64_t> snapshot_id;
  // The active segment the manifest records (Completed and FlushWatermarkFailed).
  std::optional<uint64_t> active_wal_segment;
  std::optional<FlushWatermarkPersistResult> flush_watermark;
  // The error behind statuses 4 to 6.
  std::optional<LifecycleError> failure;
  std::optional<ObjectName> snapshot_object;
  std::optional<LifecycleWalTruncationOutcome> wal_truncation;
  // Faults this checkpoint raised.
  std::optional<RecoveryHealth> health;
  core::BranchId branch_id;
  // Rows written into the row section.
  uint64_t row_count = 0;
  LifecycleCheckpointStatus status = LifecycleCheckpointStatus::NoVisibleRows;

  // A status without publication (1 to 3): only status and branch id are set.
  static LifecycleCheckpointOutcome unpublished(const core::BranchId& branch_id, LifecycleCheckpointStatus status);
  // Status 0 from the checkpoint service's write record.
  static LifecycleCheckpointOutcome completed(const LifecycleCheckpointRequest& request,
                                              core::CommitVersion visible_version, uint64_t row_count,
                                              const service::CheckpointWrite& write);
  // Status 4 or 5: the published snapshot, CheckpointSnapshotOrphaned with
  // `reason` and the object as failure, and one health-debt fault of `reason`.
  static LifecycleCheckpointOutcome partial(const LifecycleCheckpointRequest& request,
                                            LifecycleCheckpointStatus status, core::CommitVersion visible_version,
                                            uint64_t row_count, const service::CheckpointSnapshot& snapshot,
                                            std::string_view reason);

  // Completed for status 0; deferred (retryable) with the reason for 1 to 3;
  // failed (retryable: a later checkpoint publishes under a fresh id) with the
  // reason and `failure` as source error for 4 to 6. The health is copied and
  // a published snapshot is listed among the objects.
  MaintenanceOutcome maintenance_outcome() const;

  bool operator==(const LifecycleCheckpointOutcome&) const = default;
};

std::string debug_string(const LifecycleCheckpointOutcome& outcome);

// The runtime's next snapshot id after `outcome`: the published id + 1, none
// when nothing was published (the counter stays), CheckpointPublicationFailed
// "checkpoint snapshot id overflow" after the largest id. An orphaned
// snapshot's id is passed over like a recorded one, so it is never reused.
LifecycleResult<std::optional<uint64_t>> next_snapshot_id_after_checkpoint(const LifecycleCheckpointOutcome& outcome);

}  // namespace morvex::storage::lifecycle
