// FormatError: the one error of every storage codec. A plain value: its texts
// are static names of formats and fields, which are part of each format's
// contract because they appear verbatim in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::storage::format {

class FormatError {
 public:
  enum class Kind : uint8_t {
    InsufficientBytes,
    InvalidEscape,
    MissingTerminator,
    InvalidUtf8,
    InvalidLength,
    InvalidValue,
    InvalidMagic,
    InvalidVersion,
    PreV1Format,
    FutureFormat,
    InvalidBool,
    ChecksumMismatch,
    UnsupportedFlags,
    UnsupportedCompression,
    CompressionFailed,
    DecompressionFailed,
    InvalidTombstonePayload,
    InvalidStorageSpaceId,
    InvalidSpace,
    TrailingData,
  };

  static FormatError insufficient_bytes(std::string_view format, uint64_t needed, uint64_t actual);
  static FormatError invalid_escape(std::string_view field);
  static FormatError missing_terminator(std::string_view field);
  static FormatError invalid_utf8(std::string_view field);
  static FormatError invalid_length(std::string_view field);
  static FormatError invalid_value(std::string_view field);
  static FormatError invalid_magic(std::string_view format);
  static FormatError invalid_version(std::string_view format, uint8_t version);
  static FormatError pre_v1_format(std::string_view format, uint32_t version);
  static FormatError future_format(std::string_view format, uint32_t version, uint32_t max_supported);
  static FormatError invalid_bool(std::string_view field, uint8_t value);
  static FormatError checksum_mismatch(std::string_view format, uint32_t expected, uint32_t computed);
  static FormatError unsupported_flags(std::string_view format, uint32_t flags);
  static FormatError unsupported_compression(std::string_view format, uint8_t codec);
  static FormatError compression_failed(std::string_view format);
  static FormatError decompression_failed(std::string_view format);
  static FormatError invalid_tombstone_payload(std::string_view field);
  static FormatError invalid_storage_space_id(uint8_t raw);
  static FormatError invalid_space(std::string_view reason);
  static FormatError trailing_data(std::string_view format, uint64_t remaining);

  Kind kind() const { return kind_; }
  // The format, field or reason text the variant carries.
  std::string_view name() const { return name_; }
  // Numeric fields in the order the variant lists them (needed/actual,
  // version/max_supported, expected/computed, value, flags, codec, raw, remaining).
  uint64_t first() const { return first_; }
  uint64_t second() const { return second_; }

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const FormatError&) const = default;

 private:
  FormatError(Kind kind, std::string_view name, uint64_t first = 0, uint64_t second = 0)
      : kind_(kind), name_(name), first_(first), second_(second) {}

  Kind kind_;
  std::string_view name_;
  uint64_t first_;
  uint64_t second_;
};

std::string_view name(FormatError::Kind kind);
inline std::string to_string(const FormatError& e) { return e.to_string(); }

}  // namespace morvex::storage::format
