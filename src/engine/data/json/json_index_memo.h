// JsonIndexMemo: the index definitions of a space as the last JSON document
// write on a storage branch found them, with the branch head version that
// write left. Every document write needs its space's definitions, to know
// which index entries the change moves; reading them is a prefix scan and a
// decode per index, as much as a small write itself. While the branch's head
// is still the version the memo holds, nothing has been committed on the
// branch since, so the definition rows are the very rows already read. Any
// other head (an index created or dropped, any other writer, a space deletion,
// a refused commit that still moved it, a head that cannot be read) and the
// rows are scanned and decoded in full.
//
// Only definitions the scan returned whole are kept, so an answer from the
// memo equals what the scan would give. Owned by the database; one caller at
// a time (the executor's command lock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/branch.h"
#include "engine/data/json/json_document.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/space_head_memo.h"

namespace morvex::engine::data::json {

class JsonIndexMemo {
 public:
  using Definitions = std::shared_ptr<const std::vector<JsonIndexDefinition>>;

  // The definitions of `space` as read on `branch` (at `generation`) with its
  // head at `head`; none when not known for exactly that state.
  Definitions find(const core::BranchId& branch, uint64_t generation, uint64_t head,
                   const kv::ProductSpace& space) const;

  // After `definitions` were read with the branch at `head`: what was known
  // of the branch at any other state is dropped.
  void remember(const core::BranchId& branch, uint64_t generation, uint64_t head, const kv::ProductSpace& space,
                Definitions definitions);

  // After a commit that moved `branch` from `head_before` to `head` and wrote
  // no index definition row: what was known at `head_before` stays known at
  // `head`, what was known at any other state is dropped.
  void advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head);

 private:
  // A handful of spaces; beyond that the oldest goes.
  SpaceHeadMemo<Definitions, 32> entries_;
};

}  // namespace morvex::engine::data::json
