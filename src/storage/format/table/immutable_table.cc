/*
 * Decodes a table either whole from one span or as metadata from separately read pieces, and
 * accepts it only when its parts agree. The whole-file path decodes the data blocks and holds the
 * header, index and properties against facts rebuilt from them. The metadata path has no data
 * blocks, so it compares header, footer, index and properties with each other; each data block is
 * then compared with its index entry when it is read. Building entry offsets comes last, on a
 * frame that has already passed such a check. Nothing is remembered between calls, so that order
 * is up to the caller.
 */
#include "storage/format/table/immutable_table.h"

#include <algorithm>

#include "storage/format/table/table_codec_failures.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kTableFormat = "immutable_table";
// Below this length header and footer would overlap. Both decoders test it first, which also keeps
// the later subtractions of kTableFooterLen from wrapping.
constexpr uint64_t kMinTableLen = kTableHeaderLen + kTableFooterLen;

// The data region ends where the next part begins. With a filter at 900 and the index at 1000 it
// ends at 900; a filter frame length of 0 means there is no filter, and it ends at 1000.
uint64_t end_of_data(const TableFooter& f) {
  return f.filter_block_frame_len != 0 ? f.filter_block_offset : f.index_block_offset;
}

Result<TableHeader, FormatError> decode_header_exact(ByteSpan bytes) {
  MORVEX_ASSIGN_OR_RETURN(DecodedTableHeader h, decode_table_header(bytes));
  // The data region is walked from the fixed kTableHeaderLen, so a header of another length would
  // put the first block somewhere else.
  if (h.header_len != kTableHeaderLen) return invalid_length("table_header_size");
  return h.header;
}

// Offset + frame length must not overflow, start past the header and end by E.
Result<void, FormatError> check_block_range(const TableIndexEntry& e, uint64_t end_of_data) {
  uint64_t end = 0;
  // The overflow test has to come first: offset 2^64 - 10 with length 100 would wrap to 90 and
  // pass the comparison with end_of_data. The end is exclusive, so a block may finish exactly at
  // end_of_data.
  if (!checked_add(e.block_offset(), e.block_frame_len(), end) || e.block_offset() < kTableHeaderLen ||
      end > end_of_data)
    return invalid_length("index_block_range");
  return {};
}

// The footer rules the whole-file decoder relies on below; decode_table_footer
// has enforced them already, this keeps the reliance local and explicit.
Result<void, FormatError> recheck_footer(const TableFooter& f, uint64_t file_len) {
  uint64_t index_end = 0, properties_end = 0, filter_end = 0;
  if (f.index_block_frame_len == 0 || !checked_add(f.index_block_offset, f.index_block_frame_len, index_end))
    return invalid_length("index_block");
  if (f.properties_block_frame_len == 0 ||
      !checked_add(f.properties_block_offset, f.properties_block_frame_len, properties_end))
    return invalid_length("properties_block");
  // Index, properties and footer must touch with no gap. In a 10000-byte file with a 64-byte
  // footer the properties frame has to end at 9936, and it has to start where the index frame
  // ends.
  if (f.properties_block_offset != index_end || properties_end != file_len - kTableFooterLen)
    return invalid_length("table_footer_layout");
  // A filter is optional, but when present it must end exactly where the index starts.
  // decode_immutable_table relies on this when it subtracts the two offsets to get the filter's
  // range.
  if (f.filter_block_frame_len != 0) {
    if (!checked_add(f.filter_block_offset, f.filter_block_frame_len, filter_end)) return invalid_length("filter_block");
    if (filter_end != f.index_block_offset) return invalid_length("table_footer_layout");
  }
  return {};
}

bool same_bytes(ByteSpan a, ByteSpan b) { return std::ranges::equal(a, b); }

}  // namespace

Result<TableBlockFrame, FormatError> decode_exact_frame(ByteSpan bytes, uint64_t frame_len, TableBlockType type) {
  // The length is capped at what is there, because first() must not be given more than the span
  // holds; an input that is too short is then left to the frame decoder to refuse. A frame that
  // takes 90 of 100 expected bytes is refused with 10 trailing bytes.
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame,
                          decode_table_block_frame_as(bytes.first(std::min<uint64_t>(frame_len, bytes.size())), type));
  if (frame.frame_len() < frame_len)
    return std::unexpected(FormatError::trailing_data(kTableFormat, frame_len - frame.frame_len()));
  return frame;
}

