/*
 * Builds format errors and renders them as a sentence or as a labelled debug form. Each factory
 * stores a kind, a text and up to two numbers in slots shared by all kinds, so what a slot means
 * depends on the kind. The sentence comes from the switch in to_string, while name and
 * debug_string read the kFormatKinds table. A factory's argument order must therefore agree with
 * both, and a new kind needs a factory, a table row and a case.
 */
#include "storage/format/format_error.h"

#include "core/hex.h"
#include "core/layer_error.h"

namespace morvex::storage::format {

using K = FormatError::Kind;

// The needed count goes in the first slot and the actual one in the second; swapping them would
// still compile but reverse both printed forms.
FormatError FormatError::insufficient_bytes(std::string_view format, uint64_t needed, uint64_t actual) {
  return {K::InsufficientBytes, format, needed, actual};
}
FormatError FormatError::invalid_escape(std::string_view field) { return {K::InvalidEscape, field}; }
FormatError FormatError::missing_terminator(std::string_view field) { return {K::MissingTerminator, field}; }
FormatError FormatError::invalid_utf8(std::string_view field) { return {K::InvalidUtf8, field}; }
FormatError FormatError::invalid_length(std::string_view field) { return {K::InvalidLength, field}; }
FormatError FormatError::invalid_value(std::string_view field) { return {K::InvalidValue, field}; }
FormatError FormatError::invalid_magic(std::string_view format) { return {K::InvalidMagic, format}; }
// Takes a one-byte version, unlike the next two factories, which ByteReader::version uses for its
// u32.
FormatError FormatError::invalid_version(std::string_view format, uint8_t version) {
  return {K::InvalidVersion, format, version};
}
FormatError FormatError::pre_v1_format(std::string_view format, uint32_t version) {
  return {K::PreV1Format, format, version};
}
// The version found comes first, then the newest one supported: 2 and 1 read as "version 2 is
// newer than supported version 1".
FormatError FormatError::future_format(std::string_view format, uint32_t version, uint32_t max_supported) {
  return {K::FutureFormat, format, version, max_supported};
}
FormatError FormatError::invalid_bool(std::string_view field, uint8_t value) {
  return {K::InvalidBool, field, value};
}
// For a checksummed object, expected is the value stored in its last four bytes and computed is
// the one worked out from its body.
FormatError FormatError::checksum_mismatch(std::string_view format, uint32_t expected, uint32_t computed) {
  return {K::ChecksumMismatch, format, expected, computed};
}
FormatError FormatError::unsupported_flags(std::string_view format, uint32_t flags) {
  return {K::UnsupportedFlags, format, flags};
}
FormatError FormatError::unsupported_compression(std::string_view format, uint8_t codec) {
  return {K::UnsupportedCompression, format, codec};
}
FormatError FormatError::compression_failed(std::string_view format) { return {K::CompressionFailed, format}; }
FormatError FormatError::decompression_failed(std::string_view format) { return {K::DecompressionFailed, format}; }
// The field is what the tombstone wrongly carried; it ends the sentence in to_string instead of
// starting it.
FormatError FormatError::invalid_tombstone_payload(std::string_view field) {
  return {K::InvalidTombstonePayload, field};
}
// Carries only the raw id, widened into the first slot; neither printed form shows a text for this
// kind.
FormatError FormatError::invalid_storage_space_id(uint8_t raw) { return {K::InvalidStorageSpaceId, "", raw}; }
// The text slot holds a reason here, worded to follow "physical key space" in the sentence.
FormatError FormatError::invalid_space(std::string_view reason) { return {K::InvalidSpace, reason}; }
FormatError FormatError::trailing_data(std::string_view format, uint64_t remaining) {
  return {K::TrailingData, format, remaining};
}

namespace {

// What each kind is, stated once: its variant name and the names its debug
// form prints the text and the two numbers under (empty: not printed).
struct FormatKindRow {
  K kind;
  std::string_view name;
  // Label for the text slot, which tells whether it holds a format, a field or a reason.
  std::string_view text;
  // Label for the first number. A kind that stores a number needs a label here, or debug_string
  // leaves the number out.
  std::string_view first;
  std::string_view second;
};

// Rows stand in the order of the enumerators, one for each kind, so a new kind's row goes at the
// matching position.
constexpr FormatKindRow kFormatKinds[] = {
    {K::InsufficientBytes, "InsufficientBytes", "format", "needed", "actual"},
    {K::InvalidEscape, "InvalidEscape", "field", {}, {}},
    {K::MissingTerminator, "MissingTerminator", "field", {}, {}},
    {K::InvalidUtf8, "InvalidUtf8", "field", {}, {}},
    {K::InvalidLength, "InvalidLength", "field", {}, {}},
    {K::InvalidValue, "InvalidValue", "field", {}, {}},
    {K::InvalidMagic, "InvalidMagic", "format", {}, {}},
    {K::InvalidVersion, "InvalidVersion", "format", "version", {}},
    {K::PreV1Format, "PreV1Format", "format", "version", {}},
    {K::FutureFormat, "FutureFormat", "format", "version", "max_supported"},
    {K::InvalidBool, "InvalidBool", "field", "value", {}},
    {K::ChecksumMismatch, "ChecksumMismatch", "format", "expected", "computed"},
    {K::UnsupportedFlags, "UnsupportedFlags", "format", "flags", {}},
    {K::UnsupportedCompression, "UnsupportedCompression", "format", "codec", {}},
    {K::CompressionFailed, "CompressionFailed", "format", {}, {}},
    {K::DecompressionFailed, "DecompressionFailed", "format", {}, {}},
    {K::InvalidTombstonePayload, "InvalidTombstonePayload", "field", {}, {}},
    {K::InvalidStorageSpaceId, "InvalidStorageSpaceId", {}, "raw", {}},
    {K::InvalidSpace, "InvalidSpace", "reason", {}, {}},
    {K::TrailingData, "TrailingData", "format", "remaining", {}},
};
// The count is derived from TrailingData as the last kind; a kind added after it must take its
// place in this expression.
static_assert(core::rows_follow_kinds(kFormatKinds, static_cast<size_t>(K::TrailingData) + 1));

// Returns a reference into the constant table, so it stays valid for the whole run, as do the
// literal names in the row.
const FormatKindRow& format_kind_row(K kind) { return core::kind_row(kFormatKinds, kind); }

}  // namespace

std::string_view name(FormatError::Kind kind) { return format_kind_row(kind).name; }

namespace {
// Callers pass 8 digits for u32 values (checksums, flags) and 2 for a single byte (the storage
// space id).
std::string hex(uint64_t value, int digits) { return "0x" + core::hex_u64(value, digits); }
std::string dec(uint64_t value) { return std::to_string(value); }
}  // namespace

// Turns the slots into a message for people. Most sentences start with the text slot: a version of
// 0 under PreV1Format reads as the format's name followed by "version 0 is pre-V1".
std::string FormatError::to_string() const {
  // Copied into a string because the concatenations below need one as an operand.
  std::string n(name_);
  // There is no default case, so compilers that warn about unhandled enumerators can point out a
  // kind without a sentence.
  switch (kind_) {
    case K::InsufficientBytes: return n + " needs " + dec(first_) + " bytes; found " + dec(second_);
    case K::InvalidEscape: return n + " has invalid escape bytes";
    case K::MissingTerminator: return n + " is not terminated";
    case K::InvalidUtf8: return n + " is not valid UTF-8";
    case K::InvalidLength: return n + " length is invalid";
    case K::InvalidValue: return n + " value is invalid";
    case K::InvalidMagic: return n + " magic is invalid";
    case K::InvalidVersion: return n + " version " + dec(first_) + " is unsupported";
    case K::PreV1Format: return n + " version " + dec(first_) + " is pre-V1";
    case K::FutureFormat:
      return n + " version " + dec(first_) + " is newer than supported version " + dec(second_);
    case K::InvalidBool: return n + " has invalid boolean byte " + dec(first_);
    case K::ChecksumMismatch:
      return n + " checksum mismatch: expected " + hex(first_, 8) + ", computed " + hex(second_, 8);
    case K::UnsupportedFlags: return n + " flags " + hex(first_, 8) + " are unsupported";
    case K::UnsupportedCompression: return n + " compression codec " + dec(first_) + " is unsupported";
    case K::CompressionFailed: return n + " compression failed";
    case K::DecompressionFailed: return n + " decompression failed";
    case K::InvalidTombstonePayload: return "tombstone row must not carry " + n;
    case K::InvalidStorageSpaceId: return "storage space id " + hex(first_, 2) + " is invalid";
    case K::InvalidSpace: return "physical key space " + n;
    case K::TrailingData: return n + " has " + dec(first_) + " trailing bytes";
  }
  // Reached only when kind_ holds a value that matches no case; it also gives that path a return
  // value.
  return "unknown format error";
}

// Pairs the row's labels with the slots, so this form needs no switch: TrailingData prints its
// format and remaining, and its second slot is skipped.
std::string FormatError::debug_string() const {
  const FormatKindRow& row = format_kind_row(kind_);
  core::DebugFields out(row.name);
  // The texts are static names, printed quoted as they are.
  if (!row.text.empty()) out.add(row.text, "\"" + std::string(name_) + "\"");
  // The label decides, not the value, so a meaningful zero still appears, such as version 0 under
  // PreV1Format.
  if (!row.first.empty()) out.add_number(row.first, first_);
  if (!row.second.empty()) out.add_number(row.second, second_);
  return out.finish();
}

}  // namespace morvex::storage::format
