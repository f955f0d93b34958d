/*
 * Packs per-table row counts into one extension section and finds and unpacks that section again.
 * Entries carry no table name or id, so position is the only link to a table: the caller must pass
 * and read them in the same table order. The decoder can't tell whether the number of entries fits
 * the manifest's tables.
 */
#include "storage/format/table_row_split_extension.h"

#include "storage/format/byte_codec.h"

namespace morvex::storage::format::table_row_split_extension {

using table_manifest::TableManifestExtensionSection;

Result<TableManifestExtensionSection, FormatError> table_row_split_extension_section(
    const std::vector<TableRowSplit>& row_splits) {
  // The entry limit matches the section limit exactly: 65,536 * 16 = 1,048,576 bytes, or 1 MiB.
  if (row_splits.empty() || row_splits.size() > kMaxTableRowSplitEntries)
    return std::unexpected(FormatError::invalid_length("table_row_split_count"));
  Bytes payload;
  payload.reserve(row_splits.size() * kTableRowSplitEntryBytes);
  ByteWriter w(payload);
  for (const TableRowSplit& split : row_splits) {
    w.u64(split.value_row_count);
    w.u64(split.tombstone_row_count);
  }
  return TableManifestExtensionSection::optional(std::string(kTableRowSplitKind), true, std::move(payload));
}

Result<std::optional<std::vector<TableRowSplit>>, FormatError> decode_table_row_split_extension_section(
    const std::vector<TableManifestExtensionSection>& sections) {
  // The first section of this kind decides the result, and its section_flag is not consulted. A
  // malformed payload is an error, while an absent section gives an empty optional.
  for (const TableManifestExtensionSection& section : sections) {
    if (section.kind() != kTableRowSplitKind) continue;
    const Bytes& payload = section.payload();
    // Only whole entries are accepted: 32 bytes give two, read at offsets 0 and 16, while 40 bytes
    // leave a remainder of 8 and fail.
    if (payload.empty() || payload.size() % kTableRowSplitEntryBytes != 0)
      return std::unexpected(FormatError::invalid_length("table_row_split_payload"));
    if (payload.size() > table_manifest::kMaxExtensionPayloadBytes)
      return std::unexpected(FormatError::invalid_length("table_row_split_count"));
    std::vector<TableRowSplit> out;
    out.reserve(payload.size() / kTableRowSplitEntryBytes);
    for (size_t at = 0; at < payload.size(); at += kTableRowSplitEntryBytes)
      out.push_back({load_u64_le(payload.data() + at), load_u64_le(payload.data() + at + 8)});
    return std::optional<std::vector<TableRowSplit>>(std::move(out));
  }
  return std::optional<std::vector<TableRowSplit>>();
}

}  // namespace morvex::storage::format::table_row_split_extension
