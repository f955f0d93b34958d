// What a branch compaction produces: the tables a build made off the lock
// (with the merge's counts), and the outcome of installing a plan into a
// branch state (which tables came and went, and why nothing changed when
// there was no candidate).
//
// Plain values, handed from the build's thread to the installer by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_reachability.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/compaction_report.h"

namespace morvex::storage::branch {

// The outputs of one in-memory build, in the order the merge produced them.
struct PreparedBranchCompaction {
  std::vector<table::BuiltTableArtifact> artifacts;
  table::TableCompactionReport report;
};

struct BranchCompactionOutcome {
  // Every installed output at the output level, in output order (for a
  // promotion, the promoted table).
  std::vector<BranchTableRef> output_refs;
  // The candidate's inputs followed by its overlaps.
  std::vector<BranchTableRef> removed_refs;
  std::optional<BranchCompactionCandidate> candidate;
  // The merge's counts; absent for promotions and without candidate.
  std::optional<table::TableCompactionReport> report;
  core::BranchId branch_id;
  // The branch's flush count when the install ran.
  uint64_t flush_count = 0;
  std::optional<BranchCompactionNoCandidate> no_candidate_reason;

  bool operator==(const BranchCompactionOutcome&) const = default;
};

std::string debug_string(const BranchCompactionOutcome& outcome);

}  // namespace morvex::storage::branch
