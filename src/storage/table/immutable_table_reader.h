// ImmutableTableReader: read access to one immutable table file, in one of
// two kinds that answer every read the same way. An eager reader holds all
// rows in memory (opened from the complete bytes, or from rows a builder
// already holds); a lazy reader holds only the decoded metadata and reads data
// blocks on demand through a TableByteSource and the shared block cache.
//
// A reader and its clones are used from many threads at once. Everything they
// share is immutable; the only part written after open is a lazy reader's
// one-time materialisation cell, which guards itself (one thread fills it, the
// others wait for its outcome).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/row.h"
#include "storage/table/immutable_table_cursor.h"
#include "storage/table/key_prefix_search.h"
#include "storage/table/lazy_table_state.h"
#include "storage/table/table_block_cache.h"
#include "storage/table/table_byte_source.h"
#include "storage/table/deferred_table_fingerprint.h"
#include "storage/table/table_content_fingerprint.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_key.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_point_block_memo.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"
#include "storage/table/table_reader_filter.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

using SharedTableRows = std::shared_ptr<const TableRowList>;

// feature_flags bits.
inline constexpr uint8_t kReaderFeatureBase = 0x03;
inline constexpr uint8_t kReaderFeatureBloomFilter = 0x04;
inline constexpr uint8_t kReaderFeatureBlockCache = 0x08;
// residency values.
inline constexpr uint8_t kReaderResidencyEager = 0;
inline constexpr uint8_t kReaderResidencyLazy = 2;

struct EagerTableRows {
  SharedTableRows rows;
  SharedTableReaderBloomFilterState filter;  // null when none
  // Over the rows' internal keys; null only where rows were attached without one.
  std::shared_ptr<const KeyPrefixSearch> search;

  // The rows shared with their search aid.
  static EagerTableRows sharing(TableRowList rows, SharedTableReaderBloomFilterState filter);

  // Checks the rows against the facts, then shares them, with a filter built
  // over them unless `skip_bloom_build`.
  static Result<EagerTableRows, TableRuntimeError> from_vec(TableRuntimeFacts facts, std::vector<TableRow> rows,
                                                            bool skip_bloom_build);
};

// The one-time outcome of materialising every row of a lazy table.
class LazyMaterializedCell {
 public:
  using Outcome = Result<SharedTableRows, TableRuntimeError>;

  // The stored outcome, or null while none is stored.
  const Outcome* get() const;
  // The stored outcome, running `fill` first when none is stored yet; threads
  // that arrive meanwhile wait for the one that runs it.
  template <class F>
  const Outcome& get_or_init(F&& fill) {
    std::call_once(once_, [&] {
      outcome_.emplace(fill());
      ready_.store(true, std::memory_order_release);
    });
    return *outcome_;
  }
  // A cell holding a copy of `outcome`.
  static std::unique_ptr<LazyMaterializedCell> holding(const Outcome& outcome);

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::optional<Outcome> outcome_;
};

// A lazy reader's state and materialisation cell. Copying gives a new cell:
// empty when materialisation has not completed, else holding a copy of the outcome.
struct LazyTableRows {
  LazyTableState state;
  std::unique_ptr<LazyMaterializedCell> materialized = std::make_unique<LazyMaterializedCell>();
  // `state` once more, shared by every cursor that fills the cache: a seek
  // opens a cursor per level, and copying the state's seven shared parts
  // into each cost more than positioning it on a cached block. Remade by
  // share_state whenever `state` changes, before the reader is shared.
  std::shared_ptr<const LazyTableState> cursor_state;

  LazyTableRows() = default;
  explicit LazyTableRows(LazyTableState s) : state(std::move(s)) { share_state(); }
  void share_state() { cursor_state = std::make_shared<const LazyTableState>(state); }
  LazyTableRows(const LazyTableRows& other);
  LazyTableRows& operator=(const LazyTableRows& other);
  LazyTableRows(LazyTableRows&&) = default;
  LazyTableRows& operator=(LazyTableRows&&) = default;
};

// A row answered by a point seek: a reference into a reader's rows (valid
// while the reader lives) or a row decoded from a data block, owned here.
class TablePointLookupRow {
 public:
  explicit TablePointLookupRow(const TableRow* borrowed) : row_(borrowed) {}
  explicit TablePointLookupRow(StorageRow&& owned) : row_(std::move(owned)) {}

