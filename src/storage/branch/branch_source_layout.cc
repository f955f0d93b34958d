// Counting a branch's sources.
#include "storage/branch/branch_source_layout.h"
#include "core/saturating.h"

namespace morvex::storage::branch {

// Condenses a branch's memtables, own levels and inherited layers into counts, reading sizes and
// table facts but no rows. Inherited tables are summed per level across layers of differing depth,
// then pass through the same filter as the own levels. Level 0 is left out of those lists and
// reported in fields of its own: counts {3, 0, 2} give one entry, level 2 with 2 tables.
std::vector<BranchLevelTableCount> nonzero_level_table_counts(std::span<const uint64_t> counts) {
  std::vector<BranchLevelTableCount> out;
  for (size_t level = 1; level < counts.size() && level < kMaxBranchLevelCount; ++level) {
    if (counts[level] != 0) out.push_back({static_cast<BranchLevel>(level), counts[level]});
  }
  return out;
}

BranchSourceLayout source_layout_from_sources(const table::MutableTable& active,
                                              std::span<const table::FrozenTable> frozen, const BranchLevels& levels,
                                              std::span<const BranchInheritedLayer> layers) {
  BranchSourceLayout out;
  out.active_row_count = active.facts().row_count;
  out.frozen_table_count = frozen.size();
  for (const auto& table : frozen) out.frozen_row_count = core::saturating_add(out.frozen_row_count, table.facts().row_count);

  std::vector<uint64_t> own_counts;
  // The position in this vector is the level number, so level 0 is pushed too although the filter
  // then skips it.
  for (const auto& level : levels) own_counts.push_back(level.size());
  out.own_level_table_counts = nonzero_level_table_counts(own_counts);
  out.level_zero_table_count = levels.empty() ? 0 : levels[0].size();
  out.own_table_count = level_table_count(levels);

  std::vector<uint64_t> inherited_counts;
  out.inherited_layer_count = layers.size();
  for (const auto& layer : layers) {
    // The status picks a counter and nothing more: the tables of a layer in any status,
    // Unavailable included, still enter the inherited totals below.
    switch (layer.status()) {
      case BranchInheritedLayerStatus::Available: ++out.available_layer_count; break;
      case BranchInheritedLayerStatus::Materializing: ++out.materializing_layer_count; break;
      case BranchInheritedLayerStatus::Materialized: ++out.materialized_layer_count; break;
      case BranchInheritedLayerStatus::Unavailable: ++out.unavailable_layer_count; break;
    }
    const auto& layer_levels = layer.owned_levels();
    // Grows but never shrinks. After a layer of 4 levels, one of 2 adds to the first two sums and
    // leaves the deeper ones intact.
    if (inherited_counts.size() < layer_levels.size()) inherited_counts.resize(layer_levels.size(), 0);
    for (size_t level = 0; level < layer_levels.size(); ++level) {
      inherited_counts[level] = core::saturating_add(inherited_counts[level], layer_levels[level].size());
    }
    if (!layer_levels.empty()) {
      out.inherited_level_zero_table_count =
          core::saturating_add(out.inherited_level_zero_table_count, layer_levels[0].size());
    }
    out.inherited_table_count = core::saturating_add(out.inherited_table_count, level_table_count(layer_levels));
  }
  // With 2 available, 1 materializing and 1 materialized layer this is 3, while
  // inherited_layer_count is 4.
  out.readable_inherited_layer_count = core::saturating_add(out.available_layer_count, out.materializing_layer_count);
  out.inherited_level_table_counts = nonzero_level_table_counts(inherited_counts);
  return out;
}

}  // namespace morvex::storage::branch
