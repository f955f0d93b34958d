// Level-0 installs: the moment a flush's output enters a branch's state (a
// frozen memtable swapped for the tables built from it) and the plain install
// of one fresh table at level 0 when no memtable is replaced. Here live the
// outcome, the identity by which a flush names the frozen memtable it built,
// the row-by-row proofs that tables hold exactly a frozen memtable's rows, and
// the reachable-identity test every install runs. The installs themselves are
// BranchLocalState members (branch_level_zero_install.cc).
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

}  // namespace morvex::storage::branch
