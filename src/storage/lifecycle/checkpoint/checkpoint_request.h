// LifecycleCheckpointRequest: what one checkpoint is asked to write (the
// snapshot id and header value, extra sections) and to do after publication
// (persist the flush watermark, truncate the WAL, skip the budget check),
// and its derivation from a queued checkpoint task.
//
// Plain values; the derivation reads the database manifest and is called by
// the durable runtime under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "storage/format/snapshot.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle {

struct LifecycleCheckpointRequest {
  // Appended after the row and timeline sections; the request builders leave it empty.
  std::vector<format::snapshot::SnapshotSection> extra_sections;
  // The branch the request speaks for; outcomes copy it.
  core::BranchId branch_id;
  // Nonzero and above the id the database manifest records.
  uint64_t snapshot_id = 0;
  // Written unexamined into the snapshot header.
  uint64_t snapshot_header_value = 1;
  // After publication: raise the flush watermark to the visible version.
  bool persist_flush_watermark = false;
  // After publication: delete the WAL segments the snapshot covers.
  bool truncate_wal = false;
  // Publish without asking the storage budget for room.
  bool skip_budget_check = false;

  bool operator==(const LifecycleCheckpointRequest&) const = default;
};

std::string debug_string(const LifecycleCheckpointRequest& request);

// The request of a checkpoint task. Refuses another kind ("maintenance task
// kind is not checkpoint") or a scope other than global and checkpoint
// ("checkpoint task must target checkpoint scope") as MaintenanceTaskFailed,
// loads the manifest (LowerLayer service "database manifest service failed"),
// then takes the snapshot id from the task's options, else `next_snapshot_id`,
// else the manifest's id + 1 (1 without one; CheckpointPublicationFailed
// "checkpoint snapshot id overflow" past the largest id). An id of 0 is
// InvalidConfig "checkpoint_snapshot_id".
LifecycleResult<LifecycleCheckpointRequest> checkpoint_request_from_maintenance_task_with_snapshot_id(
    const MaintenanceTaskRequest& task, const core::BranchId& branch_id,
    const service::DatabaseManifestService& manifests, uint64_t snapshot_header_value,
    std::optional<uint64_t> next_snapshot_id);

// The InvalidConfig every checkpoint entry point gives a zero snapshot id.
LifecycleError zero_checkpoint_snapshot_id();

}  // namespace morvex::storage::lifecycle
