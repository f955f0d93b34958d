// ImmutableTableCursor: the table reader's ordered walk over one table. Over
// resident rows it walks the shared array; over a lazy table it holds one data
// block at a time, read in place: it bisects to a key by the block's entry
// offsets and decodes only the row it stands on, moving block by block in
// index order and stopping before reading a block that lies past its upper bound. A reader whose
// materialisation failed gives a cursor that reports that failure.
//
// A filling cursor that has walked on through a few blocks in a row is a long
// scan: it reads each further block once, so it keeps no more of them decoded
// in the cache (their frames are cached as read), and each block's buffer goes
// back to be the next one's rather than growing the cache by fresh pages.
//
// One thread uses a cursor at a time; many cursors over one reader run in
// parallel. A cursor shares the reader's rows, source, metadata and cache, so
// it may outlive the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/result.h"
#include "storage/format/table/data_block_key_lead.h"
#include "storage/table/key_prefix_search.h"
#include "storage/table/lazy_table_state.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_key.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

class LazyImmutableTableCursor {
 public:
  // `bounds` null: the whole table.
  // `state` is shared, never changed: its fill_cache is this cursor's setting.
  LazyImmutableTableCursor(std::shared_ptr<const LazyTableState> state, std::shared_ptr<const TableKeyBounds> bounds)
      : state_(std::move(state)), bounds_(std::move(bounds)) {}

  Result<void, TableRuntimeError> seek_to_first();
  // Positions on the first row at or after `key`.
  Result<void, TableRuntimeError> seek(format::ByteSpan key);
  Result<void, TableRuntimeError> advance();
  // From block `block` on, the first row (at or after `key` when given).
  Result<void, TableRuntimeError> position_at_block(uint64_t block, std::optional<format::ByteSpan> key);

  // Blocks a filling cursor walks into one after another (no seek between)
  // and keeps decoded in the cache; the blocks after them are kept as frames.
  // A short range or a seek for a few rows stays within them.
  static constexpr uint32_t kDecodedWalkBlocks = 2;

  // Built from the lent row on first ask after each move.
  const TableRow* current() const;
  const TableRowRef* current_ref() const { return lent_ ? &*lent_ : nullptr; }
  const TableInternalKeyBytes* current_key() const { return lent_ ? &*key_ : nullptr; }
  bool is_valid() const { return lent_.has_value(); }
  std::optional<uint64_t> block() const { return block_; }

 private:
  void invalidate();
  // Decodes the row at `position_` of the held block.
  Result<void, TableRuntimeError> decode_current();
  // position_at_block for the block entered as the `walked`+1-th of a walk
  // (0: a fresh start, by a seek).
  Result<void, TableRuntimeError> enter_block(uint64_t block, std::optional<format::ByteSpan> key, uint32_t walked);
  // The state the `walked`-th block of a walk is read through: past the first few, a long scan's own.
  const LazyTableState& state_for_walk(uint32_t walked);

  std::shared_ptr<const LazyTableState> state_;  // never null
  // The state's copy that keeps no block decoded; made when a walk first needs it.
  std::shared_ptr<const LazyTableState> scan_state_;
  uint32_t walked_blocks_ = 0;  // blocks entered by advancing since the last seek, saturating at the limit
  std::optional<uint64_t> block_;
  std::optional<size_t> position_;
  std::shared_ptr<const TableKeyBounds> bounds_;
  std::optional<LazyDataBlock> block_data_;
  // The row stood on, lent from the held block; its key copied into a buffer kept across moves.
  mutable std::optional<TableRowRef> lent_;  // its owned row noted once built
  std::optional<TableInternalKeyBytes> key_;
  mutable std::optional<TableRow> row_;
  mutable bool row_current_ = false;  // whether row_ is the row stood on
  bool plain_blocks_ = false;  // the form of the last block read, tried first for the next
  // The lead of the last row key checked in full: the rows after it mostly share it.
  format::table::CheckedKeyLead lead_;
};

class ImmutableTableCursor final : public TableCursor {
 public:
  struct Eager {
    std::shared_ptr<const TableRowList> rows;
    TableRowSpan view;  // of *rows, worked out once
    std::optional<size_t> position;
    // The rows' own search aid over the keys of `view`, where they have one:
    // a seek bisects its words instead of following each probed row to its
    // key, a miss per step over a large in-memory table.
    std::shared_ptr<const KeyPrefixSearch> search;
  };
  struct Failed {
    TableRuntimeError error;
  };

  explicit ImmutableTableCursor(Eager eager) : cursor_(std::move(eager)) {}
  explicit ImmutableTableCursor(LazyImmutableTableCursor lazy) : cursor_(std::move(lazy)) {}
  explicit ImmutableTableCursor(Failed failed) : cursor_(std::move(failed)) {}

  Result<void, TableRuntimeError> seek_to_first() override;
  Result<void, TableRuntimeError> seek(KeySpan key) override;
  Result<void, TableRuntimeError> advance() override;
  const TableRow* current() const override;
  const TableRowRef* current_ref() const override;
  const TableInternalKeyBytes* current_key() const override;
  bool is_valid() const override;

  bool is_lazy() const { return std::holds_alternative<LazyImmutableTableCursor>(cursor_); }
  bool is_failed() const { return std::holds_alternative<Failed>(cursor_); }

 private:
  std::variant<Eager, LazyImmutableTableCursor, Failed> cursor_;
};

}  // namespace morvex::storage::table
