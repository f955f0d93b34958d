/*
 * The constructor chooses between two ways of walking, and the choice holds for the cursor's life:
 * collected_ has a value when the newer rows were gathered into a key-ordered list, otherwise the
 * skiplist itself is walked. Seeks and steps then move either at_ or position_, and the read
 * methods go through current(), which looks at the same one. Both start past the end, so there is
 * no row until a seek.
 */
#include "storage/table/memory_table_newer_rows_cursor.h"

#include <algorithm>

namespace morvex::storage::table {

namespace {

// Above this share of the memtable, ordering the newer rows by key costs more
// than walking the key order past the older ones.
constexpr uint64_t kCollectedShareDivisor = 4;

}  // namespace

MemoryTableNewerRowsCursor::MemoryTableNewerRowsCursor(SharedTableMemoryState state, std::optional<uint64_t> limit,
                                                       core::CommitVersion above)
    : state_(std::move(state)), guard_(state_->lock), limit_(limit), above_(above), rows_(&state_->data.rows),
      position_(rows_->end()) {
  collect_newest_placements();
}

void MemoryTableNewerRowsCursor::collect_newest_placements() {
  if (!state_->data.placed_in_version_order) return;
  // With 100 rows up to 25 are collected and a 26th gives up; with fewer than 4 rows the bound is
  // 0, so the first newer visible row already does.
  const uint64_t most = rows_->size() / kCollectedShareDivisor;
  std::vector<const TableMemoryEntry*> newer;
  for (auto it = rows_->newest_placed(); !it.at_end(); ++it) {
    ++examined_;
    // Placements step up in commit version, so every older one is at or
    // below the bound too.
    if (it->row.row().commit_version <= above_) break;
    // A row placed after the handle's capture is newer but not seen.
    if (!is_visible(*it, limit_)) continue;
    // collected_ stays unset, which is what selects the walk in key order; the rows examined here
    // remain counted.
    if (newer.size() >= most) return;
    newer.push_back(&*it);
  }
  std::sort(newer.begin(), newer.end(), [](const TableMemoryEntry* a, const TableMemoryEntry* b) {
    return compare_key_bytes(a->row.internal_key().span(), b->row.internal_key().span()) < 0;
  });
  // Set even when no row was found: an empty list ends the cursor at once, where an unset one
  // would walk the key order in vain.
  collected_ = std::move(newer);
  at_ = collected_->size();
}

void MemoryTableNewerRowsCursor::settle(TableMemoryRows::const_iterator from) {
  for (; from != rows_->end(); ++from) {
    ++examined_;
    if (admits(*from)) break;
  }
  position_ = from;
}

Result<void, TableRuntimeError> MemoryTableNewerRowsCursor::seek_to_first() {
  if (collected_) {
    at_ = 0;
  } else {
    settle(rows_->begin());
  }
  return {};
}

Result<void, TableRuntimeError> MemoryTableNewerRowsCursor::seek(KeySpan key) {
  if (collected_) {
    auto found = std::lower_bound(collected_->begin(), collected_->end(), key,
                                  [](const TableMemoryEntry* entry, KeySpan wanted) {
                                    return compare_key_bytes(entry->row.internal_key().span(), wanted) < 0;
                                  });
    at_ = static_cast<size_t>(found - collected_->begin());
  } else {
    settle(rows_->lower_bound(key));
  }
  return {};
}

Result<void, TableRuntimeError> MemoryTableNewerRowsCursor::advance() {
  if (collected_) {
    // at_ stops at the list's size, so a step past the end changes nothing.
    if (at_ < collected_->size()) ++at_;
  } else if (position_ != rows_->end()) {
    settle(std::next(position_));
  }
  return {};
}

const TableRow* MemoryTableNewerRowsCursor::current() const {
  if (collected_) return at_ < collected_->size() ? &(*collected_)[at_]->row : nullptr;
  return position_ == rows_->end() ? nullptr : &position_->row;
}

const TableInternalKeyBytes* MemoryTableNewerRowsCursor::current_key() const {
  const TableRow* row = current();
  return row == nullptr ? nullptr : &row->internal_key();
}

bool MemoryTableNewerRowsCursor::is_valid() const { return current() != nullptr; }

}  // namespace morvex::storage::table
