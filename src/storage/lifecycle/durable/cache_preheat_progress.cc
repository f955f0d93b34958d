// The preheat progress steps: request, hold, chunk start and chunk finish.
#include "storage/lifecycle/durable/cache_preheat_progress.h"

#include <utility>

#include "core/saturating.h"

namespace morvex::storage::lifecycle::durable {

// The cursor is kept, so an unfinished pass first resumes where it stopped and the request waits
// behind it.
void DurableCachePreheat::request() {
  pending_ = true;
  active_ = false;
}

// The hold blocks only the cursor; a pending request is wanted even while `active_` is set.
bool DurableCachePreheat::wanted() const { return pending_ || (cursor_.has_value() && !active_); }

void DurableCachePreheat::disable() {
  pending_ = false;
  cursor_.reset();
  active_ = false;
}

void DurableCachePreheat::hold_back() {
  pending_ = false;
  active_ = true;
}

std::optional<DurableCachePreheatCursor> DurableCachePreheat::begin_chunk() {
  // When resuming, the request flag and byte count stay, so a request made during a pass still
  // brings a new one afterwards.
  if (!cursor_.has_value()) {
    pending_ = false;
    bytes_ = 0;
  }
  std::optional<DurableCachePreheatCursor> resume = std::move(cursor_);
  cursor_.reset();
  return resume;
}

// `pending_` is untouched, so a request already waiting still starts a new pass.
void DurableCachePreheat::fail_chunk() {
  cursor_.reset();
  active_ = false;
}

std::string_view DurableCachePreheat::finish_chunk(uint64_t warmed_bytes,
                                                   std::optional<DurableCachePreheatCursor> cursor, bool saturated) {
  bytes_ = core::saturating_add(bytes_, warmed_bytes);
  std::string_view reason = "cache preheat chunk complete, more pending";
  // Saturation takes precedence over a missing cursor.
  if (saturated) {
    reason = "cache preheat stopped: shards saturated";
  } else if (!cursor.has_value()) {
    reason = "cache preheat pass complete";
  }
  cursor_ = std::move(cursor);
  // Overwrites any earlier hold, so an unsaturated chunk also clears it.
  active_ = saturated;
  return reason;
}

}  // namespace morvex::storage::lifecycle::durable
