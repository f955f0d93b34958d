// The physical key span and size of each level-1 table of a branch, in
// level order: what a flush looks at to decide where to cut a frozen
// memtable so that no level-0 output lies over too much of level 1.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/branch/branch_levels.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

struct BranchLevelOneSpan {
  table::TablePhysicalKeyBytes first_physical_key;
  table::TablePhysicalKeyBytes last_physical_key;
  uint64_t byte_count = 0;  // the table's byte count

  bool operator==(const BranchLevelOneSpan&) const = default;
};

// One span per level-1 table with non-empty end keys, in level order; none
// when the levels have no level 1.
std::vector<BranchLevelOneSpan> level_one_physical_spans(const BranchLevels& levels);

}  // namespace morvex::storage::branch
