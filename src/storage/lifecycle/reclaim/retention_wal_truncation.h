// WAL truncation: turns the database manifest's durable facts (the latest
// checkpoint's snapshot watermark and the flush watermark) into a WAL
// retention proof, one commit version, and deletes every WAL segment whose
// records all lie at or below it together with its metadata sidecar. A
// segment holding any record above the proof is never touched; a failed
// delete leaves the segment for a later truncation to retry.
//
// The request is derived under the runtime lock; `truncate_wal` may run off
// the lock on a copy of the WAL service (`clone_for_background_retention`)
// after the active segment was rotated for reclaim. Values are plain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/wal_retention_types.h"

namespace morvex::storage::service {
class WalService;
}

namespace morvex::storage::lifecycle {

// The commit version up to which the WAL is no longer needed.
struct WalRetentionProof {
  uint64_t retention_watermark = 0;  // nonzero
  // The value is the manifest's flushed-through id rather than its snapshot watermark.
  bool from_flush_watermark = false;

  bool operator==(const WalRetentionProof&) const = default;
};

struct WalTruncationRequest {
  // None when the manifest proves nothing yet: the caller defers.
  std::optional<WalRetentionProof> proof;

  bool operator==(const WalTruncationRequest&) const = default;
};

std::string debug_string(const WalTruncationRequest& request);

// The request of a WAL truncation task: refuses another kind ("maintenance
// task kind is not WAL truncation") or scope ("WAL truncation task must
// target WAL scope") as MaintenanceTaskFailed, loads the database manifest
// (LowerLayer service "database manifest service failed") and takes the
// larger of its flushed-through id and snapshot watermark as the proof.
LifecycleResult<WalTruncationRequest> wal_truncation_request_from_maintenance_task(
    const MaintenanceTaskRequest& task, const service::DatabaseManifestService& manifests);

// What one truncation did: the covered segments deleted (with what became of
// their sidecars), those whose delete failed and stay for a later retry.
struct LifecycleWalTruncationOutcome {
  std::vector<service::WalSegmentDeleteOutcome> deleted;
  std::vector<service::WalSegmentDeleteFailure> failed;
  // One per deleted segment whose sidecar name could be built, including a
  // sidecar left behind (its result holds the delete error).
  std::vector<service::WalSidecarDeleteOutcome> sidecars;
  // Degraded at level 2 with one health-debt fault when a delete failed.
  std::optional<RecoveryHealth> health;
  uint64_t retention_watermark = 0;
  uint64_t deleted_count = 0;
  // Segments below the active one kept because a record lies above the proof.
  uint64_t retained_count = 0;
  uint64_t failed_count = 0;

  // Whether some sidecar could not be deleted.
  bool left_orphan_sidecar() const;
  // Kind WalTruncation, the health and the deleted count; a failed delete or,
  // failing that, an orphan sidecar makes it a retryable failure carrying
  // MaintenanceTaskFailed with the same reason.
  MaintenanceOutcome maintenance_outcome() const;

  bool operator==(const LifecycleWalTruncationOutcome&) const = default;
};

std::string debug_string(const LifecycleWalTruncationOutcome& outcome);

// Deletes every segment below the active one whose records all lie at or
// below `retention_watermark` (WalRetentionProofIncomplete "WAL retention
// proof must be nonzero" for 0, before the WAL is touched). Single delete
// failures are reported in the outcome; a failure of the WAL service as a
// whole is LowerLayer service "WAL service failed" and reports nothing.
// `from_flush_watermark` says which manifest fact the proof came from; the
// deletion rule is the same for both.
LifecycleResult<LifecycleWalTruncationOutcome> truncate_wal(service::WalService& wal, uint64_t retention_watermark,
                                                            bool from_flush_watermark);

}  // namespace morvex::storage::lifecycle
