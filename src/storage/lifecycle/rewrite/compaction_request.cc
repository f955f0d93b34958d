// Deriving branch compaction requests, and compaction requests from queued tasks.
#include "storage/lifecycle/rewrite/compaction_request.h"

#include <algorithm>

#include "core/saturating.h"
#include "core/hex.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle {

namespace {

// Final-level runs are cut to half the generated-artifact pool only below this.
constexpr uint64_t kBottommostBudgetCeilingBytes = 134'217'728;  // 128 MiB

std::string optional_text(const std::optional<uint32_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

LifecycleError task_failed(std::string_view reason) { return LifecycleError::maintenance_task_failed(reason); }

// The output target of a final-level run.
uint64_t bottommost_target_bytes(const std::optional<StorageRuntimeBudget>& budget) {
  // A pool of 100 MiB gives 50 MiB, and a pool of 1 byte gives 1 instead of 0. An absent or zero
  // pool falls through to the 64 MiB default. At the 128 MiB ceiling, half the pool equals that
  // default, so the target does not jump there.
  if (budget && budget->generated_artifact_bytes >= 1 &&
      budget->generated_artifact_bytes < kBottommostBudgetCeilingBytes) {
    return std::max<uint64_t>(budget->generated_artifact_bytes / 2, 1);
  }
  return kCompactionTargetOutputBytes;
}

// The target of a task no score chose, served at its own level; none when
// that level has nothing worth compacting.
std::optional<branch::BranchCompactionTarget> direct_target(const branch::BranchLocalState& state, uint8_t level,
                                                            const std::optional<StorageRuntimeBudget>& budget) {
  const auto& levels = state.levels();
  if (level == 0) {
    // The level list itself may be empty, so that is tested before its first entry is read.
    if (levels.empty() || levels[0].empty()) return std::nullopt;
    return branch::BranchCompactionTarget::compact_l0();
  }
  // The task may name a level the branch does not have; this guards the indexing below and counts
  // as nothing to do, not as an error.
  if (level >= levels.size()) return std::nullopt;
  // Separates levels that have a deeper one below them from the final level. With three levels,
  // level 1 picks a single table to push down, while level 2 has no next level and looks for a run
  // of its own tables instead.
  if (static_cast<size_t>(level) + 1 < levels.size()) {
    auto index = selected_nonzero_compaction_table_index_for_branch(state, level);
    if (!index) return std::nullopt;
    return branch::BranchCompactionTarget::compact_level(level, *index);
  }
  const auto& tables = levels[level];
  const uint64_t target = bottommost_target_bytes(budget);
  // Only with a budget must the level hold at least one target's worth of bytes. With a 100 MiB
  // pool the target is 50 MiB, so tables totalling 30 MiB give no run. Without a budget the run
  // selection alone decides, using the 64 MiB target.
  if (budget) {
    uint64_t bytes = 0;
    for (const auto& table : tables) bytes = core::saturating_add(bytes, table.facts().byte_count());
    if (tables.empty() || bytes < target) return std::nullopt;
  }
  auto run = selected_bottommost_compaction_run_with_target(tables, target);
  if (!run) return std::nullopt;
  return branch::BranchCompactionTarget::compact_bottommost_run(level, run->first, run->second);
}

}  // namespace

std::string branch_component(const core::BranchId& branch_id) {
  return core::hex_bytes(branch_id.bytes());
}

// The returned text views string literals, so it outlives the prefix. Emptiness is tested first,
// and the character search also finds a zero byte in the middle of the view.
std::optional<std::string_view> output_identity_prefix_refusal(std::string_view prefix) {
  if (prefix.empty()) return "must not be empty";
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return "must be an opaque single component";
  }
  return std::nullopt;
}

// Callers change the optional settings after this returns, so the check here covers the branch id,
// target and prefix with defaults only. Later settings, such as a zero block size, are caught when
// branch_request runs again.
LifecycleResult<LifecycleCompactionRequest> LifecycleCompactionRequest::create(core::BranchId branch_id,
                                                                               branch::BranchCompactionTarget target,
                                                                               std::string output_identity_prefix) {
  LifecycleCompactionRequest request;
  request.branch_id = branch_id;
  request.target = target;
  request.output_identity_prefix = std::move(output_identity_prefix);
  // Only the success or error matters here; the derived request is dropped.
  MORVEX_TRY(request.branch_request());
  return request;
}

