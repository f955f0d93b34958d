// Whole-table and metadata decoding: a table file is trusted only after its
// header, footer, frames, index, properties and data have been decoded and
// compared with each other. The whole-file decoder serves eager readers and
// the check before a new table is published; the metadata decoder lets a lazy
// reader open a table from its header, footer, index and properties alone and
// verify each data block when it first reads it. All pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/filter_frame.h"
#include "storage/format/table/index_block.h"
#include "storage/format/table/table_layout.h"
#include "storage/format/table/table_properties.h"

namespace morvex::storage::format::table {

struct DataFrameLocation {
  uint64_t offset = 0;
  uint32_t frame_len = 0;
  bool operator==(const DataFrameLocation&) const = default;
};

struct DecodedDataRegion {
  std::vector<TableDataBlock> blocks;
  std::vector<DataFrameLocation> locations;
};

struct ImmutableTable {
  std::vector<TableDataBlock> data_blocks;
  std::vector<TableIndexEntry> index_entries;
  TableProperties properties;
  // Every entry's row, block by block: the whole table in internal-key order.
  std::vector<StorageRow> rows;
  std::optional<TableFilterFrame> filter;
  TableHeader header;
  uint32_t data_block_count = 0;
};

struct ImmutableTableMetadata {
  std::vector<TableIndexEntry> index_entries;
  TableProperties properties;
  TableHeader header;
  uint32_t data_block_count = 0;
  uint64_t table_len = 0;
  // 0 and 0 without a filter.
  uint64_t filter_block_offset = 0;
  uint32_t filter_block_frame_len = 0;
};

Result<ImmutableTable, FormatError> decode_immutable_table(ByteSpan file);

// `table_len` is the file length; the byte ranges are the first 64 and last 64
// bytes and the index and properties frames read at the footer's offsets and
// lengths. The whole-file CRC-32 is not verified; every frame's own CRC is.
Result<ImmutableTableMetadata, FormatError> decode_immutable_table_metadata(uint64_t table_len,
                                                                           ByteSpan header_bytes,
                                                                           ByteSpan footer_bytes,
                                                                           ByteSpan index_frame_bytes,
                                                                           ByteSpan properties_frame_bytes);

// One data block frame read by a lazy reader, verified against its index entry.
Result<TableDataBlock, FormatError> decode_immutable_table_data_block(const TableIndexEntry& entry,
                                                                      ByteSpan frame_bytes);
// Refuses exactly what decode_immutable_table_data_block refuses, with the
// same error, reading the frame and its rows in place and building no row.
Result<void, FormatError> check_immutable_table_data_block(const TableIndexEntry& entry, ByteSpan frame_bytes);
// Entry offsets of a block frame already verified once (no CRC-32 pass).
Result<std::vector<uint32_t>, FormatError> build_immutable_table_data_block_entry_offsets(ByteSpan frame_bytes);

// The data frames tiling [64, end_of_data) exactly, decoded.
Result<DecodedDataRegion, FormatError> decode_data_region(ByteSpan file, uint64_t end_of_data);
// A frame that must take exactly `frame_len` bytes.
Result<TableBlockFrame, FormatError> decode_exact_frame(ByteSpan bytes, uint64_t frame_len, TableBlockType type);

Result<void, FormatError> validate_table_against_decoded_facts(const TableHeader& header,
                                                               std::span<const TableDataBlock> blocks,
                                                               std::span<const DataFrameLocation> locations,
                                                               std::span<const TableIndexEntry> index_entries,
                                                               const TableProperties& properties,
                                                               uint64_t end_of_data);
Result<void, FormatError> validate_metadata_against_header_and_footer(const TableHeader& header,
                                                                     const TableFooter& footer,
                                                                     std::span<const TableIndexEntry> index_entries,
                                                                     const TableProperties& properties);

}  // namespace morvex::storage::format::table
