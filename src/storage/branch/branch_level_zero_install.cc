// Level-0 installs into a branch state (BranchLevelZeroInstaller) and the row
// proofs behind them. Every check runs before the state changes, so a refused
// install leaves the state exactly as it was (the handed-in tables are
// dropped).
#include <algorithm>
#include <utility>

#include "core/saturating.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/table/data_block_row_match.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_block_warming.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::branch {

namespace {

// Proves that tables hold exactly the rows expected of them and puts tables into level 0, either
// as new data or in place of the frozen memtable they were built from. The expected-row classes
// share one interface, so the same walk can compare a table with shared rows, lent rows or a slice
// of another list. A single counter, `next`, runs through all tables of a proof, which makes row
// order and completeness part of the match. An install is admitted first, then changes the state,
// and last reports counts read from the changed state.
constexpr std::string_view kRowsMustMatch = "frozen replacement table rows must match a frozen table";

// The expected rows of a proof, as shared rows (a memtable's iteration) or
// as a lent list (a flush's rows, timeline rows made in place among them).
class SharedExpectedRows {
 public:
  // Only a reference is kept, so the row list must outlive this object; the proofs below build it
  // for the length of one call.
  explicit SharedExpectedRows(const std::vector<table::SharedTableRow>& rows) : rows_(rows) {}
  size_t size() const { return rows_.size(); }
  bool matches_resident(size_t i, const table::TableRow& stored) const { return stored.row() == rows_[i]->row(); }
  bool matches_entry(const format::table::DataBlockView& view, size_t entry, size_t i) const {
    const table::TableRow& row = *rows_[i];
    return format::table::data_block_entry_matches(view, entry, row.internal_key().span(), row.row());
  }

 private:
  const std::vector<table::SharedTableRow>& rows_;
};

// For a row the list holds whole, held(i) gives a pointer; otherwise it gives null and the row is
// available only as a TableRowRef. Both comparisons branch on this, so that a whole row is used
// directly and the other kind is compared through its separate fields.
class LentExpectedRows {
 public:
  explicit LentExpectedRows(const table::LentTableRows& rows) : rows_(rows) {}
  size_t size() const { return rows_.size(); }
  bool matches_resident(size_t i, const table::TableRow& stored) const {
    if (const table::TableRow* held = rows_.held(i)) return stored.row() == held->row();
    // Tables resident in decoded form are rare on a proof: building the row costs nothing that matters.
    return stored.row() == table::owned_storage_row(rows_[i]);
  }
  bool matches_entry(const format::table::DataBlockView& view, size_t entry, size_t i) const {
    if (const table::TableRow* held = rows_.held(i)) {
      return format::table::data_block_entry_matches(view, entry, held->internal_key().span(), held->row());
    }
    const table::TableRowRef row = rows_[i];
    return format::table::data_block_entry_matches(
        view, entry, row.internal_key,
        format::table::StoredRowFields{row.value, row.commit_version.get(), row.timestamp.get(), row.expiry.get(),
                                       row.is_tombstone});
  }

 private:
  const table::LentTableRows& rows_;
};

// Expected rows [begin, end) of another list, numbered from 0.
template <typename Inner>
class RangeExpectedRows {
 public:
  // Indexes are shifted by `begin`: for the range [4, 7) the size is 3 and row 2 of the range is
  // row 6 of the inner list. The bounds are not checked here; rows_match_table_range does that
  // before building one. `inner` is held by reference and must outlive the range.
  RangeExpectedRows(const Inner& inner, size_t begin, size_t end) : inner_(inner), begin_(begin), end_(end) {}
  size_t size() const { return end_ - begin_; }
  bool matches_resident(size_t i, const table::TableRow& stored) const {
    return inner_.matches_resident(begin_ + i, stored);
  }
  bool matches_entry(const format::table::DataBlockView& view, size_t entry, size_t i) const {
    return inner_.matches_entry(view, entry, begin_ + i);
  }

