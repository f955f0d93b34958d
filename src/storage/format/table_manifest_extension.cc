/*
 * Checks, encodes and decodes single extension sections, and checks whole lists of them. Decoding
 * builds its result through TableManifestExtensionSection::optional, so a section read from bytes
 * meets the same kind and payload rules as one built in memory. The codec handles one section at a
 * time and looks at neither count, duplicates nor order; validate_extensions does that over a
 * collected list.
 */
#include "storage/format/table_manifest_extension.h"

#include <array>
#include <unordered_set>

namespace morvex::storage::format::table_manifest {
namespace {

// A mask, not a bit index: a set flag is stored as the byte value 2.
constexpr uint8_t kSectionFlagBit = 2;

// Kinds naming these engines' concerns are kept free for the layers that own them.
constexpr std::array<std::string_view, 7> kReservedWords = {"graph", "vector", "json",  "morvexhub",
                                                           "merge", "cherry", "revert"};

// Explicit ranges rather than isalnum, so the result doesn't depend on the locale; uppercase
// letters are refused.
bool is_kind_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

Result<void, FormatError> validate_section_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > kMaxExtensionKindBytes)
    return std::unexpected(FormatError::invalid_length("extension_kind"));
  for (char c : kind)
    if (!is_kind_byte(c)) return std::unexpected(FormatError::invalid_value("extension_kind"));
  // The match is on substrings, not on dot-separated parts, so "emerge.stats" is refused because
  // it contains "merge".
  for (std::string_view word : kReservedWords)
    if (kind.find(word) != std::string_view::npos) return std::unexpected(FormatError::invalid_value("extension_kind"));
  return {};
}

Result<TableManifestExtensionSection, FormatError> TableManifestExtensionSection::optional(std::string kind,
                                                                                           bool section_flag,
                                                                                           Bytes payload) {
  MORVEX_TRY(validate_section_kind(kind));
  if (payload.size() > kMaxExtensionPayloadBytes)
    return std::unexpected(FormatError::invalid_length("extension_payload"));
  return TableManifestExtensionSection(std::move(kind), section_flag, std::move(payload));
}

// Rechecks only the lengths, and does so before the first write, so a refused section leaves `out`
// as it was. A 3-byte kind with a 5-byte payload appends 4 + 3 + 1 + 4 + 5 = 17 bytes.
Result<void, FormatError> encode_extension_section(const TableManifestExtensionSection& section, Bytes& out) {
  const std::string& kind = section.kind();
  if (kind.empty() || kind.size() > kMaxExtensionKindBytes)
    return std::unexpected(FormatError::invalid_length("extension_kind"));
  if (section.payload().size() > kMaxExtensionPayloadBytes)
    return std::unexpected(FormatError::invalid_length("extension_payload"));
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(kind.size()));
  w.bytes(kind);
  w.u8(section.section_flag() ? kSectionFlagBit : 0);
  w.u32(static_cast<uint32_t>(section.payload().size()));
  w.bytes(section.payload());
  return {};
}

Result<TableManifestExtensionSection, FormatError> decode_extension_section(ByteReader& reader) {
  MORVEX_ASSIGN_OR_RETURN(std::string kind, reader.bounded_string("extension_kind", kMaxExtensionKindBytes));
  MORVEX_ASSIGN_OR_RETURN(uint8_t flags, reader.u8());
  // Unknown bits are refused rather than dropped: flags 3 leaves 1 after masking and fails. Past
  // this line the byte is 0 or 2, which is why `flags != 0` below is enough.
  if ((flags & ~kSectionFlagBit) != 0) return std::unexpected(FormatError::unsupported_flags("table_manifest", flags));
  MORVEX_ASSIGN_OR_RETURN(uint32_t payload_len, reader.u32());
  // The length comes from the input, so it is bounded before that many bytes are requested and
  // copied.
  if (payload_len > kMaxExtensionPayloadBytes) return std::unexpected(FormatError::invalid_length("extension_payload"));
  MORVEX_ASSIGN_OR_RETURN(ByteSpan payload, reader.bytes(payload_len));
  return TableManifestExtensionSection::optional(std::move(kind), flags != 0, Bytes(payload.begin(), payload.end()));
}

Result<void, FormatError> validate_extensions(const std::vector<TableManifestExtensionSection>& sections,
                                              bool strict) {
  if (sections.size() > kMaxExtensionSections) return std::unexpected(FormatError::invalid_length("extension_count"));
  // The views, like `previous`, point into the strings held by `sections`, which stay in place for
  // the whole call.
  std::unordered_set<std::string_view> seen;
  const std::string* previous = nullptr;
  for (const auto& section : sections) {
    MORVEX_TRY(validate_section_kind(section.kind()));
    // Runs before the order check, so a repeated kind is reported as "extension_kind" in both
    // modes, never as "extension_order". Without `strict`, "b" then "a" passes, but "a" then "a"
    // still fails.
    if (!seen.insert(section.kind()).second) return std::unexpected(FormatError::invalid_value("extension_kind"));
    // std::string compares as unsigned bytes through char_traits<char>, shorter prefix first.
    if (strict && previous != nullptr && !(*previous < section.kind()))
      return std::unexpected(FormatError::invalid_value("extension_order"));
    previous = &section.kind();
  }
  return {};
}

// Prints the payload's length instead of its bytes, which can run to 1 MiB.
std::string debug_string(const TableManifestExtensionSection& section) {
  return "TableManifestExtensionSection { kind: \"" + section.kind() +
         "\", section_flag: " + (section.section_flag() ? "true" : "false") +
         ", payload_len: " + std::to_string(section.payload().size()) + " }";
}

}  // namespace morvex::storage::format::table_manifest