LifecycleResult<branch::BranchCompactionRequest> LifecycleCompactionRequest::branch_request() const {
  if (auto refusal = output_identity_prefix_refusal(output_identity_prefix)) {
    return std::unexpected(LifecycleError::branch_runtime_failed(
        branch::BranchRuntimeError(table::TableRuntimeError::invalid_config("table_identity", *refusal))));
  }
  // A compaction of a level writes to the next one, and 255 + 1 does not fit the 8-bit level.
  // Other target kinds are not subject to this test.
  if (target.kind == branch::BranchCompactionTargetKind::CompactLevel && target.level == UINT8_MAX) {
    return std::unexpected(task_failed("compaction output level overflow"));
  }
  // Absent and zero differ: absent takes the 16 KiB default below, zero is refused.
  if (data_block_bytes && *data_block_bytes == 0) {
    return std::unexpected(LifecycleError::invalid_config(
        "data_block_bytes", "table builder rejected the configured block byte target"));
  }
  branch::BranchCompactionRequest out;
  out.branch_id = branch_id;
  out.target = target;
  out.output_identity_prefix = output_identity_prefix;
  out.target_data_block_size = data_block_bytes.value_or(kCompactionDataBlockBytes);
  out.compress_data_blocks = compress_data_blocks;
  out.filter_bits_per_key = kCompactionFilterBitsPerKey;
  out.rows_per_block = kCompactionRowsPerBlock;
  out.target_output_bytes = kCompactionTargetOutputBytes;
  out.max_output_tables = kCompactionMaxOutputTables;
  // For other targets the field keeps whatever default the branch request gives it, and the budget
  // set on this request has no effect.
  if (target.kind == branch::BranchCompactionTargetKind::CompactL0) {
    out.level_zero_overlap_budget = level_zero_overlap_budget;
  }
  out.grandparent_overlap_limit = grandparent_overlap_limit;
  out.row_policy = prune_rows ? branch::BranchCompactionRowPolicy::PruneVersions
                              : branch::BranchCompactionRowPolicy::KeepAll;
  out.pruning_proof = pruning_proof;
  return out;
}

LifecycleResult<branch::BranchCompactionRequest> cache_compaction_branch_request(
    const LifecycleCompactionRequest& request, const std::optional<StorageRuntimeBudget>& budget) {
  MORVEX_ASSIGN_OR_RETURN(auto out, request.branch_request());
  // A zero pool leaves the 64 MiB target untouched rather than shrinking it to 1 byte. A 100 MiB
  // pool gives 50 MiB outputs, and a 200 MiB pool would give 100 MiB but is capped at 64 MiB.
  if (budget && budget->generated_artifact_bytes != 0) {
    out.target_output_bytes =
        std::min(kCompactionTargetOutputBytes, std::max<uint64_t>(budget->generated_artifact_bytes / 2, 1));
  }
  return out;
}

LifecycleResult<LifecycleCompactionDrainRequest> LifecycleCompactionDrainRequest::create(
    core::BranchId branch_id, std::string output_identity_prefix) {
  // The bare prefix has to be tested on its own: the name built below adds a suffix, so an empty
  // prefix would no longer look empty there. Testing it first also gives the table-runtime error
  // instead of the branch-runtime one.
  if (auto refusal = output_identity_prefix_refusal(output_identity_prefix)) {
    return std::unexpected(
        LifecycleError::table_runtime_failed(table::TableRuntimeError::invalid_config("table_identity", *refusal)));
  }
  // A trial run of the first pass; the request is discarded. The concatenation copies the prefix,
  // which is still needed for the move below.
  MORVEX_TRY(LifecycleCompactionRequest::create(branch_id, branch::BranchCompactionTarget::compact_l0(),
                                                output_identity_prefix + "-pass-0-level-0-op-0"));
  LifecycleCompactionDrainRequest request;
  request.branch_id = branch_id;
  request.output_identity_prefix = std::move(output_identity_prefix);
  return request;
}

