// The memtables of a branch state: the off-lock copy and what flush installs
// and placements change in the frozen list.
#include "storage/branch/branch_memtables.h"

#include <cstddef>
#include <utility>

#include "core/saturating.h"

namespace morvex::storage::branch {

// Copies the memtable set and edits its frozen list, whose oldest entry sits at the back; pushing
// or removing there leaves the byte total alone, so recount_frozen_bytes must follow to bring it
// in line.
BranchMemtables BranchMemtables::clone() const {
  BranchMemtables copy(*this);
  copy.active_ = active_.clone_with_facts();
  return copy;
}

void BranchMemtables::remove_flushed(size_t index) {
  // Read before the erase, which destroys this element or shifts a newer index onto it; `index`
  // must be below the list's size.
  const uint64_t removed_bytes = frozen_[index].facts().approximate_bytes;
  frozen_.erase(frozen_.begin() + static_cast<std::ptrdiff_t>(index));
  // Clamped at zero: 100 recorded bytes less 120 gives 0 rather than wrapping.
  frozen_bytes_ = removed_bytes > frozen_bytes_ ? 0 : frozen_bytes_ - removed_bytes;
  flush_count_ = core::saturating_add(flush_count_, 1);
}

void BranchMemtables::push_oldest_frozen(table::FrozenTable memtable) { frozen_.push_back(std::move(memtable)); }

table::FrozenTable BranchMemtables::remove_oldest_frozen() {
  MORVEX_CHECK(!frozen_.empty(), "a frozen memtable must exist");
  table::FrozenTable removed = std::move(frozen_.back());
  frozen_.pop_back();
  return removed;
}

void BranchMemtables::recount_frozen_bytes() {
  frozen_bytes_ = 0;
  for (const auto& memtable : frozen_) frozen_bytes_ = core::saturating_add(frozen_bytes_, memtable.facts().approximate_bytes);
}

}  // namespace morvex::storage::branch
