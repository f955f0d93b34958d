/*
 * Builds, compares and prints the errors of the table engine. A factory fixes the kind and moves
 * its values into one Payload; the accessors read that payload back, and to_string and
 * debug_string choose by kind which accessors to use. Names and fixed phrases come from
 * kTableKinds, which keeps its rows in the order of the enum.
 */
#include "storage/table/table_error.h"

#include <algorithm>
#include <optional>

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage::table {

using K = TableRuntimeError::Kind;
using core::set_field;

// The count is clamped first because span::first needs a count within the span. A 16-byte key is
// printed whole as 32 digits; a 20-byte key gives the first 32 digits and then "...(20 bytes)".
std::string bounded_hex_bytes(std::span<const uint8_t> bytes) {
  std::string out = core::hex_bytes(bytes.first(std::min<size_t>(bytes.size(), 16)));
  if (bytes.size() > 16) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// One layout serves all kinds: a factory sets only the members its kind uses and the rest stay
// empty, which is what lets an accessor be called on an error of another kind.
struct TableRuntimeError::Payload {
  // The two views own no characters, so the text given to a factory must outlive the error and its
  // copies, as a string literal does.
  std::string_view field;
  std::string_view reason;
  std::vector<uint8_t> first;   // previous / key
  std::vector<uint8_t> second;  // current
  std::optional<format::FormatError> format;
  std::shared_ptr<const core::LowerLayerError> attached;

  // Text and key bytes compare by content, but attached compares by pointer: two SourceRead
  // payloads are equal only when they share the same lower-layer object.
  bool operator==(const Payload&) const = default;
};

// to_string and debug_string read field and reason before they branch on the kind, so this is also
// called for OutputSinkFailed, which is made without any fields.
const TableRuntimeError::Payload& TableRuntimeError::payload() const { return error_.payload(); }

// Each factory names the fields it writes.
TableRuntimeError TableRuntimeError::output_sink_failed() { return TableRuntimeError(Shared(K::OutputSinkFailed)); }
TableRuntimeError TableRuntimeError::invalid_config(std::string_view field, std::string_view reason) {
  return TableRuntimeError(
      Shared::with(K::InvalidConfig, set_field(&Payload::field, field), set_field(&Payload::reason, reason)));
}
// The previous key goes into first and the current key into second; key() and previous() both read
// first, so swapping the two would reverse the message.
TableRuntimeError TableRuntimeError::invalid_row_order(std::vector<uint8_t> previous, std::vector<uint8_t> current) {
  return TableRuntimeError(Shared::with(K::InvalidRowOrder, set_field(&Payload::first, std::move(previous)),
                                        set_field(&Payload::second, std::move(current))));
}
TableRuntimeError TableRuntimeError::duplicate_internal_key(std::vector<uint8_t> key) {
  return TableRuntimeError(Shared::with(K::DuplicateInternalKey, set_field(&Payload::first, std::move(key))));
}
TableRuntimeError TableRuntimeError::invalid_range(std::string_view field) {
  return TableRuntimeError(Shared::with(K::InvalidRange, set_field(&Payload::field, field)));
}
TableRuntimeError TableRuntimeError::build_format(format::FormatError source) {
  return TableRuntimeError(Shared::with(K::BuildFormat, set_field(&Payload::format, std::move(source))));
}
TableRuntimeError TableRuntimeError::decode_format(format::FormatError source) {
  return TableRuntimeError(Shared::with(K::DecodeFormat, set_field(&Payload::format, std::move(source))));
}
// The source may be null, as it is by default; attached_source then returns an empty pointer and
// debug_string prints None for it.
TableRuntimeError TableRuntimeError::source_read(std::string_view reason,
                                                 std::shared_ptr<const core::LowerLayerError> source) {
  return TableRuntimeError(Shared::with(K::SourceRead, set_field(&Payload::reason, reason),
                                        set_field(&Payload::attached, std::move(source))));
}
TableRuntimeError TableRuntimeError::cache(std::string_view reason) {
  return TableRuntimeError(Shared::with_reason(K::Cache, reason));
}
TableRuntimeError TableRuntimeError::compaction_policy(std::string_view reason) {
  return TableRuntimeError(Shared::with_reason(K::CompactionPolicy, reason));
}
TableRuntimeError TableRuntimeError::lazy_materialization_denied(std::string_view reason) {
  return TableRuntimeError(Shared::with_reason(K::LazyMaterializationDenied, reason));
}

std::string_view TableRuntimeError::field() const { return payload().field; }
std::string_view TableRuntimeError::reason() const { return payload().reason; }
std::span<const uint8_t> TableRuntimeError::key() const { return payload().first; }
std::span<const uint8_t> TableRuntimeError::current() const { return payload().second; }
// The pointer leads into the shared payload, so it must not be kept after the last copy of the
// error is gone.
const format::FormatError* TableRuntimeError::format_source() const {
  return payload().format ? &*payload().format : nullptr;
}
const std::shared_ptr<const core::LowerLayerError>& TableRuntimeError::attached_source() const {
  return payload().attached;
}
// No factory sets both format and attached, so the order of the two tests does not affect the
// answer. An error with neither gives an empty string.
std::string TableRuntimeError::source_message() const {
  if (const auto* f = format_source()) return f->to_string();
  if (const auto& a = attached_source()) return a->to_string();
  return {};
}

namespace {

// What each kind is, stated once: its variant name and, for a kind whose
// message is a fixed phrase and its reason, that phrase.
struct TableKindRow {
  K kind;
  std::string_view name;
  // Empty for a kind whose message needs other fields; to_string then composes the text in its
  // switch.
  std::string_view reason_prefix;
};

constexpr TableKindRow kTableKinds[] = {
    {K::OutputSinkFailed, "OutputSinkFailed", ""},
    {K::InvalidConfig, "InvalidConfig", ""},
    {K::InvalidRowOrder, "InvalidRowOrder", ""},
    {K::DuplicateInternalKey, "DuplicateInternalKey", ""},
    {K::InvalidRange, "InvalidRange", ""},
    {K::BuildFormat, "BuildFormat", ""},
    {K::DecodeFormat, "DecodeFormat", ""},
    {K::SourceRead, "SourceRead", "failed to read table source: "},
    {K::Cache, "Cache", "table cache operation failed: "},
    {K::CompactionPolicy, "CompactionPolicy", "table compaction policy failed: "},
    {K::LazyMaterializationDenied, "LazyMaterializationDenied", "lazy table full materialization denied: "},
};
// The last kind has the value 10, so the size passed is 11, one for each row. A kind appended to
// the enum needs its own row at the end of the table, and its name must replace the last one here.
static_assert(core::rows_follow_kinds(kTableKinds, static_cast<size_t>(K::LazyMaterializationDenied) + 1));

const TableKindRow& table_kind_row(K kind) { return core::kind_row(kTableKinds, kind); }

}  // namespace

std::string_view name(TableRuntimeError::Kind kind) { return table_kind_row(kind).name; }


// Kinds with a phrase are answered before the switch: a Cache error with reason "full" gives
// "table cache operation failed: full". For SourceRead the attached error is not part of this
// text; source_message gives it separately.
std::string TableRuntimeError::to_string() const {
  const std::string_view prefix = table_kind_row(kind()).reason_prefix;
  if (!prefix.empty()) return core::cat_text({prefix, reason()});
  // Copied into strings so that they can be joined with + to the literals below; the locals hide
  // the methods of the same name, hence the explicit this.
  const std::string field(this->field()), reason(this->reason());
  switch (kind()) {
    case K::OutputSinkFailed: return "compaction output sink refused an output";
    case K::InvalidConfig: return "table configuration field " + field + " is invalid: " + reason;
    case K::InvalidRowOrder:
      return "table rows are out of order: previous key " + bounded_hex_bytes(key()) + " sorts after current key " +
             bounded_hex_bytes(current());
    case K::DuplicateInternalKey: return "table row key " + bounded_hex_bytes(key()) + " is duplicated";
    case K::InvalidRange: return "table range field " + field + " is invalid";
    case K::BuildFormat: return "failed to build immutable table bytes: " + source_message();
    case K::DecodeFormat: return "failed to decode immutable table bytes: " + source_message();
    default: break;  // the kinds of a fixed phrase and a reason, answered above
  }
  // A listed kind gets here only if it has no case above and its row in kTableKinds has no phrase.
  return "unknown table runtime error";
}

// Prints the variant name and then the fields that kind carries: a duplicate key of the bytes 0a
// ff gives "DuplicateInternalKey { key: 0aff }". The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new kind.
std::string TableRuntimeError::debug_string() const {
  auto q = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  std::string head(table::name(kind()));
  const std::string_view field_ = field(), reason_ = reason();
  switch (kind()) {
    case K::OutputSinkFailed: return head;
    case K::InvalidConfig: return head + " { field: " + q(field_) + ", reason: " + q(reason_) + " }";
    case K::InvalidRowOrder:
      return head + " { previous: " + bounded_hex_bytes(key()) + ", current: " + bounded_hex_bytes(current()) + " }";
    case K::DuplicateInternalKey: return head + " { key: " + bounded_hex_bytes(key()) + " }";
    case K::InvalidRange: return head + " { field: " + q(field_) + " }";
    case K::BuildFormat:
    // Dereferenced without a test because build_format and decode_format, the factories of these
    // two kinds, both set format.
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

bool TableRuntimeError::operator==(const TableRuntimeError& other) const { return error_ == other.error_; }

// The error rides on the commit path's Result: a kind and one shared block.
static_assert(sizeof(TableRuntimeError) <= 3 * sizeof(void*));

}  // namespace morvex::storage::table
