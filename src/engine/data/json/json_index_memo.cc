#include "engine/data/json/json_index_memo.h"

#include <algorithm>
#include <utility>

namespace morvex::engine::data::json {

JsonIndexMemo::Definitions JsonIndexMemo::find(const core::BranchId& branch, uint64_t generation, uint64_t head,
                                               const kv::ProductSpace& space) const {
  for (const Entry& entry : entries_)
    if (entry.branch == branch && entry.space == space)
      return entry.generation == generation && entry.head == head ? entry.definitions : nullptr;
  return nullptr;
}

void JsonIndexMemo::remember(const core::BranchId& branch, uint64_t generation, uint64_t head,
                             const kv::ProductSpace& space, Definitions definitions) {
  std::erase_if(entries_, [&](const Entry& entry) {
    if (entry.branch != branch) return false;
    return entry.space == space || entry.generation != generation || entry.head != head;
  });
  if (entries_.size() >= kMaxSpaces) entries_.erase(entries_.begin());
  entries_.push_back(Entry{branch, generation, head, space, std::move(definitions)});
}

void JsonIndexMemo::advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head) {
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.branch == branch && (entry.generation != generation || entry.head != head_before);
  });
  for (Entry& entry : entries_)
    if (entry.branch == branch) entry.head = head;
}

}  // namespace morvex::engine::data::json
