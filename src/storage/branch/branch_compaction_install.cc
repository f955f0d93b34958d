// Compaction installs (BranchCompactionInstaller) and the level-list steps
// they run: every check first, then the new level lists are published as a
// new shared layout in one step, so a refused install leaves the branch as it
// was and readers of the old layout never see half a swap.
#include "storage/branch/branch_compaction_install.h"

#include <algorithm>
#include <tuple>

#include "core/optional_text.h"
#include "storage/branch/branch_compaction_builder.h"
#include "storage/branch/branch_compaction_levels.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

namespace {

// Where a removed reference was found: (level, position).
struct Found {
  size_t level;
  size_t position;
  const BranchTableRef* ref;
};

// Tells two failures apart once a lookup has come up empty: the planned position is past the end,
// or the table there is not the one meant. The level must already be known to exist, as it is
// indexed unchecked.
BranchRuntimeError removal_mismatch(const BranchLevels& levels, const BranchTableRef& ref) {
  if (ref.index >= levels[ref.level].size()) return invalid_compaction("compaction removal table index must exist");
  return invalid_compaction("compaction removal table identity is stale");
}

// Placement by first key has no meaning for a table without one, so inserts below level 0 ask this
// of the new table and of each table they compare it with.
Result<void, BranchRuntimeError> require_physical_keys(const BranchOwnedTable& table) {
  if (table.first_physical_key().bytes().empty() || table.last_physical_key().bytes().empty()) {
    return std::unexpected(
        BranchRuntimeError(branch_error::InvalidBranchState{"branch-owned table must contain at least one physical key"}));
  }
  return {};
}

// A plan without a candidate is a success that changes nothing: the reference lists stay empty,
// the candidate and report absent, and the reason is passed on from the plan.
BranchCompactionOutcome no_candidate_outcome(const BranchCompactionPlan& plan, const core::BranchId& branch_id,
                                             uint64_t flush_count) {
  BranchCompactionOutcome outcome;
  outcome.branch_id = branch_id;
  outcome.flush_count = flush_count;
  outcome.no_candidate_reason = plan.no_candidate_reason;
  return outcome;
}

}  // namespace

std::string debug_string(const BranchCompactionOutcome& o) {
  auto refs = [](const std::vector<BranchTableRef>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + debug_string(list[i]);
    return out + "]";
  };
  return "BranchCompactionOutcome { output_refs: " + refs(o.output_refs) + ", removed_refs: " + refs(o.removed_refs) +
         ", candidate: " + core::optional_text(o.candidate, [](const auto& c) { return debug_string(c); }) +
         ", report: " + core::optional_text(o.report, [](const auto& r) { return table::debug_string(r); }) +
         ", branch_id: " + core::to_string(o.branch_id) + ", flush_count: " + std::to_string(o.flush_count) +
         ", no_candidate_reason: " +
         core::optional_text(o.no_candidate_reason, [](auto r) { return std::string(name(r)); }) + " }";
}

// Finds every table first and erases afterwards, so the positions found refer to the untouched
// lists. A failure in the erasing loop can leave the lists partly changed, so the caller must pass
// a private copy, as both installs do.
Result<void, BranchRuntimeError> remove_compacted_tables(BranchLevels& levels,
                                                         const BranchCompactionCandidate& candidate) {
  const std::vector<BranchTableRef> removed = candidate.removed_refs();
  std::vector<Found> found;
  for (const BranchTableRef& ref : removed) {
    if (ref.level >= levels.size()) return std::unexpected(invalid_compaction("compaction removal level must exist"));
    const auto& tables = levels[ref.level];
    std::optional<size_t> position;
    if (ref.index < tables.size() && owned_table_matches_ref(tables[ref.index], ref, candidate.branch_id, ref.level)) {
      // A position in level 0 may have shifted since planning. When the candidate allows it, the
      // table is looked for across the level, so one planned at index 1 that now sits at 3 is
      // still found; otherwise a moved table counts as stale.
      position = ref.index;
    } else if (candidate_ref_allows_l0_index_rebase(candidate, ref)) {
      for (size_t i = 0; i < tables.size() && !position; ++i) {
        if (owned_table_matches_ref(tables[i], ref, candidate.branch_id, ref.level)) position = i;
      }
    }
    if (!position) return std::unexpected(removal_mismatch(levels, ref));
    found.push_back({ref.level, *position, &ref});
  }
  // Highest positions go first, since an erase shifts all that follows it. With tables 1 and 3 of
  // a level to remove, erasing 1 first would put the other at 2, and position 3 would no longer
  // name it.
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return std::tie(a.level, a.position) > std::tie(b.level, b.position);
  });
  for (const Found& f : found) {
    auto& tables = levels[f.level];
    if (f.position >= tables.size()) {
      return std::unexpected(invalid_compaction("compaction removal table index must exist"));
    }
    // Compared again at the moment of the erase. If two references had led to the same table, the
    // first erase would have moved its neighbour into the position, and this check refuses to
    // erase that one.
    if (!owned_table_matches_ref(tables[f.position], *f.ref, candidate.branch_id, f.ref->level)) {
      return std::unexpected(invalid_compaction("compaction removal table identity is stale"));
    }
    tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(f.position));
  }
  return {};
}

