// WalServiceError: the one error of the WAL segments and the WAL service, and
// WalOperation, the WAL step that failed (shown inside the messages). The
// durable commit executor and the lifecycle runtimes branch on the kind and
// the operation; logs show the display text verbatim.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/layer_error.h"
#include "storage/backend/backend_capability.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/publish_outcome.h"
#include "storage/format/format_error.h"
#include "storage/layout.h"
#include "storage/object.h"

namespace morvex::storage::service {

enum class WalOperation : uint8_t {
  Open,
  CreateSegment,
  Append,
  Sync,
  Repair,
  List,
  Read,
  Flush,
};

// Display: the verb phrase used inside messages ("read WAL segment").
std::string_view name(WalOperation operation);
inline std::string to_string(WalOperation operation) { return std::string(name(operation)); }
// Debug: the variant name ("Read").
std::string_view variant_name(WalOperation operation);
inline std::string debug_string(WalOperation operation) { return std::string(variant_name(operation)); }

// A plain value; copies share one immutable detail block, so returning
// success costs nothing and an error is cheap to pass on.
class WalServiceError {
 public:
  enum class Kind : uint8_t {
    InvalidConfig,
    UnsupportedCapability,
    InvalidSegmentId,
    Layout,
    Backend,
    List,
    Publish,
    Format,
    DatabaseMismatch,
    RecordTooLarge,
    SegmentIdOverflow,
    TruncationSegmentMismatch,
    InvalidTruncation,
    RepairUncertain,
    UnexpectedAppendOffset,
    UnexpectedAppendLength,
    UnexpectedObjectSize,
    SegmentInventoryGap,
    ActiveObjectLost,
  };

  // `field` is a static text ("segment_size", "codec_id").
  static WalServiceError invalid_config(std::string_view field);
  static WalServiceError unsupported_capability(backend::BackendCapability capability);
  static WalServiceError invalid_segment_id(uint64_t segment_id);
  static WalServiceError layout(LayoutError source);
  static WalServiceError backend(WalOperation operation, ObjectName object, backend::BackendError source);
  static WalServiceError list(backend::BackendError source);
  static WalServiceError publish(WalOperation operation, backend::PublishError source);
  static WalServiceError format(WalOperation operation, ObjectName object, format::FormatError source);
  // The same, for bytes found wrong at a known offset of the object; the
  // display names the offset, so a refused open points at the damage.
  static WalServiceError format_at(WalOperation operation, ObjectName object, uint64_t offset,
                                   format::FormatError source);
  static WalServiceError database_mismatch(ObjectName object, uint64_t segment_id);
  static WalServiceError record_too_large(uint64_t bytes, uint64_t segment_size);
  static WalServiceError segment_id_overflow(uint64_t segment_id);
  static WalServiceError truncation_segment_mismatch(uint64_t segment_id, uint64_t active_segment_id);
  static WalServiceError invalid_truncation(uint64_t segment_id, uint64_t valid_end_offset, uint64_t object_size);
  static WalServiceError repair_uncertain(uint64_t segment_id);
  static WalServiceError unexpected_append_offset(ObjectName object, uint64_t expected, uint64_t actual);
  static WalServiceError unexpected_append_length(ObjectName object, uint64_t expected, uint64_t actual);
  static WalServiceError unexpected_object_size(ObjectName object, uint64_t expected, uint64_t actual);
  static WalServiceError segment_inventory_gap(uint64_t missing_segment);
  static WalServiceError active_object_lost(uint64_t segment_id);

  Kind kind() const { return error_.kind(); }
  // Backend, Publish, Format.
  std::optional<WalOperation> operation() const;
  // Backend, Format, DatabaseMismatch, UnexpectedAppendOffset/Length, UnexpectedObjectSize.
  const std::optional<ObjectName>& object() const { return error_.payload().object; }
  // InvalidConfig.
  std::string_view field() const { return error_.payload().field; }
  // UnsupportedCapability.
  backend::BackendCapability capability() const { return error_.payload().capability; }
  // InvalidSegmentId, DatabaseMismatch, SegmentIdOverflow, TruncationSegmentMismatch,
  // InvalidTruncation, RepairUncertain, ActiveObjectLost.
  uint64_t segment_id() const { return error_.payload().a; }
  // TruncationSegmentMismatch.
  uint64_t active_segment_id() const { return error_.payload().b; }
  // InvalidTruncation.
  uint64_t valid_end_offset() const { return error_.payload().b; }
  uint64_t object_size() const { return error_.payload().c; }
  // RecordTooLarge.
  uint64_t bytes() const { return error_.payload().a; }
  uint64_t segment_size() const { return error_.payload().b; }
  // UnexpectedAppendOffset/Length, UnexpectedObjectSize.
  uint64_t expected() const { return error_.payload().a; }
  uint64_t actual() const { return error_.payload().b; }
  // SegmentInventoryGap.
  uint64_t missing_segment() const { return error_.payload().a; }
  // Format, when the offset of the bad bytes is known.
  std::optional<uint64_t> offset() const { return error_.payload().offset; }

  // The underlying cause, for the variants that have one (Layout, Backend,
  // List, Publish, Format); null otherwise.
  const LayoutError* layout_source() const { return std::get_if<LayoutError>(&error_.payload().source); }
  const backend::BackendError* backend_source() const {
    return std::get_if<backend::BackendError>(&error_.payload().source);
  }
  const backend::PublishError* publish_source() const {
    return std::get_if<backend::PublishError>(&error_.payload().source);
  }
  const format::FormatError* format_source() const {
    return std::get_if<format::FormatError>(&error_.payload().source);
  }
  bool has_source() const { return !std::holds_alternative<std::monostate>(error_.payload().source); }
  // The cause's display text; empty without one.
  std::string source_text() const;

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const WalServiceError& other) const;

 private:
  using Source = std::variant<std::monostate, LayoutError, backend::BackendError, backend::PublishError,
                              format::FormatError>;
  struct Detail {
    std::optional<ObjectName> object;
    std::string_view field;
    backend::BackendCapability capability = backend::BackendCapability::ReadObject;
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
    std::optional<uint64_t> offset;
    Source source;

    bool operator==(const Detail&) const = default;
  };

  using Shared = core::SharedErrorPayload<Kind, Detail>;
  explicit WalServiceError(Shared error, std::optional<WalOperation> operation = std::nullopt)
      : error_(std::move(error)), operation_(operation) {}

  Shared error_;
  std::optional<WalOperation> operation_;
};

// Debug: the variant name ("ActiveObjectLost").
std::string_view name(WalServiceError::Kind kind);
inline std::string to_string(const WalServiceError& e) { return e.to_string(); }
inline std::string debug_string(const WalServiceError& e) { return e.debug_string(); }

}  // namespace morvex::storage::service
