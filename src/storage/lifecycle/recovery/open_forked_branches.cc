// Forked branches and timelines after the WAL replay at open.
#include "storage/lifecycle/recovery/open_forked_branches.h"

#include <utility>
#include <vector>

#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle::recovery {

namespace {


// One child's share of a pass: the rows appended to it.
LifecycleResult<uint64_t> rebuild_one_fork(LifecycleBranchCatalog& catalog, const LifecycleBranchDescriptor& fork) {
  const core::BranchId& child_id = fork.branch_id;
  // Dereferenced without a check: callers must pass a descriptor that has a fork origin, as those
  // from live_forks do.
  const LifecycleForkOrigin& origin = *fork.fork_origin;
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* child, catalog.branch_state(child_id));
  // Such a child already reads its parent's history through its layers, so it needs no copied
  // rows.
  if (!child->inherited().empty()) return uint64_t{0};
  // Tested before the parent's state is fetched, so that a deleted parent counts as nothing to
  // copy and not as an error.
  if (catalog.branch_is_deleted(origin.source_branch_id)) return uint64_t{0};
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* parent, catalog.branch_state(origin.source_branch_id));
  auto rows = branch::BranchForkSource(*parent).fork_snapshot_rows(origin.fork_version, child_id);
  if (!rows) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(rows.error())));
  if (rows->empty()) return uint64_t{0};
  // Rows go into a copy, so a failure halfway through leaves the child in the catalog without a
  // partial set.
  branch::BranchLocalState copy = child->adopt_copy();
  uint64_t appended = 0;
  for (const StorageRow& row : *rows) {
    // A key the child already holds (from its own WAL records) keeps the child's row.
    auto held = copy.contains_internal_key(table::TableInternalKeyBytes::from_row(row));
    if (!held) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(held.error())));
    // Skipping held keys also makes a repeated pass harmless. If the parent shows a, b and c and
    // the child holds b, this pass adds 2 rows and the next adds 0.
    if (*held) continue;
    if (auto added = copy.append_committed_row(row); !added) {
      return std::unexpected(LifecycleError::branch_runtime_failed(std::move(added.error())));
    }
    ++appended;
  }
  if (appended == 0) return uint64_t{0};
  // Read again because the descriptor in the list was taken before the first pass.
  MORVEX_ASSIGN_OR_RETURN(const LifecycleBranchDescriptor current, catalog.lookup(child_id));
  MORVEX_TRY(catalog.replace_active_branch_state_with_descriptor(current, std::move(copy)));
  return appended;
}

}  // namespace

std::vector<LifecycleBranchDescriptor> live_forks(const LifecycleBranchCatalog& catalog) {
  std::vector<LifecycleBranchDescriptor> forks;
  for (auto& descriptor : catalog.list_branches(false)) {
    if (descriptor.fork_origin) forks.push_back(std::move(descriptor));
  }
  return forks;
}

LifecycleResult<uint64_t> rebuild_fork_snapshot_rows(LifecycleBranchCatalog& catalog) {
  const std::vector<LifecycleBranchDescriptor> forks = live_forks(catalog);
  uint64_t total = 0;
  // One pass per fork is enough even in the worst order, since each pass fills at least one more
  // level of a chain. If C, forked from B, is listed before B, pass one may find B still empty and
  // fill only B; pass two then gives C its rows.
  for (size_t pass = 0; pass < forks.size(); ++pass) {
    uint64_t pass_total = 0;
    for (const auto& fork : forks) {
      MORVEX_ASSIGN_OR_RETURN(const uint64_t appended, rebuild_one_fork(catalog, fork));
      pass_total += appended;
    }
    total += pass_total;
    // A pass that copied nothing changed no state, so another would find the same.
    if (pass_total == 0) break;
  }
  return total;
}

LifecycleResult<void> reestablish_recovered_timestamp_coverage(LifecycleBranchCatalog& catalog,
                                                               const RecoveryHealth& health) {
  for (const auto& descriptor : catalog.list_branches(false)) {
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                            catalog.branch_state_mut(descriptor.branch_id, descriptor.generation));
    // Stands after the fetch on purpose: moved ahead of it, a degraded recovery would no longer
    // report a state the catalog cannot give.
    if (!health.is_healthy()) continue;
    // A pruned version floor means history below it is gone: never known from birth.
    if (state->history().timestamp_coverage().kind() == branch::BranchTimestampCoverage::Kind::Unknown &&
        !state->history().retained_history_floor()) {
      branch::BranchPlacements(*state).set_timestamp_coverage(branch::BranchTimestampCoverage::complete_from_birth());
    }
  }
  return {};
}

std::shared_ptr<std::atomic<uint64_t>> visible_version_mirror(core::CommitVersion visible) {
  // The cell gets a copy of the number and does not follow its source; later versions show only
  // when stored into it.
  return std::make_shared<std::atomic<uint64_t>>(visible.get());
}

}  // namespace morvex::storage::lifecycle::recovery
