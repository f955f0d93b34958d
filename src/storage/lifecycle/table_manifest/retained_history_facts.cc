// Codec of the retained-history extension section.
#include "storage/lifecycle/table_manifest/retained_history_facts.h"

#include <algorithm>

namespace morvex::storage::lifecycle {
namespace {

// Converts the retained-history watermark to and from its fixed-size manifest payload. Reading
// picks the matching section out of a manifest's extension sections and decodes it; writing
// encodes the payload and wraps it in a section of the same kind. Decoder and encoder must keep
// the same byte offsets.
uint64_t load_u64_le(format::ByteSpan bytes, size_t offset) {
  uint64_t value = 0;
  // Byte i lands at bit 8 * i, so bytes 02 01 followed by six zeros give 2 + 256 = 258. The cast
  // comes before the shift because a narrower integer could not be shifted that far.
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

Result<RetainedHistoryFacts, format::FormatError> RetainedHistoryFacts::decode_payload(format::ByteSpan payload) {
  // Has to come first: the fixed indexes and both eight-byte loads below rely on this length.
  if (payload.size() != kRetainedHistoryPayloadBytes) {
    return std::unexpected(format::FormatError::invalid_length("retained_history_extension_payload"));
  }
  const uint8_t flag = payload[8];
  if (flag > 1) return std::unexpected(format::FormatError::invalid_value("retained_history_timestamp_flag"));
  if (std::any_of(payload.begin() + 17, payload.end(), [](uint8_t b) { return b != 0; })) {
    return std::unexpected(format::FormatError::invalid_value("retained_history_reserved_bytes"));
  }
  RetainedHistoryFacts facts;
  facts.retained_version = load_u64_le(payload, 0);
  // With flag 0 the bytes at 9 to 16 are ignored, even when they are not zero.
  if (flag == 1) facts.retained_timestamp = load_u64_le(payload, 9);
  return facts;
}

Result<std::optional<RetainedHistoryFacts>, format::FormatError> RetainedHistoryFacts::from_extension_sections(
    std::span<const format::table_manifest::TableManifestExtensionSection> sections) {
  for (const auto& section : sections) {
    if (section.kind() != kRetainedHistoryExtensionKind) continue;
    MORVEX_ASSIGN_OR_RETURN(RetainedHistoryFacts facts, decode_payload(section.payload()));
    // The first match decides: a later section of the same kind is not looked at, and a bad
    // payload in the first is an error rather than a reason to go on searching.
    return std::optional<RetainedHistoryFacts>(facts);
  }
  return std::optional<RetainedHistoryFacts>();
}

format::Bytes RetainedHistoryFacts::encode_payload() const {
  format::Bytes out;
  format::ByteWriter writer(out);
  writer.u64(retained_version);
  writer.u8(retained_timestamp.has_value() ? 1 : 0);
  // The timestamp field is written as 0 when absent, so the layout stays fixed: 8 + 1 + 8 + 7 = 24
  // bytes. The flag alone tells an absent timestamp from a present 0.
  writer.u64(retained_timestamp.value_or(0));
  writer.zeros(7);
  return out;
}

Result<format::table_manifest::TableManifestExtensionSection, format::FormatError>
RetainedHistoryFacts::to_extension_section() const {
  return format::table_manifest::TableManifestExtensionSection::optional(std::string(kRetainedHistoryExtensionKind),
                                                                         false, encode_payload());
}

std::string debug_string(const RetainedHistoryFacts& facts) {
  std::string out = "RetainedHistoryFacts { retained_version: " + std::to_string(facts.retained_version);
  out += ", retained_timestamp: ";
  out += facts.retained_timestamp ? "Some(" + std::to_string(*facts.retained_timestamp) + ")" : "None";
  return out + " }";
}

}  // namespace morvex::storage::lifecycle
