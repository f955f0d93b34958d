// The fixed-point loop of the compaction drains.
#include "storage/lifecycle/rewrite/compaction_drain.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/saturating.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"

namespace morvex::storage::lifecycle {

namespace {

// Levels 0 to max_level_count - 2 that exist in the layout.
size_t non_final_level_count(const branch::BranchLocalState& state) {
  const uint64_t configured = state.config().max_level_count;
  // Returning early here also keeps configured - 1 from wrapping around when the setting is 0.
  if (configured < 2) return 0;
  const size_t non_final = static_cast<size_t>(configured - 1);
  // The layout can hold fewer levels than are configured, so the smaller count keeps every index
  // valid. With max_level_count 7, a layout of 3 levels gives 3, while one of 7 gives 6 and leaves
  // out the final level.
  return std::min(non_final, state.levels().size());
}

bool non_final_levels_hold_tables(const branch::BranchLocalState& state) {
  const size_t count = non_final_level_count(state);
  for (size_t level = 0; level < count; ++level) {
    if (!state.levels()[level].empty()) return true;
  }
  return false;
}

// Replaces the layout taken at entry with the one the installs left behind. Both successful ends
// of the loop and both early stops go through here, while error returns drop the outcome.
LifecycleCompactionDrainOutcome finished(LifecycleCompactionDrainOutcome outcome,
                                         const branch::BranchLocalState& state) {
  outcome.with_final_source_layout(state.source_layout());
  return outcome;
}

}  // namespace

LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_to_fixed_point_with_resource_policy(
    branch::BranchLocalState& state, const LifecycleCompactionDrainRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task, const LifecycleDrainCompaction& compact) {
  if (request.branch_id != state.branch_id()) {
    return std::unexpected(LifecycleError::branch_runtime_failed(
        branch::branch_error::InvalidBranchState{"compaction drain request branch id must match branch state"}));
  }
  LifecycleCompactionDrainOutcome outcome;
  // Taken before the early return, so a drain with nothing to do still reports a layout. Its
  // installs stay 0, which maintenance_outcome() turns into a deferral.
  outcome.with_final_source_layout(state.source_layout());
  if (state.config().max_level_count < 2 || !non_final_levels_hold_tables(state)) return outcome;

  // Runs on across levels and passes without a reset, which keeps the output prefixes of one drain
  // distinct.
  uint64_t operation = 0;
  for (uint64_t pass = 0;; ++pass) {
    // Tested before the pass starts: a limit of 2 allows passes 0 and 1 and fails on reaching pass
    // 2. A limit of 0 fails as soon as there is a table to drain. Earlier installs stay in the
    // branch state even though the outcome is lost.
    if (pass == request.pass_limit) {
      return std::unexpected(LifecycleError::maintenance_task_failed("compaction drain exceeded pass limit"));
    }
    const uint64_t installs_at_pass_start = outcome.installs;
    for (size_t level = 0; level < non_final_level_count(state); ++level) {
      // The level is looked up afresh each time, because every compaction may change the layout,
      // including how many levels it has.
      while (level < state.levels().size() && !state.levels()[level].empty()) {
        const size_t tables_before = state.levels()[level].size();
        // Guards the narrowing cast below, which would otherwise turn a large index into that of
        // another level.
        if (level > std::numeric_limits<branch::BranchLevel>::max()) {
          return std::unexpected(
              LifecycleError::maintenance_task_failed("compaction drain level must fit in BranchLevel"));
        }
        const auto level_byte = static_cast<branch::BranchLevel>(level);
        const branch::BranchCompactionTarget target = level == 0
                                                          ? branch::BranchCompactionTarget::compact_l0()
                                                          : branch::BranchCompactionTarget::compact_level(level_byte, 0);
        std::string prefix = request.output_identity_prefix + "-pass-" + std::to_string(pass) + "-level-" +
                             std::to_string(level) + "-op-" + std::to_string(operation);
        MORVEX_ASSIGN_OR_RETURN(auto compaction,
                                LifecycleCompactionRequest::create(request.branch_id, target, std::move(prefix)));
        compaction.compress_data_blocks = request.compress_data_blocks;
        // Counted before the policy is asked, so a deferred request is an operation but not an
        // install: two installs followed by a deferral give operations 3 and installs 2.
        operation = core::saturating_add(operation, 1);
        outcome.operations = operation;

        MORVEX_ASSIGN_OR_RETURN(auto deferral, defer_compaction_for_resource_policy(state, compaction, io_limit_enabled,
                                                                                    max_bytes_per_task));
        if (deferral) {
          outcome.record_deferred(*deferral);
          return finished(std::move(outcome), state);
        }

        MORVEX_ASSIGN_OR_RETURN(auto compacted, compact(state, compaction));
        record_lifecycle_compaction_outcome(compacted);
        // Leaves only this level, possibly with tables still in it. The deeper levels still get
        // their turn, and the check after the level loop decides whether another pass is
        // worthwhile.
        if (compacted.status == LifecycleCompactionStatus::NoCandidate) break;
        // The input level must shrink with every operation, which is what bounds the while loop:
        // from 4 tables, 3 is progress and 4 is an error. A level that no longer exists counts as
        // progress.
        if (level < state.levels().size() && state.levels()[level].size() >= tables_before) {
          return std::unexpected(
              LifecycleError::maintenance_task_failed("compaction drain operation made no input-level progress"));
        }
        const bool publication_failed = compacted.source_error.has_value();
        outcome.record_install(compacted);
        // The install is recorded first, so that its error and debts reach the caller with the
        // outcome.
        if (publication_failed) return finished(std::move(outcome), state);
      }
    }
    if (!non_final_levels_hold_tables(state)) return finished(std::move(outcome), state);
    // Without an install the next pass would meet the same tables again, so the drain fails here
    // instead of using up its pass limit.
    if (outcome.installs == installs_at_pass_start) {
      return std::unexpected(LifecycleError::maintenance_task_failed(
          "compaction drain found no progress with remaining compactable tables"));
    }
  }
}

LifecycleResult<LifecycleCompactionDrainOutcome> compact_cache_branch_to_fixed_point_with_policy(
    branch::BranchLocalState& state, const LifecycleCompactionDrainRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task) {
  return compact_branch_to_fixed_point_with_resource_policy(
      state, request, io_limit_enabled, max_bytes_per_task,
      [](branch::BranchLocalState& branch_state, const LifecycleCompactionRequest& compaction) {
        return compact_branch(branch_state, compaction, std::nullopt);
      });
}

}  // namespace morvex::storage::lifecycle
