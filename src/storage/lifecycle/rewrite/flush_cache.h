// The flush of an in-memory (cache) database: one frozen memtable becomes
// one level-0 table held in memory as its rows (an eager reader over the rows
// the build kept; the encoding, data blocks uncompressed, gives the table its
// facts and fingerprint and is then released), with no table object,
// publication or manifest. Built and
// installed in one call under the runtime lock, or built off the lock on a
// captured state (prepare) and installed under it later.
#pragma once

#include <optional>

#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle {

// One built in-memory flush waiting for its install. Owned by one thread at a time.
struct PreparedCacheFlush {
  FlushFrozenRequest request;
  branch::BranchOwnedTable table;  // level 0, an in-memory reader over the encoded bytes
  table::TableRuntimeFacts facts;
  size_t frozen_index = 0;  // newest first
  // The memtable the table was built from: the install finds it by this, not
  // by comparing every row again.
  branch::FrozenMemtableIdentity frozen;
};

// Builds and installs. A branch without a frozen memtable (and no index
// asked for) gives an outcome without tables, which converts to deferred.
// Errors are returned before anything changes; an install the branch state
// refuses is reported in the outcome.
LifecycleResult<FlushFrozenOutcome> flush_cache_branch_with_budget(branch::BranchLocalState& state,
                                                                  const FlushFrozenRequest& request,
                                                                  const StorageBudgetLedger* budget,
                                                                  std::optional<uint32_t> data_block_bytes);

// The build alone; reads the state only. None when there is nothing to flush.
LifecycleResult<std::optional<PreparedCacheFlush>> prepare_cache_flush_with_budget(
    const branch::BranchLocalState& state, const FlushFrozenRequest& request, const StorageBudgetLedger* budget,
    std::optional<uint32_t> data_block_bytes);

// Replaces the memtable at the build's index, or the newest frozen memtable
// whose rows the table holds exactly, by the table.
FlushFrozenOutcome install_prepared_cache_flush(branch::BranchLocalState& state, PreparedCacheFlush prepared);

}  // namespace morvex::storage::lifecycle
