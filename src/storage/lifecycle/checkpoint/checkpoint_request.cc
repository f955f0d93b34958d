// Deriving a checkpoint request from a queued checkpoint task.
#include "storage/lifecycle/checkpoint/checkpoint_request.h"

#include <limits>

namespace morvex::storage::lifecycle {

// Derives a LifecycleCheckpointRequest from a queued maintenance task: it checks the task's kind
// and scope, loads the manifest, takes the snapshot id from the first source that has one and
// carries over the task's options. The zero-id error is a function of its own so that other entry
// points can give the same refusal.
LifecycleError zero_checkpoint_snapshot_id() {
  return LifecycleError::invalid_config("checkpoint_snapshot_id", "checkpoint snapshot id must be nonzero");
}

std::string debug_string(const LifecycleCheckpointRequest& r) {
  using std::to_string;
  return "LifecycleCheckpointRequest { extra_sections: " + to_string(r.extra_sections.size()) +
         ", branch_id: " + core::to_string(r.branch_id) + ", snapshot_id: " + to_string(r.snapshot_id) +
         ", snapshot_header_value: " + to_string(r.snapshot_header_value) +
         ", persist_flush_watermark: " + (r.persist_flush_watermark ? "true" : "false") +
         ", truncate_wal: " + (r.truncate_wal ? "true" : "false") +
         ", skip_budget_check: " + (r.skip_budget_check ? "true" : "false") + " }";
}

LifecycleResult<LifecycleCheckpointRequest> checkpoint_request_from_maintenance_task_with_snapshot_id(
    const MaintenanceTaskRequest& task, const core::BranchId& branch_id,
    const service::DatabaseManifestService& manifests, uint64_t snapshot_header_value,
    std::optional<uint64_t> next_snapshot_id) {
  if (task.kind != MaintenanceTaskKind::Checkpoint) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not checkpoint"));
  }
  if (task.scope.tag != MaintenanceTaskScope::Tag::Global && task.scope.tag != MaintenanceTaskScope::Tag::Checkpoint) {
    return std::unexpected(LifecycleError::maintenance_task_failed("checkpoint task must target checkpoint scope"));
  }
  // Loaded even when the id comes from elsewhere, so an unreadable manifest fails the task either
  // way.
  auto manifest = manifests.load_required();
  if (!manifest.has_value()) {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::Service, "database manifest service failed", std::move(manifest).error()));
  }

  const CheckpointTaskOptions options = task.checkpoint_options.value_or(CheckpointTaskOptions{});
  uint64_t snapshot_id = 0;
  // With 7 in the manifest and no id in the options, a next_snapshot_id of 9 gives 9, and without
  // it the result is 8. The first two sources are not compared with the manifest here;
  // publish_checkpoint_rows refuses an id that does not advance.
  if (options.snapshot_id.has_value()) {
    snapshot_id = *options.snapshot_id;
  } else if (next_snapshot_id.has_value()) {
    snapshot_id = *next_snapshot_id;
  } else if (manifest->snapshot_id.has_value()) {
    // Without this test the sum would wrap to 0 and be reported as a zero id.
    if (*manifest->snapshot_id == std::numeric_limits<uint64_t>::max()) {
      return std::unexpected(LifecycleError::checkpoint_publication_failed("checkpoint snapshot id overflow"));
    }
    snapshot_id = *manifest->snapshot_id + 1;
  } else {
    snapshot_id = 1;
  }
  // Only the task's options or next_snapshot_id can bring a 0 this far.
  if (snapshot_id == 0) return std::unexpected(zero_checkpoint_snapshot_id());

  // The flush watermark is never requested here, whatever the task's options say.
  return LifecycleCheckpointRequest{
      .extra_sections = {},
      .branch_id = branch_id,
      .snapshot_id = snapshot_id,
      .snapshot_header_value = snapshot_header_value,
      .persist_flush_watermark = false,
      .truncate_wal = options.truncate_wal,
      .skip_budget_check = options.skip_artifact_budget_check,
  };
}

}  // namespace morvex::storage::lifecycle
