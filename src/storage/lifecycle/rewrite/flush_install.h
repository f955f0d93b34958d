// Installing a prepared durable flush: the frozen memtable that was read,
// found again by its shared state, is replaced by the flush's level-0
// tables in one step. A refusal leaves the branch unchanged and reports the
// published objects as published but not installed.
//
// Called under the runtime lock on the live branch state, or by the
// background build on its private copy.
#pragma once

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"

namespace morvex::storage::lifecycle {

// A prepared flush that already ended hands its outcome back unchanged.
FlushFrozenOutcome install_prepared_durable_flush(branch::BranchLocalState& state, PreparedDurableFlush prepared);

}  // namespace morvex::storage::lifecycle
