// Level validation and the fact-only level queries.
#include "storage/branch/branch_levels.h"

#include <algorithm>
#include <cstdint>

#include "core/saturating.h"

namespace morvex::storage::branch {

// Checks the shape of a branch's level lists and answers questions about them from table metadata,
// without reading rows. The validator walks the levels in order, stops at the first broken rule,
// and relies on the overlap test for neighbouring tables below level 0. The copying key-bounds
// query is built on the borrowing one, so both pass through the same end-key check. No state is
// kept here: results depend only on the levels or tables passed in.
bool table_physical_ranges_overlap(const BranchOwnedTable& a, const BranchOwnedTable& b) {
  auto a_first = a.first_physical_key(), a_last = a.last_physical_key();
  auto b_first = b.first_physical_key(), b_last = b.last_physical_key();
  if (a_first.bytes().empty() || a_last.bytes().empty() || b_first.bytes().empty() || b_last.bytes().empty()) {
    return false;
  }
  // Both ends are inclusive: ranges a..f and f..k share f and overlap, while a..e and f..k do not.
  return a_first <= b_last && b_first <= a_last;
}

Result<void, BranchRuntimeError> validate_owned_levels(const BranchLevels& levels) {
  using branch_error::InvalidBranchState;
  for (size_t level = 0; level < levels.size(); ++level) {
    if (level >= kMaxBranchLevelCount) {
      return std::unexpected(InvalidBranchState{"branch-owned table level index must fit in BranchLevel"});
    }
    const auto& tables = levels[level];
    for (const auto& table : tables) {
      if (table.level() != level) {
        return std::unexpected(InvalidBranchState{"branch-owned table descriptor level must match level index"});
      }
    }
    // Level 0 may overlap, and a lone table has no neighbour to clash with, so it passes here even
    // with an empty end key.
    if (level == 0 || tables.size() < 2) continue;
    // This pass must come before the pair check: the overlap test answers false for an empty end,
    // so such a table would otherwise count as disjoint.
    for (const auto& table : tables) {
      if (table.first_physical_key().bytes().empty() || table.last_physical_key().bytes().empty()) {
        return std::unexpected(InvalidBranchState{"branch-owned table must contain at least one physical key"});
      }
    }
    // Comparing neighbours is enough, since sorted ranges that are each disjoint from the next are
    // disjoint across the whole level. Two tables with equal first keys pass the order test but
    // fail the overlap test.
    for (size_t i = 1; i < tables.size(); ++i) {
      const auto& earlier = tables[i - 1];
      const auto& later = tables[i];
      if (earlier.first_physical_key() > later.first_physical_key() || table_physical_ranges_overlap(earlier, later)) {
        return std::unexpected(
            InvalidBranchState{"branch-owned nonzero levels must be sorted and non-overlapping by physical key range"});
      }
    }
  }
  return {};
}

Result<std::pair<table::KeySpan, table::KeySpan>, BranchRuntimeError> table_fact_physical_key_parts(
    const BranchOwnedTable& table) {
  const auto& range = table.facts().key_range();
  // Runs before the keys are split, so a malformed end key comes back as an error and not as a
  // wrong physical part.
  MORVEX_TRY(table.check_end_keys_canonical());
  return std::pair(table::physical_key_part(range.first_key()), table::physical_key_part(range.last_key()));
}

Result<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>, BranchRuntimeError> table_fact_physical_key_bounds(
    const BranchOwnedTable& table) {
  MORVEX_ASSIGN_OR_RETURN(auto parts, table_fact_physical_key_parts(table));
  // Copies the borrowed spans, so the result stays valid after the table is gone.
  return std::pair(std::vector<uint8_t>(parts.first.begin(), parts.first.end()),
                   std::vector<uint8_t>(parts.second.begin(), parts.second.end()));
}

std::optional<core::CommitVersion> max_commit_for_owned_levels(const BranchLevels& levels, size_t first_level,
                                                               std::optional<core::CommitVersion> version_cap) {
  std::optional<core::CommitVersion> best;
  for (size_t level = first_level; level < levels.size(); ++level) {
    for (const auto& table : levels[level]) {
      core::CommitVersion smallest(table.facts().commit_min());
      core::CommitVersion largest(table.facts().commit_max());
      std::optional<core::CommitVersion> contribution;
      if (!version_cap) {
        contribution = largest;
      } else if (smallest <= *version_cap) {
        // With a cap of 50, a table spanning versions 10 to 80 contributes 50 and one spanning 60
        // to 80 contributes nothing. The 50 is an upper bound: the table need not hold a row at
        // that version.
        contribution = std::min(largest, *version_cap);
      }
      if (contribution && (!best || *contribution > *best)) best = contribution;
    }
  }
  return best;
}

uint64_t level_table_count(const BranchLevels& levels) {
  uint64_t count = 0;
  for (const auto& level : levels) count = core::saturating_add(count, level.size());
  return count;
}

}  // namespace morvex::storage::branch
