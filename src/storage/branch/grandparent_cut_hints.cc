// Boundaries of the level below, for the compaction's grandparent cuts.
#include "storage/branch/grandparent_cut_hints.h"

#include <vector>

namespace morvex::storage::branch {

Result<std::optional<table::CompactionOutputCutHints>, table::TableRuntimeError> grandparent_cut_hints_for_level(
    std::optional<std::span<const table::TableRuntimeFacts>> level_below, std::optional<uint64_t> overlap_limit) {
  if (!overlap_limit.has_value() || !level_below.has_value()) return std::nullopt;
  std::vector<table::CompactionCutBoundary> boundaries;
  for (const table::TableRuntimeFacts& facts : *level_below) {
    const auto& first = facts.key_range().first_key();
    // A table with an empty first or last key gives no boundary, and its bytes are left out of the
    // overlap too.
    if (first.empty() || facts.key_range().last_key().empty()) continue;
    boundaries.push_back({table::TablePhysicalKeyBytes::from_encoded_internal_key(first), facts.byte_count()});
  }
  // Returns before the limit is looked at, so a zero limit over a level without boundaries yields
  // none instead of the refusal from `create`.
  if (boundaries.empty()) return std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(table::CompactionOutputCutHints hints,
                          table::CompactionOutputCutHints::create(std::move(boundaries), *overlap_limit));
  return std::optional<table::CompactionOutputCutHints>(std::move(hints));
}

Result<std::optional<table::CompactionOutputCutHints>, table::TableRuntimeError> grandparent_cut_hints(
    const BranchLevels& levels, size_t output_level, std::optional<uint64_t> overlap_limit) {
  // With 7 levels, output level 5 reads level 6, while output level 6 has nothing below it and
  // gets no hints.
  if (!overlap_limit.has_value() || output_level + 1 >= levels.size()) return std::nullopt;
  // The helper takes a contiguous span of facts, so they are gathered here; the vector must
  // outlive the call below.
  std::vector<table::TableRuntimeFacts> below;
  below.reserve(levels[output_level + 1].size());
  for (const BranchOwnedTable& table : levels[output_level + 1]) below.push_back(table.facts());
  return grandparent_cut_hints_for_level(std::span<const table::TableRuntimeFacts>(below), overlap_limit);
}

}  // namespace morvex::storage::branch
