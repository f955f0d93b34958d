#include "storage/table/table_error.h"

#include <algorithm>
#include <optional>

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage::table {

using K = TableRuntimeError::Kind;

std::string bounded_hex_bytes(std::span<const uint8_t> bytes) {
  std::string out = core::hex_bytes(bytes.first(std::min<size_t>(bytes.size(), 16)));
  if (bytes.size() > 16) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

struct TableRuntimeError::Detail {
  std::vector<uint8_t> first;   // previous / key
  std::vector<uint8_t> second;  // current
  std::optional<format::FormatError> format;
  std::shared_ptr<const core::LowerLayerError> attached;
};

TableRuntimeError::TableRuntimeError(const TableRuntimeError& other)
    : kind_(other.kind_), field_(other.field_), reason_(other.reason_),
      detail_(other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr) {}

TableRuntimeError& TableRuntimeError::operator=(const TableRuntimeError& other) {
  if (this != &other) *this = TableRuntimeError(other);
  return *this;
}

TableRuntimeError::TableRuntimeError(Kind kind) : kind_(kind) {}
TableRuntimeError::TableRuntimeError(TableRuntimeError&&) noexcept = default;
TableRuntimeError& TableRuntimeError::operator=(TableRuntimeError&&) noexcept = default;
TableRuntimeError::~TableRuntimeError() = default;

TableRuntimeError TableRuntimeError::output_sink_failed() { return TableRuntimeError(K::OutputSinkFailed); }
TableRuntimeError TableRuntimeError::invalid_config(std::string_view field, std::string_view reason) {
  TableRuntimeError e(K::InvalidConfig);
  e.field_ = field;
  e.reason_ = reason;
  return e;
}
TableRuntimeError TableRuntimeError::invalid_row_order(std::vector<uint8_t> previous, std::vector<uint8_t> current) {
  TableRuntimeError e(K::InvalidRowOrder);
  e.detail_ = std::make_unique<Detail>();
  e.detail_->first = std::move(previous);
  e.detail_->second = std::move(current);
  return e;
}
TableRuntimeError TableRuntimeError::duplicate_internal_key(std::vector<uint8_t> key) {
  TableRuntimeError e(K::DuplicateInternalKey);
  e.detail_ = std::make_unique<Detail>();
  e.detail_->first = std::move(key);
  return e;
}
TableRuntimeError TableRuntimeError::invalid_range(std::string_view field) {
  TableRuntimeError e(K::InvalidRange);
  e.field_ = field;
  return e;
}
TableRuntimeError TableRuntimeError::build_format(format::FormatError source) {
  TableRuntimeError e(K::BuildFormat);
  e.detail_ = std::make_unique<Detail>();
  e.detail_->format = source;
  return e;
}
TableRuntimeError TableRuntimeError::decode_format(format::FormatError source) {
  TableRuntimeError e(K::DecodeFormat);
  e.detail_ = std::make_unique<Detail>();
  e.detail_->format = source;
  return e;
}
TableRuntimeError TableRuntimeError::source_read(std::string_view reason,
                                                 std::shared_ptr<const core::LowerLayerError> source) {
  TableRuntimeError e(K::SourceRead);
  e.reason_ = reason;
  if (source) {
    e.detail_ = std::make_unique<Detail>();
    e.detail_->attached = std::move(source);
  }
  return e;
}
TableRuntimeError TableRuntimeError::cache(std::string_view reason) {
  TableRuntimeError e(K::Cache);
  e.reason_ = reason;
  return e;
}
TableRuntimeError TableRuntimeError::compaction_policy(std::string_view reason) {
  TableRuntimeError e(K::CompactionPolicy);
  e.reason_ = reason;
  return e;
}
TableRuntimeError TableRuntimeError::lazy_materialization_denied(std::string_view reason) {
  TableRuntimeError e(K::LazyMaterializationDenied);
  e.reason_ = reason;
  return e;
}

std::span<const uint8_t> TableRuntimeError::key() const {
  if (!detail_) return {};
  return detail_->first;
}
std::span<const uint8_t> TableRuntimeError::current() const {
  if (!detail_) return {};
  return detail_->second;
}
const format::FormatError* TableRuntimeError::format_source() const {
  return detail_ && detail_->format ? &*detail_->format : nullptr;
}
const std::shared_ptr<const core::LowerLayerError>& TableRuntimeError::attached_source() const {
  static const std::shared_ptr<const core::LowerLayerError> kNone;
  return detail_ ? detail_->attached : kNone;
}
std::string TableRuntimeError::source_message() const {
  if (const auto* f = format_source()) return f->to_string();
  if (const auto& a = attached_source()) return a->to_string();
  return {};
}

constexpr core::EnumName<TableRuntimeError::Kind> kTableRuntimeErrorKindNames[] = {
    {K::OutputSinkFailed, "OutputSinkFailed"},
    {K::InvalidConfig, "InvalidConfig"},
    {K::InvalidRowOrder, "InvalidRowOrder"},
    {K::DuplicateInternalKey, "DuplicateInternalKey"},
    {K::InvalidRange, "InvalidRange"},
    {K::BuildFormat, "BuildFormat"},
    {K::DecodeFormat, "DecodeFormat"},
    {K::SourceRead, "SourceRead"},
    {K::Cache, "Cache"},
    {K::CompactionPolicy, "CompactionPolicy"},
    {K::LazyMaterializationDenied, "LazyMaterializationDenied"},
};
std::string_view name(TableRuntimeError::Kind kind) {
  return core::enum_name(kTableRuntimeErrorKindNames, kind, "Unknown");
}

std::string TableRuntimeError::to_string() const {
  std::string field(field_), reason(reason_);
  switch (kind_) {
    case K::OutputSinkFailed: return "compaction output sink refused an output";
    case K::InvalidConfig: return "table configuration field " + field + " is invalid: " + reason;
    case K::InvalidRowOrder:
      return "table rows are out of order: previous key " + bounded_hex_bytes(key()) + " sorts after current key " +
             bounded_hex_bytes(current());
    case K::DuplicateInternalKey: return "table row key " + bounded_hex_bytes(key()) + " is duplicated";
    case K::InvalidRange: return "table range field " + field + " is invalid";
    case K::BuildFormat: return "failed to build immutable table bytes: " + source_message();
    case K::DecodeFormat: return "failed to decode immutable table bytes: " + source_message();
    case K::SourceRead: return "failed to read table source: " + reason;
    case K::Cache: return "table cache operation failed: " + reason;
    case K::CompactionPolicy: return "table compaction policy failed: " + reason;
    case K::LazyMaterializationDenied: return "lazy table full materialization denied: " + reason;
  }
  return "unknown table runtime error";
}

std::string TableRuntimeError::debug_string() const {
  auto q = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  std::string head(table::name(kind_));
  switch (kind_) {
    case K::OutputSinkFailed: return head;
    case K::InvalidConfig: return head + " { field: " + q(field_) + ", reason: " + q(reason_) + " }";
    case K::InvalidRowOrder:
      return head + " { previous: " + bounded_hex_bytes(key()) + ", current: " + bounded_hex_bytes(current()) + " }";
    case K::DuplicateInternalKey: return head + " { key: " + bounded_hex_bytes(key()) + " }";
    case K::InvalidRange: return head + " { field: " + q(field_) + " }";
    case K::BuildFormat:
    case K::DecodeFormat: return head + " { source: " + format_source()->debug_string() + " }";
    case K::SourceRead: {
      const auto& a = attached_source();
      return head + " { reason: " + q(reason_) + ", source: " + (a ? "Some(" + a->debug_string() + ")" : "None") +
             " }";
    }
    case K::Cache:
    case K::CompactionPolicy:
    case K::LazyMaterializationDenied: return head + " { reason: " + q(reason_) + " }";
  }
  return head;
}

bool TableRuntimeError::operator==(const TableRuntimeError& other) const {
  if (kind_ != other.kind_ || field_ != other.field_ || reason_ != other.reason_) return false;
  if (!std::ranges::equal(key(), other.key()) || !std::ranges::equal(current(), other.current())) return false;
  const auto* a = format_source();
  const auto* b = other.format_source();
  if ((a == nullptr) != (b == nullptr) || (a && *a != *b)) return false;
  return attached_source() == other.attached_source();
}

}  // namespace morvex::storage::table
