// The checkpoint's three publishes and the error that tells how far it got.
#include "storage/service/checkpoint_service.h"

#include <variant>

#include "core/enum_names.h"
#include "storage/layout.h"
#include "storage/service/quarantine_types.h"

namespace morvex::storage::service {

using backend::PublishFailureKind;

// Prints section and byte counts, not the section contents, so the text stays short for a large
// snapshot.
std::string debug_string(const CheckpointSnapshot& s) {
  return "CheckpointSnapshot { snapshot_id: " + std::to_string(s.snapshot_id) +
         ", snapshot_watermark: " + std::to_string(s.snapshot_watermark) +
         ", created_at: " + core::debug_string(s.created_at) + ", object: " + storage::debug_string(s.object) +
         ", section_count: " + std::to_string(s.section_count) + ", byte_count: " + std::to_string(s.byte_count) +
         ", publish_outcome: " + backend::debug_string(s.publish_outcome) + " }";
}

// Each phrase completes "checkpoint failed to ..." in to_string, so it has to start with a bare
// verb: "checkpoint failed to load current manifest: ...".
constexpr core::EnumName<CheckpointManifestOperation> kCheckpointManifestOperationNames[] = {
    {CheckpointManifestOperation::LoadCurrent, "load current manifest"},
    {CheckpointManifestOperation::PersistActiveWalSegment, "persist active WAL segment"},
};
std::string_view name(CheckpointManifestOperation operation) {
  return core::enum_name(kCheckpointManifestOperationNames, operation, "unknown manifest operation");
}

constexpr core::EnumName<CheckpointManifestOperation> kCheckpointManifestOperationVariantNames[] = {
    {CheckpointManifestOperation::LoadCurrent, "LoadCurrent"},
    {CheckpointManifestOperation::PersistActiveWalSegment, "PersistActiveWalSegment"},
};
std::string_view variant_name(CheckpointManifestOperation operation) {
  return core::enum_name(kCheckpointManifestOperationVariantNames, operation, "Unknown");
}

// These names follow "CheckpointServiceError::" in debug_string, so they match the enumerators'
// spelling.
constexpr core::EnumName<CheckpointServiceError::Kind> kCheckpointServiceErrorKindNames[] = {
    {CheckpointServiceError::Kind::Manifest, "Manifest"},
    {CheckpointServiceError::Kind::Snapshot, "Snapshot"},
    {CheckpointServiceError::Kind::DatabaseMismatch, "DatabaseMismatch"},
    {CheckpointServiceError::Kind::InvalidCheckpointFact, "InvalidCheckpointFact"},
    {CheckpointServiceError::Kind::OrphanSnapshot, "OrphanSnapshot"},
    {CheckpointServiceError::Kind::FinalManifestUncertain, "FinalManifestUncertain"},
};
std::string_view name(CheckpointServiceError::Kind kind) {
  return core::enum_name(kCheckpointServiceErrorKindNames, kind, "Unknown");
}

// One payload serves every kind of error. A factory fills the members its kind uses and leaves the
// others at their defaults, so a member means something only together with the kind.
struct CheckpointServiceError::Detail {
  CheckpointManifestOperation operation = CheckpointManifestOperation::LoadCurrent;
  DatabaseId expected{};
  DatabaseId actual{};
  std::string_view field{};
  uint64_t value = 0;
  // Each source and the published snapshot sit in their own allocation, so a
  // caller may keep one of them without the rest of the error.
  std::shared_ptr<const CheckpointSnapshot> snapshot{};
  // Set for Manifest, OrphanSnapshot and FinalManifestUncertain; null for the other kinds.
  std::shared_ptr<const ManifestServiceError> manifest_source{};
  std::shared_ptr<const SnapshotServiceError> snapshot_source{};
};

// Covers the manifest steps that come before the snapshot is published. A manifest failure after
// that point uses one of the two kinds that carry the snapshot.
CheckpointServiceError CheckpointServiceError::manifest(CheckpointManifestOperation operation,
                                                        ManifestServiceError source) {
  return CheckpointServiceError(Shared(
      Kind::Manifest, Detail{.operation = operation,
                             .manifest_source = std::make_shared<const ManifestServiceError>(std::move(source))}));
}
CheckpointServiceError CheckpointServiceError::snapshot(SnapshotServiceError source) {
  return CheckpointServiceError(Shared(
      Kind::Snapshot, Detail{.snapshot_source = std::make_shared<const SnapshotServiceError>(std::move(source))}));
}
CheckpointServiceError CheckpointServiceError::database_mismatch(const DatabaseId& expected, const DatabaseId& actual) {
  return CheckpointServiceError(Shared(Kind::DatabaseMismatch, Detail{.expected = expected, .actual = actual}));
}
// The field name is kept as a view and not copied, so it must outlive the error. The callers in
// this file pass string literals.
CheckpointServiceError CheckpointServiceError::invalid_checkpoint_fact(std::string_view field, uint64_t value) {
  return CheckpointServiceError(Shared(Kind::InvalidCheckpointFact, Detail{.field = field, .value = value}));
}
// Takes the snapshot along with the cause, because the snapshot object already exists by then and
// the caller needs its identity to deal with it.
CheckpointServiceError CheckpointServiceError::orphan_snapshot(CheckpointSnapshot snapshot,
                                                               ManifestServiceError source) {
  return CheckpointServiceError(
      Shared(Kind::OrphanSnapshot,
             Detail{.snapshot = std::make_shared<const CheckpointSnapshot>(std::move(snapshot)),
                    .manifest_source = std::make_shared<const ManifestServiceError>(std::move(source))}));
}
// Has the same payload as an orphan snapshot; only the kind tells the caller that the manifest may
// already refer to this snapshot.
CheckpointServiceError CheckpointServiceError::final_manifest_uncertain(CheckpointSnapshot snapshot,
                                                                        ManifestServiceError source) {
  return CheckpointServiceError(
      Shared(Kind::FinalManifestUncertain,
             Detail{.snapshot = std::make_shared<const CheckpointSnapshot>(std::move(snapshot)),
                    .manifest_source = std::make_shared<const ManifestServiceError>(std::move(source))}));
}

// Reads LoadCurrent for every kind but Manifest, as that is the default, so check kind() first.
CheckpointManifestOperation CheckpointServiceError::operation() const { return error_.payload().operation; }
const DatabaseId& CheckpointServiceError::expected() const { return error_.payload().expected; }
const DatabaseId& CheckpointServiceError::actual() const { return error_.payload().actual; }
std::string_view CheckpointServiceError::field() const { return error_.payload().field; }
uint64_t CheckpointServiceError::value() const { return error_.payload().value; }
// A borrowed pointer, non-null only for OrphanSnapshot and FinalManifestUncertain.
const CheckpointSnapshot* CheckpointServiceError::published_snapshot() const { return error_.payload().snapshot.get(); }
const ManifestServiceError* CheckpointServiceError::manifest_source() const {
  return error_.payload().manifest_source.get();
}
const SnapshotServiceError* CheckpointServiceError::snapshot_source() const {
  return error_.payload().snapshot_source.get();
}

// Dereferences the sources without a null check, relying on the factories having set the ones that
// belong to each kind. A new factory must keep to that. For a zero snapshot id the text is
// "checkpoint fact snapshot_id has invalid value 0".
std::string CheckpointServiceError::to_string() const {
  const Detail& d = error_.payload();
  switch (kind()) {
    case Kind::Manifest:
      return "checkpoint failed to " + std::string(name(d.operation)) + ": " + d.manifest_source->to_string();
    case Kind::Snapshot: return "checkpoint failed to publish snapshot: " + d.snapshot_source->to_string();
    case Kind::DatabaseMismatch:
      return "checkpoint database mismatch: expected " + database_id_text(d.expected) + ", found " +
             database_id_text(d.actual);
    case Kind::InvalidCheckpointFact:
      return "checkpoint fact " + std::string(d.field) + " has invalid value " + std::to_string(d.value);
    case Kind::OrphanSnapshot:
      return "checkpoint published orphan snapshot " + std::to_string(d.snapshot->snapshot_id) +
             " before manifest update failed: " + d.manifest_source->to_string();
    case Kind::FinalManifestUncertain:
      return "checkpoint published snapshot " + std::to_string(d.snapshot->snapshot_id) +
             " before final manifest visibility became uncertain: " + d.manifest_source->to_string();
  }
  // Reached only if the kind holds none of the listed values.
  return "checkpoint service error";
}

std::string CheckpointServiceError::debug_string() const {
  const Detail& d = error_.payload();
  std::string out = "CheckpointServiceError::" + std::string(name(kind())) + " { ";
  switch (kind()) {
    case Kind::Manifest:
      out += "operation: " + service::debug_string(d.operation) + ", source: " + d.manifest_source->debug_string();
      break;
    case Kind::Snapshot: out += "source: " + d.snapshot_source->debug_string(); break;
    case Kind::DatabaseMismatch:
      out += "expected: " + database_id_text(d.expected) + ", actual: " + database_id_text(d.actual);
      break;
    case Kind::InvalidCheckpointFact:
      out += "field: " + backend::debug_quote(d.field) + ", value: " + std::to_string(d.value);
      break;
    // Both kinds print the same fields; the name written at the front tells them apart.
    case Kind::OrphanSnapshot:
    case Kind::FinalManifestUncertain:
      out += "snapshot: " + service::debug_string(*d.snapshot) + ", source: " + d.manifest_source->debug_string();
      break;
  }
  return out + " }";
}

namespace {

// Only a publish that may have become visible leaves the manifest uncertain;
// every other failure of the final step leaves the previous pair in place.
bool leaves_manifest_uncertain(const ManifestServiceError& error) {
  // Failures of any other kind, such as a codec mismatch, are not publishes and so cannot have
  // made a new manifest visible.
  if (error.kind() != ManifestServiceError::Kind::Publish) return false;
  const auto* publish = error.source_as<backend::PublishError>();
  // Both kinds allow that readers already see the new manifest: one does not know, the other knows
  // it is visible but not that it would survive a crash. A publish error of another kind, or a
  // missing source, answers false.
  return publish != nullptr && (publish->kind() == PublishFailureKind::VisibilityUnknown ||
                                publish->kind() == PublishFailureKind::VisibleDurabilityUnconfirmed);
}

}  // namespace

// Runs in a fixed order: check the request, load the manifest and compare identities, record the
// active WAL segment, publish the snapshot, then record the snapshot in the manifest. Each step
// returns at its first failure, and the kind of error tells how far the work got. Steps already
// done are not undone.
Result<CheckpointWrite, CheckpointServiceError> CheckpointService::checkpoint(CheckpointRequest request) const {
  // Facts first: nothing is read for a request that cannot be right.
  if (request.active_wal_segment == 0)
    return std::unexpected(CheckpointServiceError::invalid_checkpoint_fact("active_wal_segment", 0));
  // Zero is refused for the segment, the snapshot id and the watermark alike. The first zero in
  // this order is the one reported.
  if (request.snapshot_id == 0)
    return std::unexpected(CheckpointServiceError::invalid_checkpoint_fact("snapshot_id", 0));
  if (request.snapshot_watermark == 0)
    return std::unexpected(CheckpointServiceError::invalid_checkpoint_fact("snapshot_watermark", 0));

  // A required load: a checkpoint needs an existing manifest to compare with and update.
  auto loaded = manifests_.load_required();
  if (!loaded)
    return std::unexpected(
        CheckpointServiceError::manifest(CheckpointManifestOperation::LoadCurrent, std::move(loaded).error()));
  DatabaseManifest current = std::move(*loaded);

  // Codec and database identity are compared before the first write, so a request meant for
  // another database changes nothing.
  if (current.codec_id != request.codec_id) {
    // The mismatch error names the manifest object, and building that name can itself fail. The
    // layout error then takes the mismatch's place, still reported under LoadCurrent.
    auto manifest_name = ObjectLayout::database_manifest();
    ManifestServiceError source =
        manifest_name ? ManifestServiceError::codec_mismatch(*manifest_name, request.codec_id, current.codec_id)
                      : ManifestServiceError::layout(ManifestRole::Database, std::move(manifest_name).error());
    return std::unexpected(
        CheckpointServiceError::manifest(CheckpointManifestOperation::LoadCurrent, std::move(source)));
  }
  if (current.database_id != request.database_id) {
    // Expected is what the request asked for, actual is what the stored manifest says.
    return std::unexpected(CheckpointServiceError::database_mismatch(request.database_id, current.database_id));
  }

  // Segments before the new active one may only be truncated once a snapshot
  // covers them, so the manifest moves the segment before the snapshot exists.
  auto moved = manifests_.persist_active_wal_segment_from_current(std::move(current), request.active_wal_segment);
  if (!moved) {
    return std::unexpected(CheckpointServiceError::manifest(CheckpointManifestOperation::PersistActiveWalSegment,
                                                            std::move(moved).error()));
  }

  // Counted now because the sections are moved into the snapshot request below.
  const uint64_t section_count = request.sections.size();
  // Only codec_id and sections are moved out of the request. The plain values stay readable and
  // are used again for the snapshot record and the final manifest update.
  auto written = snapshots_.publish_create(SnapshotCreateRequest{
      .codec_id = std::move(request.codec_id),
      .sections = std::move(request.sections),
      .snapshot_id = request.snapshot_id,
      .snapshot_watermark = request.snapshot_watermark,
      .created_at = request.created_at,
      .database_id = request.database_id,
  });
  // The manifest keeps the new active segment when this fails, but it has not been told of this
  // snapshot.
  if (!written) return std::unexpected(CheckpointServiceError::snapshot(std::move(written).error()));

  // The initialisers run in the order written, so the object name and the size are read from the
  // outcome before its last use moves it away. Keep publish_outcome last.
  CheckpointSnapshot snapshot{
      .snapshot_id = request.snapshot_id,
      .snapshot_watermark = request.snapshot_watermark,
      .created_at = written->container.created_at,
      .object = written->outcome.object,
      .section_count = section_count,
      .byte_count = written->outcome.metadata.size_bytes,
      .publish_outcome = std::move(written->outcome),
  };

  // Comes after the snapshot publish, so the manifest never records a snapshot whose publish has
  // not succeeded.
  auto recorded = manifests_.persist_snapshot_facts_with_flush_boundary(
      request.snapshot_id, request.snapshot_watermark, request.flush_boundary, request.flushed_under_snapshot);
  if (!recorded) {
    ManifestServiceError source = std::move(recorded).error();
    // The source is inspected before it is moved into either error. A final publish with
    // VisibilityUnknown gives FinalManifestUncertain; a failure to load the manifest at this step
    // gives OrphanSnapshot.
    if (leaves_manifest_uncertain(source)) {
      return std::unexpected(CheckpointServiceError::final_manifest_uncertain(std::move(snapshot), std::move(source)));
    }
    return std::unexpected(CheckpointServiceError::orphan_snapshot(std::move(snapshot), std::move(source)));
  }
  // Reached only when all three publishes succeeded. The segment returned is the one requested,
  // which the manifest took in the first of them.
  return CheckpointWrite{std::move(snapshot), request.active_wal_segment};
}

}  // namespace morvex::storage::service
