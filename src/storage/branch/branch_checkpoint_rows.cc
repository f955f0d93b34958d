// Collecting and checking checkpoint rows.
#include "storage/branch/branch_checkpoint_rows.h"

#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_local_state.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

Result<void, BranchRuntimeError> push_checkpoint_row(const core::BranchId& branch_id, core::CommitVersion bound,
                                                     const StorageRow& row, std::vector<StorageRow>& rows) {
  // Checked ahead of the version filter, so a foreign row ends the whole collection even when the
  // bound would have left it out.
  MORVEX_TRY(require_row_branch(branch_id, row));
  if (row.commit_version <= bound) rows.push_back(row);
  return {};
}

Result<std::vector<StorageRow>, BranchRuntimeError> checkpoint_rows(const BranchLocalState& state,
                                                                    core::CommitVersion bound,
                                                                    bool inherited_layers_durable) {
  std::vector<StorageRow> rows;
  // With version zero as the bound the list is empty before the inherited-layer check is reached,
  // so a forked branch gets no error here.
  if (bound.get() == 0) return rows;
  // A forked branch's rows partly live in its source's tables; a checkpoint
  // of its memtables alone restores it only when those tables are durable.
  if (!state.inherited().empty() && !inherited_layers_durable) {
    return std::unexpected(
        branch_error::InvalidBranchState{"checkpoint requires inherited layers to be materialized first"});
  }
  for (const table::SharedTableRow& row : state.active().iter()) {
    MORVEX_TRY(push_checkpoint_row(state.branch_id(), bound, row->row(), rows));
  }
  for (const table::FrozenTable& frozen : state.frozen()) {
    for (const table::SharedTableRow& row : frozen.iter()) {
      MORVEX_TRY(push_checkpoint_row(state.branch_id(), bound, row->row(), rows));
    }
  }
  // The memtables were appended one after another, so their runs are not yet one order. The sort
  // puts equal internal keys side by side, as when the active and a frozen memtable both hold a
  // key, and the strict order check then refuses the list.
  sort_rows_in_table_order(rows);
  MORVEX_TRY(validate_checkpoint_rows(rows));
  return rows;
}

}  // namespace morvex::storage::branch
