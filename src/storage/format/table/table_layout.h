// The outer shell of an immutable table file: the 64-byte header at its start
// and the 64-byte footer at its end, and the rules that tie the footer's
// offsets to the file length. Block frames live in block_frame.h.
//
// File:   header(64) | data frames... | [filter frame] | index frame | properties frame | footer(64)
//
// Header (little-endian):
//   0  magic "MVTB"            4  u32 version = 1        8  u32 header size = 64
//   12 u32 flags = 0           16 u32 target_data_block_size (nonzero)
//   20 u32 data_block_count (1..=1,048,576)              24 u64 row_count (1..=2^40)
//   32 u64 commit_min          40 u64 commit_max (>= commit_min)
//   48 16 reserved zero bytes
//
// Footer (little-endian, packed; the last 64 bytes of the file):
//   0  u64 index_block_offset        8  u32 index_block_frame_len
//   12 u64 filter_block_offset       20 u32 filter_block_frame_len (0/0 without a filter)
//   24 u64 properties_block_offset   32 u32 properties_block_frame_len
//   36 magic "MVTF"                  40 20 reserved zero bytes
//   60 u32 CRC-32 of file bytes [0, L - 4)
#pragma once

#include <cstdint>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::table {

inline constexpr uint64_t kTableHeaderLen = 64;
inline constexpr uint64_t kTableFooterLen = 64;
inline constexpr uint32_t kTableFormatVersion = 1;
inline constexpr uint32_t kMaxDataBlockCount = 1u << 20;
inline constexpr uint64_t kMaxTableRowCount = uint64_t{1} << 40;

struct TableHeader {
  uint32_t target_data_block_size = 0;
  uint32_t data_block_count = 0;
  uint64_t row_count = 0;
  uint64_t commit_min = 0;
  uint64_t commit_max = 0;

  bool operator==(const TableHeader&) const = default;
};

// A decoded header and the number of bytes it took (always 64; callers refuse
// anything else so that a future header size cannot slip through unnoticed).
struct DecodedTableHeader {
  TableHeader header;
  uint64_t header_len = 0;
};

struct TableFooter {
  uint64_t index_block_offset = 0;
  uint32_t index_block_frame_len = 0;
  uint64_t filter_block_offset = 0;
  uint32_t filter_block_frame_len = 0;
  uint64_t properties_block_offset = 0;
  uint32_t properties_block_frame_len = 0;

  bool operator==(const TableFooter&) const = default;
};

// Writes no validation of its own: the streaming encoder applies the decoder's
// value rules before it calls this.
Bytes encode_table_header(const TableHeader& header);
Result<DecodedTableHeader, FormatError> decode_table_header(ByteSpan bytes);

// Checks where the metadata frames sit relative to the footer at file offset
// `footer_offset`: index, properties and footer are contiguous, and a filter
// frame, when present, ends exactly at the index frame.
Result<void, FormatError> validate_footer_layout(const TableFooter& footer, uint64_t footer_offset);

// `written` is every file byte before the footer; the footer's CRC-32 covers it.
Result<Bytes, FormatError> encode_table_footer(const TableFooter& footer, ByteSpan written);
// The same footer from the length and CRC-32 of those bytes, for a writer that
// checksummed them as it wrote them.
Result<Bytes, FormatError> encode_table_footer_of_checksum(const TableFooter& footer, uint64_t written_len,
                                                           uint32_t written_crc);
// Decodes the footer of a whole file, verifying the whole-file CRC-32 first.
Result<TableFooter, FormatError> decode_table_footer(ByteSpan file);
// Decodes a footer read on its own (exactly 64 bytes); the whole-file checksum
// cannot be verified here, every frame's own CRC is checked when it is read.
Result<TableFooter, FormatError> decode_table_footer_metadata(ByteSpan footer_bytes, uint64_t footer_offset);

}  // namespace morvex::storage::format::table