  const StorageRow& row() const;
  bool is_borrowed() const { return std::holds_alternative<const TableRow*>(row_); }
  // The borrowed row, or null for an owned one.
  const TableRow* borrowed() const {
    const TableRow* const* b = std::get_if<const TableRow*>(&row_);
    return b != nullptr ? *b : nullptr;
  }
  // The owned row, or null for a borrowed one: a caller may move it out.
  StorageRow* owned() { return std::get_if<StorageRow>(&row_); }
  // The owned row moved out, or a copy of the borrowed one.
  StorageRow take_row() &&;

 private:
  std::variant<const TableRow*, StorageRow> row_;
};

struct TableReaderPointSeek {
  std::optional<TablePointLookupRow> row;  // none: not found
  uint64_t examined = 0;
};

class TableReaderRows {
 public:
  explicit TableReaderRows(EagerTableRows eager) : rows_(std::move(eager)) {}
  explicit TableReaderRows(LazyTableRows lazy) : rows_(std::move(lazy)) {}

  bool is_eager() const { return std::holds_alternative<EagerTableRows>(rows_); }
  const EagerTableRows* eager() const { return std::get_if<EagerTableRows>(&rows_); }
  const LazyTableRows* lazy() const { return std::get_if<LazyTableRows>(&rows_); }
  LazyTableRows* lazy() { return std::get_if<LazyTableRows>(&rows_); }

  // The visible version of the lookup's physical key; increments its probe count.
  // `key`, when given, is the key the lookup was prepared from: a row read
  // from a data block then takes a copy of it instead of decoding its own.
  // `memo`, when given, answers a seek into the block it holds and keeps the
  // block a lazy reader reads; the answer is the same without it.
  Result<TableReaderPointSeek, TableRuntimeError> try_seek_prepared_point_candidate(
      TablePreparedPointLookup& lookup, const PhysicalKey* key = nullptr, TablePointBlockMemo* memo = nullptr) const;
  // An unpositioned cursor; a lazy reader whose materialisation failed gives a Failed cursor.
  ImmutableTableCursor cursor(std::optional<TableKeyBounds> bounds, bool fill_cache) const;
  // The same over bounds shared with other cursors (null: the whole table).
  ImmutableTableCursor cursor(std::shared_ptr<const TableKeyBounds> bounds, bool fill_cache) const;

 private:
  std::variant<EagerTableRows, LazyTableRows> rows_;
};

// Where a preheat pass through the source stopped, and what it did.
struct TableWarmOutcome {
  std::optional<uint64_t> next_block;
  uint64_t inserted_blocks = 0;
  uint64_t cached_blocks = 0;
  uint64_t refused_blocks = 0;
  uint64_t bytes_read = 0;
  uint64_t trailing_refusals = 0;

  bool operator==(const TableWarmOutcome&) const = default;
};

class ImmutableTableReader {
 public:
  // Eager, from the complete encoded bytes (decoded and checked whole).
  static Result<ImmutableTableReader, TableRuntimeError> open_bytes(TableIdentity identity, format::Bytes bytes,
                                                                    bool skip_bloom_build,
                                                                    bool deny_full_materialization);
  // Lazy: reads header, footer, index, properties and filter frames only.
  static Result<ImmutableTableReader, TableRuntimeError> open_source(TableIdentity identity,
                                                                     std::shared_ptr<const TableByteSource> source,
                                                                     bool skip_bloom_build,
                                                                     bool deny_full_materialization);
  // Eager, from rows a builder already holds; the bytes are only hashed.
  static Result<ImmutableTableReader, TableRuntimeError> from_validated_rows(TableRuntimeFacts facts,
                                                                             format::ByteSpan bytes,
                                                                             std::vector<TableRow> rows,
                                                                             bool skip_bloom_build,
                                                                             bool deny_full_materialization);
  // The same from what a build that kept no bytes hands over: how to work
  // out the bytes' fingerprint from these rows should anything ask for it,
  // and the filter it made over their physical keys at
  // kReaderFilterBitsPerKey bits per key, which is the filter this reader
  // would otherwise build from them. The rows are in the order the build
  // took them in, which is not proven again; their count and first and last
  // keys are checked against the facts.
  // The rows may be lent by the memtable the table was flushed from.
  static Result<ImmutableTableReader, TableRuntimeError> from_built_rows(TableRuntimeFacts facts,
                                                                         DeferredTableFingerprint::Compute fingerprint,
                                                                         TableRowList rows,
                                                                         TableBloomFilter filter,
                                                                         bool deny_full_materialization);
  // Attaches the shared block cache to a lazy reader (an eager one ignores it).
  static Result<ImmutableTableReader, TableRuntimeError> with_block_cache(ImmutableTableReader reader,
                                                                          std::shared_ptr<TableBlockCache> cache);

