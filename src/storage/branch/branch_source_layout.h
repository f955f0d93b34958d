// BranchSourceLayout: how many memtables, tables and layers a branch reads
// and where they sit, the summary that compaction scoring and maintenance
// decide from without touching rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/table/mutable_table.h"

namespace morvex::storage::branch {

struct BranchLevelTableCount {
  BranchLevel level = 0;
  uint64_t table_count = 0;
  bool operator==(const BranchLevelTableCount&) const = default;
};

struct BranchSourceLayout {
  std::vector<BranchLevelTableCount> own_level_table_counts;        // levels >= 1 holding tables
  std::vector<BranchLevelTableCount> inherited_level_table_counts;  // summed over all layers
  uint64_t active_row_count = 0;
  uint64_t frozen_table_count = 0;
  uint64_t frozen_row_count = 0;
  uint64_t level_zero_table_count = 0;
  uint64_t own_table_count = 0;
  uint64_t inherited_layer_count = 0;
  uint64_t readable_inherited_layer_count = 0;
  uint64_t available_layer_count = 0;
  uint64_t materializing_layer_count = 0;
  uint64_t materialized_layer_count = 0;
  uint64_t unavailable_layer_count = 0;
  uint64_t inherited_level_zero_table_count = 0;
  uint64_t inherited_table_count = 0;

  bool operator==(const BranchSourceLayout&) const = default;
};

// Level 0 skipped and zero counts dropped; `counts[i]` is level i's count.
// Levels past 255 cannot occur (the level rules allow at most 256).
std::vector<BranchLevelTableCount> nonzero_level_table_counts(std::span<const uint64_t> counts);

BranchSourceLayout source_layout_from_sources(const table::MutableTable& active,
                                              std::span<const table::FrozenTable> frozen, const BranchLevels& levels,
                                              std::span<const BranchInheritedLayer> layers);

}  // namespace morvex::storage::branch
