// BranchCompactionBuilder: the build of a planned compaction over a branch
// state: the merge inputs of the candidate's tables, the key ranges that split
// it into parallel subcompactions, the outputs built within a range (cut at
// grandparent boundaries, keeping every row or pruning under a proof checked
// against this very state), the own tables over built outputs, and the
// promoted table of a metadata promotion. Nothing here changes the state; the
// outputs are installed later under the lock (BranchCompactionInstaller).
//
// Read-only, so it runs on a private copy off the lock, several bounded
// builds of one plan at once. Borrows the state for as long as it lives;
// members are in branch_compaction_build.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_compaction_outcome.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_reachability.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/branch/branch_table_compaction_source.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/compaction_report.h"
#include "storage/table/table_compactor.h"
#include "storage/table/table_key_bounds.h"

namespace morvex::storage::branch {

class BranchLocalState;

class BranchCompactionBuilder {
 public:
  explicit BranchCompactionBuilder(const BranchLocalState& state);

  // One merge input per input, then overlap reference, all with `bounds`.
  Result<std::vector<BranchTableCompactionSource>, BranchRuntimeError> compaction_sources(
      const BranchCompactionCandidate& candidate, const std::optional<table::TableKeyBounds>& bounds) const;
  // Up to `wanted` half-open physical-key ranges of about equal input bytes
  // (at least `min_range_bytes` each), chosen from table metadata only; an
  // absent entry is the whole key space.
  Result<std::vector<std::optional<table::TableKeyBounds>>, BranchRuntimeError> subcompaction_ranges_for_candidate(
      const BranchCompactionCandidate& candidate, uint64_t wanted, uint64_t min_range_bytes) const;
  // Builds the plan's outputs within `bounds`, handing each to `sink` as soon
  // as it is built. Nothing when there is nothing to build (no candidate, a
  // keep-all promotion). A failure may come after the sink took outputs.
  Result<std::optional<table::TableCompactionReport>, BranchRuntimeError> prepare_branch_compaction_plan_bounded_into(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan,
      const std::optional<table::TableKeyBounds>& bounds, std::optional<uint64_t> subcompaction_index,
      table::TableCompactionOutputSink& sink) const;
  // The whole plan in one run, outputs collected in order.
  Result<std::optional<PreparedBranchCompaction>, BranchRuntimeError> prepare_branch_compaction_plan(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan) const;
  // References to the installed tables of these identities at `output_level`.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> compaction_output_refs(
      size_t output_level, std::span<const std::string> identities) const;
  // Eager own tables over built artifacts, at `output_level`, with the tag.
  Result<std::vector<BranchOwnedTable>, BranchRuntimeError> compaction_output_tables(
      std::vector<table::BuiltTableArtifact> artifacts, BranchLevel output_level,
      const std::optional<BranchMaterializationLayerTag>& materialization_layer) const;
  // The promotion's one input, re-described one level down.
  Result<BranchOwnedTable, BranchRuntimeError> promoted_compaction_table(const BranchCompactionCandidate& candidate) const;

 private:
  const BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

}  // namespace morvex::storage::branch
