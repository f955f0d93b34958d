// Forks in the branch catalog: the choice between a copy-on-write child that
// reads the source's tables through one inherited layer and a materialized
// child holding a copy of the source's visible rows, the checks of the fork
// version against the source's retained history, and the install of the child.
#include <limits>
#include <string>
#include <vector>

#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_snapshot_install.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_errors.h"

namespace morvex::storage::lifecycle {

// Creates a child branch from a source branch's rows at a chosen commit version, either by sharing
// the source's tables or by copying its visible rows.
// fork_at_retained_version_with_unsealed_builder checks the child id and the version, asks this
// function whether sharing is possible, builds the child state and installs it last, so a refusal
// before that leaves the catalog's entries unchanged. Sharing needs a source without inherited
// layers, at least one table that starts at or below the fork version, and a predicate, if given,
// that accepts each such table. Otherwise materialized_fork_child makes the copy.
bool LifecycleBranchCatalog::cow_fork_structural(uint64_t source_inherited_layer_count,
                                                 const branch::BranchLevels& source_levels,
                                                 core::CommitVersion fork_version,
                                                 const LifecycleForkTablePredicate& predicate) {
  // A fork of a fork would need the source's layers flattened: always a full copy.
  if (source_inherited_layer_count != 0) return false;
  bool any = false;
  for (const auto& level : source_levels) {
    for (const auto& table : level) {
      // Tables that begin after the fork hold nothing the child may see, so they neither count nor
      // reach the predicate. At fork version 10, a table starting at commit 12 is skipped, while
      // one spanning 8 to 15 counts.
      if (core::CommitVersion(table.facts().commit_min()) > fork_version) continue;
      any = true;
      if (predicate && !predicate(table)) return false;
    }
  }
  // Stays false when no table reaches back to the fork version, for instance when the source's
  // rows are all still unsealed; the fork then takes the full copy.
  return any;
}

LifecycleResult<branch::BranchLocalState> LifecycleBranchCatalog::materialized_fork_child(
    const branch::BranchLocalState& source, const branch::BranchRuntimeConfig& config,
    const core::BranchId& child_branch_id, uint64_t child_generation, core::CommitVersion fork_version,
    LifecycleUnsealedForkBuilder* builder) {
  auto rows = branch::BranchForkSource(source).fork_snapshot_rows(fork_version, child_branch_id);
  if (!rows) return std::unexpected(branch_error(std::move(rows.error())));
  auto child = branch::BranchLocalState::create(child_branch_id, config);
  if (!child) return std::unexpected(branch_error(std::move(child.error())));
  // A null pointer and an empty function both mean that no builder can be used. An empty row set
  // also goes on to the in-memory path, which then returns a child without rows and asks for no
  // table.
  if (builder != nullptr && *builder && !rows->empty()) {
    // A durable catalog stores the copy as one table, so the child's table
    // manifest can name it; a copy held only in memory would keep every
    // later manifest of the child (and of its forks) from being published.
    MORVEX_ASSIGN_OR_RETURN(std::optional<branch::BranchOwnedTable> stored,
                            (*builder)(child_branch_id, fork_version, std::move(*rows)));
    if (stored) {
      auto installed = branch::BranchLevelZeroInstaller(*child).install_l0_table(std::move(*stored));
      if (!installed) return std::unexpected(branch_error(std::move(installed.error())));
    }
    // The copy holds no more history than the source still had, so it takes over the source's
    // floor; this path returns early and has to set it itself.
    branch::BranchPlacements(*child).set_retained_history_floor(source.history().retained_history_floor());
    return std::move(*child);
  }
  // The snapshot installer works on a list of states, so the child is moved into a list of one and
  // moved out again at the end.
  std::vector<branch::BranchLocalState> states;
  states.push_back(std::move(*child));
  if (!rows->empty()) {
    const std::string label = "branch-lifecycle-fork-at-" + core::to_string(child_branch_id) + "-" +
                              std::to_string(child_generation) + "-" + std::to_string(fork_version.get());
    auto request = branch::BranchSnapshotInstallRequest::from_rows(label, std::move(*rows));
    if (!request) return std::unexpected(branch_error(std::move(request.error())));
    auto installed = branch::install_snapshot_rows_into_branches(states, *request);
    if (!installed) return std::unexpected(branch_error(std::move(installed.error())));
  }
  // What a copy-on-write child takes over from its source.
  branch::BranchPlacements(states.front()).set_retained_history_floor(source.history().retained_history_floor());
  return std::move(states.front());
}

LifecycleResult<LifecycleForkOutcome> LifecycleBranchCatalog::fork_at_retained_version_with_unsealed_builder(
    const core::BranchId& source_branch_id, const core::BranchId& child_branch_id, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at, LifecycleUnsealedForkBuilder builder,
    LifecycleForkTablePredicate predicate) {
  if (const LifecycleBranchEntry* existing = find(child_branch_id)) {
    // This also stops a fork of an active branch into itself. A deleted id may be reused, but only
    // under a larger generation: over generation 4, a request for 4 is refused with 5 as the
    // smallest acceptable value, and 5 passes.
    if (existing->descriptor.status == LifecycleBranchStatus::Active) {
      return std::unexpected(LifecycleError::branch_already_exists(child_branch_id));
    }
    const uint64_t old = existing->descriptor.generation;
    // Tested before the comparison below, because old + 1 would wrap to 0 at the maximum.
    if (old == kMaxBranchGeneration) {
      return std::unexpected(LifecycleError::branch_generation_exhausted(child_branch_id, old));
    }
    if (child_generation <= old) {
      return std::unexpected(LifecycleError::branch_generation_mismatch(child_branch_id, old + 1, child_generation));
    }
  }
  // Together with the upper check further down this keeps the fork version within the source's
  // history. With a floor of 5 and a newest commit of 20, versions 5 to 20 pass, while 4 and 21
  // are refused.
  if (fork_version < retained_floor) {
    return std::unexpected(
        LifecycleError::branch_history_unavailable(source_branch_id, "requested fork version is below retained history"));
  }
  // A source that is deleted or checked out is refused here. The pointer holds only until the
  // catalog changes, so all reading of the source has to come before the child is installed.
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* source, branch_state(source_branch_id));
  auto facts = source->facts();
  if (!facts) return std::unexpected(branch_error(std::move(facts.error())));