Result<DecodedDataRegion, FormatError> decode_data_region(ByteSpan file, uint64_t end) {
  // Past the file would mean reading bytes that are not there; the footer
  // rules exclude it, the guard keeps this function safe on its own.
  if (end < kTableHeaderLen || end > file.size()) return invalid_length("index_block_offset");
  DecodedDataRegion region;
  uint64_t offset = kTableHeaderLen;
  // Frames lie back to back, and each frame's own length gives the start of the next. With end at
  // 300, frames of 100 and 136 bytes move the offset from 64 to 164 to 300, and the loop stops. An
  // end equal to the header length yields an empty region, which is left for the caller to compare
  // with the header's block count.
  while (offset < end) {
    // The span stops at end, so a frame that claims to reach into the filter or index is offered
    // too few bytes instead of borrowing theirs.
    MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame,
                            decode_table_block_frame_as(file.subspan(offset, end - offset), TableBlockType::Data));
    // Must precede the narrowing cast below, which would silently turn a length of 2^32 + 5 into 5
    // and let it match a wrong index entry.
    if (frame.frame_len() > UINT32_MAX) return invalid_length("block_frame_len");
    MORVEX_ASSIGN_OR_RETURN(TableDataBlock block, decode_table_data_block(frame.payload()));
    // A block and its location are pushed together, so position i means the same block in both
    // vectors.
    region.blocks.push_back(std::move(block));
    region.locations.push_back({offset, static_cast<uint32_t>(frame.frame_len())});
    if (!checked_add(offset, frame.frame_len(), offset)) return invalid_length("data_block_range");
  }
  return region;
}

Result<void, FormatError> validate_table_against_decoded_facts(const TableHeader& header,
                                                               std::span<const TableDataBlock> blocks,
                                                               std::span<const DataFrameLocation> locations,
                                                               std::span<const TableIndexEntry> index_entries,
                                                               const TableProperties& properties,
                                                               uint64_t end) {
  if (blocks.size() != header.data_block_count) return invalid_value("data_block_count");
  // The loop below uses one i for all three spans, so equal sizes must be settled before it.
  if (index_entries.size() != blocks.size() || locations.size() != blocks.size())
    return invalid_value("index_entry_count");
  // The facts are rebuilt from the decoded blocks, and the header and the stored properties are
  // each compared with that result. Comparing the two only with each other would let them agree on
  // the same wrong numbers.
  MORVEX_ASSIGN_OR_RETURN(TableProperties derived, TableProperties::from_data_blocks(blocks));
  if (header.row_count != derived.row_count() || header.data_block_count != derived.data_block_count() ||
      header.commit_min != derived.commit_min() || header.commit_max != derived.commit_max())
    return invalid_value("table_properties_facts");
  if (!(properties == derived)) return invalid_value("table_properties_facts");
  for (size_t i = 0; i < index_entries.size(); ++i) {
    const TableIndexEntry& e = index_entries[i];
    // The range is checked before the exact offset, so an entry that points outside the data
    // region is reported as index_block_range and not as a plain mismatch.
    MORVEX_TRY(check_block_range(e, end));
    if (e.block_offset() != locations[i].offset) return invalid_value("index_block_offset");
    if (e.block_frame_len() != locations[i].frame_len) return invalid_value("index_block_frame_len");
    if (e.row_count() != blocks[i].entry_count()) return invalid_value("index_row_count");
    if (!same_bytes(e.first_key_bytes(), blocks[i].first_key_bytes())) return invalid_value("index_first_key");
    if (!same_bytes(e.last_key_bytes(), blocks[i].last_key_bytes())) return invalid_value("index_last_key");
  }
  return {};
}