 private:
  const Inner& inner_;
  size_t begin_;
  size_t end_;
};

// Walks resident rows against the expected rows from `next` on.
template <typename Expected>
bool match_resident_rows(table::TableRowSpan stored, const Expected& expected, size_t& next) {
  for (const auto& row : stored) {
    if (next >= expected.size() || !expected.matches_resident(next, row)) return false;
    ++next;
  }
  return true;
}

// Walks a lazy table block by block, each read in place with its checksum
// checked again (as a cursor that does not fill the cache reads it) and every
// entry compared with the expected row's key and stored form: no row is
// decoded, so the proof costs a byte comparison per row. A warming proof
// reads past the cache, so it checks the object as written.
template <typename Expected>
bool match_lazy_rows(const table::LazyTableState& lazy, const Expected& expected, size_t& next, RowProofBlocks blocks) {
  table::LazyTableState state = lazy;
  // Both settings change only the copy. The caller's `lazy` keeps its block cache, which is why
  // the warming call below is given `lazy` and not `state`.
  state.fill_cache = false;
  if (blocks == RowProofBlocks::WarmFreeCacheRoom) state.block_cache.reset();
  const size_t count = state.index_entries().size();
  for (size_t b = 0; b < count; ++b) {
    auto block = state.read_data_block(b, /*verify=*/true);
    // A block that cannot be read counts as a mismatch, so a proof never succeeds on rows it did
    // not see.
    if (!block) return false;
    const format::table::DataBlockView& view = block->view;
    for (size_t i = 0; i < view.entry_count(); ++i) {
      // This test has to come before the comparison, which uses `next` as an index into the
      // expected rows.
      if (next >= expected.size()) return false;
      if (!expected.matches_entry(view, i, next)) return false;
      ++next;
    }
    // Only a block that matched is kept; a cache that refuses it costs the proof nothing.
    if (blocks == RowProofBlocks::WarmFreeCacheRoom) (void)table::warm_with_read_block(lazy, b, *block);
  }
  return true;
}

// Walks one table's rows against expected rows from `next` on; false at the
// first difference, read failure, or table row left when the expected rows end.
template <typename Expected>
bool match_table_rows(const BranchOwnedTable& table, const Expected& expected, size_t& next,
                      RowProofBlocks blocks = RowProofBlocks::Drop) {
  const table::TableReaderRows& rows = table.reader().table_rows();
  // Rows already decoded, whether the table is eager or a lazy one that has been materialized, are
  // compared in memory, and a materialization that ended in failure gives false. `blocks` matters
  // only on the last path, the only one that reads blocks.
  if (const table::EagerTableRows* eager = rows.eager()) return match_resident_rows(eager->rows->span(), expected, next);
  const table::LazyTableRows& lazy = *rows.lazy();
  if (const table::LazyMaterializedCell::Outcome* done = lazy.materialized->get()) {
    return *done && match_resident_rows((**done)->span(), expected, next);
  }
  return match_lazy_rows(lazy.state, expected, next, blocks);
}

// The tables must come in the order of their rows, since each continues where the one before
// stopped. With tables of 3 and 2 rows against 5 expected rows, the totals agree, the first table
// moves `next` from 0 to 3 and the second moves it to 5, the expected size. Against 6 expected
// rows the totals differ and no row is read.
template <typename Expected>
bool expected_rows_match_tables(std::span<const BranchOwnedTable> tables, const Expected& rows, RowProofBlocks blocks) {
  uint64_t total = 0;
  for (const auto& table : tables) total = core::saturating_add(total, table.row_count());
  if (total != rows.size()) return false;
  size_t next = 0;
  for (const auto& table : tables) {
    if (!match_table_rows(table, rows, next, blocks)) return false;
  }
  return next == rows.size();
}

}  // namespace

std::string debug_string(const LevelZeroInstallOutcome& outcome) {
  return "LevelZeroInstallOutcome { replaced_frozen_index: " +
         (outcome.replaced_frozen_index ? std::to_string(*outcome.replaced_frozen_index) : std::string("None")) +
         ", branch_id: " + core::to_string(outcome.branch_id) +
         ", installed_level: " + std::to_string(outcome.installed_level) +
         ", level_zero_table_count: " + std::to_string(outcome.level_zero_table_count) +
         ", own_table_count: " + std::to_string(outcome.own_table_count) + " }";
}

// The counts are compared first, so a table of the wrong size is refused before the frozen rows
// are listed. The last test on `next` catches a walk that ended early, which match_table_rows
// alone would accept.
bool frozen_rows_match_table(const BranchOwnedTable& table, const table::FrozenTable& frozen) {
  if (table.row_count() != frozen.facts().row_count) return false;
  const std::vector<table::SharedTableRow> rows = frozen.iter();
  size_t next = 0;
  return match_table_rows(table, SharedExpectedRows(rows), next) && next == rows.size();
}

// The total is tested here as well as in the shared proof, because here it comes before iter()
// lists the frozen rows.
bool frozen_rows_match_tables(std::span<const BranchOwnedTable> tables, const table::FrozenTable& frozen) {
  uint64_t total = 0;
  for (const auto& table : tables) total = core::saturating_add(total, table.row_count());
  if (total != frozen.facts().row_count) return false;
  return rows_match_tables(tables, frozen.iter());
}