  LifecycleBranchDescriptor descriptor{child_branch_id,
                                       child_generation,
                                       LifecycleBranchStatus::Active,
                                       LifecycleForkOrigin{source_branch_id, fork_version},
                                       created_at,
                                       std::nullopt,
                                       0};
  // Without any commit there is no newest version to compare with, so 0 is the only fork version
  // accepted for an empty source.
  if (!facts->max_commit_version) {
    if (fork_version != core::CommitVersion(0)) {
      return std::unexpected(
          LifecycleError::branch_history_unavailable(source_branch_id, "source branch has no retained rows"));
    }
    // An empty source: the child starts empty, with a complete history.
    auto child = branch::BranchLocalState::create(child_branch_id, config_);
    if (!child) return std::unexpected(branch_error(std::move(child.error())));
    child->timeline()->mark_complete_from_birth();
    descriptor.fork_origin->fork_version = core::CommitVersion(0);
    MORVEX_TRY(install_new_branch_state(descriptor, std::move(*child)));
    return LifecycleForkOutcome{descriptor, source_branch_id, core::CommitVersion(0), 0, 0};
  }
  if (fork_version > *facts->max_commit_version) {
    return std::unexpected(LifecycleError::branch_history_unavailable(
        source_branch_id, "requested fork version is newer than visible branch version"));
  }

  const bool unsealed = branch::BranchForkSource(*source).has_in_fork_unsealed_rows(fork_version);
  const bool structural = cow_fork_structural(source->inherited().size(), source->levels(), fork_version, predicate);
  std::optional<branch::BranchOwnedTable> unsealed_table;
  // The builder is asked here only when its table would complete a shared fork. If sharing is
  // ruled out anyway, it is left for the full copy below.
  const bool builder_called = builder && unsealed && structural;
  if (builder_called) {
    auto rows = branch::BranchForkSource(*source).fork_unsealed_snapshot_rows(fork_version, child_branch_id);
    if (!rows) return std::unexpected(branch_error(std::move(rows.error())));
    MORVEX_ASSIGN_OR_RETURN(unsealed_table, builder(child_branch_id, fork_version, std::move(*rows)));
  }

  std::optional<branch::BranchLocalState> child;
  uint64_t layer_count = 0;
  uint64_t layer_tables = 0;
  // Sharing tables alone would lose the unsealed rows the child should see. Take a table with
  // commits 1 to 10 and an unsealed row at 12: a fork at 10 shares directly, while a fork at 12
  // shares only if the builder returned a table for that row, and otherwise copies everything.
  if (!structural || (unsealed && !unsealed_table)) {
    // A builder that was already called and gave no table is not asked again; the null pointer
    // sends the copy to memory.
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState materialized,
                            materialized_fork_child(*source, config_, child_branch_id, child_generation, fork_version,
                                                    builder_called ? nullptr : &builder));
    child.emplace(std::move(materialized));
  } else {
    auto forked = branch::BranchForkSource(*source).fork_into_empty_child_at_version(child_branch_id, fork_version);
    if (!forked) return std::unexpected(branch_error(std::move(forked.error())));
    layer_count = forked->inherited_layer_count;
    layer_tables = forked->inherited_table_count;
    child.emplace(std::move(forked->child));
    // The rows that were unsealed in the source become the child's own level-zero table, beside
    // the inherited layer, and are not counted in layer_tables.
    if (unsealed_table) {
      auto installed = branch::BranchLevelZeroInstaller(*child).install_l0_table(std::move(*unsealed_table));
      if (!installed) return std::unexpected(branch_error(std::move(installed.error())));
    }
  }
  // Seeding comes before the install because it reads the source through a pointer that the
  // install may invalidate, and because the child is moved away there.
  seed_child_timeline_from_parent(*source, *child, fork_version);
  MORVEX_TRY(install_new_branch_state(descriptor, std::move(*child)));
  // Both counts are still 0 for a copied child, since only the sharing path sets them.
  return LifecycleForkOutcome{descriptor, source_branch_id, fork_version, layer_count, layer_tables};
}

}  // namespace morvex::storage::lifecycle
