// What the lifecycle layer asks of a compaction: compact one branch once
// (LifecycleCompactionRequest), or again and again until nothing is left to do
// (LifecycleCompactionDrainRequest); how such a request becomes the branch
// state's own BranchCompactionRequest (with the table settings every rewrite
// output shares), and how a queued compaction task becomes a request, named
// after the score that chose it so that a retried build reuses its names.
//
// Plain values and pure functions; the task conversion reads a branch state
// under the runtime lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_compaction_pruning_proof.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"

namespace morvex::storage::lifecycle {

// Settings every compaction output is written with.
inline constexpr uint32_t kCompactionDataBlockBytes = 16'384;
inline constexpr uint64_t kCompactionFilterBitsPerKey = 10;
inline constexpr uint64_t kCompactionRowsPerBlock = 256;
inline constexpr uint64_t kCompactionTargetOutputBytes = 67'108'864;  // 64 MiB
inline constexpr uint64_t kCompactionMaxOutputTables = 1'024;
inline constexpr uint64_t kCompactionOverlapBudgetBytes = 268'435'456;  // 256 MiB
inline constexpr uint64_t kCompactionDrainPassLimit = 16;

// The 32 lower-case hex digits of the branch id's 16 bytes, in byte order:
// the branch's part of every rewrite object-name prefix.
std::string branch_component(const core::BranchId& branch_id);

struct LifecycleCompactionRequest {
  core::BranchId branch_id;
  branch::BranchCompactionTarget target;
  std::string output_identity_prefix;
  // Absent: 16 KiB blocks.
  std::optional<uint32_t> data_block_bytes;
  // Bounds, in level-1 bytes, how many level-0 tables a CompactL0 takes.
  uint64_t level_zero_overlap_budget = kCompactionOverlapBudgetBytes;
  uint64_t grandparent_overlap_limit = kCompactionOverlapBudgetBytes;
  bool compress_data_blocks = false;
  bool prune_rows = false;
  std::optional<branch::BranchCompactionPruningProof> pruning_proof;
  // An in-memory rewrite that applies a candidate reports manifest debt.
  bool report_manifest_debt = false;

  // The request with the defaults above, checked by deriving its branch
  // request once.
  static LifecycleResult<LifecycleCompactionRequest> create(core::BranchId branch_id,
                                                            branch::BranchCompactionTarget target,
                                                            std::string output_identity_prefix);

  // The branch request. Refuses, in order: a prefix that is empty or not one
  // name component (the branch runtime's wrapping of the table layer's
  // InvalidConfig on "table_identity"), a CompactLevel of level 255
  // (MaintenanceTaskFailed "compaction output level overflow") and a zero
  // block size (InvalidConfig "data_block_bytes").
  LifecycleResult<branch::BranchCompactionRequest> branch_request() const;

  bool operator==(const LifecycleCompactionRequest&) const = default;
};

std::string debug_string(const LifecycleCompactionRequest& request);

// The branch request of an in-memory compaction: outputs are cut smaller when
// the budget's generated-artifact pool is: min(64 MiB, max(pool / 2, 1)).
LifecycleResult<branch::BranchCompactionRequest> cache_compaction_branch_request(
    const LifecycleCompactionRequest& request, const std::optional<StorageRuntimeBudget>& budget);

struct LifecycleCompactionDrainRequest {
  core::BranchId branch_id;
  std::string output_identity_prefix;
  uint64_t pass_limit = kCompactionDrainPassLimit;
  // Copied into every compaction request of the drain.
  bool compress_data_blocks = false;

  // Refuses a prefix that is not one name component (LowerLayer table-runtime
  // with the table layer's InvalidConfig as source), then any error of the
  // drain's first compaction request ("<prefix>-pass-0-level-0-op-0").
  static LifecycleResult<LifecycleCompactionDrainRequest> create(core::BranchId branch_id,
                                                                 std::string output_identity_prefix);

  bool operator==(const LifecycleCompactionDrainRequest&) const = default;
};

std::string debug_string(const LifecycleCompactionDrainRequest& request);

// The request a queued compaction task stands for now, or none when the task
// is stale (its level has nothing left worth compacting). A scored task is
// named "maintenance-compaction-<branch>-level-<L>-score-<S>" after the score
// (for level 0 the branch's best of any level); an unscored one is served at
// its own level as "maintenance-compaction-<branch>-level-<T>-direct", its
// final level only with a run of tables worth merging. MaintenanceTaskFailed
// for a task that is not a compaction of a table level of this branch.
LifecycleResult<std::optional<LifecycleCompactionRequest>> current_compaction_request_from_maintenance_task_with_budget(
    const MaintenanceTaskRequest& task, const branch::BranchLocalState& state,
    const std::optional<StorageRuntimeBudget>& budget);

// Why a rewrite output prefix cannot stand as the first name component of its
// outputs: "must not be empty", or "must be an opaque single component" for a
// prefix holding "/" or a zero byte; none when it can.
std::optional<std::string_view> output_identity_prefix_refusal(std::string_view prefix);

}  // namespace morvex::storage::lifecycle
