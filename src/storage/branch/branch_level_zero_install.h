// Level-0 installs: the moment a flush's output enters a branch's state (a
// frozen memtable swapped for the tables built from it) and the plain install
// of one fresh table at level 0 when no memtable is replaced. Here live the
// outcome, the identity by which a flush names the frozen memtable it built,
// the row-by-row proofs that tables hold exactly a frozen memtable's rows, and
// the reachable-identity test every install runs. The installs themselves are
// BranchLevelZeroInstaller's (branch_level_zero_install.cc).
//
// The proofs only read (the memtable under its read lock, the tables block by
// block, each stored entry compared in place with the expected row; at most a
// read block is offered to the shared cache) and may run on any thread; the
// installs run under the branch owner's runtime lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::branch {

// Names one frozen memtable: two frozen handles are the same memtable exactly
// when they share one row map. It holds that row map, so the name cannot be
// reused by a later memtable while a flush still carries it.
class FrozenMemtableIdentity {
 public:
  static FrozenMemtableIdentity of(const table::FrozenTable& frozen) { return FrozenMemtableIdentity(frozen.state()); }
  bool names(const table::FrozenTable& frozen) const { return frozen.state() == state_; }
  bool operator==(const FrozenMemtableIdentity& other) const { return state_ == other.state_; }

 private:
  explicit FrozenMemtableIdentity(table::SharedTableMemoryState state) : state_(std::move(state)) {}
  table::SharedTableMemoryState state_;
};

struct LevelZeroInstallOutcome {
  std::optional<size_t> replaced_frozen_index;  // none for a plain table install
  core::BranchId branch_id;
  BranchLevel installed_level = 0;
  uint64_t level_zero_table_count = 0;  // after the install
  uint64_t own_table_count = 0;         // after the install

  bool operator==(const LevelZeroInstallOutcome&) const = default;
};

std::string debug_string(const LevelZeroInstallOutcome& outcome);

// True when the table holds exactly the frozen memtable's rows, in order and
// equal in every field. A table that cannot be read answers false.
bool frozen_rows_match_table(const BranchOwnedTable& table, const table::FrozenTable& frozen);
// True when the tables, concatenated in the order given, hold exactly the
// frozen memtable's rows (no tables: the memtable must be empty).
bool frozen_rows_match_tables(std::span<const BranchOwnedTable> tables, const table::FrozenTable& frozen);
// What a row proof does with the blocks it reads back.
enum class RowProofBlocks {
  Drop,
  // Reads every block from the table's object, never from the cache, and
  // offers each one, read and decoded, to the cache's free room: the one read
  // of a fresh table both proves it and warms it.
  WarmFreeCacheRoom,
};
// The same against rows given in internal-key order.
bool rows_match_tables(std::span<const BranchOwnedTable> tables, const std::vector<table::SharedTableRow>& rows,
                       RowProofBlocks blocks = RowProofBlocks::Drop);
// The same against rows lent in internal-key order (held ones compared with
// their owned rows, made ones with their lent parts).
bool rows_match_tables(std::span<const BranchOwnedTable> tables, const table::LentTableRows& rows,
                       RowProofBlocks blocks = RowProofBlocks::Drop);
// True when the one table holds exactly rows [begin, end) of the lent rows.
bool rows_match_table_range(const BranchOwnedTable& table, const table::LentTableRows& rows, size_t begin,
                            size_t end, RowProofBlocks blocks = RowProofBlocks::Drop);

// Whether any own table, or any table of any inherited layer whatever its
// status, has exactly this identity.
bool branch_reachable_table_identity_exists(std::string_view identity, const BranchLevels& levels,
                                            const std::vector<BranchInheritedLayer>& inherited);

class BranchLocalState;

// The admission of a new table to level 0 that every install runs: of the
// state's branch (InvalidBranchRow "branch-owned table branch id must match
// branch state"), at level 0, with a level 0 to go to, and with an identity no
// reachable table has (InvalidBranchState).
Result<void, BranchRuntimeError> admit_level_zero_table(const BranchLocalState& state, const BranchOwnedTable& table);

// Borrows the state to change for as long as it lives; changes its memtables
// (a flushed frozen memtable goes), own tables and observed facts. Every
// install first admits each new table (admit_level_zero_table). A failed
// install changes nothing.
class BranchLevelZeroInstaller {
 public:
  explicit BranchLevelZeroInstaller(BranchLocalState& state);

  // Adds a table at the front of level 0 after proving none of its exact
  // internal keys is already held (TableRuntime carrying the duplicate key).
  Result<LevelZeroInstallOutcome, BranchRuntimeError> install_l0_table(BranchOwnedTable table);
  // Swaps the frozen memtable whose rows the table holds exactly (the hinted
  // one, else the newest that matches) for the table.
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_level_zero_table(size_t frozen_index_hint,
                                                                                         BranchOwnedTable table);
  // Swaps the named frozen memtable for a table its caller built from that
  // memtable's rows and serves them as they were handed to the builder (the
  // in-memory flush): the rows match by construction, so only the memtable's
  // presence and the row count are checked, then the table is admitted. A
  // memtable no longer frozen here is refused as a table matching none
  // (InvalidBranchState "frozen replacement table rows must match a frozen table").
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_table_built_from(
      const FrozenMemtableIdentity& frozen, BranchOwnedTable table);
  // Swaps the named frozen memtable for the tables, the first becoming the
  // newest. The tables hold the memtable's rows plus `derived_rows` rows the
  // flush derived from them; the caller proved the rows with
  // rows_match_tables, only counts and identities are checked again here.
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_level_zero_tables_by_identity(
      const FrozenMemtableIdentity& frozen, std::vector<BranchOwnedTable> tables, uint64_t derived_rows = 0);

 private:
  // Puts the tables at the front of level 0 (first newest), drops frozen
  // memtable `frozen_index` and moves the counters incrementally.
  void swap_frozen_for_level_zero_tables(size_t frozen_index, std::vector<BranchOwnedTable> tables);
  LevelZeroInstallOutcome installed(std::optional<size_t> replaced_frozen_index) const;

  BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

}  // namespace morvex::storage::branch
