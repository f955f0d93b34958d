// The manifest service in its database role: loads, creates and moves
// `manifest/current` forward. Recovery starts from this object, so every
// change is a whole-object publish that readers see entirely or not at all.
//
// Keeps only the backend handle and takes no lock; the lifecycle runtime
// serialises its publishes (two publishes of the manifest must not overlap).
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/service/database_manifest.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::service {

// What a checkpoint's manifest write does with a flushed-through commit at or
// below its snapshot watermark. Such an id says nothing the snapshot does not
// (every reader goes by the larger of the two), but kept beside a snapshot
// while the seeded branch has no published tables, recovery reads the pair as
// a checkpoint resting on seeded-branch tables that are gone: Drop is for
// that case.
enum class FlushedUnderSnapshot : uint8_t { Keep, Drop };

template <>
class ManifestService<ManifestRole::Database> {
 public:
  explicit ManifestService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  static constexpr ManifestRole role() { return ManifestRole::Database; }
  const backend::BackendHandle& backend() const { return backend_; }

  // Active segment 1, no snapshot pair, nothing flushed; create-only, so a
  // second call on the same directory fails as Publish.
  Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> create_initial(const DatabaseId& database_id,
                                                                              std::string_view codec_id) const;
  // nullopt when no manifest object exists.
  Result<std::optional<DatabaseManifest>, ManifestServiceError> load_current() const;
  // Absent is Missing.
  Result<DatabaseManifest, ManifestServiceError> load_required() const;
  Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> publish_current(
      const DatabaseManifest& manifest) const;
  // Reloads the stored manifest and sets the flushed-through commit as given,
  // even below the stored one.
  Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> persist_flush_watermark(uint64_t commit_id) const;
  // Sets the active segment on the given manifest, without reloading it.
  Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> persist_active_wal_segment_from_current(
      DatabaseManifest current, uint64_t segment_id) const;
  // Reloads, sets the snapshot pair and raises (never lowers) the flushed-
  // through commit to the boundary; with Drop, one the snapshot watermark
  // reaches is not recorded.
  Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> persist_snapshot_facts_with_flush_boundary(
      uint64_t snapshot_id, uint64_t snapshot_watermark, std::optional<uint64_t> flush_boundary,
      FlushedUnderSnapshot under_snapshot = FlushedUnderSnapshot::Keep) const;

 private:
  Result<ObjectName, ManifestServiceError> object_name() const;

  backend::BackendHandle backend_;
};

using DatabaseManifestService = ManifestService<ManifestRole::Database>;

}  // namespace morvex::storage::service