Result<ImmutableTable, FormatError> decode_immutable_table(ByteSpan file) {
  if (file.size() < kMinTableLen)
    return std::unexpected(FormatError::insufficient_bytes(kTableFormat, kMinTableLen, file.size()));
  MORVEX_ASSIGN_OR_RETURN(TableHeader header, decode_header_exact(file));
  MORVEX_ASSIGN_OR_RETURN(TableFooter footer, decode_table_footer(file));
  MORVEX_TRY(recheck_footer(footer, file.size()));
  const uint64_t end = end_of_data(footer);
  MORVEX_ASSIGN_OR_RETURN(DecodedDataRegion region, decode_data_region(file, end));

  std::optional<TableFilterFrame> filter;
  if (footer.filter_block_frame_len != 0) {
    // recheck_footer has shown that the filter ends at index_block_offset, so this cannot wrap and
    // equals the filter frame length in the footer.
    const uint64_t range = footer.index_block_offset - footer.filter_block_offset;
    MORVEX_ASSIGN_OR_RETURN(TableFilterFrame f, decode_filter_frame(file.subspan(footer.filter_block_offset, range)));
    // decode_filter_frame accepts bytes after its frame, so a gap before the index has to be
    // caught here: a 100-byte frame in a range of 120 leaves 20 trailing bytes.
    if (f.frame_len < range) return std::unexpected(FormatError::trailing_data(kTableFormat, range - f.frame_len));
    filter = std::move(f);
  }

  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame index_frame,
                          decode_exact_frame(file.subspan(footer.index_block_offset), footer.index_block_frame_len,
                                             TableBlockType::Index));
  MORVEX_ASSIGN_OR_RETURN(TableIndexBlock index,
                          decode_table_index_block_for_data_blocks(index_frame.payload(), header.data_block_count));
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame properties_frame,
                          decode_exact_frame(file.subspan(footer.properties_block_offset),
                                             footer.properties_block_frame_len, TableBlockType::Properties));
  MORVEX_ASSIGN_OR_RETURN(TableProperties properties, decode_table_properties(properties_frame.payload()));

  MORVEX_TRY(validate_table_against_decoded_facts(header, region.blocks, region.locations, index.entries(), properties,
                                                  end));
  std::vector<StorageRow> rows;
  // This must stay after the validation: row_count has by now been matched with the count derived
  // from the blocks, so the size reserved does not rest on the header's word alone.
  rows.reserve(header.row_count);
  for (const TableDataBlock& block : region.blocks)
    for (const TableDataEntry& e : block.entries()) rows.push_back(e.row());
  // The blocks are moved out here, so the rows have to be collected from them beforehand.
  return ImmutableTable{std::move(region.blocks), std::move(index).entries(), std::move(properties),
                        std::move(rows), std::move(filter), header, header.data_block_count};
}

Result<void, FormatError> validate_metadata_against_header_and_footer(const TableHeader& header,
                                                                     const TableFooter& footer,
                                                                     std::span<const TableIndexEntry> index_entries,
                                                                     const TableProperties& properties) {
  if (properties.row_count() != header.row_count || properties.data_block_count() != header.data_block_count ||
      properties.commit_min() != header.commit_min || properties.commit_max() != header.commit_max)
    return invalid_value("table_properties_facts");
  // The empty test guards front() here and back() below. The index stands in for the data blocks:
  // its first entry must start at the table's smallest key and its last entry must end at the
  // largest.
  if (index_entries.empty() || !same_bytes(properties.min_key_bytes(), index_entries.front().first_key_bytes()))
    return invalid_value("index_first_key");
  if (!same_bytes(properties.max_key_bytes(), index_entries.back().last_key_bytes()))
    return invalid_value("index_last_key");
  uint64_t rows = 0;
  // Entries of 3, 4 and 5 rows need a header row count of 12. A sum that overflows is refused,
  // since a wrapped total could equal the header's count by chance.
  for (const TableIndexEntry& e : index_entries)
    if (!checked_add(rows, e.row_count(), rows)) return invalid_length("row_count");
  if (rows != header.row_count) return invalid_value("index_row_count");
  uint64_t index_end = 0;
  if (!checked_add(footer.index_block_offset, footer.index_block_frame_len, index_end))
    return invalid_length("index_block_range");
  if (index_end != footer.properties_block_offset) return invalid_length("properties_block_offset");
  return {};
}