Result<void, BranchRuntimeError> insert_compaction_outputs(BranchLevels& levels,
                                                           const BranchCompactionCandidate& candidate,
                                                           std::vector<BranchOwnedTable> outputs) {
  const size_t level = candidate.output_level;
  if (level >= levels.size()) return std::unexpected(invalid_compaction("compaction output level must exist"));
  for (const BranchOwnedTable& output : outputs) {
    if (output.level() != level) {
      return std::unexpected(invalid_compaction("compaction output table level must match candidate"));
    }
  }
  auto& tables = levels[level];
  if (level == 0) {
    size_t position = tables.size();
    for (const BranchTableRef& ref : candidate.removed_refs()) {
      if (ref.level == 0) position = std::min<size_t>(position, ref.index);
    }
    tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(outputs.begin()),
                  std::make_move_iterator(outputs.end()));
    return {};
  }
  // Each output goes in front of the first table whose first key is not below its own: among first
  // keys b, f and k, an output starting at h lands at position 2. The list already holds the
  // outputs placed before, so a batch given out of key order still ends up in order within a
  // sorted level.
  for (BranchOwnedTable& output : outputs) {
    MORVEX_TRY(require_physical_keys(output));
    const table::TablePhysicalKeyBytes first = output.first_physical_key();
    size_t position = tables.size();
    for (size_t i = 0; i < tables.size(); ++i) {
      MORVEX_TRY(require_physical_keys(tables[i]));
      if (!(tables[i].first_physical_key() < first)) {
        position = i;
        break;
      }
    }
    tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(position), std::move(output));
  }
  return {};
}

Result<void, BranchRuntimeError> validate_compaction_output_identities(std::span<const std::string> identities,
                                                                       const BranchLevels& levels,
                                                                       const std::vector<BranchInheritedLayer>& inherited) {
  for (size_t i = 0; i < identities.size(); ++i) {
    if (std::find(identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(i), identities[i]) !=
        identities.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(invalid_compaction("compaction output identities must be unique"));
    }
    // The levels are searched as passed in. The install of prepared outputs passes them with the
    // inputs still present, so an output cannot take over the name of a table it replaces.
    if (branch_reachable_table_identity_exists(identities[i], levels, inherited)) {
      return std::unexpected(invalid_compaction("compaction output identity must not collide with existing reachable table"));
    }
  }
  return {};
}

BranchCompactionInstaller::BranchCompactionInstaller(BranchLocalState& state)
    : state_(state), branch_id_(state.branch_id()) {}

// The request, plan, candidate and outputs are checked, then the lists are edited in a copy. The
// state changes only from replace_levels on, and no step after that returns an error.
Result<BranchCompactionOutcome, BranchRuntimeError> BranchCompactionInstaller::install_branch_compaction_prepared_plan(
    const BranchCompactionRequest& request, const BranchCompactionPlan& plan, std::vector<BranchOwnedTable> outputs,
    table::TableCompactionReport report) {
  MORVEX_TRY(validate_branch_compaction_request(request, branch_id_));
  MORVEX_TRY(require_plan_matches_request(request, plan, branch_id_));
  if (!plan.candidate.has_value()) return no_candidate_outcome(plan, branch_id_, state_.memtables().flush_count());
  const BranchCompactionCandidate& candidate = *plan.candidate;
  const BranchCompactionPlanner planner(state_);
  // The outputs may have been built on an earlier copy of the state, so the candidate must still
  // hold for the present one; otherwise tables could be removed that the build never read.
  MORVEX_TRY(planner.require_candidate_current(candidate));
  std::vector<std::string> identities;
  for (const BranchOwnedTable& output : outputs) {
    if (output.level() != candidate.output_level) {
      return std::unexpected(invalid_compaction("prepared compaction output level must match candidate"));
    }
    identities.push_back(output.identity());
  }
  MORVEX_TRY(validate_compaction_output_identities(identities, state_.levels(), state_.inherited()));
  // Worked out while the state still has the levels the candidate was checked against, and stored
  // only after the swap.
  const auto pointer = planner.next_compact_pointer_after_success(request.target.kind, request.target.level, candidate);

  BranchLevels levels = state_.levels();
  MORVEX_TRY(remove_compacted_tables(levels, candidate));
  MORVEX_TRY(insert_compaction_outputs(levels, candidate, std::move(outputs)));
  MORVEX_TRY(validate_compaction_levels(levels));
  // References carry positions, so they are resolved after all inserts; taken as each output went
  // in, they could be shifted by a later one.
  MORVEX_ASSIGN_OR_RETURN(auto output_refs, compaction_output_refs_in(branch_id_, levels, candidate.output_level, identities));

  // Holds the old layout alive past the swap, because the refresh of the row facts is given its
  // level lists.
  const std::shared_ptr<const BranchLayout> before = state_.layout();
  state_.layout_.replace_levels(std::move(levels));
  state_.layout_.advance_compact_pointer(pointer);
  state_.refresh_observed_row_facts_after_table_swap(before->levels);
  // A pruning run that dropped no row took no history away, so only a run that did drop some is
  // recorded.
  if (report.rows_dropped > 0 && request.pruning_proof.has_value()) {
    state_.history_.record_pruned_history(*request.pruning_proof);
  }

  BranchCompactionOutcome outcome;
  outcome.output_refs = std::move(output_refs);
  outcome.removed_refs = candidate.removed_refs();
  outcome.candidate = candidate.clone();
  outcome.report = std::move(report);
  outcome.branch_id = branch_id_;
  outcome.flush_count = state_.memtables().flush_count();
  return outcome;
}

