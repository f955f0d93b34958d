// Ordered walks over an immutable table: eager over shared rows, lazy block
// by block, or failed with the reader's stored materialisation error.
#include "storage/table/immutable_table_cursor.h"

#include <algorithm>
#include <cstring>

#include "storage/table/bounded_table_cursor.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_row_prefetch.h"

namespace morvex::storage::table {

namespace {
using format::ByteSpan;

// An eager walk standing at `position` asks for the record
// kRowPrefetchDistance rows ahead and for the bytes of the one half way
// there (table_row_prefetch.h). A seek asks for nothing: most seeks read a
// row or two of each table, and would fetch rows they never read. Taking a
// row's address reads only the table's array of rows or of pointers to them.
MORVEX_PREFETCH_INLINE void prefetch_ahead(const TableRowSpan& rows, size_t position) {
  if (position + kRowPrefetchDistance < rows.size()) prefetch_row_record(rows[position + kRowPrefetchDistance]);
  if (position + kRowPrefetchDistance / 2 < rows.size()) prefetch_row_bytes(rows[position + kRowPrefetchDistance / 2]);
}

}  // namespace

// ---- lazy cursor ----------------------------------------------------------

void LazyImmutableTableCursor::invalidate() {
  block_.reset();
  position_.reset();
  block_data_.reset();
  lent_.reset();
  row_current_ = false;
}

const TableRow* LazyImmutableTableCursor::current() const {
  if (!lent_) return nullptr;
  if (!row_current_) {
    StorageRow row = owned_storage_row(*lent_);
    if (row_) {
      row_->refill(std::move(row), key_->span());
    } else {
      row_.emplace(std::move(row));
    }
    row_current_ = true;
    lent_->owned = &*row_;
  }
  return &*row_;
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::decode_current() {
  row_current_ = false;
  auto keyed = block_data_->view.keyed_row_parts_at(*position_, lead_);
  if (!keyed) {
    invalidate();
    return std::unexpected(TableRuntimeError::decode_format(keyed.error()));
  }
  // The row was checked against its stored key, so that key is the row's internal key as is.
  const format::ByteSpan key = keyed->key;
  const format::StoredRowParts* parts = &keyed->row;
  // The row decode has just checked the key's physical part as decode_physical_key would, and
  // that decoder takes one encoding per key: the bytes are canonical, for the first row as for the rest.
  if (key_) {
    key_->assign_checked(key);
  } else {
    key_.emplace(TableInternalKeyBytes::from_encoded(std::vector<uint8_t>(key.begin(), key.end())));
  }
  lent_ = TableRowRef{key_->span(),
                      parts->value,
                      core::CommitVersion(parts->commit_version),
                      core::Timestamp(parts->timestamp),
                      core::Timestamp(parts->expiry),
                      parts->is_tombstone,
                      nullptr};
  return {};
}

const LazyTableState& LazyImmutableTableCursor::state_for_walk(uint32_t walked) {
  // A cursor that leaves the cache alone (maintenance) already keeps nothing.
  if (walked <= kDecodedWalkBlocks || !state_->fill_cache || !state_->keep_decoded) return *state_;
  if (!scan_state_) {
    LazyTableState scan = *state_;
    scan.keep_decoded = false;
    scan_state_ = std::make_shared<const LazyTableState>(std::move(scan));
  }
  return *scan_state_;
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::seek_to_first() {
  if (bounds_) {
    // The key lies in the shared bounds, which nothing changes while the cursor seeks.
    if (auto key = bounds_->lower_seek_key()) return seek(*key);
  }
  return position_at_block(0, std::nullopt);
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::seek(ByteSpan key) {
  // The point-read index answers the same bisection over the blocks' last keys by their search
  // words, without the wide entries' scattered key buffers.
  const TableIndexLookup& index = state_->index();
  const size_t block = index.blocks_before(key);
  if (block == index.size()) {
    invalidate();
    return {};
  }
  return position_at_block(block, key);
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::advance() {
  if (!position_) return {};
  if (*position_ + 1 < block_data_->view.entry_count()) {
    ++*position_;
    return decode_current();
  }
  if (!block_) {
    invalidate();
    return {};
  }
  return enter_block(*block_ + 1, std::nullopt, walked_blocks_);
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::position_at_block(uint64_t block,
                                                                            std::optional<ByteSpan> key) {
  return enter_block(block, key, 0);
}

Result<void, TableRuntimeError> LazyImmutableTableCursor::enter_block(uint64_t block, std::optional<ByteSpan> key,
                                                                      uint32_t walked) {
  const TableIndexLookup& index = state_->index();
  for (uint64_t a = block; a < index.size(); ++a) {
    // The bound test and the block's cache lookup each start with a miss of their own.
    state_->prefetch_block_lookup(a);
    if (bounds_ && bounds_->is_past_upper_bound_bytes(index.first_key(a))) {
      invalidate();
      return {};
    }
    // Every block this loop reads, empty or past the key or not, is one more of the walk.
    walked = std::min(walked + 1, kDecodedWalkBlocks + 1);
    // A failed read leaves the cursor where it was.
    const LazyTableState& state = state_for_walk(walked);
    MORVEX_ASSIGN_OR_RETURN(LazyDataBlock data, state.read_data_block(a, !state_->fill_cache, plain_blocks_));
    plain_blocks_ = data.is_plain();
    auto start = key ? data.view.lower_bound(*key) : Result<size_t, format::FormatError>(0);
    if (!start) return std::unexpected(TableRuntimeError::decode_format(start.error()));
    if (*start < data.view.entry_count()) {
      walked_blocks_ = walked;
      block_ = a;
      block_data_ = std::move(data);
      position_ = *start;
      return decode_current();
    }
  }
  invalidate();
  return {};
}

// ---- cursor ---------------------------------------------------------------

Result<void, TableRuntimeError> ImmutableTableCursor::seek_to_first() {
  if (Eager* e = std::get_if<Eager>(&cursor_)) {
    e->position = e->view.empty() ? std::nullopt : std::optional<size_t>(0);
    return {};
  }
  if (auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->seek_to_first();
  return std::unexpected(std::get<Failed>(cursor_).error);
}

Result<void, TableRuntimeError> ImmutableTableCursor::seek(KeySpan key) {
  if (Eager* e = std::get_if<Eager>(&cursor_)) {
    const size_t i = lower_bound_rows(e->view, key, e->search.get());
    e->position = i < e->view.size() ? std::optional<size_t>(i) : std::nullopt;
    return {};
  }
  if (auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->seek(key);
  return std::unexpected(std::get<Failed>(cursor_).error);
}

Result<void, TableRuntimeError> ImmutableTableCursor::advance() {
  if (Eager* e = std::get_if<Eager>(&cursor_)) {
    if (e->position) {
      ++*e->position;
      if (*e->position >= e->view.size()) {
        e->position.reset();
      } else {
        prefetch_ahead(e->view, *e->position);
      }
    }
    return {};
  }
  if (auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->advance();
  return std::unexpected(std::get<Failed>(cursor_).error);
}

const TableRow* ImmutableTableCursor::current() const {
  if (const Eager* e = std::get_if<Eager>(&cursor_)) {
    if (!e->position || *e->position >= e->view.size()) return nullptr;
    return &e->view[*e->position];
  }
  if (const auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->current();
  return nullptr;
}

const TableRowRef* ImmutableTableCursor::current_ref() const {
  if (const auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->current_ref();
  return TableCursor::current_ref();
}

const TableInternalKeyBytes* ImmutableTableCursor::current_key() const {
  if (const auto* lazy = std::get_if<LazyImmutableTableCursor>(&cursor_)) return lazy->current_key();
  const TableRow* row = current();
  return row ? &row->internal_key() : nullptr;
}

bool ImmutableTableCursor::is_valid() const { return current_key() != nullptr; }

// ---- making cursors -------------------------------------------------------

ImmutableTableCursor TableReaderRows::cursor(std::optional<TableKeyBounds> bounds, bool fill_cache) const {
  return cursor(bounds ? std::make_shared<const TableKeyBounds>(std::move(*bounds)) : nullptr, fill_cache);
}

ImmutableTableCursor TableReaderRows::cursor(std::shared_ptr<const TableKeyBounds> bounds, bool fill_cache) const {
  if (const EagerTableRows* eager = this->eager()) {
    return ImmutableTableCursor(
        ImmutableTableCursor::Eager{eager->rows, eager->rows->span(), std::nullopt, eager->search});
  }
  const LazyTableRows& lazy_rows = *this->lazy();
  if (const LazyMaterializedCell::Outcome* done = lazy_rows.materialized->get()) {
    if (!*done) return ImmutableTableCursor(ImmutableTableCursor::Failed{done->error()});
    return ImmutableTableCursor(ImmutableTableCursor::Eager{**done, (**done)->span(), std::nullopt, nullptr});
  }
  if (lazy_rows.cursor_state && lazy_rows.cursor_state->fill_cache == fill_cache) {
    return ImmutableTableCursor(LazyImmutableTableCursor(lazy_rows.cursor_state, std::move(bounds)));
  }
  // A cursor of another setting (maintenance, which leaves the cache alone) gets a state of its own.
  LazyTableState state = lazy_rows.state;
  state.fill_cache = fill_cache;
  return ImmutableTableCursor(
      LazyImmutableTableCursor(std::make_shared<const LazyTableState>(std::move(state)), std::move(bounds)));
}

std::unique_ptr<TableCursor> ImmutableTableReader::bounded_cursor(const TableKeyBounds& bounds) const {
  return bounded_cursor(std::make_shared<const TableKeyBounds>(bounds));
}

std::unique_ptr<TableCursor> ImmutableTableReader::bounded_cursor(std::shared_ptr<const TableKeyBounds> bounds) const {
  // The bounded cursor and the table cursor under it share one copy of the bounds.
  auto inner = std::make_unique<ImmutableTableCursor>(rows_.cursor(bounds, /*fill_cache=*/true));
  return std::make_unique<BoundedTableCursor>(std::move(bounds), std::move(inner));
}

std::unique_ptr<TableCursor> ImmutableTableReader::bounded_cursor_without_cache_fill(
    const TableKeyBounds& bounds) const {
  auto shared = std::make_shared<const TableKeyBounds>(bounds);
  auto inner = std::make_unique<ImmutableTableCursor>(rows_.cursor(shared, /*fill_cache=*/false));
  return std::make_unique<BoundedTableCursor>(std::move(shared), std::move(inner));
}

}  // namespace morvex::storage::table
