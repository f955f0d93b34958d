// TablePointBlockMemo: the data block a series of point seeks into one lazy
// table read last, kept for the next seek of the series. A caller that seeks
// keys in ascending order (WAL replay asking whether each row of a commit is
// already stored) lands in the same block again and again; the memo answers
// those seeks without a cache lookup or a decompression.
//
// One memo serves one table and one thread; it keeps the block's bytes and
// the table's index alive while it holds them, so a block is never mistaken
// for one of another table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "storage/table/lazy_table_state.h"

namespace morvex::storage::table {

class TablePointBlockMemo {
 public:
  // The held block when it is block `block` of the table whose index is `index`.
  const LazyPointBlock* find(const TableIndexLookup* index, uint64_t block) const {
    return held_ && index_.get() == index && block_ == block ? &*held_ : nullptr;
  }
  // Holds `read` as block `block` of the table whose index is `index`.
  const LazyPointBlock& hold(std::shared_ptr<const TableIndexLookup> index, uint64_t block, LazyPointBlock read) {
    index_ = std::move(index);
    block_ = block;
    return held_.emplace(std::move(read));
  }

 private:
  std::shared_ptr<const TableIndexLookup> index_;
  uint64_t block_ = 0;
  std::optional<LazyPointBlock> held_;
};

}  // namespace morvex::storage::table
