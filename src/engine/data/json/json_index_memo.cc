/*
 * Passes each call on to one table keyed by branch, generation, head and space, and hands
 * definitions out as shared pointers. A null pointer from a lookup means "not known", which
 * differs from a pointer to an empty vector, a space without indexes.
 */
#include "engine/data/json/json_index_memo.h"

#include <utility>

namespace morvex::engine::data::json {

JsonIndexMemo::Definitions JsonIndexMemo::find(const core::BranchId& branch, uint64_t generation, uint64_t head,
                                               const kv::ProductSpace& space) const {
  const Definitions* known = entries_.find(branch, generation, head, space);
  return known != nullptr ? *known : nullptr;
}

void JsonIndexMemo::remember(const core::BranchId& branch, uint64_t generation, uint64_t head,
                             const kv::ProductSpace& space, Definitions definitions) {
  entries_.keep(branch, generation, head, space, std::move(definitions));
}

void JsonIndexMemo::advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head) {
  entries_.advance(branch, generation, head_before, head);
}

}  // namespace morvex::engine::data::json
