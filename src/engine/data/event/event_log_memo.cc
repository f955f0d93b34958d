#include "engine/data/event/event_log_memo.h"

#include <utility>

#include "engine/data/event/event_record.h"

namespace morvex::engine::data::event {

EventLogMetadata* EventLogMemo::lend(const core::BranchId& branch, uint64_t generation, uint64_t head,
                                     const kv::ProductSpace& space) {
  return entries_.lend(branch, generation, head, space);
}

void EventLogMemo::settle(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head,
                          const kv::ProductSpace& space, const EventLogMetadata& lent) {
  // Judged where it stands, before moving the branch on shifts the entries.
  const bool sound = event_metadata_is_sound(lent);
  entries_.advance(branch, generation, head_before, head);
  // Metadata the decoder refuses must be read, so that the refusal is seen.
  if (!sound) entries_.forget(branch, space);
}

void EventLogMemo::forget(const core::BranchId& branch, const kv::ProductSpace& space) {
  entries_.forget(branch, space);
}

void EventLogMemo::remember(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head,
                            const kv::ProductSpace& space, EventLogMetadata metadata) {
  entries_.advance(branch, generation, head_before, head);
  // Metadata the decoder refuses must be read, so that the refusal is seen.
  if (!event_metadata_is_sound(metadata)) {
    entries_.forget(branch, space);
    return;
  }
  entries_.keep(branch, generation, head, space, std::move(metadata));
}

}  // namespace morvex::engine::data::event
