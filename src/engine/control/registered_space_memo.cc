/*
 * Keeps one generation, one head version and a list of spaces per storage branch, and looks them
 * up by linear scans over small vectors. `holds` answers before a commit; afterwards `remember` or
 * `advance` moves the entry to the new head, or `forget` drops it. A mismatch in generation or
 * head empties the list rather than keeping part of it, so lost knowledge costs only a repeated
 * check.
 */
#include "engine/control/registered_space_memo.h"

#include <algorithm>
#include <optional>

namespace morvex::engine::control {

const RegisteredSpaceMemo::Entry* RegisteredSpaceMemo::find(const core::BranchId& branch) const {
  for (const Entry& entry : entries_)
    if (entry.branch == branch) return &entry;
  return nullptr;
}

bool RegisteredSpaceMemo::holds(const core::BranchId& branch, uint64_t generation, uint64_t head,
                                const data::kv::ProductSpace& space) const {
  const Entry* entry = find(branch);
  if (entry == nullptr || entry->generation != generation || entry->head != head) return false;
  return std::find(entry->spaces.begin(), entry->spaces.end(), space) != entry->spaces.end();
}

void RegisteredSpaceMemo::remember(const core::BranchId& branch, uint64_t generation,
                                   std::optional<uint64_t> head_before, uint64_t head,
                                   const data::kv::ProductSpace& space) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.branch == branch; });
  if (found == entries_.end()) {
    // New entries go to the back and updates do not move them, so the front is the branch added
    // longest ago, even if it was used last.
    if (entries_.size() >= kMaxBranches) entries_.erase(entries_.begin());
    entries_.push_back(Entry{branch, generation, head, {}});
    found = entries_.end() - 1;
  } else if (!head_before || found->generation != generation || found->head != *head_before) {
    // What was known belongs to another state of the branch.
    found->spaces.clear();
  }
  found->generation = generation;
  found->head = head;
  if (std::find(found->spaces.begin(), found->spaces.end(), space) != found->spaces.end()) return;
  // The whole list goes, not one entry: the 65th distinct space leaves a list holding just itself.
  if (found->spaces.size() >= kMaxSpaces) found->spaces.clear();
  found->spaces.push_back(space);
}

void RegisteredSpaceMemo::advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before,
                                  uint64_t head) {
  // A branch without an entry stays without one, since no space is named here to start a list.
  for (Entry& entry : entries_) {
    if (entry.branch != branch) continue;
    if (entry.generation == generation && entry.head == head_before) {
      entry.head = head;
    } else {
      // Not the state the caller found held: nothing known is carried over.
      entry.spaces.clear();
      entry.generation = generation;
      entry.head = head;
    }
    return;
  }
}

void RegisteredSpaceMemo::forget(const core::BranchId& branch) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.branch == branch; });
}

}  // namespace morvex::engine::control
