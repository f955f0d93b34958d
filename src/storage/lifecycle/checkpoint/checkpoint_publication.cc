// Snapshot publication of checkpoint rows and the checkpoint follow-ups.
#include "storage/lifecycle/checkpoint/checkpoint_publication.h"

#include <limits>

#include "storage/format/snapshot_rows.h"
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
namespace {

using format::snapshot::SnapshotSection;
using Status = LifecycleCheckpointStatus;

// Writes collected rows as one snapshot through the checkpoint service and then runs the requested
// follow-ups. publish_checkpoint_rows does its refusals, encoding and budget query first, has the
// WAL cover the commits, and only then calls the service. The service's answer selects an error, a
// partial outcome, or a completed outcome that is handed to run_checkpoint_follow_ups. That
// function passes the same outcome through the watermark and truncation steps and returns it with
// their results added.
constexpr std::string_view kWalTruncationFailed = "checkpoint WAL truncation failed";

// Same shape of health as LifecycleCheckpointOutcome::partial attaches, so a failed follow-up and
// an unrecorded snapshot are reported alike.
RecoveryHealth health_debt(std::string_view reason) {
  return RecoveryHealth::degraded(2, {RecoveryFault{reason, std::nullopt, kFaultKindMaintenanceDebt}});
}

LifecycleError format_failed(format::FormatError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Format, "format failed", std::move(error));
}

// Each section costs its payload and one byte of framing.
LifecycleResult<uint64_t> artifact_bytes(const std::vector<SnapshotSection>& sections) {
  // Payloads of 100 and 20 bytes give 101 + 21 = 122; no sections give 0.
  uint64_t total = 0;
  for (const SnapshotSection& section : sections) {
    const uint64_t payload = section.payload.size();
    // The first test must come first: for the largest payload, payload + 1 wraps to 0 and the
    // second test would let it through.
    if (payload == std::numeric_limits<uint64_t>::max() ||
        total > std::numeric_limits<uint64_t>::max() - (payload + 1)) {
      return std::unexpected(LifecycleError::checkpoint_publication_failed("checkpoint artifact size overflowed"));
    }
    total += payload + 1;
  }
  return total;
}

}  // namespace

LifecycleError checkpoint_error(service::CheckpointServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "checkpoint service failed", std::move(error));
}

// checkpoint_request.cc builds the same error inline with the same text, so a change of wording
// concerns both places.
LifecycleError manifest_error(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "database manifest service failed",
                                          std::move(error));
}

