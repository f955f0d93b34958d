// The level rules of a branch's own tables (and of an inherited layer's
// tables): level 0 newest first and free to overlap, every deeper level in
// physical-key order without overlap; and the fact-only queries over levels
// that reads and maintenance use to avoid touching rows.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_owned_table.h"

namespace morvex::storage::branch {

// One list of tables per level, level 0 first.
using BranchLevels = std::vector<std::vector<BranchOwnedTable>>;

// InvalidBranchState at the first level breaking a rule: a level number that
// does not fit BranchLevel, a table whose descriptor names another level, or
// a nonzero level of two or more tables that are not sorted and disjoint.
Result<void, BranchRuntimeError> validate_owned_levels(const BranchLevels& levels);

// Inclusive overlap of the two tables' physical key ranges; false when either
// range has an empty end.
bool table_physical_ranges_overlap(const BranchOwnedTable& a, const BranchOwnedTable& b);

// The smallest and largest physical key of a table, its end keys checked as
// canonical internal keys (TableRuntime otherwise).
Result<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>, BranchRuntimeError> table_fact_physical_key_bounds(
    const BranchOwnedTable& table);
// The same keys read in place from the table's facts, borrowed from `table`,
// under the same checks and errors: readers that only compare them copy nothing.
Result<std::pair<table::KeySpan, table::KeySpan>, BranchRuntimeError> table_fact_physical_key_parts(
    const BranchOwnedTable& table);

// The highest commit version the levels from `first_level` on can contribute
// under an optional version cap; none when nothing can.
std::optional<core::CommitVersion> max_commit_for_owned_levels(const BranchLevels& levels, size_t first_level,
                                                               std::optional<core::CommitVersion> version_cap);

// Number of tables over all levels, saturating.
uint64_t level_table_count(const BranchLevels& levels);

}  // namespace morvex::storage::branch
