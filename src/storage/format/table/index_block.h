// The table index: one entry per data block, telling where the block's frame
// lies and which internal-key range it holds. A point read searches it for the
// first block whose last key is not below the key sought.
//
// Index payload (little-endian):
//   0  u32 version = 1
//   4  u32 entry_count (1..=1,048,576; equals the header's data_block_count)
//   8  entries, back to back, nothing after the last (24 + f + l bytes each):
//        u32 first_key_len f (1..=65,536)   first key bytes
//        u32 last_key_len l (1..=65,536)    last key bytes
//        u64 block offset   u32 block_frame_len   u32 row_count
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

// One data block's place and key range. Keeps both the decoded keys and their
// bytes: the reader compares raw bytes while it searches. Immutable.
class TableIndexEntry {
 public:
  static Result<TableIndexEntry, FormatError> from_parts(Bytes first_key, Bytes last_key, uint64_t block_offset,
                                                         uint32_t block_frame_len, uint32_t row_count);

  const InternalKey& first_key() const { return first_key_; }
  const InternalKey& last_key() const { return last_key_; }
  ByteSpan first_key_bytes() const { return first_key_bytes_; }
  ByteSpan last_key_bytes() const { return last_key_bytes_; }
  uint64_t block_offset() const { return block_offset_; }
  uint32_t block_frame_len() const { return block_frame_len_; }
  uint32_t row_count() const { return row_count_; }

  bool operator==(const TableIndexEntry&) const = default;

 private:
  TableIndexEntry(InternalKey first_key, Bytes first_key_bytes, InternalKey last_key, Bytes last_key_bytes,
                  uint64_t block_offset, uint32_t block_frame_len, uint32_t row_count)
      : first_key_(std::move(first_key)), last_key_(std::move(last_key)),
        first_key_bytes_(std::move(first_key_bytes)), last_key_bytes_(std::move(last_key_bytes)),
        block_offset_(block_offset), block_frame_len_(block_frame_len), row_count_(row_count) {}

  InternalKey first_key_;
  InternalKey last_key_;
  Bytes first_key_bytes_;
  Bytes last_key_bytes_;
  uint64_t block_offset_;
  uint32_t block_frame_len_;
  uint32_t row_count_;
};

// The validated entry list: 1 to 1,048,576 entries covering disjoint,
// ascending key ranges (two versions of one key may end one block and start
// the next). Immutable.
class TableIndexBlock {
 public:
  static Result<TableIndexBlock, FormatError> create(std::vector<TableIndexEntry> entries);

  const std::vector<TableIndexEntry>& entries() const& { return entries_; }
  std::vector<TableIndexEntry> entries() && { return std::move(entries_); }

 private:
  explicit TableIndexBlock(std::vector<TableIndexEntry> entries) : entries_(std::move(entries)) {}
  std::vector<TableIndexEntry> entries_;
};

Result<Bytes, FormatError> encode_table_index_block(std::span<const TableIndexEntry> entries);
// Decodes and validates the index; the entry count must equal the header's
// data block count. Whether the offsets match the data region is the caller's
// check.
Result<TableIndexBlock, FormatError> decode_table_index_block_for_data_blocks(ByteSpan payload,
                                                                             uint32_t expected_blocks);

}  // namespace morvex::storage::format::table
