// Point seeks, exact lookups and all-versions lookups of an immutable table
// reader: by binary search over resident rows, or over a lazy table's index
// and at most the blocks that can hold the key.
#include <algorithm>
#include <cstring>

#include "core/saturating.h"
#include "storage/format/key_codec.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

namespace {

using format::ByteSpan;
using format::Bytes;
using format::FormatError;
namespace ft = format::table;

// The empty prefix is answered before memcmp, whose pointer arguments must be valid even for a
// length of zero.
bool starts_with(ByteSpan key, ByteSpan prefix) {
  return key.size() >= prefix.size() && (prefix.empty() || std::memcmp(key.data(), prefix.data(), prefix.size()) == 0);
}

ByteSpan key_of(const TableRow& row) { return row.internal_key().span(); }

// The version-maximum internal key of an encoded physical key: the position
// of its newest possible version.
Bytes version_max_key(ByteSpan physical) {
  Bytes key(physical.begin(), physical.end());
  // Versions are stored complemented, so a newer version sorts earlier and eight zero bytes sort
  // at or before every version of the key.
  key.insert(key.end(), 8, 0);
  return key;
}

// Fills `out` (not found, nothing examined, on entry) rather than returning
// it, so that the found row is not moved once more into a result.
Result<void, TableRuntimeError> seek_lazy_point(const LazyTableState& state, TablePreparedPointLookup& lookup,
                                                const PhysicalKey* key, TablePointBlockMemo* memo,
                                                TableReaderPointSeek& out) {
  // Counted before the range and filter checks, so a table that is ruled out without reading a
  // block still counts as probed.
  lookup.record_probe();
  const ByteSpan seek_key = lookup.seek_key();
  const ByteSpan p = physical_key_part(seek_key);
  const TableIndexLookup& index = state.index();
  const size_t blocks = index.size();
  // Only the physical parts are compared, because the version suffix says nothing about whether
  // the key lies in the table's range. Reading block 0 and block blocks - 1 requires an index with
  // at least one block.
  if (key_bytes_order(p, physical_key_part(index.first_key(0))) < 0 ||
      key_bytes_order(p, physical_key_part(index.last_key(blocks - 1))) > 0) {
    return {};
  }
  // A bloom filter can wrongly say yes but not wrongly say no, so a no ends the seek. Passing the
  // lookup itself, not its bytes, lets the hashes be reused for the next table.
  if (state.filter && !state.filter->filter.might_contain(lookup)) return {};
  size_t b = index.blocks_before(seek_key);
  while (b < blocks) {
    // This block ends before the key's first version, so it is passed over without being read.
    if (key_bytes_order(physical_key_part(index.last_key(b)), p) < 0) {
      ++b;
      continue;
    }
    // Blocks follow key order: once one starts beyond the key, no later block can hold it.
    if (key_bytes_order(physical_key_part(index.first_key(b)), p) > 0) return {};
    const LazyPointBlock* held = memo != nullptr ? memo->find(state.index_lookup.get(), b) : nullptr;
    // Declared outside the branch below because, without a memo, `held` points into it until the
    // end of this iteration. With a memo the block is moved there and may serve a later lookup.
    std::optional<LazyPointBlock> read;
    if (held == nullptr) {
      MORVEX_ASSIGN_OR_RETURN(read, state.read_point_block(b));
      held = memo != nullptr ? &memo->hold(state.index_lookup, b, std::move(*read)) : &*read;
    }
    const LazyPointBlock& block = *held;
    const ft::TableDataBlockSeekTarget target{seek_key, p, lookup.version_bound(), lookup.timestamp_bound(), key};
    auto seek = ft::seek_table_data_block_point_indexed(block.payload, block.entry_offsets, target, block.search_words);
    if (!seek) return std::unexpected(TableRuntimeError::decode_format(seek.error()));
    // Added rather than assigned, since one seek may walk several blocks.
    out.examined = core::saturating_add(out.examined, seek->compared_entries);
    if (seek->row) {
      out.row.emplace(std::move(*seek->row));
      return {};
    }
    // The versions of one key may run across a block border. Say a block ends with versions 9 and
    // 7, both too new for the timestamp bound, and version 4 opens the next block: the seek finds
    // no row but stops on the key, so the loop goes on to the next block. If it stopped elsewhere,
    // the key has no further versions.
    if (!seek->stopped_on_key) return {};
    ++b;
  }
  return {};
}

}  // namespace

