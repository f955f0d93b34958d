// Forked branches after the WAL replay of a durable open. A fork normally
// reads its parent's history through inherited layers its own table manifest
// records; a fork whose manifest was never published comes back without them
// and with an incomplete commit timeline. Here such children get the parent's
// rows as of the fork copied in (a child of a child in a later pass than its
// parent), every fork's timeline is completed from its parent's, every live
// branch's timeline is checked complete, and, after a healthy recovery, the
// branches whose timestamp history is known from birth are marked so.
//
// Runs on the opening thread before the runtime exists; the timelines lock
// themselves.
#pragma once

#include <vector>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/version.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle::recovery {

// Copies into every live fork without inherited layers the rows its parent
// shows at the fork version that the fork does not hold already (its own
// rows for a key win), in passes, at most one per fork, until a pass copies
// nothing. A fork of a deleted parent is skipped. Returns the rows copied.
// Errors: the catalog's for a state that cannot be read (a parent missing
// from the catalog included); "branch runtime failed" for a refused fork
// read, key lookup or append.
// The live branches that have a fork origin, in catalog order.
std::vector<LifecycleBranchDescriptor> live_forks(const LifecycleBranchCatalog& catalog);

LifecycleResult<uint64_t> rebuild_fork_snapshot_rows(LifecycleBranchCatalog& catalog);

// After a healthy recovery, marks every live branch whose timestamp history
// is neither known from birth nor cut at a retained floor (of timestamps or
// of versions) as known from birth. A degraded recovery marks nothing. Every
// live state is taken mutably either way; the catalog's error fails.
LifecycleResult<void> reestablish_recovered_timestamp_coverage(LifecycleBranchCatalog& catalog,
                                                               const RecoveryHealth& health);

// The shared cell lock-free readers load the visible version from.
std::shared_ptr<std::atomic<uint64_t>> visible_version_mirror(core::CommitVersion visible);

}  // namespace morvex::storage::lifecycle::recovery
