// The install of a materialized fork child's rows: the rows the child sees at
// the fork version become level-0 tables of the child, built in memory and
// opened for reading, so the child holds them exactly as a snapshot install
// would (chunks of 4,096 rows, identities "{label}-snapshot-{child}-{chunk}-{sha256}").
#pragma once

#include <string_view>
#include <vector>

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle {

// `child` must be empty; `rows` belong to it and are in internal-key order.
// Failures are branch errors converted as the catalog converts them; the
// child is unchanged on failure.
LifecycleResult<void> install_fork_rows_into_child(branch::BranchLocalState& child, std::string_view label,
                                                   std::vector<StorageRow> rows);

}  // namespace morvex::storage::lifecycle
