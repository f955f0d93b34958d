// SnapshotService: the only code that writes, reads, lists and deletes the
// checkpoint snapshots `snapshots/<16 hex>`. A snapshot is published
// create-only and only after its bytes decode back to it; a load checks that
// it belongs to this database and codec; a prune keeps the newest snapshots
// and the live one, and reports per-snapshot delete failures instead of
// stopping.
//
// Keeps only the backend handle and takes no lock; any thread may call it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/layer_error.h"
#include "core/result.h"
#include "core/time.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/snapshot.h"
#include "storage/layout.h"

namespace morvex::storage::service {

using format::snapshot::SnapshotContainer;
using format::snapshot::SnapshotSection;
using SnapshotDatabaseId = std::array<uint8_t, 16>;

struct SnapshotCreateRequest {
  std::string codec_id;
  std::vector<SnapshotSection> sections;
  uint64_t snapshot_id = 0;
  uint64_t snapshot_watermark = 0;
  core::Timestamp created_at;
  SnapshotDatabaseId database_id{};
};

struct SnapshotWrite {
  // Decoded back from the published bytes.
  SnapshotContainer container;
  backend::PublishOutcome outcome;
};

struct SnapshotObject {
  ObjectName object;
  uint64_t snapshot_id = 0;

  bool operator==(const SnapshotObject&) const = default;
};

struct SnapshotDeleteOutcome {
  ObjectName object;
  uint64_t snapshot_id = 0;
  backend::DeleteOutcome outcome;
};

struct SnapshotDeleteFailure {
  ObjectName object;
  uint64_t snapshot_id = 0;
  backend::DeleteError error;
};

struct SnapshotDeleteReport {
  std::vector<SnapshotObject> deleted{};
  std::vector<SnapshotDeleteOutcome> outcomes{};
  std::vector<SnapshotObject> retained{};
  std::vector<SnapshotDeleteFailure> failures{};

  static void record_deleted(SnapshotDeleteReport& report, const SnapshotObject& snapshot,
                             backend::DeleteOutcome outcome);
};

class SnapshotServiceError : public core::ErrorSourceLookup<SnapshotServiceError> {
 public:
  enum class Kind : uint8_t {
    InvalidSnapshotFact,
    UnsupportedCapability,
    Layout,
    List,
    InvalidListedObject,
    Missing,
    Read,
    Decode,
    Visit,
    Encode,
    Publish,
    InvalidPublishMetadata,
    CodecMismatch,
    DatabaseMismatch,
    SnapshotIdMismatch,
  };
  using Source = std::variant<std::monostate, LayoutError, backend::BackendError, format::FormatError,
                              backend::PublishError>;

  static SnapshotServiceError invalid_snapshot_fact(uint64_t snapshot_id, std::string_view field);
  static SnapshotServiceError unsupported_capability(backend::BackendCapability capability);
  static SnapshotServiceError layout(LayoutError source);
  static SnapshotServiceError list(backend::BackendError source);
  static SnapshotServiceError invalid_listed_object(const ObjectName& object, backend::BackendError source);
  static SnapshotServiceError missing(const ObjectName& object, uint64_t snapshot_id);
  static SnapshotServiceError read(const ObjectName& object, uint64_t snapshot_id, backend::BackendError source);
  static SnapshotServiceError decode(const ObjectName& object, uint64_t snapshot_id, format::FormatError source);
  static SnapshotServiceError visit(const ObjectName& object, uint64_t snapshot_id, format::FormatError source);
  static SnapshotServiceError encode(const ObjectName& object, uint64_t snapshot_id, format::FormatError source);
  static SnapshotServiceError publish(uint64_t snapshot_id, backend::PublishError source);
  static SnapshotServiceError invalid_publish_metadata(const ObjectName& object, uint64_t snapshot_id,
                                                       std::string_view field);
  static SnapshotServiceError codec_mismatch(const ObjectName& object, uint64_t snapshot_id, std::string expected,
                                             std::string actual);
  static SnapshotServiceError database_mismatch(const ObjectName& object, uint64_t snapshot_id,
                                                const SnapshotDatabaseId& expected, const SnapshotDatabaseId& actual);
  static SnapshotServiceError snapshot_id_mismatch(const ObjectName& object, uint64_t expected, uint64_t actual);

  Kind kind() const { return error_.kind(); }
  const std::string& object() const { return error_.payload().object; }
  uint64_t snapshot_id() const { return error_.payload().snapshot_id; }
  std::string_view field() const { return error_.payload().field; }
  const Source& source() const { return error_.payload().source; }
  // `source_as<E>()` (core::ErrorSourceLookup) gives the alternative E of source(), when it is the one held.

  std::string to_string() const;
  std::string debug_string() const;

 private:
  struct Detail {
    std::string object{};
    uint64_t snapshot_id = 0;
    std::string_view field{};
    std::string expected{};
    std::string actual{};
    backend::BackendCapability capability = backend::BackendCapability::ReadObject;
    Source source{};
  };
  SnapshotServiceError(Kind kind, Detail detail) : error_(kind, std::move(detail)) {}

  core::SharedErrorPayload<Kind, Detail> error_;
};

std::string_view name(SnapshotServiceError::Kind kind);
inline std::string to_string(const SnapshotServiceError& e) { return e.to_string(); }
inline std::string debug_string(const SnapshotServiceError& e) { return e.debug_string(); }

// Decodes, then the id must be `snapshot_id` and the watermark nonzero.
Result<SnapshotContainer, SnapshotServiceError> decode_snapshot(const ObjectName& object, uint64_t snapshot_id,
                                                                format::ByteSpan bytes);

class SnapshotService {
 public:
  explicit SnapshotService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  // Create-only: an existing snapshot of the id is never replaced.
  Result<SnapshotWrite, SnapshotServiceError> publish_create(SnapshotCreateRequest request) const;
  // Absent is Missing; the database identity is checked before the codec.
  Result<SnapshotContainer, SnapshotServiceError> load_required_for_codec(uint64_t snapshot_id,
                                                                          const SnapshotDatabaseId& database_id,
                                                                          std::string_view codec_id) const;
  // In ascending id order.
  Result<std::vector<SnapshotObject>, SnapshotServiceError> list_snapshots() const;
  // Keeps the newest max(retain, 1) snapshots and the live one.
  Result<SnapshotDeleteReport, SnapshotServiceError> prune_snapshots(std::optional<uint64_t> live,
                                                                     uint64_t retain) const;

 private:
  backend::BackendHandle backend_;
};

}  // namespace morvex::storage::service
