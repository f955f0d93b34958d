// BranchTableLayout: the tables a branch owns, by level, with each level's
// compaction pointer and the running counters over the tables (bytes per
// level, reader memory, table count). The level lists live in one
// copy-on-write block: clones and captured views that share it keep reading
// the lists they saw, every change here first copies a block still shared.
//
// Part of a branch state and guarded like it (the runtime lock); it never
// hands out its lists for change, only the operations below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_shape_stamp.h"

namespace morvex::storage::branch {

// The own tables of a branch: exactly max_level_count lists.
struct BranchLayout {
  BranchLevels levels;
};

class BranchTableLayout {
 public:
  // `level_count` empty levels, no pointers, zero counters.
  explicit BranchTableLayout(size_t level_count);

  const BranchLevels& levels() const { return shared_->levels; }
  // The block as it is now, for holders that must keep reading it unchanged.
  std::shared_ptr<const BranchLayout> shared() const { return shared_; }
  const BranchCompactPointers& compact_pointers() const { return compact_pointers_; }
  const std::vector<uint64_t>& level_bytes() const { return level_bytes_; }
  uint64_t reader_bytes() const { return reader_bytes_; }
  uint64_t table_count() const { return table_count_; }
  // Renewed by every operation below (branch_shape_stamp.h).
  uint64_t shape_stamp() const { return shape_stamp_; }

  // Puts a table at `index` of `level` (0 is the newest of level 0); takes
  // the one at `index` out. A level or position that does not exist is a
  // broken invariant. Both recount.
  void insert(size_t level, size_t index, BranchOwnedTable table);
  BranchOwnedTable remove(size_t level, size_t index);
  // Puts the tables at the front of level 0, the first becoming the newest,
  // moving the counters by what they add.
  void push_level_zero_newest(std::vector<BranchOwnedTable> tables);
  // Installs checked levels as a fresh block (compaction and recovery
  // installs); recounts.
  void replace_levels(BranchLevels levels);
  // Where the next compaction of `level` starts (none: from its first table).
  void set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key);
  void advance_compact_pointer(const std::optional<BranchCompactPointerUpdate>& update);
  // Recomputes the counters from the tables.
  void recount();

 private:
  // The level lists to change, copied first while someone else shares them.
  BranchLevels& levels_for_write();

  std::shared_ptr<BranchLayout> shared_;
  BranchCompactPointers compact_pointers_;
  std::vector<uint64_t> level_bytes_;
  uint64_t reader_bytes_ = 0;
  uint64_t table_count_ = 0;
  uint64_t shape_stamp_ = next_branch_shape_stamp();
};

}  // namespace morvex::storage::branch
