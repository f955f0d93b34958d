// Building checkpoint outcomes and folding them into maintenance outcomes.
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"

#include <limits>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

using Status = LifecycleCheckpointStatus;

// Turns the result of one checkpoint attempt into a LifecycleCheckpointOutcome and translates that
// value for its readers. Separate factories cover an attempt that published nothing, a full
// success, and a snapshot whose manifest record failed or is uncertain. maintenance_outcome() maps
// the status to completed, deferred or failed with the text from checkpoint_status_reason, while
// next_snapshot_id_after_checkpoint looks at the snapshot id alone. No state is shared: everything
// travels in the outcome, to which run_checkpoint_follow_ups adds its results before it is read.
constexpr core::EnumName<LifecycleCheckpointStatus> kLifecycleCheckpointStatusVariantNames[] = {
    {Status::Completed, "Completed"},
    {Status::NoVisibleRows, "NoVisibleRows"},
    {Status::DeferredNonSeededDurableBase, "DeferredNonSeededDurableBase"},
    {Status::DeferredInheritedLayers, "DeferredInheritedLayers"},
    {Status::ManifestUpdateFailed, "ManifestUpdateFailed"},
    {Status::ManifestVisibilityUncertain, "ManifestVisibilityUncertain"},
    {Status::FlushWatermarkFailed, "FlushWatermarkFailed"},
};
std::string_view variant_name(LifecycleCheckpointStatus status) {
  return core::enum_name(kLifecycleCheckpointStatusVariantNames, status, "Unknown");
}

// maintenance_outcome() and the publication code dereference this result unchecked for the
// statuses other than Completed. A new failing or deferred status therefore needs a text here
// before it is used there.
std::optional<std::string_view> checkpoint_status_reason(LifecycleCheckpointStatus status) {
  switch (status) {
    case Status::Completed: return std::nullopt;
    case Status::NoVisibleRows: return "checkpoint has no visible rows to publish";
    case Status::DeferredNonSeededDurableBase: return "checkpoint deferred: non-seeded branch holds a durable table base";
    case Status::DeferredInheritedLayers: return "checkpoint deferred: branch holds unmaterialized inherited layers";
    case Status::ManifestUpdateFailed: return "checkpoint snapshot published before manifest update failed";
    case Status::ManifestVisibilityUncertain: return "checkpoint final manifest visibility is uncertain";
    case Status::FlushWatermarkFailed: return "checkpoint flush watermark persistence failed";
  }
  // Reached only by a value that names no enumerator, such as 7 cast to the enum.
  return std::nullopt;
}

// The empty snapshot_id and snapshot_object are what tell later readers that nothing was
// published: the id counter stays and no object is listed.
LifecycleCheckpointOutcome LifecycleCheckpointOutcome::unpublished(const core::BranchId& branch_id,
                                                                   LifecycleCheckpointStatus status) {
  LifecycleCheckpointOutcome outcome;
  outcome.branch_id = branch_id;
  outcome.status = status;
  return outcome;
}

// flush_watermark, wal_truncation and health stay empty here; run_checkpoint_follow_ups fills them
// in afterwards.
LifecycleCheckpointOutcome LifecycleCheckpointOutcome::completed(const LifecycleCheckpointRequest& request,
                                                                 core::CommitVersion visible_version,
                                                                 uint64_t row_count,
                                                                 const service::CheckpointWrite& write) {
  LifecycleCheckpointOutcome outcome;
  outcome.snapshot_watermark = visible_version;
  outcome.snapshot_id = write.snapshot.snapshot_id;
  outcome.active_wal_segment = write.active_wal_segment;
  outcome.snapshot_object = write.snapshot.object;
  outcome.branch_id = request.branch_id;
  outcome.row_count = row_count;
  outcome.status = Status::Completed;
  return outcome;
}

// active_wal_segment is left empty because the manifest is not known to record one. The status is
// stored as given, so the caller must pass only the two manifest statuses.
LifecycleCheckpointOutcome LifecycleCheckpointOutcome::partial(const LifecycleCheckpointRequest& request,
                                                               LifecycleCheckpointStatus status,
                                                               core::CommitVersion visible_version,
                                                               uint64_t row_count,
                                                               const service::CheckpointSnapshot& snapshot,
                                                               std::string_view reason) {
  LifecycleCheckpointOutcome outcome;
  outcome.snapshot_watermark = visible_version;
  outcome.snapshot_id = snapshot.snapshot_id;
  outcome.snapshot_object = snapshot.object;
  outcome.branch_id = request.branch_id;
  outcome.row_count = row_count;
  outcome.status = status;
  outcome.failure = LifecycleError::checkpoint_snapshot_orphaned(snapshot.object.text(), reason);
  outcome.health = RecoveryHealth::degraded(2, {RecoveryFault{reason, std::nullopt, kFaultKindMaintenanceDebt}});
  return outcome;
}

