// The level-list steps of a compaction install, over a private copy of a
// branch's own levels: take the candidate's tables out, put the outputs in
// where they belong, and check that the result is still a leveled layout
// (validate_compaction_levels, branch_compaction_levels.h) and that the new
// identities collide with nothing the branch can reach. The installs
// themselves are BranchLocalState members (branch_compaction_install.cc).
//
// Functions of the values passed in; the caller owns the copy.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"

namespace morvex::storage::branch {

// Removes the candidate's inputs and overlaps. Each is found at its recorded
// position, or (a CompactL0 input) wherever it now stands in level 0; then
// they are removed from the back so no removal shifts a later one.
Result<void, BranchRuntimeError> remove_compacted_tables(BranchLevels& levels, const BranchCompactionCandidate& candidate);

// Level 0: the outputs as one block where the newest consumed table stood
// (tables newer than every input stay in front). Deeper levels: each output
// before the first table that does not start before it.
Result<void, BranchRuntimeError> insert_compaction_outputs(BranchLevels& levels,
                                                           const BranchCompactionCandidate& candidate,
                                                           std::vector<BranchOwnedTable> outputs);

// Unique among themselves, and new to the levels and every inherited layer.
Result<void, BranchRuntimeError> validate_compaction_output_identities(std::span<const std::string> identities,
                                                                       const BranchLevels& levels,
                                                                       const std::vector<BranchInheritedLayer>& inherited);

// References to the tables of these identities at `output_level` of `levels`
// ("compaction output level must exist", "compaction output table must be installed").
Result<std::vector<BranchTableRef>, BranchRuntimeError> compaction_output_refs_in(const core::BranchId& branch_id,
                                                                                 const BranchLevels& levels,
                                                                                 size_t output_level,
                                                                                 std::span<const std::string> identities);

}  // namespace morvex::storage::branch