// The reference lives as long as the table's rows when the row is borrowed, and as long as this
// object when it is owned.
const StorageRow& TablePointLookupRow::row() const {
  if (const TableRow* const* borrowed = std::get_if<const TableRow*>(&row_)) return (*borrowed)->row();
  return std::get<StorageRow>(row_);
}

StorageRow TablePointLookupRow::take_row() && {
  // A borrowed row belongs to the table and other readers may be using it, so it is copied; only
  // an owned row is moved out.
  if (const TableRow* const* borrowed = std::get_if<const TableRow*>(&row_)) return (*borrowed)->row();
  return std::move(std::get<StorageRow>(row_));
}

// Bisects to the seek key, then walks the key's versions from newest to oldest until one is
// admitted. With versions 9, 7 and 4 and a version bound of 7, the bisection lands on 7 and one
// row is examined; if the timestamp bound rejects 7, the walk goes on to 4 and two are examined.
SliceSeek seek_prepared_point_in_slice(TableRowSpan rows, TablePreparedPointLookup& lookup,
                                       const TableReaderBloomFilterState* filter, const KeyPrefixSearch* search) {
  lookup.record_probe();
  const ByteSpan seek_key = lookup.seek_key();
  const ByteSpan p = physical_key_part(seek_key);
  SliceSeek out;
  if (filter != nullptr && !filter->filter.might_contain(lookup)) return out;
  const size_t start = lower_bound_rows(rows, seek_key, search);
  for (size_t i = start; i < rows.size(); ++i) {
    const TableRow& row = rows[i];
    // The row that ends the walk is counted too, even when it belongs to another key.
    out.examined = core::saturating_add(out.examined, 1);
    // A prefix test is enough because an encoded physical key ends in 0x00 0x00, while a zero
    // inside the user key is written 0x00 0x01. No physical key is therefore a prefix of a
    // different one.
    if (!starts_with(key_of(row), p)) return out;
    if (lookup.version_bound() && row.row().commit_version > *lookup.version_bound()) continue;
    // Timestamps are not part of the sort order, so each version has to be tested, and an older
    // one may still qualify.
    if (lookup.timestamp_bound() && row.row().timestamp > *lookup.timestamp_bound()) continue;
    out.row = &row;
    return out;
  }
  return out;
}

std::optional<TableRow> find_exact_in_rows(TableRowSpan rows, ByteSpan internal_key) {
  size_t i = lower_bound_rows(rows, internal_key);
  // The bisection gives the first row at or after the key, which may be a different one, so
  // equality is checked. The row is returned as a copy.
  if (i < rows.size() && key_bytes_order(key_of(rows[i]), internal_key) == 0) return rows[i];
  return std::nullopt;
}

// Returns the versions newest first and includes tombstones, since nothing is filtered here.
std::vector<TableRow> physical_key_rows_in_slice(TableRowSpan rows, const PhysicalKey& key) {
  const Bytes p = format::encode_physical_key(key);
  std::vector<TableRow> out;
  for (size_t i = lower_bound_rows(rows, version_max_key(p)); i < rows.size() && starts_with(key_of(rows[i]), p); ++i) {
    out.push_back(rows[i]);
  }
  return out;
}

Result<TableReaderPointSeek, TableRuntimeError> TableReaderRows::try_seek_prepared_point_candidate(
    TablePreparedPointLookup& lookup, const PhysicalKey* key, TablePointBlockMemo* memo) const {
  // Every path returns `result`, which lets it be built in the caller's place.
  Result<TableReaderPointSeek, TableRuntimeError> result(std::in_place);
  // Stores a pointer to the row, not a copy, so the answer is valid only while the table's rows
  // are.
  const auto answer = [&](SliceSeek seek) {
    result->examined = seek.examined;
    if (seek.row != nullptr) result->row.emplace(seek.row);
  };
  if (const EagerTableRows* eager = this->eager()) {
    answer(seek_prepared_point_in_slice(eager->rows->span(), lookup, eager->filter.get(), eager->search.get()));
    return result;
  }
  const LazyTableRows& lazy_rows = *this->lazy();
  // Once the lazy table has been materialized, its rows are searched in memory and no block is
  // read. A materialization that failed is reported to every later lookup as the same error.
  if (const LazyMaterializedCell::Outcome* done = lazy_rows.materialized->get()) {
    if (*done) {
      answer(seek_prepared_point_in_slice((**done)->span(), lookup, lazy_rows.state.filter.get()));
    } else {
      result = std::unexpected(done->error());
    }
    return result;
  }
  // The seek writes straight into `result`; on failure the error replaces whatever count it had
  // gathered.
  if (auto sought = seek_lazy_point(lazy_rows.state, lookup, key, memo, *result); !sought) {
    result = std::unexpected(std::move(sought).error());
  }
  return result;
}

