// Table properties: one record of whole-table facts (counts, commit range, the
// smallest and largest internal keys) that restates the header and is checked
// against the header, the index and the data when a table is decoded.
//
// Properties payload (little-endian, exactly 40 + a + b bytes):
//   0  u32 version = 1        4  u64 row_count (1..=2^40)
//   12 u32 data_block_count (1..=1,048,576)
//   16 u64 commit_min         24 u64 commit_max (>= commit_min)
//   32 u32 min_key_len a (1..=65,536)   36 min key bytes
//   36+a u32 max_key_len b (1..=65,536) 40+a max key bytes
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

class TableDataBlock;

// Validated whole-table facts. Immutable.
class TableProperties {
 public:
  static Result<TableProperties, FormatError> from_parts(uint64_t row_count, uint32_t data_block_count,
                                                         uint64_t commit_min, uint64_t commit_max, Bytes min_key,
                                                         Bytes max_key);
  // Derives the facts from a decoded table's blocks, checking that the blocks
  // cover disjoint, ascending key ranges.
  static Result<TableProperties, FormatError> from_data_blocks(std::span<const TableDataBlock> blocks);

  uint64_t row_count() const { return row_count_; }
  uint32_t data_block_count() const { return data_block_count_; }
  uint64_t commit_min() const { return commit_min_; }
  uint64_t commit_max() const { return commit_max_; }
  const InternalKey& min_key() const { return min_key_; }
  const InternalKey& max_key() const { return max_key_; }
  ByteSpan min_key_bytes() const { return min_key_bytes_; }
  ByteSpan max_key_bytes() const { return max_key_bytes_; }

  bool operator==(const TableProperties&) const = default;

 private:
  TableProperties(uint64_t row_count, uint32_t data_block_count, uint64_t commit_min, uint64_t commit_max,
                  InternalKey min_key, Bytes min_key_bytes, InternalKey max_key, Bytes max_key_bytes)
      : row_count_(row_count), data_block_count_(data_block_count), commit_min_(commit_min),
        commit_max_(commit_max), min_key_(std::move(min_key)), max_key_(std::move(max_key)),
        min_key_bytes_(std::move(min_key_bytes)), max_key_bytes_(std::move(max_key_bytes)) {}

  uint64_t row_count_;
  uint32_t data_block_count_;
  uint64_t commit_min_;
  uint64_t commit_max_;
  InternalKey min_key_;
  InternalKey max_key_;
  Bytes min_key_bytes_;
  Bytes max_key_bytes_;
};

Result<Bytes, FormatError> encode_table_properties(const TableProperties& properties);
Result<TableProperties, FormatError> decode_table_properties(ByteSpan payload);

}  // namespace morvex::storage::format::table
