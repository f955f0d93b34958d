// Fork row collection into the internal-key map and the row order check.
#include "storage/branch/branch_snapshot_rows.h"

#include <optional>

#include "storage/branch/branch_identity.h"

namespace morvex::storage::branch {

// Rows gather in an ordered map under the child's internal keys, and a separate check verifies the
// strict order of a finished list. Both inserts filter by commit version before re-keying, so a
// skipped row cannot raise a rewrite error. They differ on an occupied key: the own-row insert
// demands an equal row, while the lower-precedence one keeps what is there. Own rows therefore
// have to go in first; otherwise an own row meeting a different inherited one would be reported as
// divergent.
Result<void, BranchRuntimeError> insert_own_fork_snapshot_row(ForkRowMap& map, const core::BranchId& source,
                                                              const core::BranchId& child,
                                                              core::CommitVersion fork_version,
                                                              const StorageRow& row) {
  if (row.commit_version > fork_version) return {};
  MORVEX_ASSIGN_OR_RETURN(StorageRow moved, rewrite_row_branch(row, source, child));
  table::TableInternalKeyBytes key = table::TableInternalKeyBytes::from_row(moved);
  auto found = map.find(key);
  if (found == map.end()) {
    map.emplace(std::move(key), std::move(moved));
    return {};
  }
  // Field by field: tombstone flag, key (branch, space, storage space, user
  // key), version, timestamp, expiry, value.
  if (found->second == moved) return {};
  return std::unexpected(
      branch_error::InvalidBranchState{"fork snapshot own rows must not contain divergent duplicate internal keys"});
}

Result<void, BranchRuntimeError> insert_lower_precedence_fork_snapshot_row(ForkRowMap& map,
                                                                           const core::BranchId& source,
                                                                           const core::BranchId& child,
                                                                           core::CommitVersion visible_bound,
                                                                           const StorageRow& row) {
  if (row.commit_version > visible_bound) return {};
  MORVEX_ASSIGN_OR_RETURN(StorageRow moved, rewrite_row_branch(row, source, child));
  table::TableInternalKeyBytes key = table::TableInternalKeyBytes::from_row(moved);
  // An occupied key counts as success and the two rows are not compared, so the order of the calls
  // alone decides which row the child gets.
  map.try_emplace(std::move(key), std::move(moved));
  return {};
}

std::vector<StorageRow> fork_row_map_values(ForkRowMap map) {
  std::vector<StorageRow> out;
  out.reserve(map.size());
  // Map keys are const, so only the rows are moved out; the keys go away with the by-value map.
  for (auto& [key, row] : map) out.push_back(std::move(row));
  return out;
}

Result<void, BranchRuntimeError> validate_checkpoint_rows(std::span<const StorageRow> rows) {
  std::optional<table::TableInternalKeyBytes> previous;
  for (const auto& row : rows) {
    table::TableInternalKeyBytes key = table::TableInternalKeyBytes::from_row(row);
    // Equal neighbours fail as well as descending ones, since k < k is false. An empty or one-row
    // list passes, as `previous` is still unset at the first row.
    if (previous && !(*previous < key)) {
      return std::unexpected(
          branch_error::InvalidBranchState{"checkpoint rows must be strictly sorted by internal key"});
    }
    previous = std::move(key);
  }
  return {};
}

}  // namespace morvex::storage::branch
