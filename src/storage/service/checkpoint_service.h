// CheckpointService: makes a durable database recoverable from a snapshot
// instead of the whole WAL. It checks the current database manifest against
// the checkpoint, moves the manifest's active WAL segment forward, publishes
// the snapshot create-only, and finally records the snapshot recovery pair
// and the flush boundary in the manifest. It is the only writer of that pair.
//
// Three durable steps, each one atomic publish, none rolled back when a later
// one fails; the error says how far the checkpoint got (before the snapshot,
// an orphan snapshot, or a final manifest publish of unknown visibility).
//
// Keeps only the two services over one backend handle and takes no lock; the
// caller runs one checkpoint at a time and no other manifest writer beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layer_error.h"
#include "core/result.h"
#include "core/time.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/publish_outcome.h"
#include "storage/object.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/snapshot_service.h"

namespace morvex::storage::service {

struct CheckpointRequest {
  // Commit version through which the checkpoint's data is flushed; the
  // manifest's flushed-through commit only ever rises to it.
  std::optional<uint64_t> flush_boundary;
  // Drop while the seeded branch has no published tables (see the enum).
  FlushedUnderSnapshot flushed_under_snapshot = FlushedUnderSnapshot::Keep;
  // Must equal the manifest's; becomes the snapshot container's.
  std::string codec_id;
  // Opaque here.
  std::vector<SnapshotSection> sections;
  // Must equal the manifest's.
  DatabaseId database_id{};
  // Nonzero: the segment the manifest is to name as active.
  uint64_t active_wal_segment = 0;
  // Nonzero: names the object `snapshots/<16 hex>`.
  uint64_t snapshot_id = 0;
  // Nonzero: the commit version the snapshot covers.
  uint64_t snapshot_watermark = 0;
  core::Timestamp created_at;
};

// What was published.
struct CheckpointSnapshot {
  uint64_t snapshot_id = 0;
  uint64_t snapshot_watermark = 0;
  // From the container decoded back from the published bytes.
  core::Timestamp created_at;
  // From the publish outcome.
  ObjectName object;
  // The number of sections in the request.
  uint64_t section_count = 0;
  // The published size, from the publish outcome's metadata.
  uint64_t byte_count = 0;
  backend::PublishOutcome publish_outcome;

  bool operator==(const CheckpointSnapshot&) const = default;
};

// `CheckpointSnapshot { snapshot_id: 7, ... }`
std::string debug_string(const CheckpointSnapshot& snapshot);

struct CheckpointWrite {
  CheckpointSnapshot snapshot;
  uint64_t active_wal_segment = 0;
};

enum class CheckpointManifestOperation : uint8_t {
  LoadCurrent = 0,
  PersistActiveWalSegment = 1,
};

// Display: "load current manifest", "persist active WAL segment".
std::string_view name(CheckpointManifestOperation operation);
inline std::string to_string(CheckpointManifestOperation operation) { return std::string(name(operation)); }
// Debug: the variant name ("LoadCurrent").
std::string_view variant_name(CheckpointManifestOperation operation);
inline std::string debug_string(CheckpointManifestOperation operation) {
  return std::string(variant_name(operation));
}

// A small value: the kind inline, the fields and sources in one shared
// immutable block.
class CheckpointServiceError {
 public:
  enum class Kind : uint8_t {
    Manifest = 0,
    Snapshot = 1,
    DatabaseMismatch = 2,
    InvalidCheckpointFact = 3,
    OrphanSnapshot = 4,
    FinalManifestUncertain = 5,
  };

  static CheckpointServiceError manifest(CheckpointManifestOperation operation, ManifestServiceError source);
  static CheckpointServiceError snapshot(SnapshotServiceError source);
  static CheckpointServiceError database_mismatch(const DatabaseId& expected, const DatabaseId& actual);
  // `field` is a literal.
  static CheckpointServiceError invalid_checkpoint_fact(std::string_view field, uint64_t value);
  static CheckpointServiceError orphan_snapshot(CheckpointSnapshot snapshot, ManifestServiceError source);
  static CheckpointServiceError final_manifest_uncertain(CheckpointSnapshot snapshot, ManifestServiceError source);

  Kind kind() const { return error_.kind(); }
  // Manifest.
  CheckpointManifestOperation operation() const;
  // DatabaseMismatch.
  const DatabaseId& expected() const;
  const DatabaseId& actual() const;
  // InvalidCheckpointFact.
  std::string_view field() const;
  uint64_t value() const;
  // OrphanSnapshot and FinalManifestUncertain; null otherwise.
  const CheckpointSnapshot* published_snapshot() const;
  // The underlying cause: the manifest error of Manifest, OrphanSnapshot and
  // FinalManifestUncertain, the snapshot error of Snapshot; null otherwise.
  const ManifestServiceError* manifest_source() const;
  const SnapshotServiceError* snapshot_source() const;

  std::string to_string() const;
  std::string debug_string() const;

 private:
  struct Detail;
  using Shared = core::SharedErrorPayload<Kind, Detail>;
  explicit CheckpointServiceError(Shared error) : error_(std::move(error)) {}

  Shared error_;
};

std::string_view name(CheckpointServiceError::Kind kind);
inline std::string to_string(const CheckpointServiceError& e) { return e.to_string(); }
inline std::string debug_string(const CheckpointServiceError& e) { return e.debug_string(); }

class CheckpointService {
 public:
  explicit CheckpointService(backend::BackendHandle backend) : manifests_(backend), snapshots_(std::move(backend)) {}

  // The first failure wins; see the file comment for what each error leaves
  // behind. The service itself deletes nothing.
  Result<CheckpointWrite, CheckpointServiceError> checkpoint(CheckpointRequest request) const;

 private:
  DatabaseManifestService manifests_;
  SnapshotService snapshots_;
};

}  // namespace morvex::storage::service
