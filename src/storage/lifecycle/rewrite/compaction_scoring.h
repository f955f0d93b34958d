// Which table rewrite a branch needs and how urgently: per-level byte
// targets, a leveled compaction score per compactable level, a score for
// materializing an inherited layer, the branch's best rewrite, the table of a
// nonzero level to compact next (after its compact pointer), the run of
// final-level tables worth merging, and the key by which queued rewrite
// tasks are ordered. Everything is a pure function of a branch state read
// under the runtime lock; nothing is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"

namespace morvex::storage::lifecycle {

inline constexpr uint64_t kLevelTargetFloorBytes = 1'048'576;      // 1 MiB
inline constexpr uint64_t kLevelTargetCeilingBytes = 268'435'456;  // 256 MiB

struct LifecycleCompactionScore {
  std::optional<size_t> table_index;   // none for level zero
  std::optional<uint64_t> target_bytes;  // none for level zero
  uint64_t score = 0;
  uint64_t table_count = 0;
  uint64_t level_bytes = 0;
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  LifecycleStoragePressureReason reason = LifecycleStoragePressureReason::None;
  uint8_t level = 0;

  bool operator==(const LifecycleCompactionScore&) const = default;
};
std::string debug_string(const LifecycleCompactionScore& score);

// The best table rewrite of a branch: a leveled compaction of `level`, or the
// materialization of the inherited layer at `layer_index` (nearest first).
struct LifecycleTableRewriteCompaction {
  uint8_t level = 0;
  bool operator==(const LifecycleTableRewriteCompaction&) const = default;
};
struct LifecycleTableRewriteMaterialization {
  uint64_t layer_index = 0;
  bool operator==(const LifecycleTableRewriteMaterialization&) const = default;
};

struct LifecycleTableRewriteScore {
  using Compaction = LifecycleTableRewriteCompaction;
  using Materialization = LifecycleTableRewriteMaterialization;

  std::variant<Compaction, Materialization> target;
  uint64_t score = 0;
  uint64_t table_count = 0;
  uint64_t bytes = 0;
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  LifecycleStoragePressureReason reason = LifecycleStoragePressureReason::None;

  bool is_compaction() const { return std::holds_alternative<Compaction>(target); }
  bool operator==(const LifecycleTableRewriteScore&) const = default;
};
std::string debug_string(const LifecycleTableRewriteScore& score);

// Ordering key of a queued rewrite task: larger wins field by field, except
// `level`, where the lower level wins. Compare through `operator<=>`; an
// absent key (std::nullopt) orders below every present one.
struct LifecycleTableRewriteScoreKey {
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  uint64_t score = 0;
  uint64_t table_count = 0;
  uint64_t bytes = 0;
  bool is_compaction = false;
  uint8_t level = 0;  // 255 for a materialization

  std::strong_ordering operator<=>(const LifecycleTableRewriteScoreKey& other) const;
  bool operator==(const LifecycleTableRewriteScoreKey&) const = default;
};
std::string debug_string(const LifecycleTableRewriteScoreKey& key);

// The ordering key of a scored rewrite, and the task request that runs it.
LifecycleTableRewriteScoreKey score_key(const LifecycleTableRewriteScore& score);
MaintenanceTaskRequest rewrite_task_request(const core::BranchId& branch_id, const LifecycleTableRewriteScore& score);

// One target per `level_bytes` entry (at least one); entry 0 is always 0.
std::vector<uint64_t> nonzero_level_targets_from_level_bytes(std::span<const uint64_t> level_bytes);

// The score of nonzero level `level` with its table count and byte target, or
// none when the level is not a leveled candidate (the final level never is).
std::optional<LifecycleCompactionScore> nonzero_compaction_score_for_branch(const branch::BranchLocalState& state,
                                                                            size_t level, uint64_t table_count,
                                                                            uint64_t target_bytes);

// The branch's most urgent leveled compaction, level zero included.
std::optional<LifecycleCompactionScore> selected_compaction_score(const branch::BranchLocalState& state);

// The score a queued compaction task stands for (level 0: the branch best).
std::optional<LifecycleCompactionScore> selected_compaction_score_for_task(const branch::BranchLocalState& state,
                                                                           const MaintenanceTaskRequest& task);

// The table of nonzero level `level` to compact next: the first whose largest
// physical key lies past the level's compact pointer, wrapping to the first.
std::optional<size_t> selected_nonzero_compaction_table_index_for_branch(const branch::BranchLocalState& state,
                                                                         size_t level);

// The inherited layer to materialize first, once a branch has two or more.
std::optional<LifecycleTableRewriteScore> materialization_score(
    const std::vector<branch::BranchInheritedLayer>& layers);

// The most urgent of the best compaction and the materialization (a full tie
// goes to the compaction). Remembered per thread under the branch's shape
// stamps, so asking again before the tables change costs a lookup.
std::optional<LifecycleTableRewriteScore> selected_table_rewrite_score(const branch::BranchLocalState& state);
// The same answer computed from the tables every time.
std::optional<LifecycleTableRewriteScore> fresh_table_rewrite_score(const branch::BranchLocalState& state);

// The key of a queued compaction or materialization task of this branch;
// none for other tasks or when the task no longer scores. `budget` is not consulted.
std::optional<LifecycleTableRewriteScoreKey> table_rewrite_score_key_for_task_with_budget(
    const branch::BranchLocalState& state, const MaintenanceTaskRequest& task, const StorageRuntimeBudget& budget);

// The compaction and materialization tasks the branch qualifies for, in level
// order, materialization last; from `memory_level` 2 on, Background ones are
// left out. `budget` is not consulted.
std::vector<MaintenanceTaskRequest> eligible_compaction_tasks(const branch::BranchLocalState& state,
                                                              const StorageRuntimeBudget& budget,
                                                              uint8_t memory_level);

// The run (start, length) of two to four adjacent final-level tables whose
// merge saves the most outputs, or none.
std::optional<std::pair<size_t, size_t>> selected_bottommost_compaction_run_with_target(
    std::span<const branch::BranchOwnedTable> final_level, uint64_t target_output_bytes);

}  // namespace morvex::storage::lifecycle