  ImmutableTableReader(const ImmutableTableReader&) = default;
  ImmutableTableReader& operator=(const ImmutableTableReader&) = default;
  ImmutableTableReader(ImmutableTableReader&&) = default;
  ImmutableTableReader& operator=(ImmutableTableReader&&) = default;
  ImmutableTableReader clone() const { return *this; }

  const TableRuntimeFacts& facts() const { return facts_; }
  // A reader over built rows works its fingerprint out on the first call.
  const TableContentFingerprint& fingerprint() const {
    return deferred_fingerprint_ ? deferred_fingerprint_->get() : fingerprint_;
  }
  uint64_t resident_row_count() const { return resident_row_count_; }
  uint32_t resident_block_count() const { return resident_block_count_; }
  uint8_t feature_flags() const { return feature_flags_; }
  uint8_t residency() const { return residency_; }
  bool skip_bloom_build() const { return skip_bloom_build_; }
  bool deny_full_materialization() const { return deny_full_materialization_; }
  const TableReaderRows& table_rows() const { return rows_; }

  // Every row of the table. A lazy reader materialises them once; its stored
  // failure is returned as an error from this and every later call.
  Result<TableRowSpan, TableRuntimeError> rows() const;

  Result<TableReaderPointSeek, TableRuntimeError> try_seek_prepared_point_candidate(
      TablePreparedPointLookup& lookup, const PhysicalKey* key = nullptr) const {
    return rows_.try_seek_prepared_point_candidate(lookup, key);
  }
  // The row with exactly this internal key.
  Result<std::optional<TableRow>, TableRuntimeError> try_get_exact(format::ByteSpan internal_key) const;
  // Every version of the key, newest first.
  Result<std::vector<TableRow>, TableRuntimeError> try_physical_key_rows(const PhysicalKey& key) const;

  std::unique_ptr<TableCursor> bounded_cursor(const TableKeyBounds& bounds) const;
  // The same over bounds shared with the other cursors of one walk, copying none of them.
  std::unique_ptr<TableCursor> bounded_cursor(std::shared_ptr<const TableKeyBounds> bounds) const;
  std::unique_ptr<TableCursor> bounded_cursor_without_cache_fill(const TableKeyBounds& bounds) const;

  // Copies the blocks of a freshly written table into free cache room only.
  Result<uint64_t, TableRuntimeError> warm_data_blocks_from_encoded(format::ByteSpan bytes) const;
  // Reads blocks from `start_block` on into the cache until `byte_budget` is used.
  Result<TableWarmOutcome, TableRuntimeError> warm_data_blocks_from_source(uint64_t start_block,
                                                                          uint64_t byte_budget) const;

 private:
  ImmutableTableReader(TableRuntimeFacts facts, TableContentFingerprint fingerprint, TableReaderRows rows)
      : facts_(std::move(facts)), fingerprint_(std::move(fingerprint)), rows_(std::move(rows)) {}
  static ImmutableTableReader eager(TableRuntimeFacts facts, TableContentFingerprint fingerprint, EagerTableRows rows,
                                    bool skip_bloom_build, bool deny_full_materialization);

  TableRuntimeFacts facts_;
  TableContentFingerprint fingerprint_;
  // Present for a reader over built rows; fingerprint_ is then unused.
  std::shared_ptr<const DeferredTableFingerprint> deferred_fingerprint_;
  uint64_t resident_row_count_ = 0;
  uint32_t resident_block_count_ = 0;
  uint8_t feature_flags_ = kReaderFeatureBase;
  uint8_t residency_ = kReaderResidencyEager;
  TableReaderRows rows_;
  bool skip_bloom_build_ = false;
  bool deny_full_materialization_ = false;
};

// Full materialisation of a lazy table: every block, CRC verified, in order.
Result<std::vector<TableRow>, TableRuntimeError> read_and_validate_rows(const LazyTableState& state);

// Lookups over a row slice in table order.
struct SliceSeek {
  const TableRow* row = nullptr;
  uint64_t examined = 0;
};
// `search`, when given, was built over exactly these rows' internal keys.
SliceSeek seek_prepared_point_in_slice(TableRowSpan rows, TablePreparedPointLookup& lookup,
                                       const TableReaderBloomFilterState* filter,
                                       const KeyPrefixSearch* search = nullptr);
std::optional<TableRow> find_exact_in_rows(TableRowSpan rows, format::ByteSpan internal_key);
std::vector<TableRow> physical_key_rows_in_slice(TableRowSpan rows, const PhysicalKey& key);

}  // namespace morvex::storage::table