Result<BranchCompactionOutcome, BranchRuntimeError> BranchCompactionInstaller::install_branch_compaction_plan(
    const BranchCompactionRequest& request, const BranchCompactionPlan& plan) {
  MORVEX_TRY(validate_branch_compaction_request(request, branch_id_));
  MORVEX_TRY(require_plan_matches_request(request, plan, branch_id_));
  if (!plan.candidate.has_value()) return no_candidate_outcome(plan, branch_id_, state_.memtables().flush_count());
  const BranchCompactionCandidate& candidate = *plan.candidate;
  const BranchCompactionBuilder builder(state_);

  // A rewrite goes on to the install of prepared outputs, which repeats the request and plan
  // checks and tests the candidate again after the build. A promotion has nothing to build and is
  // handled below.
  if (candidate.operation == BranchCompactionOperation::Rewrite) {
    MORVEX_ASSIGN_OR_RETURN(auto prepared, builder.prepare_branch_compaction_plan(request, plan));
    if (!prepared.has_value()) return std::unexpected(invalid_compaction("compaction candidate must produce prepared output"));
    MORVEX_ASSIGN_OR_RETURN(auto outputs,
                            builder.compaction_output_tables(std::move(prepared->artifacts), candidate.output_level,
                                                             compaction_output_materialization_source(candidate)));
    return install_branch_compaction_prepared_plan(request, plan, std::move(outputs), std::move(prepared->report));
  }

  if (request.row_policy != BranchCompactionRowPolicy::KeepAll) {
    return std::unexpected(invalid_compaction("metadata promotion cannot apply row-retention pruning"));
  }
  if (request.pruning_proof.has_value()) {
    return std::unexpected(invalid_compaction("metadata promotion cannot carry a pruning proof"));
  }
  if (candidate.input_refs.size() != 1 || !candidate.overlap_refs.empty()) {
    return std::unexpected(invalid_compaction("metadata promotion requires one input table and no overlap tables"));
  }
  if (candidate.input_refs.front().level + 1 != candidate.output_level) {
    return std::unexpected(invalid_compaction("metadata promotion must move one level forward"));
  }
  const BranchCompactionPlanner planner(state_);
  MORVEX_TRY(planner.require_candidate_current(candidate));
  MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable promoted, builder.promoted_compaction_table(candidate));
  const auto pointer = planner.next_compact_pointer_after_success(request.target.kind, request.target.level, candidate);
  BranchLevels levels = state_.levels();
  MORVEX_TRY(remove_compacted_tables(levels, candidate));
  const std::vector<std::string> identities{promoted.identity()};
  // The promoted table keeps its input's name, so this check can only come after the removal:
  // before it, the input itself would be found. A hit now means another table in the levels or an
  // inherited layer still has that name.
  if (branch_reachable_table_identity_exists(identities.front(), levels, state_.inherited())) {
    return std::unexpected(invalid_compaction("metadata promotion identity must not remain reachable after input removal"));
  }
  std::vector<BranchOwnedTable> outputs;
  outputs.push_back(std::move(promoted));
  MORVEX_TRY(insert_compaction_outputs(levels, candidate, std::move(outputs)));
  MORVEX_TRY(validate_compaction_levels(levels));
  MORVEX_ASSIGN_OR_RETURN(auto output_refs, compaction_output_refs_in(branch_id_, levels, candidate.output_level, identities));

  const std::shared_ptr<const BranchLayout> before = state_.layout();
  state_.layout_.replace_levels(std::move(levels));
  state_.layout_.advance_compact_pointer(pointer);
  state_.refresh_observed_row_facts_after_table_swap(before->levels);

  // A promotion carries its rows over unchanged, so no pruned history was recorded above and the
  // outcome has no report.
  BranchCompactionOutcome outcome;
  outcome.output_refs = std::move(output_refs);
  outcome.removed_refs = candidate.removed_refs();
  outcome.candidate = candidate.clone();
  outcome.branch_id = branch_id_;
  outcome.flush_count = state_.memtables().flush_count();
  return outcome;
}

}  // namespace morvex::storage::branch
