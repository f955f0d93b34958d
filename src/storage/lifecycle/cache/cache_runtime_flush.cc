// Flushing frozen memtables of the in-memory runtime into level-0 in-memory
// tables: one flush on request, and the inline drain a commit runs after it
// rotated the active memtable. Each inline flush gets its own table name
// (branch, visible version, frozen count), so no two flushes of one drain, nor
// of two drains (a new drain needs a new commit), share a table identity.
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/rewrite/flush_cache.h"

namespace morvex::storage::lifecycle {

void LifecycleCacheRuntime::drain_frozen_inline(const core::BranchId& branch_id) {
  auto state = catalog_.branch_state(branch_id);
  if (!state) return;
  while (!(*state)->frozen().empty()) {
    const size_t frozen_before = (*state)->frozen().size();
    const std::string name = cache::inline_flush_table_name(branch_id, visible_.visible(), frozen_before);
    if (!validate_single_component("table identity seed", name)) return;
    if (!validate_single_component("table object id", name)) return;
    const FlushFrozenRequest request{
        .frozen_index = std::nullopt,
        .table_identity_seed = name,
        .table_object_id = name,
        .branch_id = branch_id,
        .level = 0,
    };
    if (!flush_frozen(request)) return;
    state = catalog_.branch_state(branch_id);
    if (!state) return;
    // A flush whose install the branch refused reports it in its outcome and
    // leaves the memtable frozen; trying again would only repeat it.
    if ((*state)->frozen().size() >= frozen_before) return;
  }
}

LifecycleResult<FlushFrozenOutcome> LifecycleCacheRuntime::flush_frozen(const FlushFrozenRequest& request) {
  MORVEX_TRY(require_open());
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, registered_generation(request.branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, catalog_.branch_state_mut(request.branch_id, generation));
  auto flushed = flush_cache_branch_with_budget(*state, request, &ledger_, plan_.config.data_block_bytes);
  publish_branch_snapshot(request.branch_id);
  return flushed;
}

}  // namespace morvex::storage::lifecycle
