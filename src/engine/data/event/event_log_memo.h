// EventLogMemo: the metadata of the event logs that appends on a storage
// branch last wrote, with the branch head version each such commit left.
// Every append starts from its log's metadata row (next sequence, head of the
// hash chain, per-type summaries); reading that row back and decoding it
// costs as much as writing the event. While the branch's head is still the
// version the memo holds, nothing has been committed on the branch since, so
// the row holds the very metadata kept here. Any other head (a commit by
// anyone else, a space deletion, a refused commit that still moved it, a
// head that cannot be read) and the row is read and decoded in full.
//
// Only metadata the row decoder would accept is kept, so an answer from the
// memo equals what the read would have given. Owned by the database; one
// caller at a time (the executor's command lock).
#pragma once

#include <cstdint>
#include <vector>

#include "core/branch.h"
#include "engine/data/event/event_types.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/space_head_memo.h"

namespace morvex::engine::data::event {

class EventLogMemo {
 public:
  // The metadata of `space`'s log as the commit that left `branch` (at
  // `generation`) at `head` wrote it, lent in place; null when not known for
  // exactly that state (what is known of another state is dropped). The
  // append changes the memo's own metadata and ends the loan with `settle`
  // once its commit is made, or with `forget` when it fails, so that changed
  // metadata never stands for the state it was lent at.
  EventLogMetadata* lend(const core::BranchId& branch, uint64_t generation, uint64_t head,
                         const kv::ProductSpace& space);

  // After the append that changed `space`'s lent metadata `lent` moved
  // `branch` from `head_before` to `head`, writing that metadata and no other
  // log's rows: as `remember` with it.
  void settle(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head,
              const kv::ProductSpace& space, const EventLogMetadata& lent);

  // Drops what is known of `space`'s log on `branch`.
  void forget(const core::BranchId& branch, const kv::ProductSpace& space);

  // After an append that moved `branch` from `head_before` to `head` and
  // wrote `metadata` as `space`'s metadata row and no other log's rows: the
  // other logs known at `head_before` stay known at `head`, those known at any
  // other state are dropped.
  void remember(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head,
                const kv::ProductSpace& space, EventLogMetadata metadata);

 private:
  // A handful of logs; beyond that the oldest goes.
  SpaceHeadMemo<EventLogMetadata, 32> entries_;
};

}  // namespace morvex::engine::data::event