MaintenanceOutcome LifecycleCheckpointOutcome::maintenance_outcome() const {
  constexpr MaintenanceTaskKind kKind = MaintenanceTaskKind::Checkpoint;
  // The deferred and failed cases replace this whole value, so retryable and source_error are set
  // after the replacement, and health and objects after the switch. Set any earlier, they would be
  // lost.
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kKind);
  switch (status) {
    case Status::Completed: break;
    case Status::NoVisibleRows:
    case Status::DeferredNonSeededDurableBase:
    case Status::DeferredInheritedLayers:
      outcome = MaintenanceOutcome::deferred(kKind, *checkpoint_status_reason(status));
      outcome.retryable = true;
      break;
    case Status::ManifestUpdateFailed:
    case Status::ManifestVisibilityUncertain:
    case Status::FlushWatermarkFailed:
      outcome = MaintenanceOutcome::failed(kKind, *checkpoint_status_reason(status));
      // partial() sets the failure for the two manifest statuses and run_checkpoint_follow_ups
      // sets it for FlushWatermarkFailed, each together with the status.
      outcome.source_error = failure;
      outcome.retryable = true;
      break;
  }
  // Outside the switch because a Completed checkpoint can carry health too: a failed WAL
  // truncation leaves the status alone and sets only this field.
  if (health.has_value()) outcome = std::move(outcome).with_recovery_health(*health);
  // Keyed on the object and not on the status, so a snapshot the manifest does not record is
  // listed like a recorded one. The count is read after the push to agree with the list.
  if (snapshot_object.has_value()) {
    outcome.objects.push_back(snapshot_object->text());
    outcome.object_count = outcome.objects.size();
  }
  return outcome;
}

// Prints the fields in declaration order. Unlike the defaulted operator==, this does not pick up a
// new field by itself.
std::string debug_string(const LifecycleCheckpointOutcome& o) {
  using std::to_string;
  auto opt_u64 = [](const std::optional<uint64_t>& v) { return v ? "Some(" + to_string(*v) + ")" : "None"; };
  std::string out = "LifecycleCheckpointOutcome { snapshot_watermark: ";
  out += o.snapshot_watermark ? "Some(" + to_string(o.snapshot_watermark->get()) + ")" : "None";
  out += ", snapshot_id: " + opt_u64(o.snapshot_id);
  out += ", active_wal_segment: " + opt_u64(o.active_wal_segment);
  out += ", flush_watermark: ";
  out += o.flush_watermark ? "Some(" + debug_string(*o.flush_watermark) + ")" : "None";
  out += ", failure: ";
  out += o.failure ? "Some(" + o.failure->debug_string() + ")" : "None";
  out += ", snapshot_object: ";
  out += o.snapshot_object ? "Some(\"" + o.snapshot_object->text() + "\")" : "None";
  out += ", wal_truncation: ";
  out += o.wal_truncation ? "Some(" + debug_string(*o.wal_truncation) + ")" : "None";
  out += ", health: ";
  out += o.health ? "Some(" + debug_string(*o.health) + ")" : "None";
  out += ", branch_id: " + core::to_string(o.branch_id);
  out += ", row_count: " + to_string(o.row_count);
  out += ", status: " + std::string(variant_name(o.status)) + " }";
  return out;
}

// The status plays no part: a partial outcome with id 7 gives 8, just as a completed one does.
LifecycleResult<std::optional<uint64_t>> next_snapshot_id_after_checkpoint(
    const LifecycleCheckpointOutcome& outcome) {
  // A success holding an empty optional, which means "keep the counter" and is distinct from the
  // error below.
  if (!outcome.snapshot_id.has_value()) return std::optional<uint64_t>();
  // Tested before the addition because the unsigned sum would wrap to 0, an id that checkpoint
  // requests refuse.
  if (*outcome.snapshot_id == std::numeric_limits<uint64_t>::max()) {
    return std::unexpected(LifecycleError::checkpoint_publication_failed("checkpoint snapshot id overflow"));
  }
  return std::optional<uint64_t>(*outcome.snapshot_id + 1);
}

}  // namespace morvex::storage::lifecycle
