// BranchCompactionInstaller: the install of a compaction's outputs into a
// branch state, under the lock. Every check runs before the first change: the
// candidate's references are resolved again (level-0 inputs of a level-1
// compaction may have moved behind a flush), the inputs are swapped for the
// outputs on a copy of the levels, the copy is checked for the leveled shape
// and published as the new layout in one step, then the level's compact
// pointer advances, the observed facts move by the swapped tables, and a
// pruning that dropped rows raises the retained history's floors. A refused
// install changes nothing, and readers holding the old layout keep reading it.
//
// Also the level-list steps it runs, over a private copy of a branch's own
// levels: take the candidate's tables out, put the outputs in where they
// belong, and check that the result is still a leveled layout
// (validate_compaction_levels, branch_compaction_levels.h) and that the new
// identities collide with nothing the branch can reach; functions of the
// values passed in, the caller owns the copy.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_compaction_outcome.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/table/compaction_report.h"

namespace morvex::storage::branch {

class BranchLocalState;

// Borrows the state to change for as long as it lives; changes its own
// tables, observed facts and retained history, reads its inherited layers.
class BranchCompactionInstaller {
 public:
  explicit BranchCompactionInstaller(BranchLocalState& state);

  // Swaps the candidate's tables for outputs built earlier (consumed in every case).
  Result<BranchCompactionOutcome, BranchRuntimeError> install_branch_compaction_prepared_plan(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan, std::vector<BranchOwnedTable> outputs,
      table::TableCompactionReport report);
  // Promotes, or builds in memory and installs, in one step.
  Result<BranchCompactionOutcome, BranchRuntimeError> install_branch_compaction_plan(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan);

 private:
  BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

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
