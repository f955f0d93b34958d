// CacheMaintenance's flushes of frozen memtables into level-0 in-memory
// tables: one flush on request, and the inline drain a commit runs after it
// rotated the active memtable. Each inline flush gets its own table name
// (branch, visible version, frozen count), so no two flushes of one drain, nor
// of two drains (a new drain needs a new commit), share a table identity.
#include <string>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/rewrite/flush_cache.h"

namespace morvex::storage::lifecycle {

namespace cache {

std::string inline_flush_table_name(const core::BranchId& branch_id, core::CommitVersion visible,
                                    uint64_t frozen_count) {
  return "cache-inline-flush-" + core::to_string(branch_id) + "-v" + std::to_string(visible.get()) + "-f" +
         std::to_string(frozen_count);
}

}  // namespace cache

void CacheMaintenance::drain_frozen_inline(const core::BranchId& branch_id) {
  const LifecycleBranchCatalog& catalog = runtime_.catalog_;
  auto state = catalog.branch_state(branch_id);
  if (!state) return;
  while (!(*state)->frozen().empty()) {
    const size_t frozen_before = (*state)->frozen().size();
    const std::string name = cache::inline_flush_table_name(branch_id, runtime_.commits_.visible.visible(),
                                                            frozen_before);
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
    state = catalog.branch_state(branch_id);
    if (!state) return;
    // A flush whose install the branch refused reports it in its outcome and
    // leaves the memtable frozen; trying again would only repeat it.
    if ((*state)->frozen().size() >= frozen_before) return;
  }
}

LifecycleResult<FlushFrozenOutcome> CacheMaintenance::flush_frozen(const FlushFrozenRequest& request) {
  MORVEX_TRY(runtime_.require_open());
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(request.branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.catalog_.branch_state_mut(request.branch_id, generation));
  auto flushed =
      flush_cache_branch_with_budget(*state, request, &runtime_.ledger_, runtime_.plan_.config.data_block_bytes);
  CacheViews(runtime_).publish_branch_snapshot(request.branch_id);
  return flushed;
}

}  // namespace morvex::storage::lifecycle
