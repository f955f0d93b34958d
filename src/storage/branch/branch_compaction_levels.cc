// Level-structure check over a branch's own levels.
#include "storage/branch/branch_compaction_levels.h"

namespace morvex::storage::branch {

namespace {
// Puts a fixed reason text into a generic InvalidCompaction, so the checks below differ only in
// their text.
BranchRuntimeError compaction_error(std::string_view reason) {
  return branch_error::InvalidCompaction{BranchCompactionInvalidity::generic(reason)};
}
}  // namespace

Result<void, BranchRuntimeError> validate_compaction_levels(const BranchLevels& levels) {
  // Equality passes: the highest index is one less than the size.
  if (levels.size() > kMaxBranchLevelCount) {
    return std::unexpected(compaction_error("compaction level index must fit in BranchLevel"));
  }
  for (size_t level = 0; level < levels.size(); ++level) {
    for (const auto& table : levels[level]) {
      if (table.level() != level) {
        return std::unexpected(compaction_error("compaction table level must match installed level"));
      }
    }
  }
  for (size_t level = 1; level < levels.size(); ++level) {
    const auto& tables = levels[level];
    for (size_t i = 0; i < tables.size(); ++i) {
      const auto first = tables[i].first_physical_key();
      const auto last = tables[i].last_physical_key();
      // Tested before any comparison and for the first table too, so from i = 1 on the previous
      // table's bounds are already known to be non-empty.
      if (first.bytes().empty() || last.bytes().empty()) {
        return std::unexpected(compaction_error("compaction output table must contain non-empty physical key bounds"));
      }
      if (i == 0) continue;
      // Comparing neighbours is enough: when each table ends before the next one starts, tables
      // further apart cannot meet either.
      const auto previous_first = tables[i - 1].first_physical_key();
      const auto previous_last = tables[i - 1].last_physical_key();
      if (previous_first > first) {
        return std::unexpected(compaction_error("compaction output leaves nonzero-level tables out of physical-key order"));
      }
      // Bounds are inclusive, so a shared key counts as overlap: a..c followed by c..f passes the
      // order test above (a < c) and is refused here (c >= c).
      if (previous_last >= first) {
        return std::unexpected(compaction_error("compaction output leaves overlapping nonzero-level physical key ranges"));
      }
    }
  }
  return {};
}

}  // namespace morvex::storage::branch