// With durable_base true an empty row list still publishes, with a row count of 0. With it false
// the same input returns NoVisibleRows before the manifest is read.
LifecycleResult<LifecycleCheckpointOutcome> publish_checkpoint_rows(
    CheckpointDurableServices& services, std::optional<core::CommitVersion> visible_version,
    const LifecycleCheckpointRequest& request, const StorageBudgetLedger* ledger, const std::vector<StorageRow>& rows,
    const std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup>& groups, bool durable_base,
    std::optional<core::CommitVersion> flush_boundary) {
  // Version 0 is before the first commit: a snapshot there would claim nothing.
  if (!visible_version.has_value() || visible_version->get() == 0 || (rows.empty() && !durable_base)) {
    return LifecycleCheckpointOutcome::unpublished(request.branch_id, Status::NoVisibleRows);
  }
  const core::CommitVersion visible = *visible_version;

  auto manifest = services.manifests.load_required();
  if (!manifest.has_value()) return std::unexpected(manifest_error(std::move(manifest).error()));
  // Equality is refused too: with 7 recorded, 7 fails and 8 passes. Gaps are accepted, which lets
  // the id of an orphaned snapshot be skipped.
  if (manifest->snapshot_id.has_value() && request.snapshot_id <= *manifest->snapshot_id) {
    return std::unexpected(LifecycleError::checkpoint_publication_failed("checkpoint snapshot id must advance"));
  }

  std::vector<SnapshotSection> sections;
  sections.reserve(2 + request.extra_sections.size());
  auto row_section = format::snapshot_rows::encode_snapshot_row_section(rows);
  if (!row_section.has_value()) return std::unexpected(format_failed(std::move(row_section).error()));
  sections.push_back(std::move(*row_section));
  // Without groups the timeline section is left out altogether, whereas the row section is written
  // even for zero rows.
  if (!groups.empty()) {
    auto timeline_section = format::snapshot_timeline::encode_snapshot_timeline_section(groups);
    if (!timeline_section.has_value()) return std::unexpected(format_failed(std::move(timeline_section).error()));
    sections.push_back(std::move(*timeline_section));
  }
  sections.insert(sections.end(), request.extra_sections.begin(), request.extra_sections.end());

  // A query, not a reservation: the snapshot's bytes live in storage, and the
  // pool only has to have had room for them.
  if (ledger != nullptr && !request.skip_budget_check) {
    // Needs the full section list, so it stays after the last insertion and before the sections
    // are moved into the service request.
    MORVEX_ASSIGN_OR_RETURN(const uint64_t bytes, artifact_bytes(sections));
    MORVEX_TRY(ledger->check_available(StorageBudgetPool::GeneratedArtifact, bytes, 0,
                                       "checkpoint artifact exceeds storage budget"));
  }

  // The snapshot makes every commit up to `visible` durable outside the log.
  if (auto covered = services.wal.cover_for_publication(); !covered) {
    // The checkpoint service has not been called yet, so this is a plain error and not an outcome.
    return std::unexpected(
        LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(covered).error()));
  }
  auto written = services.checkpoints.checkpoint(service::CheckpointRequest{
      .flush_boundary = flush_boundary.has_value() ? std::optional<uint64_t>(flush_boundary->get()) : std::nullopt,
      .flushed_under_snapshot = services.flushed_under_snapshot,
      .codec_id = services.codec_id,
      .sections = std::move(sections),
      .database_id = services.database_id,
      .active_wal_segment = services.wal.active_segment().segment_id,
      .snapshot_id = request.snapshot_id,
      .snapshot_watermark = visible.get(),
      .created_at = core::Timestamp(request.snapshot_header_value),
  });
  // Counts the caller's rows only; timeline groups and extra sections do not add to it.
  const uint64_t row_count = rows.size();
  if (!written.has_value()) {
    service::CheckpointServiceError error = std::move(written).error();
    using Kind = service::CheckpointServiceError::Kind;
    // In these two cases a snapshot object exists, and its id must reach the caller so that the id
    // counter moves past it. Other kinds become errors. The dereference below relies on both kinds
    // carrying the published snapshot.
    if (error.kind() == Kind::OrphanSnapshot || error.kind() == Kind::FinalManifestUncertain) {
      const Status status =
          error.kind() == Kind::OrphanSnapshot ? Status::ManifestUpdateFailed : Status::ManifestVisibilityUncertain;
      // Returns without the follow-ups: truncating the WAL here could delete commits whose
      // snapshot the manifest does not record.
      return LifecycleCheckpointOutcome::partial(request, status, visible, row_count, *error.published_snapshot(),
                                                 *checkpoint_status_reason(status));
    }
    return std::unexpected(checkpoint_error(std::move(error)));
  }
  return run_checkpoint_follow_ups(services, visible, request.persist_flush_watermark, request.truncate_wal,
                                   LifecycleCheckpointOutcome::completed(request, visible, row_count, *written));
}

// Expects an outcome fresh from completed(). With both flags false it comes back unchanged.
LifecycleCheckpointOutcome run_checkpoint_follow_ups(CheckpointDurableServices& services,
                                                     core::CommitVersion visible_version,
                                                     bool persist_flush_watermark, bool truncate_wal,
                                                     LifecycleCheckpointOutcome outcome) {
  const uint64_t visible = visible_version.get();
  if (persist_flush_watermark) {
    // The visible version is passed twice and repeated in the proof, so all three name the version
    // the snapshot was taken at.
    auto persisted = persist_flush_watermark_inner(services.manifests, visible, visible,
                                                   LifecycleFlushWatermarkProof{LifecycleFlushWatermarkProof::Checkpoint{visible}},
                                                   std::nullopt, services.flushed_under_snapshot);
    if (!persisted.has_value()) {
      const std::string_view reason = *checkpoint_status_reason(Status::FlushWatermarkFailed);
      // The snapshot fields from completed() are kept because the publication stands, so the next
      // id still advances. The early return leaves the WAL segments in place.
      outcome.status = Status::FlushWatermarkFailed;
      outcome.failure = LifecycleError::checkpoint_publication_failed(reason);
      outcome.health = health_debt(reason);
      return outcome;
    }
    outcome.flush_watermark = *persisted;
  }
  if (truncate_wal) {
    // The qualifier is required: the bool parameter truncate_wal hides the function of the same
    // name.
    auto truncated = lifecycle::truncate_wal(services.wal, visible, false);
    if (!truncated.has_value()) {
      // The status stays Completed, so maintenance reports a completed task with this health
      // attached.
      outcome.health = health_debt(kWalTruncationFailed);
      return outcome;
    }
    // Copied before the next line moves from the result. No earlier fault is overwritten, since a
    // watermark failure has already returned.
    outcome.health = truncated->health;
    outcome.wal_truncation = std::move(*truncated);
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle
