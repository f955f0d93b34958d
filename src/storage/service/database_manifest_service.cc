// Operations of the database manifest service.
#include "storage/service/database_manifest_service.h"

#include <algorithm>

#include "storage/format/manifest_codec_id.h"
#include "storage/layout.h"

namespace morvex::storage::service {

namespace {
// Loads the current manifest and writes changed versions of it through publish_database_manifest.
// Some updates reload the stored manifest, change a few fields and replace the whole object;
// others publish a manifest the caller supplies. Load and publish are separate steps with no
// comparison between them, so an overlapping update would be overwritten. Zero ids are refused
// before any read or write.
constexpr ManifestRole kRole = ManifestRole::Database;
}  // namespace

// Resolves the name anew for each call and turns a layout failure into this service's error type.
Result<ObjectName, ManifestServiceError> DatabaseManifestService::object_name() const {
  auto name = ObjectLayout::database_manifest();
  if (!name) return std::unexpected(ManifestServiceError::layout(kRole, std::move(name).error()));
  return std::move(*name);
}

// The existence check is left to the create-only publish, so there is no gap between looking for a
// manifest and writing one.
Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> DatabaseManifestService::create_initial(
    const DatabaseId& database_id, std::string_view codec_id) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  // Gives the same Encode error the publish path would, but before a manifest is built.
  if (auto valid = format::manifest::validate_codec_id(codec_id); !valid) {
    return std::unexpected(ManifestServiceError::encode(kRole, name, valid.error()));
  }
  DatabaseManifest manifest;
  manifest.database_id = database_id;
  manifest.codec_id = std::string(codec_id);
  manifest.active_wal_segment = 1;
  return publish_database_manifest(backend_, name, manifest, /*create_only=*/true);
}

// Three results must be kept apart: a manifest, no object, and an error. An object that exists but
// does not decode is an error, never nullopt.
Result<std::optional<DatabaseManifest>, ManifestServiceError> DatabaseManifestService::load_current() const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  auto bytes = backend_.read_object(name);
  if (!bytes) {
    // Only NotFound counts as absence. Treating another read failure this way would make an
    // existing database look like a new one.
    if (bytes.error().kind() == backend::BackendErrorKind::NotFound) return std::optional<DatabaseManifest>();
    return std::unexpected(ManifestServiceError::read(kRole, name, std::move(bytes).error()));
  }
  MORVEX_ASSIGN_OR_RETURN(DatabaseManifest manifest, decode_database_manifest(name, *bytes));
  return std::optional<DatabaseManifest>(std::move(manifest));
}

// For updates that need a stored manifest to build on: absence becomes an error here, so they
// cannot create one by accident.
Result<DatabaseManifest, ManifestServiceError> DatabaseManifestService::load_required() const {
  MORVEX_ASSIGN_OR_RETURN(std::optional<DatabaseManifest> loaded, load_current());
  if (!loaded) {
    MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
    return std::unexpected(ManifestServiceError::missing(kRole, name));
  }
  return std::move(*loaded);
}

// Replaces every field with the caller's, so a manifest loaded before another update would undo
// that update.
Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> DatabaseManifestService::publish_current(
    const DatabaseManifest& manifest) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  return publish_database_manifest(backend_, name, manifest, /*create_only=*/false);
}

Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> DatabaseManifestService::persist_flush_watermark(
    uint64_t commit_id) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  // Zero would be stored as absent and silently clear the flushed-through commit.
  if (commit_id == 0) {
    return std::unexpected(ManifestServiceError::invalid_recovery_fact(kRole, name, "flushed_through_commit_id"));
  }
  MORVEX_ASSIGN_OR_RETURN(DatabaseManifest manifest, load_required());
  manifest.flushed_through_commit_id = commit_id;
  return publish_database_manifest(backend_, name, manifest, /*create_only=*/false);
}

// Saves a read by trusting `current`: all its other fields are written back as they are, so it has
// to be the latest stored state. The segment is not compared with the old one and may go down.
Result<ManifestWrite<DatabaseManifest>, ManifestServiceError>
DatabaseManifestService::persist_active_wal_segment_from_current(DatabaseManifest current, uint64_t segment_id) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  if (segment_id == 0) {
    return std::unexpected(ManifestServiceError::invalid_recovery_fact(kRole, name, "active_wal_segment"));
  }
  current.active_wal_segment = segment_id;
  return publish_database_manifest(backend_, name, current, /*create_only=*/false);
}

Result<ManifestWrite<DatabaseManifest>, ManifestServiceError>
DatabaseManifestService::persist_snapshot_facts_with_flush_boundary(uint64_t snapshot_id, uint64_t snapshot_watermark,
                                                                    std::optional<uint64_t> flush_boundary,
                                                                    FlushedUnderSnapshot under_snapshot) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, object_name());
  if (snapshot_id == 0) return std::unexpected(ManifestServiceError::invalid_recovery_fact(kRole, name, "snapshot_id"));
  if (snapshot_watermark == 0) {
    return std::unexpected(ManifestServiceError::invalid_recovery_fact(kRole, name, "snapshot_watermark"));
  }
  // Reloaded here so that fields changed by earlier publishes, such as the active segment, are
  // carried over.
  MORVEX_ASSIGN_OR_RETURN(DatabaseManifest manifest, load_required());
  if (manifest.active_wal_segment == 0) {
    return std::unexpected(
        ManifestServiceError::encode(kRole, name, format::FormatError::invalid_value("active_wal_segment")));
  }
  // Both halves are set before the publish, since validation refuses a manifest that has only one.
  manifest.snapshot_id = snapshot_id;
  manifest.snapshot_watermark = snapshot_watermark;
  // Without a boundary the stored value is left alone. With 40 stored, a boundary of 55 gives 55
  // and one of 30 keeps 40.
  if (flush_boundary) {
    // The flushed-through commit never moves back here; a boundary of 0 over
    // an absent value stays absent on disk.
    manifest.flushed_through_commit_id =
        std::max(manifest.flushed_through_commit_id.value_or(0), *flush_boundary);
    if (*manifest.flushed_through_commit_id == 0) manifest.flushed_through_commit_id.reset();
  }
  // Tested after the raise, so it judges the final value, and it applies even when no boundary was
  // given. With a watermark of 60, a commit of 55 or 60 is cleared and 70 stays.
  if (under_snapshot == FlushedUnderSnapshot::Drop && manifest.flushed_through_commit_id &&
      *manifest.flushed_through_commit_id <= snapshot_watermark) {
    manifest.flushed_through_commit_id.reset();
  }
  return publish_database_manifest(backend_, name, manifest, /*create_only=*/false);
}

}  // namespace morvex::storage::service
