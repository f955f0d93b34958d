// What every manifest service shares: the role a manifest plays (which names
// the object in messages), the single error type of all manifest roles, the
// result of a successful publish, and the check of a publish's reported
// outcome. A publish is trusted only after its outcome names the object,
// reports the size written and says the object is durable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/layer_error.h"
#include "core/result.h"
#include "storage/backend/delete_outcome.h"
#include "storage/backend/publish_outcome.h"
#include "storage/format/format_error.h"
#include "storage/layout.h"
#include "storage/object.h"

namespace morvex::storage::service {

enum class ManifestRole : uint8_t {
  Database = 0,
  Table = 1,
  BranchCatalog = 2,
  PendingReleases = 3,
};

// Display: "database manifest", "table manifest", "branch catalog manifest",
// "pending releases manifest".
std::string_view name(ManifestRole role);
inline std::string to_string(ManifestRole role) { return std::string(name(role)); }
// Debug: the variant name ("BranchCatalog").
std::string_view variant_name(ManifestRole role);

// The one manifest service type; each role specialises it with its own
// operations (database_manifest_service.h, table_manifest_service.h,
// catalog_manifest_service.h).
template <ManifestRole R>
class ManifestService;

// A successful publish: the manifest decoded back from the exact bytes that
// were published, and the outcome the publisher reported.
template <class Manifest>
struct ManifestWrite {
  Manifest manifest;
  backend::PublishOutcome outcome;
};

// A small value: kind and role inline, texts and the source in one shared
// immutable block.
class ManifestServiceError : public core::ErrorSourceLookup<ManifestServiceError> {
 public:
  enum class Kind : uint8_t {
    Layout,
    Missing,
    Read,
    List,
    Decode,
    Encode,
    Publish,
    Delete,
    InvalidPublishMetadata,
    CodecMismatch,
    InvalidRecoveryFact,
  };

  using Source = std::variant<std::monostate, LayoutError, backend::BackendError, format::FormatError,
                              backend::PublishError, backend::DeleteError>;

  static ManifestServiceError layout(ManifestRole role, LayoutError source);
  static ManifestServiceError missing(ManifestRole role, const ObjectName& object);
  static ManifestServiceError read(ManifestRole role, const ObjectName& object, backend::BackendError source);
  static ManifestServiceError list(ManifestRole role, const ObjectPrefix& prefix, backend::BackendError source);
  static ManifestServiceError decode(ManifestRole role, const ObjectName& object, format::FormatError source);
  static ManifestServiceError encode(ManifestRole role, const ObjectName& object, format::FormatError source);
  static ManifestServiceError publish(ManifestRole role, backend::PublishError source);
  static ManifestServiceError delete_failed(ManifestRole role, backend::DeleteError source);
  static ManifestServiceError invalid_publish_metadata(ManifestRole role, const ObjectName& object,
                                                       std::string_view field);
  // Always of the database manifest.
  static ManifestServiceError codec_mismatch(const ObjectName& object, std::string expected, std::string actual);
  static ManifestServiceError invalid_recovery_fact(ManifestRole role, const ObjectName& object,
                                                    std::string_view field);

  Kind kind() const { return error_.kind(); }
  ManifestRole role() const { return role_; }
  // The object name (or, for List, the prefix) as text; empty for Layout,
  // Publish and Delete, whose sources name the object.
  const std::string& object() const;
  // InvalidPublishMetadata and InvalidRecoveryFact.
  std::string_view field() const;
  // CodecMismatch.
  const std::string& expected() const;
  const std::string& actual() const;
  // The lower layer's error: set for Layout, Read, List, Decode, Encode,
  // Publish and Delete, monostate otherwise.
  // `source_as<E>()` (core::ErrorSourceLookup) gives the alternative E, when it is the one held.
  const Source& source() const;

  std::string to_string() const;
  std::string debug_string() const;

 private:
  struct Detail;
  using Shared = core::SharedErrorPayload<Kind, Detail>;
  ManifestServiceError(ManifestRole role, Shared error) : role_(role), error_(std::move(error)) {}

  ManifestRole role_;
  Shared error_;
};

std::string_view name(ManifestServiceError::Kind kind);
inline std::string to_string(const ManifestServiceError& e) { return e.to_string(); }
inline std::string debug_string(const ManifestServiceError& e) { return e.debug_string(); }

// The first of: another object named ("object"), another size reported
// ("size_bytes"), not durable ("durability"), as InvalidPublishMetadata.
Result<void, ManifestServiceError> validate_manifest_publish_outcome(ManifestRole role, const ObjectName& name,
                                                                     uint64_t byte_count,
                                                                     const backend::PublishOutcome& outcome);

}  // namespace morvex::storage::service