bool rows_match_tables(std::span<const BranchOwnedTable> tables, const std::vector<table::SharedTableRow>& rows,
                       RowProofBlocks blocks) {
  return expected_rows_match_tables(tables, SharedExpectedRows(rows), blocks);
}

bool rows_match_tables(std::span<const BranchOwnedTable> tables, const table::LentTableRows& rows,
                       RowProofBlocks blocks) {
  return expected_rows_match_tables(tables, LentExpectedRows(rows), blocks);
}

bool rows_match_table_range(const BranchOwnedTable& table, const table::LentTableRows& rows, size_t begin,
                            size_t end, RowProofBlocks blocks) {
  // The order of these tests matters: `end - begin` is unsigned and would wrap to a huge number if
  // `begin` were larger. An empty range, such as [4, 4), can match only a table whose row count is
  // 0.
  if (begin > end || end > rows.size() || table.row_count() != end - begin) return false;
  const LentExpectedRows all(rows);
  const RangeExpectedRows<LentExpectedRows> expected(all, begin, end);
  size_t next = 0;
  return match_table_rows(table, expected, next, blocks) && next == expected.size();
}

// Inherited layers are searched whatever their status, so an identity held only by a Materialized
// or Unavailable layer is still taken.
bool branch_reachable_table_identity_exists(std::string_view identity, const BranchLevels& levels,
                                            const std::vector<BranchInheritedLayer>& inherited) {
  for (const auto& level : levels) {
    for (const auto& table : level) {
      if (table.identity() == identity) return true;
    }
  }
  return inherited_layers_contain_identity(inherited, identity);
}

// Reads the state without changing it, and each install runs it before its first change. A table
// is compared only with what the state already reaches, so a caller installing several at once
// must compare them with each other itself. Refusing a state without levels is also what lets
// installed() index level 0.
Result<void, BranchRuntimeError> admit_level_zero_table(const BranchLocalState& state, const BranchOwnedTable& table) {
  if (table.branch_id() != state.branch_id()) {
    return std::unexpected(branch_error::InvalidBranchRow{"branch-owned table branch id must match branch state"});
  }
  if (table.level() != 0)
    return std::unexpected(branch_state_error("branch-owned table level must match install level"));
  if (state.levels().empty()) {
    return std::unexpected(branch_state_error("branch-owned table level is outside configured level count"));
  }
  if (branch_reachable_table_identity_exists(table.identity(), state.levels(), state.inherited())) {
    return std::unexpected(branch_state_error("branch-owned table identity must not collide with reachable table"));
  }
  return {};
}

BranchLevelZeroInstaller::BranchLevelZeroInstaller(BranchLocalState& state)
    : state_(state), branch_id_(state.branch_id()) {}

// Call this after the change, because the table counts are read from the state at that moment and
// should include the new tables.
LevelZeroInstallOutcome BranchLevelZeroInstaller::installed(std::optional<size_t> replaced_frozen_index) const {
  return LevelZeroInstallOutcome{replaced_frozen_index, branch_id_, 0, state_.levels()[0].size(),
                                 state_.own_tables().table_count()};
}

// Unlike the frozen replacements, this brings in rows that are not taken from a memtable of the
// state. Every internal key of the table is therefore looked up in the state first, and a single
// hit refuses the whole table with an error that carries the key. The cost is one full walk of the
// table plus a lookup per row.
Result<LevelZeroInstallOutcome, BranchRuntimeError> BranchLevelZeroInstaller::install_l0_table(
    BranchOwnedTable table) {
  MORVEX_TRY(admit_level_zero_table(state_, table));
  MORVEX_TRY(try_for_each_reader_row(
      table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
        MORVEX_ASSIGN_OR_RETURN(bool present, state_.contains_internal_key(row.internal_key()));
        if (present)
          return std::unexpected(table::TableRuntimeError::duplicate_internal_key(row.internal_key().to_vector()));
        return {};
      }));
  state_.layout_.insert(0, 0, std::move(table));
  // The observed row facts must be refreshed after the insert, so that the rows of the new table
  // are part of them.
  state_.refresh_observed_row_facts();
  return installed(std::nullopt);
}

// All checks must be done by now, as neither step reports a failure. The tables go in before the
// memtable comes out, so the state holds the rows at every moment between the two steps.
// `frozen_index` must still be the position found by the caller, with no change to the frozen list
// since.
void BranchLevelZeroInstaller::swap_frozen_for_level_zero_tables(size_t frozen_index,
                                                                 std::vector<BranchOwnedTable> tables) {
  state_.layout_.push_level_zero_newest(std::move(tables));
  state_.memtables_.remove_flushed(frozen_index);
}

