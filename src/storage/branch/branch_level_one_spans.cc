// The level-1 spans a flush plans its cuts with.
#include "storage/branch/branch_level_one_spans.h"

namespace morvex::storage::branch {

// Copies the end keys and byte count of the level-1 tables into spans. A table with an empty end
// key is skipped, so a position in the result need not be the table's index in the level.
std::vector<BranchLevelOneSpan> level_one_physical_spans(const BranchLevels& levels) {
  std::vector<BranchLevelOneSpan> spans;
  if (levels.size() < 2) return spans;
  spans.reserve(levels[1].size());
  for (const BranchOwnedTable& table : levels[1]) {
    table::TablePhysicalKeyBytes first = table.first_physical_key();
    table::TablePhysicalKeyBytes last = table.last_physical_key();
    if (first.bytes().empty() || last.bytes().empty()) continue;
    spans.push_back(BranchLevelOneSpan{std::move(first), std::move(last), table.facts().byte_count()});
  }
  return spans;
}

}  // namespace morvex::storage::branch
