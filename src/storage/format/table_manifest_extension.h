// Extension sections of a branch table manifest: named, length-prefixed byte
// payloads at the end of the manifest for facts its core layout has no field for.
//
// One section:
//   u32 kind length (1..64) | kind bytes ([a-z0-9._-], none of the reserved words)
//   u8 flags (2 = section_flag set, 0 = clear; nothing else)
//   u32 payload length (<= 1 MiB) | payload bytes
//
// A manifest carries at most 64 sections, each kind once; stored manifests keep
// them in ascending byte order of kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::table_manifest {

inline constexpr size_t kMaxExtensionKindBytes = 64;
inline constexpr size_t kMaxExtensionPayloadBytes = 1024 * 1024;
inline constexpr size_t kMaxExtensionSections = 64;

// A validated section: a plain value, any thread may use its own copy.
class TableManifestExtensionSection {
 public:
  // Kind rules, then the payload limit (InvalidLength "extension_payload").
  static Result<TableManifestExtensionSection, FormatError> optional(std::string kind, bool section_flag,
                                                                     Bytes payload);

  const std::string& kind() const { return kind_; }
  bool section_flag() const { return section_flag_; }
  const Bytes& payload() const { return payload_; }

  bool operator==(const TableManifestExtensionSection&) const = default;

 private:
  TableManifestExtensionSection(std::string kind, bool section_flag, Bytes payload)
      : kind_(std::move(kind)), section_flag_(section_flag), payload_(std::move(payload)) {}

  std::string kind_;
  bool section_flag_;
  Bytes payload_;
};

// Length 0 or above 64: InvalidLength "extension_kind"; a byte outside the
// allowed set or a reserved word anywhere inside: InvalidValue "extension_kind".
Result<void, FormatError> validate_section_kind(std::string_view kind);

// Appends the byte form of one section.
Result<void, FormatError> encode_extension_section(const TableManifestExtensionSection& section, Bytes& out);

// Reads one section from a manifest body (shortfalls name the reader's format).
Result<TableManifestExtensionSection, FormatError> decode_extension_section(ByteReader& reader);

// The list rules: count, kinds, uniqueness and (strict) ascending kind order.
Result<void, FormatError> validate_extensions(const std::vector<TableManifestExtensionSection>& sections,
                                              bool strict);

std::string debug_string(const TableManifestExtensionSection& section);

}  // namespace morvex::storage::format::table_manifest
