#include "storage/format/format_error.h"

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage::format {

using K = FormatError::Kind;

FormatError FormatError::insufficient_bytes(std::string_view format, uint64_t needed, uint64_t actual) {
  return {K::InsufficientBytes, format, needed, actual};
}
FormatError FormatError::invalid_escape(std::string_view field) { return {K::InvalidEscape, field}; }
FormatError FormatError::missing_terminator(std::string_view field) { return {K::MissingTerminator, field}; }
FormatError FormatError::invalid_utf8(std::string_view field) { return {K::InvalidUtf8, field}; }
FormatError FormatError::invalid_length(std::string_view field) { return {K::InvalidLength, field}; }
FormatError FormatError::invalid_value(std::string_view field) { return {K::InvalidValue, field}; }
FormatError FormatError::invalid_magic(std::string_view format) { return {K::InvalidMagic, format}; }
FormatError FormatError::invalid_version(std::string_view format, uint8_t version) {
  return {K::InvalidVersion, format, version};
}
FormatError FormatError::pre_v1_format(std::string_view format, uint32_t version) {
  return {K::PreV1Format, format, version};
}
FormatError FormatError::future_format(std::string_view format, uint32_t version, uint32_t max_supported) {
  return {K::FutureFormat, format, version, max_supported};
}
FormatError FormatError::invalid_bool(std::string_view field, uint8_t value) {
  return {K::InvalidBool, field, value};
}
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
FormatError FormatError::invalid_tombstone_payload(std::string_view field) {
  return {K::InvalidTombstonePayload, field};
}
FormatError FormatError::invalid_storage_space_id(uint8_t raw) { return {K::InvalidStorageSpaceId, "", raw}; }
FormatError FormatError::invalid_space(std::string_view reason) { return {K::InvalidSpace, reason}; }
FormatError FormatError::trailing_data(std::string_view format, uint64_t remaining) {
  return {K::TrailingData, format, remaining};
}

constexpr core::EnumName<FormatError::Kind> kFormatErrorKindNames[] = {
    {K::InsufficientBytes, "InsufficientBytes"},
    {K::InvalidEscape, "InvalidEscape"},
    {K::MissingTerminator, "MissingTerminator"},
    {K::InvalidUtf8, "InvalidUtf8"},
    {K::InvalidLength, "InvalidLength"},
    {K::InvalidValue, "InvalidValue"},
    {K::InvalidMagic, "InvalidMagic"},
    {K::InvalidVersion, "InvalidVersion"},
    {K::PreV1Format, "PreV1Format"},
    {K::FutureFormat, "FutureFormat"},
    {K::InvalidBool, "InvalidBool"},
    {K::ChecksumMismatch, "ChecksumMismatch"},
    {K::UnsupportedFlags, "UnsupportedFlags"},
    {K::UnsupportedCompression, "UnsupportedCompression"},
    {K::CompressionFailed, "CompressionFailed"},
    {K::DecompressionFailed, "DecompressionFailed"},
    {K::InvalidTombstonePayload, "InvalidTombstonePayload"},
    {K::InvalidStorageSpaceId, "InvalidStorageSpaceId"},
    {K::InvalidSpace, "InvalidSpace"},
    {K::TrailingData, "TrailingData"},
};
std::string_view name(FormatError::Kind kind) { return core::enum_name(kFormatErrorKindNames, kind, "Unknown"); }

namespace {
std::string hex(uint64_t value, int digits) { return "0x" + core::hex_u64(value, digits); }
std::string dec(uint64_t value) { return std::to_string(value); }
}  // namespace

std::string FormatError::to_string() const {
  std::string n(name_);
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
  return "unknown format error";
}

std::string FormatError::debug_string() const {
  auto q = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  std::string head(format::name(kind_));
  switch (kind_) {
    case K::InsufficientBytes:
      return head + " { format: " + q(name_) + ", needed: " + dec(first_) + ", actual: " + dec(second_) + " }";
    case K::InvalidEscape:
    case K::MissingTerminator:
    case K::InvalidUtf8:
    case K::InvalidLength:
    case K::InvalidValue:
    case K::InvalidTombstonePayload:
      return head + " { field: " + q(name_) + " }";
    case K::InvalidMagic:
    case K::CompressionFailed:
    case K::DecompressionFailed:
      return head + " { format: " + q(name_) + " }";
    case K::InvalidVersion:
    case K::PreV1Format:
      return head + " { format: " + q(name_) + ", version: " + dec(first_) + " }";
    case K::FutureFormat:
      return head + " { format: " + q(name_) + ", version: " + dec(first_) + ", max_supported: " + dec(second_) + " }";
    case K::InvalidBool: return head + " { field: " + q(name_) + ", value: " + dec(first_) + " }";
    case K::ChecksumMismatch:
      return head + " { format: " + q(name_) + ", expected: " + dec(first_) + ", computed: " + dec(second_) + " }";
    case K::UnsupportedFlags: return head + " { format: " + q(name_) + ", flags: " + dec(first_) + " }";
    case K::UnsupportedCompression: return head + " { format: " + q(name_) + ", codec: " + dec(first_) + " }";
    case K::InvalidStorageSpaceId: return head + " { raw: " + dec(first_) + " }";
    case K::InvalidSpace: return head + " { reason: " + q(name_) + " }";
    case K::TrailingData: return head + " { format: " + q(name_) + ", remaining: " + dec(first_) + " }";
  }
  return head;
}

}  // namespace morvex::storage::format
