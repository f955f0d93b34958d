// TableIndexLookup: a lazy table's index laid out for point reads. The decoded
// index entries are wide (each holds two decoded keys beside their bytes, and
// the bytes sit in heap buffers of their own), so a read that searched them
// and then checked the chosen block's key range touched several scattered
// cache lines per table. This keeps, per data block, only what a point read
// asks for: where its frame lies and its first and last key bytes, the handles
// in one dense array and both keys of a block side by side in one shared byte
// array, plus the word search over the blocks' last keys.
//
// Built once when the reader opens, from the validated index entries; immutable
// afterwards and read from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/format/byte_codec.h"
#include "storage/format/table/index_block.h"
#include "storage/table/key_prefix_search.h"

namespace morvex::storage::table {

class TableIndexLookup {
 public:
  static TableIndexLookup over(std::span<const format::table::TableIndexEntry> entries);

  size_t size() const { return blocks_.size(); }

  // Block `block`'s first and last internal key bytes; `block` < size().
  format::ByteSpan first_key(size_t block) const {
    const Block& b = blocks_[block];
    return format::ByteSpan(keys_.data() + b.keys_at, b.first_len);
  }
  format::ByteSpan last_key(size_t block) const {
    const Block& b = blocks_[block];
    return format::ByteSpan(keys_.data() + b.keys_at + b.first_len, b.last_len);
  }
  uint64_t block_offset(size_t block) const { return blocks_[block].offset; }
  uint32_t block_frame_len(size_t block) const { return blocks_[block].frame_len; }

  // The number of blocks whose last key sorts before `key`.
  size_t blocks_before(format::ByteSpan key) const;

 private:
  // Together, so the block a search lands on is read from one line.
  struct Block {
    uint64_t offset;
    uint64_t keys_at;  // into keys_: the first key, then the last key right after it
    uint32_t frame_len;
    uint32_t first_len;
    uint32_t last_len;
  };

  TableIndexLookup() = default;

  std::vector<Block> blocks_;
  std::vector<uint8_t> keys_;
  KeyPrefixSearch search_;
};

}  // namespace morvex::storage::table
