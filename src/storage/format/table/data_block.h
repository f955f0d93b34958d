// Table data blocks: runs of consecutive rows in internal-key order, each the
// payload of one Data block frame. Holds the block encoder used by the
// streaming table encoder, the validating decoder, and the entry-offset walk
// that lets a cached block be searched by bisection without decoding it.
//
// Data block payload (little-endian):
//   0  u32 entry_count (1..=1,048,576)
//   4  entries, back to back, nothing after the last:
//        u32 internal_key_len (1..=65,536)   internal_key bytes
//        u32 row_len (1..=64 MiB)             stored row bytes
//      The internal key is the encoded physical key followed by the big-endian
//      complement of the commit version; the stored row carries that same
//      physical key and version. Keys strictly ascend as raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

inline constexpr uint32_t kMaxBlockEntries = 1u << 20;
inline constexpr uint64_t kMaxRowLen = uint64_t{64} << 20;

// One row handed to the streaming encoder: its internal key bytes and the row.
struct StreamingTableRow {
  Bytes internal_key;
  StorageRow row;
};

struct EncodedTableDataBlock {
  Bytes payload;
  Bytes first_key;
  Bytes last_key;
  uint64_t entry_count = 0;
};

// One decoded entry: the decoded internal key and its bytes, the decoded row
// and the row's stored bytes.
struct TableDataEntry {
  InternalKey key;
  Bytes key_bytes;
  StorageRow stored_row;
  Bytes row_bytes;

  const StorageRow& row() const { return stored_row; }
};

// The decoded entries of one block: non-empty, strictly ascending. Immutable
// once built; safe to read from any number of threads.
class TableDataBlock {
 public:
  static Result<TableDataBlock, FormatError> from_entries(std::vector<TableDataEntry> entries);

  const std::vector<TableDataEntry>& entries() const { return entries_; }
  uint64_t entry_count() const { return entries_.size(); }
  ByteSpan first_key_bytes() const { return entries_.front().key_bytes; }
  ByteSpan last_key_bytes() const { return entries_.back().key_bytes; }

 private:
  explicit TableDataBlock(std::vector<TableDataEntry> entries) : entries_(std::move(entries)) {}
  std::vector<TableDataEntry> entries_;
};

Result<EncodedTableDataBlock, FormatError> encode_table_data_block_from_encoded_rows(
    std::span<const StreamingTableRow> rows);
Result<TableDataBlock, FormatError> decode_table_data_block(ByteSpan payload);
// What checking a block in place tells: its entry count and end keys (views
// into the payload).
struct CheckedTableDataBlock {
  uint32_t entry_count = 0;
  ByteSpan first_key;
  ByteSpan last_key;
};
// Refuses exactly what decode_table_data_block refuses, with the same error,
// reading every entry and row in place and building none of them.
Result<CheckedTableDataBlock, FormatError> check_table_data_block(ByteSpan payload);
// Where each entry starts, one offset per entry; reads only the length fields.
Result<std::vector<uint32_t>, FormatError> build_data_block_entry_offsets(ByteSpan payload);

}  // namespace morvex::storage::format::table
