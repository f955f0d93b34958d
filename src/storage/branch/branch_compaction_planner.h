// BranchCompactionPlanner: compaction planning over a branch state's own
// tables: which of them a compaction reads, which level it writes, whether
// moving one table's metadata one level down does instead of a rewrite, and
// the table references a plan is made of, resolved and checked against the
// levels as they are now. Planning changes nothing and reads only table
// metadata, so a plan made on a copy can be checked again, cheaply, when it
// is installed under the lock (BranchCompactionInstaller).
//
// Borrows the state (its branch id and own levels) for as long as it lives;
// members are in branch_compaction_planning.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_reachability.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

class BranchLocalState;

class BranchCompactionPlanner {
 public:
  explicit BranchCompactionPlanner(const BranchLocalState& state);

  // A pure function of the state and the request: a plan with at most one
  // candidate, or the request's refusal (InvalidCompaction, or TableRuntime
  // for a zero setting).
  Result<BranchCompactionPlan, BranchRuntimeError> plan_branch_compaction(const BranchCompactionRequest& request) const;

  // References to the tables [begin, end) of `level`; "compaction table index
  // must exist" past the level's end.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> table_refs_at_level(size_t level, size_t begin,
                                                                              size_t end) const;
  // Saturating sums over references that resolve exactly (position, identity,
  // rows of `branch_id`); "compaction table ref must exist" otherwise.
  Result<uint64_t, BranchRuntimeError> table_ref_row_count(const core::BranchId& branch_id,
                                                           std::span<const BranchTableRef> refs) const;
  Result<uint64_t, BranchRuntimeError> table_ref_byte_count(const core::BranchId& branch_id,
                                                            std::span<const BranchTableRef> refs) const;
  // Smallest and largest physical key over the referenced tables.
  Result<std::pair<table::TablePhysicalKeyBytes, table::TablePhysicalKeyBytes>, BranchRuntimeError>
  table_refs_physical_key_span(const core::BranchId& branch_id, std::span<const BranchTableRef> refs) const;
  // Tables of `level` whose range overlaps some resolvable input, each once, in level order.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> overlapping_refs_for_input_range(
      std::span<const BranchTableRef> refs, size_t level) const;
  // Level-1 tables meeting the inputs' whole key span (both ends inclusive).
  Result<std::vector<BranchTableRef>, BranchRuntimeError> overlapping_refs_for_output_range(
      std::span<const BranchTableRef> refs) const;
  // Byte sum of the tables of `level` overlapping some resolvable input; 0 without level or inputs.
  uint64_t overlapping_table_bytes_for_input_range(std::span<const BranchTableRef> refs, size_t level) const;

  // The own table a candidate reference names now (exact position, or a
  // rebased level-0 input); null when none. Valid until the layout changes.
  const BranchOwnedTable* table_for_candidate_ref(const BranchCompactionCandidate& candidate,
                                                  const BranchTableRef& ref) const;
  // Every reference of the candidate still names an own table at its level.
  Result<void, BranchRuntimeError> require_candidate_current(const BranchCompactionCandidate& candidate) const;
  // For CompactLevel only: the largest physical key of the last consumed
  // source-level table. Computed before an install changes the layout.
  std::optional<BranchCompactPointerUpdate> next_compact_pointer_after_success(
      BranchCompactionTargetKind kind, size_t source_level, const BranchCompactionCandidate& candidate) const;

 private:
  const BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

}  // namespace morvex::storage::branch
