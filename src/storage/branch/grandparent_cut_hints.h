// Grandparent cut hints from the tables of the level below a compaction's
// output level: one boundary per table (its first physical key and its
// size). The branch state passes the facts of that level in level order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "storage/table/compaction_cut_hints.h"
#include "storage/table/table_error.h"
#include "storage/branch/branch_levels.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::branch {

// None when there is no overlap limit, no level below (`level_below` absent)
// or no usable table in it; a zero limit with boundaries is refused by the
// hints ("max_overlap_bytes" must be nonzero).
Result<std::optional<table::CompactionOutputCutHints>, table::TableRuntimeError> grandparent_cut_hints_for_level(
    std::optional<std::span<const table::TableRuntimeFacts>> level_below, std::optional<uint64_t> overlap_limit);

// The hints of a compaction writing `output_level` of a branch's own levels:
// boundaries from level `output_level + 1` when it exists.
Result<std::optional<table::CompactionOutputCutHints>, table::TableRuntimeError> grandparent_cut_hints(
    const BranchLevels& levels, size_t output_level, std::optional<uint64_t> overlap_limit);

}  // namespace morvex::storage::branch