// Finds the memtable by comparing rows, trying the hinted position first because a hit there saves
// the scan. With hint 1 and three frozen memtables the order is 1, 0, 2, and the first full match
// is the one replaced. A hint past the end is refused at once, without a scan.
Result<LevelZeroInstallOutcome, BranchRuntimeError> BranchLevelZeroInstaller::replace_frozen_with_level_zero_table(
    size_t frozen_index_hint, BranchOwnedTable table) {
  if (frozen_index_hint >= state_.frozen().size()) return std::unexpected(branch_state_error(kRowsMustMatch));
  std::optional<size_t> matched;
  if (frozen_rows_match_table(table, state_.frozen()[frozen_index_hint])) {
    matched = frozen_index_hint;
  } else {
    for (size_t i = 0; i < state_.frozen().size() && !matched; ++i) {
      if (i != frozen_index_hint && frozen_rows_match_table(table, state_.frozen()[i])) matched = i;
    }
  }
  if (!matched) return std::unexpected(branch_state_error(kRowsMustMatch));
  // Admission follows the match, so a table that fits no frozen memtable gets the row mismatch
  // error even if its identity is also taken.
  MORVEX_TRY(admit_level_zero_table(state_, table));
  std::vector<BranchOwnedTable> tables;
  tables.push_back(std::move(table));
  swap_frozen_for_level_zero_tables(*matched, std::move(tables));
  return installed(matched);
}

// The memtable is found by identity, so the caller needs no position, which other flushes may have
// shifted. Beyond that only the row count is compared here, not the rows themselves, which keeps
// the install free of table reads.
Result<LevelZeroInstallOutcome, BranchRuntimeError> BranchLevelZeroInstaller::replace_frozen_with_table_built_from(
    const FrozenMemtableIdentity& frozen, BranchOwnedTable table) {
  std::optional<size_t> index;
  for (size_t i = 0; i < state_.frozen().size() && !index; ++i) {
    if (frozen.names(state_.frozen()[i])) index = i;
  }
  // Gone (flushed by another build, or never of this branch): no frozen
  // memtable holds the table's rows, since rows of one commit live in one.
  if (!index || table.row_count() != state_.frozen()[*index].facts().row_count) {
    return std::unexpected(branch_state_error(kRowsMustMatch));
  }
  MORVEX_TRY(admit_level_zero_table(state_, table));
  std::vector<BranchOwnedTable> tables;
  tables.push_back(std::move(table));
  swap_frozen_for_level_zero_tables(*index, std::move(tables));
  return installed(index);
}

Result<LevelZeroInstallOutcome, BranchRuntimeError>
BranchLevelZeroInstaller::replace_frozen_with_level_zero_tables_by_identity(
    const FrozenMemtableIdentity& frozen, std::vector<BranchOwnedTable> tables, uint64_t derived_rows) {
  if (tables.empty()) return std::unexpected(branch_state_error("frozen replacement requires at least one table"));
  std::optional<size_t> index;
  for (size_t i = 0; i < state_.frozen().size() && !index; ++i) {
    if (frozen.names(state_.frozen()[i])) index = i;
  }
  if (!index) return std::unexpected(branch_state_error("frozen replacement identity must match a frozen table"));
  uint64_t rows = 0;
  for (const auto& table : tables) rows = core::saturating_add(rows, table.row_count());
  // `derived_rows` is the number of rows the tables hold beyond those of the memtable. With 100
  // frozen rows and 2 derived ones, tables of 60 and 42 rows pass, since both sides come to 102.
  // As above, counts are compared and not contents.
  if (rows != core::saturating_add(state_.frozen()[*index].facts().row_count, derived_rows)) {
    return std::unexpected(branch_state_error(kRowsMustMatch));
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    MORVEX_TRY(admit_level_zero_table(state_, tables[i]));
    // Admission cannot see a clash between two tables of this call, as neither is in the state
    // yet, so each is also compared with the ones before it. The swap waits until the whole list
    // has passed, so a bad last table leaves none of the others installed.
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (tables[earlier].identity() == tables[i].identity()) {
        return std::unexpected(branch_state_error("frozen replacement tables must have distinct identities"));
      }
    }
  }
  swap_frozen_for_level_zero_tables(*index, std::move(tables));
  return installed(index);
}

}  // namespace morvex::storage::branch
