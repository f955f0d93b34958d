// RetainedHistoryFacts: a branch's retained-history watermark as recorded in
// its branch table manifest, in the extension section "storage.retained_history".
//
// Payload, exactly 24 bytes:
//   0   8  retained_version, u64 LE
//   8   1  timestamp flag: 0 none, 1 present
//   9   8  retained_timestamp, u64 LE (read only when the flag is 1)
//   17  7  reserved, all zero
//
// Plain values and functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/table_manifest_extension.h"

namespace morvex::storage::lifecycle {

inline constexpr std::string_view kRetainedHistoryExtensionKind = "storage.retained_history";
inline constexpr size_t kRetainedHistoryPayloadBytes = 24;

struct RetainedHistoryFacts {
  uint64_t retained_version = 0;
  std::optional<uint64_t> retained_timestamp;

  // The first section named "storage.retained_history", decoded; absent when
  // there is none. InvalidLength "retained_history_extension_payload" for a
  // payload that is not 24 bytes, InvalidValue "retained_history_timestamp_flag"
  // for a flag other than 0 or 1, InvalidValue "retained_history_reserved_bytes"
  // for a nonzero reserved byte.
  static Result<std::optional<RetainedHistoryFacts>, format::FormatError> from_extension_sections(
      std::span<const format::table_manifest::TableManifestExtensionSection> sections);

  // One payload, by the same rules.
  static Result<RetainedHistoryFacts, format::FormatError> decode_payload(format::ByteSpan payload);

  // The 24-byte payload; the flag is 1 exactly when a timestamp is present.
  format::Bytes encode_payload() const;
  // The extension section holding `encode_payload()` (no section flag).
  Result<format::table_manifest::TableManifestExtensionSection, format::FormatError> to_extension_section() const;

  bool operator==(const RetainedHistoryFacts&) const = default;
};

std::string debug_string(const RetainedHistoryFacts& facts);

}  // namespace morvex::storage::lifecycle