Result<std::optional<TableRow>, TableRuntimeError> ImmutableTableReader::try_get_exact(ByteSpan internal_key) const {
  if (const EagerTableRows* eager = rows_.eager()) return find_exact_in_rows(eager->rows->span(), internal_key);
  const LazyTableRows& lazy_rows = *rows_.lazy();
  if (const LazyMaterializedCell::Outcome* done = lazy_rows.materialized->get()) {
    if (!*done) return std::unexpected(done->error());
    return find_exact_in_rows((**done)->span(), internal_key);
  }
  const LazyTableState& state = lazy_rows.state;
  // The filter holds every physical key of the table: a miss needs no block.
  if (state.filter && !state.filter->filter.might_contain(physical_key_part(internal_key))) {
    return std::optional<TableRow>();
  }
  const TableIndexLookup& index = state.index();
  const size_t b = index.blocks_before(internal_key);
  // The key lies after the last block or in the gap before block b, so the answer is known without
  // reading a block.
  if (b >= index.size() || key_bytes_order(index.first_key(b), internal_key) > 0) {
    return std::optional<TableRow>();
  }
  MORVEX_ASSIGN_OR_RETURN(std::vector<TableRow> block, state.read_data_block_rows(b, /*verify=*/true));
  return find_exact_in_rows(block, internal_key);
}

// Collects every version of the key, newest first, reading only blocks whose key range can include
// it. A decoding error anywhere discards the rows gathered so far.
Result<std::vector<TableRow>, TableRuntimeError> ImmutableTableReader::try_physical_key_rows(
    const PhysicalKey& key) const {
  if (const EagerTableRows* eager = rows_.eager()) return physical_key_rows_in_slice(eager->rows->span(), key);
  const LazyTableRows& lazy_rows = *rows_.lazy();
  if (const LazyMaterializedCell::Outcome* done = lazy_rows.materialized->get()) {
    if (!*done) return std::unexpected(done->error());
    return physical_key_rows_in_slice((**done)->span(), key);
  }
  const LazyTableState& state = lazy_rows.state;
  const TableIndexLookup& index = state.index();
  const Bytes p = format::encode_physical_key(key);
  std::vector<TableRow> out;
  if (key_bytes_order(p, physical_key_part(index.first_key(0))) < 0 ||
      key_bytes_order(p, physical_key_part(index.last_key(index.size() - 1))) > 0) {
    return out;
  }
  if (state.filter && !state.filter->filter.might_contain(p)) return out;
  const Bytes start = version_max_key(p);
  // Cleared only once a block has been read, not when one is skipped. The first block read may
  // open with smaller keys and needs a bisection; a later one continues the key's versions, so it
  // is read from entry 0.
  bool first_block = true;
  for (size_t b = index.blocks_before(start); b < index.size(); ++b) {
    if (key_bytes_order(physical_key_part(index.last_key(b)), p) < 0) continue;
    if (key_bytes_order(physical_key_part(index.first_key(b)), p) > 0) break;
    MORVEX_ASSIGN_OR_RETURN(LazyDataBlock block, state.read_data_block(b, /*verify=*/false));
    auto first = first_block ? block.view.lower_bound(start) : Result<size_t, format::FormatError>(0);
    if (!first) return std::unexpected(TableRuntimeError::decode_format(first.error()));
    first_block = false;
    for (size_t i = *first; i < block.view.entry_count(); ++i) {
      auto key_at = block.view.key_at(i);
      if (!key_at) return std::unexpected(TableRuntimeError::decode_format(key_at.error()));
      const int c = key_bytes_order(physical_key_part(*key_at), p);
      if (c < 0) continue;
      // An entry of a greater key proves that all versions have been seen, so later blocks are
      // left unread.
      if (c > 0) return out;
      auto row = block.view.row_at(i);
      if (!row) return std::unexpected(TableRuntimeError::decode_format(row.error()));
      out.emplace_back(std::move(*row));
    }
  }
  return out;
}

}  // namespace morvex::storage::table
