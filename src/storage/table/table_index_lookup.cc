// Building a table's point-read index from its decoded entries, and the search over it.
#include "storage/table/table_index_lookup.h"

#include "storage/table/table_key.h"

namespace morvex::storage::table {

TableIndexLookup TableIndexLookup::over(std::span<const format::table::TableIndexEntry> entries) {
  TableIndexLookup out;
  size_t key_bytes = 0;
  // The total is taken first so that keys_ is allocated once.
  for (const auto& e : entries) key_bytes += e.first_key_bytes().size() + e.last_key_bytes().size();
  out.keys_.reserve(key_bytes);
  out.blocks_.reserve(entries.size());
  for (const auto& e : entries) {
    const format::ByteSpan first = e.first_key_bytes();
    const format::ByteSpan last = e.last_key_bytes();
    // keys_.size() is read before this block's keys are appended, so it is where they will start:
    // after a first block with keys of 3 and 4 bytes, the second starts at 7.
    out.blocks_.push_back(Block{e.block_offset(), out.keys_.size(), e.block_frame_len(),
                                static_cast<uint32_t>(first.size()), static_cast<uint32_t>(last.size())});
    out.keys_.insert(out.keys_.end(), first.begin(), first.end());
    out.keys_.insert(out.keys_.end(), last.begin(), last.end());
  }
  // last_key reads blocks_ and keys_, so the search is built after both are filled.
  out.search_ = KeyPrefixSearch::over(out.blocks_.size(), [&](size_t i) { return out.last_key(i); });
  return out;
}

// With last keys b, d and f, key d gives 1, the first block that can hold it; key g gives 3, which
// equals size() and is no valid block.
size_t TableIndexLookup::blocks_before(format::ByteSpan key) const {
  return search_.lower_bound(key, [&](size_t i) { return key_bytes_order(last_key(i), key) < 0; });
}

}  // namespace morvex::storage::table
