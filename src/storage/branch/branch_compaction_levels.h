// The level-structure check applied to a branch's whole list of own levels
// after a compaction rewrites them, and to levels installed from a table
// manifest at recovery: level numbers fit a BranchLevel, every table sits in
// the list of its own level, and each nonzero level is in physical-key order
// without overlap. Level 0 may overlap freely.
#pragma once

#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_levels.h"

namespace morvex::storage::branch {

// InvalidCompaction with the first rule broken: "compaction level index must
// fit in BranchLevel", "compaction table level must match installed level"
// (both over every level first), then per nonzero level "compaction output
// table must contain non-empty physical key bounds", "compaction output leaves
// nonzero-level tables out of physical-key order", "compaction output leaves
// overlapping nonzero-level physical key ranges".
Result<void, BranchRuntimeError> validate_compaction_levels(const BranchLevels& levels);

}  // namespace morvex::storage::branch
