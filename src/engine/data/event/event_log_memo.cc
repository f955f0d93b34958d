#include "engine/data/event/event_log_memo.h"

#include <algorithm>

#include "engine/data/event/event_record.h"

namespace morvex::engine::data::event {

std::optional<EventLogMetadata> EventLogMemo::take(const core::BranchId& branch, uint64_t generation, uint64_t head,
                                                   const kv::ProductSpace& space) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.branch == branch && entry.space == space;
  });
  if (found == entries_.end()) return std::nullopt;
  std::optional<EventLogMetadata> known;
  if (found->generation == generation && found->head == head) known = std::move(found->metadata);
  entries_.erase(found);
  return known;
}

void EventLogMemo::remember(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head,
                            const kv::ProductSpace& space, EventLogMetadata metadata) {
  std::erase_if(entries_, [&](const Entry& entry) {
    if (entry.branch != branch) return false;
    return entry.space == space || entry.generation != generation || entry.head != head_before;
  });
  for (Entry& entry : entries_)
    if (entry.branch == branch) entry.head = head;
  // Metadata the decoder refuses must be read, so that the refusal is seen.
  if (!event_metadata_is_sound(metadata)) return;
  if (entries_.size() >= kMaxLogs) entries_.erase(entries_.begin());
  entries_.push_back(Entry{branch, generation, head, space, std::move(metadata)});
}

}  // namespace morvex::engine::data::event
