// Texts of the WAL operations and errors.
#include "storage/service/wal_error.h"

#include "core/enum_names.h"

namespace morvex::storage::service {

constexpr core::EnumName<WalOperation> kWalOperationNames[] = {
    {WalOperation::Open, "open WAL"},
    {WalOperation::CreateSegment, "create WAL segment"},
    {WalOperation::Append, "append WAL record"},
    {WalOperation::Sync, "sync WAL segment"},
    {WalOperation::Repair, "repair WAL segment"},
    {WalOperation::List, "list WAL segments"},
    {WalOperation::Read, "read WAL segment"},
    {WalOperation::Flush, "flush WAL append buffer"},
};
std::string_view name(WalOperation operation) {
  return core::enum_name(kWalOperationNames, operation, "unknown WAL operation");
}

constexpr core::EnumName<WalOperation> kWalOperationVariantNames[] = {
    {WalOperation::Open, "Open"},     {WalOperation::CreateSegment, "CreateSegment"},
    {WalOperation::Append, "Append"}, {WalOperation::Sync, "Sync"},
    {WalOperation::Repair, "Repair"}, {WalOperation::List, "List"},
    {WalOperation::Read, "Read"},     {WalOperation::Flush, "Flush"},
};
std::string_view variant_name(WalOperation operation) {
  return core::enum_name(kWalOperationVariantNames, operation, "Unknown");
}

constexpr core::EnumName<WalServiceError::Kind> kKindNames[] = {
    {WalServiceError::Kind::InvalidConfig, "InvalidConfig"},
    {WalServiceError::Kind::UnsupportedCapability, "UnsupportedCapability"},
    {WalServiceError::Kind::InvalidSegmentId, "InvalidSegmentId"},
    {WalServiceError::Kind::Layout, "Layout"},
    {WalServiceError::Kind::Backend, "Backend"},
    {WalServiceError::Kind::List, "List"},
    {WalServiceError::Kind::Publish, "Publish"},
    {WalServiceError::Kind::Format, "Format"},
    {WalServiceError::Kind::DatabaseMismatch, "DatabaseMismatch"},
    {WalServiceError::Kind::RecordTooLarge, "RecordTooLarge"},
    {WalServiceError::Kind::SegmentIdOverflow, "SegmentIdOverflow"},
    {WalServiceError::Kind::TruncationSegmentMismatch, "TruncationSegmentMismatch"},
    {WalServiceError::Kind::InvalidTruncation, "InvalidTruncation"},
    {WalServiceError::Kind::RepairUncertain, "RepairUncertain"},
    {WalServiceError::Kind::UnexpectedAppendOffset, "UnexpectedAppendOffset"},
    {WalServiceError::Kind::UnexpectedAppendLength, "UnexpectedAppendLength"},
    {WalServiceError::Kind::UnexpectedObjectSize, "UnexpectedObjectSize"},
    {WalServiceError::Kind::SegmentInventoryGap, "SegmentInventoryGap"},
    {WalServiceError::Kind::ActiveObjectLost, "ActiveObjectLost"},
};
std::string_view name(WalServiceError::Kind kind) { return core::enum_name(kKindNames, kind, "Unknown"); }

WalServiceError WalServiceError::invalid_config(std::string_view field) {
  Detail d;
  d.field = field;
  return WalServiceError(WalServiceError::Kind::InvalidConfig, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::unsupported_capability(backend::BackendCapability capability) {
  Detail d;
  d.capability = capability;
  return WalServiceError(WalServiceError::Kind::UnsupportedCapability, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::invalid_segment_id(uint64_t segment_id) {
  Detail d;
  d.a = segment_id;
  return WalServiceError(WalServiceError::Kind::InvalidSegmentId, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::layout(LayoutError source) {
  Detail d;
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::Layout, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::backend(WalOperation operation, ObjectName object, backend::BackendError source) {
  Detail d;
  d.object = std::move(object);
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::Backend, operation, std::move(d));
}
WalServiceError WalServiceError::list(backend::BackendError source) {
  Detail d;
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::List, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::publish(WalOperation operation, backend::PublishError source) {
  Detail d;
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::Publish, operation, std::move(d));
}
WalServiceError WalServiceError::format(WalOperation operation, ObjectName object, format::FormatError source) {
  Detail d;
  d.object = std::move(object);
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::Format, operation, std::move(d));
}
WalServiceError WalServiceError::format_at(WalOperation operation, ObjectName object, uint64_t offset,
                                           format::FormatError source) {
  Detail d;
  d.object = std::move(object);
  d.offset = offset;
  d.source = std::move(source);
  return WalServiceError(WalServiceError::Kind::Format, operation, std::move(d));
}
WalServiceError WalServiceError::database_mismatch(ObjectName object, uint64_t segment_id) {
  Detail d;
  d.object = std::move(object);
  d.a = segment_id;
  return WalServiceError(WalServiceError::Kind::DatabaseMismatch, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::record_too_large(uint64_t bytes, uint64_t segment_size) {
  Detail d;
  d.a = bytes;
  d.b = segment_size;
  return WalServiceError(WalServiceError::Kind::RecordTooLarge, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::segment_id_overflow(uint64_t segment_id) {
  Detail d;
  d.a = segment_id;
  return WalServiceError(WalServiceError::Kind::SegmentIdOverflow, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::truncation_segment_mismatch(uint64_t segment_id, uint64_t active_segment_id) {
  Detail d;
  d.a = segment_id;
  d.b = active_segment_id;
  return WalServiceError(WalServiceError::Kind::TruncationSegmentMismatch, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::invalid_truncation(uint64_t segment_id, uint64_t valid_end_offset,
                                                    uint64_t object_size) {
  Detail d;
  d.a = segment_id;
  d.b = valid_end_offset;
  d.c = object_size;
  return WalServiceError(WalServiceError::Kind::InvalidTruncation, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::repair_uncertain(uint64_t segment_id) {
  Detail d;
  d.a = segment_id;
  return WalServiceError(WalServiceError::Kind::RepairUncertain, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::unexpected_append_offset(ObjectName object, uint64_t expected, uint64_t actual) {
  Detail d;
  d.object = std::move(object);
  d.a = expected;
  d.b = actual;
  return WalServiceError(WalServiceError::Kind::UnexpectedAppendOffset, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::unexpected_append_length(ObjectName object, uint64_t expected, uint64_t actual) {
  Detail d;
  d.object = std::move(object);
  d.a = expected;
  d.b = actual;
  return WalServiceError(WalServiceError::Kind::UnexpectedAppendLength, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::unexpected_object_size(ObjectName object, uint64_t expected, uint64_t actual) {
  Detail d;
  d.object = std::move(object);
  d.a = expected;
  d.b = actual;
  return WalServiceError(WalServiceError::Kind::UnexpectedObjectSize, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::segment_inventory_gap(uint64_t missing_segment) {
  Detail d;
  d.a = missing_segment;
  return WalServiceError(WalServiceError::Kind::SegmentInventoryGap, std::nullopt, std::move(d));
}
WalServiceError WalServiceError::active_object_lost(uint64_t segment_id) {
  Detail d;
  d.a = segment_id;
  return WalServiceError(WalServiceError::Kind::ActiveObjectLost, std::nullopt, std::move(d));
}

std::optional<WalOperation> WalServiceError::operation() const { return operation_; }

std::string WalServiceError::source_text() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const LayoutError& e) const { return e.to_string(); }
    std::string operator()(const backend::BackendError& e) const { return e.to_string(); }
    std::string operator()(const backend::PublishError& e) const { return e.to_string(); }
    std::string operator()(const format::FormatError& e) const { return e.to_string(); }
  };
  return std::visit(Visitor{}, error_.payload().source);
}

std::string WalServiceError::to_string() const {
  using std::to_string;
  const std::string object_text = error_.payload().object ? error_.payload().object->text() : std::string();
  const std::string op = operation_ ? std::string(name(*operation_)) : std::string();
  const Detail& d = error_.payload();
  switch (kind()) {
    case WalServiceError::Kind::InvalidConfig:
      return "invalid WAL config field " + std::string(d.field);
    case WalServiceError::Kind::UnsupportedCapability:
      return "backend does not support WAL capability " + std::string(backend::name(d.capability));
    case WalServiceError::Kind::InvalidSegmentId:
      return "WAL segment id " + to_string(d.a) + " is invalid";
    case WalServiceError::Kind::Layout:
      return "failed to build WAL object name: " + source_text();
    case WalServiceError::Kind::Backend:
      return "failed to " + op + " at " + object_text + ": " + source_text();
    case WalServiceError::Kind::List:
      return "failed to list WAL segments: " + source_text();
    case WalServiceError::Kind::Publish:
      return "failed to " + op + ": " + source_text();
    case WalServiceError::Kind::Format:
      if (d.offset) {
        return "failed to " + op + " bytes at " + object_text + " offset " + to_string(*d.offset) + ": " +
               source_text();
      }
      return "failed to " + op + " bytes at " + object_text + ": " + source_text();
    case WalServiceError::Kind::DatabaseMismatch:
      return "WAL segment " + to_string(d.a) + " at " + object_text + " belongs to a different database";
    case WalServiceError::Kind::RecordTooLarge:
      return "WAL record frame of " + to_string(d.a) + " bytes exceeds segment size " + to_string(d.b);
    case WalServiceError::Kind::SegmentIdOverflow:
      return "WAL segment id overflow after " + to_string(d.a);
    case WalServiceError::Kind::TruncationSegmentMismatch:
      return "WAL truncation fact for segment " + to_string(d.a) + " does not match active segment " +
             to_string(d.b);
    case WalServiceError::Kind::InvalidTruncation:
      return "invalid WAL truncation fact for segment " + to_string(d.a) + ": valid_end_offset " + to_string(d.b) +
             " must be strictly less than object_size " + to_string(d.c);
    case WalServiceError::Kind::RepairUncertain:
      return "WAL segment " + to_string(d.a) + " repair durability is uncertain; reopen before appending";
    case WalServiceError::Kind::UnexpectedAppendOffset:
      return "WAL append at " + object_text + " started at offset " + to_string(d.b) + ", expected " + to_string(d.a);
    case WalServiceError::Kind::UnexpectedAppendLength:
      return "WAL append at " + object_text + " wrote " + to_string(d.b) + " bytes, expected " + to_string(d.a);
    case WalServiceError::Kind::UnexpectedObjectSize:
      return "WAL object " + object_text + " has size " + to_string(d.b) + ", expected " + to_string(d.a);
    case WalServiceError::Kind::SegmentInventoryGap:
      return "WAL segment " + to_string(d.a) + " is missing from an otherwise contiguous log";
    case WalServiceError::Kind::ActiveObjectLost:
      return "active WAL segment " + to_string(d.a) +
             " vanished under a live writer; the log cannot be synced again";
  }
  return "unknown WAL service error";
}

std::string WalServiceError::debug_string() const {
  using std::to_string;
  const Detail& d = error_.payload();
  std::string fields;
  const auto add = [&](std::string_view field, const std::string& value) {
    if (!fields.empty()) fields += ", ";
    fields += field;
    fields += ": ";
    fields += value;
  };
  const auto add_operation = [&] { add("operation", std::string(variant_name(*operation_))); };
  const auto add_object = [&] { add("object", storage::debug_string(*d.object)); };
  const auto add_source = [&] {
    struct Visitor {
      std::string operator()(std::monostate) const { return "None"; }
      std::string operator()(const LayoutError& e) const { return e.debug_string(); }
      std::string operator()(const backend::BackendError& e) const { return e.debug_string(); }
      std::string operator()(const backend::PublishError& e) const { return e.debug_string(); }
      std::string operator()(const format::FormatError& e) const { return e.debug_string(); }
    };
    add("source", std::visit(Visitor{}, d.source));
  };
  switch (kind()) {
    case WalServiceError::Kind::InvalidConfig:
      add("field", backend::debug_quote(d.field));
      break;
    case WalServiceError::Kind::UnsupportedCapability:
      add("capability", std::string(backend::variant_name(d.capability)));
      break;
    case WalServiceError::Kind::InvalidSegmentId:
    case WalServiceError::Kind::SegmentIdOverflow:
    case WalServiceError::Kind::RepairUncertain:
    case WalServiceError::Kind::ActiveObjectLost:
      add("segment_id", to_string(d.a));
      break;
    case WalServiceError::Kind::Layout:
    case WalServiceError::Kind::List:
      add_source();
      break;
    case WalServiceError::Kind::Backend:
    case WalServiceError::Kind::Format:
      add_operation();
      add_object();
      if (d.offset) add("offset", to_string(*d.offset));
      add_source();
      break;
    case WalServiceError::Kind::Publish:
      add_operation();
      add_source();
      break;
    case WalServiceError::Kind::DatabaseMismatch:
      add_object();
      add("segment_id", to_string(d.a));
      break;
    case WalServiceError::Kind::RecordTooLarge:
      add("bytes", to_string(d.a));
      add("segment_size", to_string(d.b));
      break;
    case WalServiceError::Kind::TruncationSegmentMismatch:
      add("segment_id", to_string(d.a));
      add("active_segment_id", to_string(d.b));
      break;
    case WalServiceError::Kind::InvalidTruncation:
      add("segment_id", to_string(d.a));
      add("valid_end_offset", to_string(d.b));
      add("object_size", to_string(d.c));
      break;
    case WalServiceError::Kind::UnexpectedAppendOffset:
    case WalServiceError::Kind::UnexpectedAppendLength:
    case WalServiceError::Kind::UnexpectedObjectSize:
      add_object();
      add("expected", to_string(d.a));
      add("actual", to_string(d.b));
      break;
    case WalServiceError::Kind::SegmentInventoryGap:
      add("missing_segment", to_string(d.a));
      break;
  }
  return std::string(name(kind())) + " { " + fields + " }";
}

bool WalServiceError::operator==(const WalServiceError& other) const {
  return error_ == other.error_ && operation_ == other.operation_;
}

}  // namespace morvex::storage::service