LifecycleResult<std::optional<LifecycleCompactionRequest>> current_compaction_request_from_maintenance_task_with_budget(
    const MaintenanceTaskRequest& task, const branch::BranchLocalState& state,
    const std::optional<StorageRuntimeBudget>& budget) {
  // The order of these three checks decides the message: a task that is wrong in both scope and
  // kind is reported for its scope.
  if (task.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(task_failed("compaction task must target a table level"));
  }
  if (task.kind != MaintenanceTaskKind::Compaction) {
    return std::unexpected(task_failed("maintenance task is not a compaction task"));
  }
  if (task.scope.branch_id != state.branch_id()) {
    return std::unexpected(task_failed("compaction task branch must match branch state"));
  }
  const std::string branch = branch_component(state.branch_id());
  std::string prefix;
  branch::BranchCompactionTarget target;
  // A score takes precedence over the task's own level. Name and target both use the score's
  // level, which can differ from the one queued, so they always agree with each other.
  if (auto score = selected_compaction_score_for_task(state, task)) {
    prefix = "maintenance-compaction-" + branch + "-level-" + std::to_string(score->level) + "-score-" +
             std::to_string(score->score);
    if (score->level == 0) {
      target = branch::BranchCompactionTarget::compact_l0();
    } else if (score->table_index) {
      target = branch::BranchCompactionTarget::compact_level(score->level, *score->table_index);
    } else {
      // A scored level other than 0 is compacted one table at a time, so without an index there is
      // no target to build.
      return std::unexpected(task_failed("scored nonzero compaction requires a table index"));
    }
  } else {
    const uint8_t level = task.scope.level;
    auto direct = direct_target(state, level, budget);
    // A stale task is a success holding no request, which callers must tell apart from the errors
    // above.
    if (!direct) return std::optional<LifecycleCompactionRequest>();
    // No score exists here, so the name depends only on branch and level: repeated direct tasks
    // for the same level get the same prefix.
    prefix = "maintenance-compaction-" + branch + "-level-" + std::to_string(level) + "-direct";
    target = *direct;
  }
  // Goes through create, so its refusals reach the caller as errors, not as a stale task.
  MORVEX_ASSIGN_OR_RETURN(auto request,
                          LifecycleCompactionRequest::create(state.branch_id(), target, std::move(prefix)));
  return std::optional<LifecycleCompactionRequest>(std::move(request));
}

// The pruning proof is shown only as present or absent; its contents are not printed.
std::string debug_string(const LifecycleCompactionRequest& r) {
  return "LifecycleCompactionRequest { branch_id: " + core::debug_string(r.branch_id) +
         ", target: " + branch::debug_string(r.target) + ", output_identity_prefix: \"" + r.output_identity_prefix +
         "\", data_block_bytes: " + optional_text(r.data_block_bytes) +
         ", level_zero_overlap_budget: " + std::to_string(r.level_zero_overlap_budget) +
         ", grandparent_overlap_limit: " + std::to_string(r.grandparent_overlap_limit) +
         ", compress_data_blocks: " + (r.compress_data_blocks ? "true" : "false") +
         ", prune_rows: " + (r.prune_rows ? "true" : "false") +
         ", pruning_proof: " + (r.pruning_proof ? "Some(..)" : "None") +
         ", report_manifest_debt: " + (r.report_manifest_debt ? "true" : "false") + " }";
}

std::string debug_string(const LifecycleCompactionDrainRequest& r) {
  return "LifecycleCompactionDrainRequest { branch_id: " + core::debug_string(r.branch_id) +
         ", output_identity_prefix: \"" + r.output_identity_prefix + "\", pass_limit: " +
         std::to_string(r.pass_limit) + ", compress_data_blocks: " + (r.compress_data_blocks ? "true" : "false") +
         " }";
}

}  // namespace morvex::storage::lifecycle
