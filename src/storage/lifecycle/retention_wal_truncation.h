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
#include "storage/lifecycle/maintenance_task.h"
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

}  // namespace morvex::storage::lifecycle
