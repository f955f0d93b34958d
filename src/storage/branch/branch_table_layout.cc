// The own-table layout of a branch: copy-on-write level lists and their counters.
#include "storage/branch/branch_table_layout.h"

#include <iterator>
#include <utility>

#include "core/result.h"
#include "core/saturating.h"

namespace morvex::storage::branch {

// Keeps a branch's own tables in a shared level list that is copied before a write while anything
// else holds it, so earlier holders go on seeing the old lists. Beside it run cached byte, memory
// and table counters and a shape stamp that each mutation renews. Most list changes rebuild the
// counters with a full recount; pushing to level 0 adds just the new tables' share. Compact
// pointers sit outside the shared list, so setting one copies no tables.
BranchTableLayout::BranchTableLayout(size_t level_count)
    : shared_(std::make_shared<BranchLayout>()), compact_pointers_(level_count), level_bytes_(level_count, 0) {
  shared_->levels.resize(level_count);
}

// A sole holder is edited in place. Since the list may be replaced here, references taken from
// levels() earlier can point into the old copy; use the returned one.
BranchLevels& BranchTableLayout::levels_for_write() {
  shape_stamp_ = next_branch_shape_stamp();
  if (shared_.use_count() > 1) shared_ = std::make_shared<BranchLayout>(*shared_);
  return shared_->levels;
}

void BranchTableLayout::insert(size_t level, size_t index, BranchOwnedTable table) {
  // An index equal to the level's size is allowed and appends; remove needs an index strictly
  // below it.
  MORVEX_CHECK(level < levels().size() && index <= levels()[level].size(), "own table position must exist");
  auto& tables = levels_for_write()[level];
  tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(index), std::move(table));
  recount();
}

BranchOwnedTable BranchTableLayout::remove(size_t level, size_t index) {
  MORVEX_CHECK(level < levels().size() && index < levels()[level].size(), "own table position must exist");
  auto& tables = levels_for_write()[level];
  // Moved out before the erase, which shifts later tables down by one index.
  BranchOwnedTable removed = std::move(tables[index]);
  tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(index));
  recount();
  return removed;
}

void BranchTableLayout::push_level_zero_newest(std::vector<BranchOwnedTable> tables) {
  MORVEX_CHECK(!levels().empty(), "level 0 must exist");
  // Summed before the insert below, which moves the tables out of the vector.
  uint64_t reader_bytes = 0;
  uint64_t table_bytes = 0;
  for (const auto& table : tables) {
    reader_bytes = core::saturating_add(reader_bytes, table.reader_memory_bytes());
    table_bytes = core::saturating_add(table_bytes, table.facts().byte_count());
  }
  const uint64_t added = tables.size();
  auto& level_zero = levels_for_write()[0];
  // The batch goes in front with its order kept: pushing [d, c] onto [b, a] gives [d, c, b, a], so
  // the caller passes the newest first.
  level_zero.insert(level_zero.begin(), std::make_move_iterator(tables.begin()), std::make_move_iterator(tables.end()));
  reader_bytes_ = core::saturating_add(reader_bytes_, reader_bytes);
  level_bytes_[0] = core::saturating_add(level_bytes_[0], table_bytes);
  table_count_ = core::saturating_add(table_count_, added);
}

void BranchTableLayout::replace_levels(BranchLevels levels) {
  // A new object is installed rather than copying lists about to be dropped; other holders keep
  // the old one.
  shared_ = std::make_shared<BranchLayout>(BranchLayout{std::move(levels)});
  recount();
}

void BranchTableLayout::set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key) {
  MORVEX_CHECK(level < compact_pointers_.size(), "compaction level must exist");
  compact_pointers_[level] = std::move(key);
  shape_stamp_ = next_branch_shape_stamp();
}

void BranchTableLayout::advance_compact_pointer(const std::optional<BranchCompactPointerUpdate>& update) {
  branch::advance_compact_pointer(compact_pointers_, update);
  // Renewed even when the update is empty.
  shape_stamp_ = next_branch_shape_stamp();
}

void BranchTableLayout::recount() {
  shape_stamp_ = next_branch_shape_stamp();
  const BranchLevels& all = levels();
  // Resizes to the current level count and zeroes the old sums, which the loop would otherwise add
  // to.
  level_bytes_.assign(all.size(), 0);
  reader_bytes_ = 0;
  for (size_t level = 0; level < all.size(); ++level) {
    for (const auto& table : all[level]) {
      level_bytes_[level] = core::saturating_add(level_bytes_[level], table.facts().byte_count());
      reader_bytes_ = core::saturating_add(reader_bytes_, table.reader_memory_bytes());
    }
  }
  table_count_ = level_table_count(all);
}

}  // namespace morvex::storage::branch