Result<ImmutableTableMetadata, FormatError> decode_immutable_table_metadata(uint64_t table_len,
                                                                           ByteSpan header_bytes,
                                                                           ByteSpan footer_bytes,
                                                                           ByteSpan index_frame_bytes,
                                                                           ByteSpan properties_frame_bytes) {
  if (table_len < kMinTableLen)
    return std::unexpected(FormatError::insufficient_bytes(kTableFormat, kMinTableLen, table_len));
  MORVEX_ASSIGN_OR_RETURN(TableHeader header, decode_header_exact(header_bytes));
  // The second argument is the footer's position in the file, 9936 for a 10000-byte table with a
  // 64-byte footer.
  MORVEX_ASSIGN_OR_RETURN(TableFooter footer, decode_table_footer_metadata(footer_bytes, table_len - kTableFooterLen));

  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame index_frame, decode_table_block_frame_as(index_frame_bytes, TableBlockType::Index));
  // The caller passes a span holding just the index frame, so bytes left after the frame are
  // refused.
  if (index_frame.frame_len() < index_frame_bytes.size())
    return std::unexpected(FormatError::trailing_data(kTableFormat, index_frame_bytes.size() - index_frame.frame_len()));
  MORVEX_ASSIGN_OR_RETURN(TableIndexBlock index,
                          decode_table_index_block_for_data_blocks(index_frame.payload(), header.data_block_count));
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame properties_frame,
                          decode_exact_frame(properties_frame_bytes, properties_frame_bytes.size(),
                                             TableBlockType::Properties));
  MORVEX_ASSIGN_OR_RETURN(TableProperties properties, decode_table_properties(properties_frame.payload()));

  MORVEX_TRY(validate_metadata_against_header_and_footer(header, footer, index.entries(), properties));
  const uint64_t end = end_of_data(footer);
  // No data block has been read yet, so only the ranges can be checked here. A lazy reader can
  // then use an entry's offset and length knowing they stay within the data region.
  for (const TableIndexEntry& e : index.entries()) MORVEX_TRY(check_block_range(e, end));
  return ImmutableTableMetadata{std::move(index).entries(), std::move(properties), header, header.data_block_count,
                                table_len, footer.filter_block_offset, footer.filter_block_frame_len};
}

Result<TableDataBlock, FormatError> decode_immutable_table_data_block(const TableIndexEntry& entry,
                                                                      ByteSpan frame_bytes) {
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame, decode_table_block_frame_as(frame_bytes, TableBlockType::Data));
  if (frame.frame_len() < frame_bytes.size())
    return std::unexpected(FormatError::trailing_data(kTableFormat, frame_bytes.size() - frame.frame_len()));
  // The frame may be sound in itself and still not be the one the index describes, so its size,
  // row count and both boundary keys are each compared with the entry.
  if (frame_bytes.size() != entry.block_frame_len()) return invalid_length("block_frame_len");
  MORVEX_ASSIGN_OR_RETURN(TableDataBlock block, decode_table_data_block(frame.payload()));
  if (block.entry_count() != entry.row_count()) return invalid_value("index_row_count");
  if (!same_bytes(block.first_key_bytes(), entry.first_key_bytes())) return invalid_value("index_first_key");
  if (!same_bytes(block.last_key_bytes(), entry.last_key_bytes())) return invalid_value("index_last_key");
  return block;
}

// The checks follow the same order as in decode_immutable_table_data_block, because the first
// failure decides which error is returned. A check added, removed or moved in one belongs in the
// other too.
Result<void, FormatError> check_immutable_table_data_block(const TableIndexEntry& entry, ByteSpan frame_bytes) {
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame, decode_table_block_frame_view(frame_bytes, TableBlockType::Data));
  if (frame.frame_len() < frame_bytes.size())
    return std::unexpected(FormatError::trailing_data(kTableFormat, frame_bytes.size() - frame.frame_len()));
  if (frame_bytes.size() != entry.block_frame_len()) return invalid_length("block_frame_len");
  MORVEX_ASSIGN_OR_RETURN(CheckedTableDataBlock block, check_table_data_block(frame.payload()));
  if (block.entry_count != entry.row_count()) return invalid_value("index_row_count");
  if (!same_bytes(block.first_key, entry.first_key_bytes())) return invalid_value("index_first_key");
  if (!same_bytes(block.last_key, entry.last_key_bytes())) return invalid_value("index_last_key");
  return {};
}

// The caller must have verified these bytes before, with the decode or check function above. The
// frame type and the exact length are still passed through here, so a span with bytes after the
// frame is refused.
Result<std::vector<uint32_t>, FormatError> build_immutable_table_data_block_entry_offsets(ByteSpan frame_bytes) {
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame, decode_table_block_frame_trusted(frame_bytes, TableBlockType::Data));
  if (frame.frame_len() < frame_bytes.size())
    return std::unexpected(FormatError::trailing_data(kTableFormat, frame_bytes.size() - frame.frame_len()));
  return build_data_block_entry_offsets(frame.payload());
}

}  // namespace morvex::storage::format::table
