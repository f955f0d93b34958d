// SpaceHeadMemo: values per (storage branch, space), each kept with the branch
// generation and head version it was true at. A data service keeps what it
// read or wrote last in one of these and uses it only while the branch is
// still at that head: nothing has been committed on the branch since, so the
// stored rows are the ones the value came from. The bookkeeping of the event
// logs' and the JSON index definitions' memos, written once; the value and
// when to keep one stay theirs. Not thread-safe: its owner serializes callers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "engine/data/kv/product_space.h"

namespace morvex::engine::data {

template <class Value, size_t kMaxEntries>
class SpaceHeadMemo {
 public:
  // The value of `space` at exactly (`branch`, `generation`, `head`), or null.
  const Value* find(const core::BranchId& branch, uint64_t generation, uint64_t head,
                    const kv::ProductSpace& space) const {
    for (const Entry& entry : entries_)
      if (entry.branch == branch && entry.space == space)
        return entry.generation == generation && entry.head == head ? &entry.value : nullptr;
    return nullptr;
  }

  // The value `find` answers, lent in place for the owner to change; a value
  // known at any other state is dropped. A value changed while lent no longer
  // stands for its state: the owner moves it on (`advance`) or drops it
  // (`forget`).
  Value* lend(const core::BranchId& branch, uint64_t generation, uint64_t head, const kv::ProductSpace& space) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.branch == branch && entry.space == space; });
    if (found == entries_.end()) return nullptr;
    if (found->generation == generation && found->head == head) return &found->value;
    entries_.erase(found);
    return nullptr;
  }

  // Keeps `value` for `space` at (`branch`, `generation`, `head`); what was
  // known of `space` before, or of the branch at any other state, is dropped.
  // Beyond `kMaxEntries` the oldest entry goes.
  void keep(const core::BranchId& branch, uint64_t generation, uint64_t head, const kv::ProductSpace& space,
            Value value) {
    std::erase_if(entries_, [&](const Entry& entry) {
      if (entry.branch != branch) return false;
      return entry.space == space || entry.generation != generation || entry.head != head;
    });
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.emplace_back(branch, generation, head, space, std::move(value));
  }

  // After a commit that moved `branch` from `head_before` to `head` without
  // touching what the kept values came from: those known at `head_before`
  // stay known at `head`, those known at any other state are dropped.
  void advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head) {
    std::erase_if(entries_, [&](const Entry& entry) {
      return entry.branch == branch && (entry.generation != generation || entry.head != head_before);
    });
    for (Entry& entry : entries_)
      if (entry.branch == branch) entry.head = head;
  }

  // Drops `space`'s entry on `branch`, whatever state it was known at.
  void forget(const core::BranchId& branch, const kv::ProductSpace& space) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.branch == branch && entry.space == space; });
  }

 private:
  struct Entry {
    core::BranchId branch;
    uint64_t generation = 0;
    uint64_t head = 0;
    kv::ProductSpace space;
    Value value;
  };

  std::vector<Entry> entries_;
};

}  // namespace morvex::engine::data
