// Opening an immutable table reader (eager from bytes or rows, lazy through a
// byte source), attaching the block cache, cloning and full materialisation.
#include "storage/table/immutable_table_reader.h"

#include "storage/format/table/block_frame.h"
#include "storage/format/table/immutable_table.h"
#include "storage/format/table/table_layout.h"

namespace morvex::storage::table {

namespace {

using format::ByteSpan;
using format::Bytes;

// Counted in bytes of the identity string: with_block_cache takes an id of 512 bytes and refuses
// one of 513.
constexpr size_t kMaxTableCacheIdLen = 512;

TableRuntimeError decode_error(const format::FormatError& e) { return TableRuntimeError::decode_format(e); }

// What the facts of an eagerly decoded table are derived from.
DecodedTableProperties decoded_properties(const format::table::ImmutableTable& table) {
  // open_bytes calls this after it has moved the rows out of the table, so it reads the header,
  // the properties and the block count but must not look at table.rows.
  DecodedTableProperties out;
  out.first_key = table.properties.min_key_bytes();
  out.last_key = table.properties.max_key_bytes();
  out.row_count = table.header.row_count;
  out.commit_min = table.header.commit_min;
  out.commit_max = table.header.commit_max;
  out.data_block_count = table.data_block_count;
  return out;
}

// A single read of exactly `length` bytes; `short_reason` names the piece.
Result<Bytes, TableRuntimeError> read_piece(const TableByteSource& source, uint64_t offset, uint64_t length,
                                            std::string_view short_reason) {
  return read_exact_source(source, offset, length, short_reason);
}

}  // namespace

// ---- materialisation cell -------------------------------------------------

const LazyMaterializedCell::Outcome* LazyMaterializedCell::get() const {
  // outcome_ may be read only once the flag is seen set; before that another thread may still be
  // filling it. Null means no materialisation has finished, and asking never starts one.
  if (!ready_.load(std::memory_order_acquire)) return nullptr;
  return &*outcome_;
}

// Gives a cell that is settled from the start. A stored failure is carried over like rows are, so
// the clone reports the same error without reading the source again.
std::unique_ptr<LazyMaterializedCell> LazyMaterializedCell::holding(const Outcome& outcome) {
  auto cell = std::make_unique<LazyMaterializedCell>();
  // A copy of the outcome: rows are copied one by one so that the clone owns
  // its own list, as a freshly materialised reader would.
  Outcome copy = outcome.has_value()
                     ? Outcome(std::make_shared<const TableRowList>(**outcome))
                     : Outcome(std::unexpected(outcome.error()));
  // The cell is new and known only here, so the initialiser runs within this call, while the local
  // it captures by reference still exists.
  cell->get_or_init([&] { return std::move(copy); });
  return cell;
}

// The block states are taken over as they are, but a materialisation only once it has finished. A
// clone made while the other reader is still reading, or has not begun, gets an empty cell and
// does that work itself when asked for its rows.
LazyTableRows::LazyTableRows(const LazyTableRows& other) : state(other.state), cursor_state(other.cursor_state) {
  const LazyMaterializedCell::Outcome* done = other.materialized ? other.materialized->get() : nullptr;
  materialized = done ? LazyMaterializedCell::holding(*done) : std::make_unique<LazyMaterializedCell>();
}

LazyTableRows& LazyTableRows::operator=(const LazyTableRows& other) {
  // The right side is a temporary, so this picks the move assignment; without one the operator
  // would call itself without end. The copy is complete before this object changes, and the self
  // test spares copying every row for nothing.
  if (this != &other) *this = LazyTableRows(other);
  return *this;
}

// ---- eager rows -----------------------------------------------------------

Result<EagerTableRows, TableRuntimeError> EagerTableRows::from_vec(TableRuntimeFacts facts,
                                                                  std::vector<TableRow> rows, bool skip_bloom_build) {
  // The rows are held against the facts before anything is derived from them, so a mismatch costs
  // neither a filter nor a search build.
  MORVEX_TRY(validate_filter_rows_match_facts(facts, rows));
  // A null filter is a valid state: the reader works without one and eager() leaves the bloom
  // feature flag off.
  if (skip_bloom_build) return sharing(std::move(rows), nullptr);
  // The filter reads the rows by reference, so it has to be built before they are moved into the
  // shared list below. The facts are this call's own copy and can be given away here.
  MORVEX_ASSIGN_OR_RETURN(SharedTableReaderBloomFilterState filter,
                          TableReaderFilter::from_validated_rows(std::move(facts), rows));
  return sharing(std::move(rows), std::move(filter));
}

// Checks nothing itself. Seeks bisect the rows, so the caller must hand them over in strictly
// ascending key order, and any filter must have been made for these same rows.
EagerTableRows EagerTableRows::sharing(TableRowList rows, SharedTableReaderBloomFilterState filter) {
  // The list moves to its final place on the heap before the span is taken. The span and the
  // search's positions then refer to the list that cursors share, and handing on the pointer later
  // does not move it.
  auto shared = std::make_shared<const TableRowList>(std::move(rows));
  const TableRowSpan view = shared->span();
  // The search reads every key in order, and a lent row's key lies in its
  // memtable node, apart from the row's key view: both are asked for ahead
  // (the view first, its key once the view is at hand), so the walk over a
  // table far larger than the caches does not wait for each row's misses.
  constexpr size_t kViewAhead = 16;
  // With these distances, the step at row 100 asks for the key view of row 116 and the key bytes
  // of row 108, whose view was asked for at row 92.
  constexpr size_t kKeyAhead = 8;
  const size_t count = view.size();
  const auto key_at = [&](size_t i) {
    if (i + kViewAhead < count) __builtin_prefetch(&view[i + kViewAhead].internal_key());
    // Finding the address of the key bytes reads the key view, which is why this runs at the
    // shorter distance. Near the end both tests stop the look-ahead: with 10 rows, only rows 8 and
    // 9 have their bytes asked for, at steps 0 and 1.
    if (i + kKeyAhead < count) {
      const uint8_t* ahead = view[i + kKeyAhead].internal_key().data();
      __builtin_prefetch(ahead);
      // A key may run over into the next cache line; with 64-byte lines this second request lands
      // there when the key starts 16 bytes or more into its line. A prefetch is only a hint, so a
      // shorter key does no harm.
      __builtin_prefetch(ahead + 48);
    }
    return view[i].internal_key().span();
  };
  auto search = std::make_shared<const KeyPrefixSearch>(KeyPrefixSearch::over(count, key_at));
  return EagerTableRows{std::move(shared), std::move(filter), std::move(search)};
}

// ---- opening --------------------------------------------------------------

ImmutableTableReader ImmutableTableReader::eager(TableRuntimeFacts facts, TableContentFingerprint fingerprint,
                                                 EagerTableRows rows, bool skip_bloom_build,
                                                 bool deny_full_materialization) {
  // Noted before the rows are moved into the reader; asked afterwards, the filter pointer would be
  // null and the feature flag would be lost.
  const bool has_filter = rows.filter != nullptr;
  ImmutableTableReader reader(std::move(facts), std::move(fingerprint), TableReaderRows(std::move(rows)));
  // Read from the reader's own facts, since the parameter has been moved from. An eager reader
  // counts all its rows and blocks as resident, where open_source sets both counts to 0.
  reader.resident_row_count_ = reader.facts_.row_count();
  reader.resident_block_count_ = reader.facts_.data_block_count();
  reader.feature_flags_ = kReaderFeatureBase | (has_filter ? kReaderFeatureBloomFilter : 0);
  reader.residency_ = kReaderResidencyEager;
  reader.skip_bloom_build_ = skip_bloom_build;
  reader.deny_full_materialization_ = deny_full_materialization;
  return reader;
}

// Decodes the whole table at once, so the reader needs no byte source afterwards. A filter stored
// in the table is used as it is, even with skip_bloom_build set; the flag only stops a new one
// from being built when the table has none.
Result<ImmutableTableReader, TableRuntimeError> ImmutableTableReader::open_bytes(TableIdentity identity, Bytes bytes,
                                                                                 bool skip_bloom_build,
                                                                                 bool deny_full_materialization) {
  // The buffer is released when this call returns, whatever the outcome.
  const Bytes owned = std::move(bytes);
  auto decoded = format::table::decode_immutable_table(owned);
  if (!decoded) return std::unexpected(decode_error(decoded.error()));

  std::vector<TableRow> rows;
  rows.reserve(decoded->rows.size());
  // Each row is moved out, which leaves decoded->rows hollow. Later steps may use only the header,
  // properties, block count and filter of the decoded table.
  for (StorageRow& row : decoded->rows) rows.emplace_back(std::move(row));
  // Seeks bisect these rows, so order and uniqueness are proved before a reader exists: keys a, b,
  // b are refused just as b, a are.
  MORVEX_TRY(validate_strictly_sorted_unique_rows(rows));

  MORVEX_ASSIGN_OR_RETURN(TableRuntimeFacts facts, table_facts_from_decoded(std::move(identity), owned, decoded_properties(*decoded)));
  MORVEX_ASSIGN_OR_RETURN(TableContentFingerprint fingerprint, table_content_fingerprint_from_bytes(owned));

  EagerTableRows eager_rows;
  if (decoded->filter.has_value()) {
    MORVEX_ASSIGN_OR_RETURN(SharedTableReaderBloomFilterState filter,
                            TableReaderFilter::from_persisted_frame(facts, *decoded->filter));
    eager_rows = EagerTableRows::sharing(std::move(rows), std::move(filter));
  } else {
    MORVEX_ASSIGN_OR_RETURN(eager_rows, EagerTableRows::from_vec(facts, std::move(rows), skip_bloom_build));
  }
  return eager(std::move(facts), std::move(fingerprint), std::move(eager_rows), skip_bloom_build,
               deny_full_materialization);
}

// The bytes serve only for the fingerprint and are not decoded, so the order of the rows is the
// caller's promise. from_vec still checks the rows against the facts, working on a copy because
// eager() takes the originals.
Result<ImmutableTableReader, TableRuntimeError> ImmutableTableReader::from_validated_rows(
    TableRuntimeFacts facts, ByteSpan bytes, std::vector<TableRow> rows, bool skip_bloom_build,
    bool deny_full_materialization) {
  MORVEX_ASSIGN_OR_RETURN(TableContentFingerprint fingerprint, table_content_fingerprint_from_bytes(bytes));
  MORVEX_ASSIGN_OR_RETURN(EagerTableRows eager_rows,
                          EagerTableRows::from_vec(facts, std::move(rows), skip_bloom_build));
  return eager(std::move(facts), std::move(fingerprint), std::move(eager_rows), skip_bloom_build,
               deny_full_materialization);
}

Result<ImmutableTableReader, TableRuntimeError> ImmutableTableReader::from_built_rows(
    TableRuntimeFacts facts, DeferredTableFingerprint::Compute fingerprint, TableRowList rows,
    TableBloomFilter filter, bool deny_full_materialization) {
  // The build took these very rows in table order (a sealed memtable holds
  // each internal key once, ascending) and derived the facts' key and commit
  // ranges from them: walking every row again to prove the order cost a key
  // comparison per row of every in-memory flush. The count and the ends
  // still have to be the facts'.
  if (rows.size() != facts.row_count()) return std::unexpected(TableRuntimeError::invalid_range("table_filter_row_count"));
  MORVEX_TRY(validate_filter_row_ends_match_facts(facts, rows.span()));
  // The filter must hold one key per row: 1000 rows with a filter of 999 keys are refused, since a
  // row absent from the filter could be reported as not in the table.
  if (filter.key_count() != rows.size()) return std::unexpected(TableRuntimeError::invalid_range("table_filter_key_count"));
  auto state = std::make_shared<const TableReaderBloomFilterState>(TableReaderBloomFilterState{facts, std::move(filter)});
  EagerTableRows eager_rows = EagerTableRows::sharing(std::move(rows), std::move(state));
  // Made after the rows have reached their shared list and before eager_rows is moved away. It is
  // given that shared list, so the fingerprint can be worked out later from the same rows.
  auto deferred = std::make_shared<const DeferredTableFingerprint>(eager_rows.rows, std::move(fingerprint));
  // The empty fingerprint only fills the slot; the deferred one is attached right after.
  // skip_bloom_build is false because this reader already has its filter.
  ImmutableTableReader reader =
      eager(std::move(facts), TableContentFingerprint{}, std::move(eager_rows), false, deny_full_materialization);
  reader.deferred_fingerprint_ = std::move(deferred);
  return reader;
}

// Reads the header, footer, index, properties and, where present, the filter, but no data block.
// The footer gives the places of the index and properties, so those reads have to wait until it is
// decoded.
Result<ImmutableTableReader, TableRuntimeError> ImmutableTableReader::open_source(
    TableIdentity identity, std::shared_ptr<const TableByteSource> source, bool skip_bloom_build,
    bool deny_full_materialization) {
  namespace ft = format::table;
  const uint64_t byte_count = source->byte_count();
  if (byte_count < ft::kTableHeaderLen) return std::unexpected(TableRuntimeError::invalid_range("byte_count"));

  MORVEX_ASSIGN_OR_RETURN(Bytes header, read_piece(*source, 0, ft::kTableHeaderLen, "short table header read"));
  const uint64_t footer_offset = byte_count - ft::kTableFooterLen;
  MORVEX_ASSIGN_OR_RETURN(Bytes footer_bytes,
                          read_piece(*source, footer_offset, ft::kTableFooterLen, "short table footer read"));

  // Decoded here only for its error, so that a bad header ends the open before further reads. The
  // metadata decode below takes the raw header bytes again.
  auto decoded_header = ft::decode_table_header(header);
  if (!decoded_header) return std::unexpected(decode_error(decoded_header.error()));
  auto footer = ft::decode_table_footer_metadata(footer_bytes, footer_offset);
  if (!footer) return std::unexpected(decode_error(footer.error()));

  MORVEX_ASSIGN_OR_RETURN(Bytes index_frame, read_exact_source(*source, footer->index_block_offset,
                                                               footer->index_block_frame_len,
                                                               "short table index read"));
  MORVEX_ASSIGN_OR_RETURN(Bytes properties_frame, read_exact_source(*source, footer->properties_block_offset,
                                                                    footer->properties_block_frame_len,
                                                                    "short table properties read"));
  // Worked out from the table's size and the four pieces already in memory, so opening stays free
  // of data block reads.
  MORVEX_ASSIGN_OR_RETURN(TableContentFingerprint fingerprint,
                          table_content_fingerprint_from_parts(byte_count, header, footer_bytes, index_frame,
                                                               properties_frame));

  auto metadata = ft::decode_immutable_table_metadata(byte_count, header, footer_bytes, index_frame,
                                                      properties_frame);
  if (!metadata) return std::unexpected(decode_error(metadata.error()));
  auto shared_metadata = std::make_shared<const ft::ImmutableTableMetadata>(std::move(*metadata));
  // Refers to the shared object, not to the pointer, so it stays valid after shared_metadata is
  // moved into the state below.
  const ft::ImmutableTableMetadata& meta = *shared_metadata;

  MORVEX_ASSIGN_OR_RETURN(TableKeyRange key_range,
                          TableKeyRange::create(Bytes(meta.properties.min_key_bytes().begin(), meta.properties.min_key_bytes().end()),
                                                Bytes(meta.properties.max_key_bytes().begin(), meta.properties.max_key_bytes().end())));
  // Equal ends are allowed, as in a table written by a single commit: 7 to 7 passes, 7 to 6 is
  // refused.
  if (meta.header.commit_max < meta.header.commit_min) {
    return std::unexpected(TableRuntimeError::invalid_range("commit_range"));
  }
  MORVEX_ASSIGN_OR_RETURN(TableRuntimeFacts facts,
                          TableRuntimeFacts::create(std::move(identity), meta.header.row_count,
                                                    meta.data_block_count, std::move(key_range),
                                                    meta.header.commit_min, meta.header.commit_max, byte_count));

  SharedTableReaderBloomFilterState filter;
  // A length of 0 means the table has no filter. None is built in its place, as no rows are at
  // hand, and the reader opens with a null filter and without the bloom flag.
  if (meta.filter_block_frame_len != 0) {
    auto filter_bytes = source->read_at(meta.filter_block_offset, meta.filter_block_frame_len);
    if (!filter_bytes) return std::unexpected(std::move(filter_bytes).error());
    // read_at may give back another length than asked, so both sides are tested: for a frame of
    // 4096 bytes, 4000 is a short read and 5000 a long one.
    if (filter_bytes->size() < meta.filter_block_frame_len) {
      return std::unexpected(TableRuntimeError::source_read("short table filter read"));
    }
    if (filter_bytes->size() > meta.filter_block_frame_len) {
      return std::unexpected(TableRuntimeError::source_read("long table source range read"));
    }
    auto frame = ft::decode_filter_frame(*filter_bytes);
    if (!frame) return std::unexpected(decode_error(frame.error()));
    // The frame states its own length, which must fill the whole range the metadata gives it. A
    // frame of 4000 bytes in a range of 4096 would leave 96 bytes unaccounted for and is refused.
    if (frame->frame_len != meta.filter_block_frame_len) {
      return std::unexpected(TableRuntimeError::invalid_range("filter_block_frame_len"));
    }
    MORVEX_ASSIGN_OR_RETURN(filter, TableReaderFilter::from_persisted_frame(facts, std::move(*frame)));
  }

  LazyTableState state;
  // Copied, not moved, because the feature flags below still test it.
  state.filter = filter;
  state.source = std::move(source);
  state.index_lookup = std::make_shared<const TableIndexLookup>(TableIndexLookup::over(meta.index_entries));
  state.metadata = std::move(shared_metadata);
  state.deny_full_materialization = deny_full_materialization;
  // Matches what bounded_cursor asks for. TableReaderRows::cursor reuses a shared state only when
  // this setting agrees, and otherwise copies the state for that one cursor.
  state.fill_cache = true;

  ImmutableTableReader reader(std::move(facts), std::move(fingerprint), TableReaderRows(LazyTableRows(std::move(state))));
  reader.resident_row_count_ = 0;
  reader.resident_block_count_ = 0;
  reader.feature_flags_ = kReaderFeatureBase | (filter ? kReaderFeatureBloomFilter : 0);
  reader.residency_ = kReaderResidencyLazy;
  reader.skip_bloom_build_ = skip_bloom_build;
  reader.deny_full_materialization_ = deny_full_materialization;
  return reader;
}

// Takes the reader by value, so on an error the caller's moved-in reader is gone. The id is
// checked for eager readers too, though they then drop the cache and only have the flag cleared.
Result<ImmutableTableReader, TableRuntimeError> ImmutableTableReader::with_block_cache(
    ImmutableTableReader reader, std::shared_ptr<TableBlockCache> cache) {
  const std::string& id = reader.facts_.identity().str();
  if (id.empty()) return std::unexpected(TableRuntimeError::invalid_config("table_cache_id", "must not be empty"));
  if (id.size() > kMaxTableCacheIdLen) {
    return std::unexpected(TableRuntimeError::invalid_config("table_cache_id", "is too large"));
  }
  LazyTableRows* lazy = reader.rows_.lazy();
  if (lazy == nullptr) {
    reader.feature_flags_ &= static_cast<uint8_t>(~kReaderFeatureBlockCache);
    return reader;
  }
  // Asked before the cache pointer is moved into the state. A disabled cache is attached all the
  // same; only the feature flag tells the difference.
  const bool enabled = cache->enabled();
  const size_t blocks = lazy->state.index_entries().size();
  lazy->state.block_cache =
      LazyTableBlockCache{TableCacheTableId(id), std::move(cache), std::make_shared<const PointBlockKeyHashes>(blocks),
                          std::make_shared<const TableBlockPlaceHints>(blocks)};
  // Comes after the block cache is set, because cursors walk through the shared cursor state in
  // preference to the plain one, and the two have to agree on the cache.
  lazy->share_state();
  if (enabled) {
    reader.feature_flags_ |= kReaderFeatureBlockCache;
  } else {
    reader.feature_flags_ &= static_cast<uint8_t>(~kReaderFeatureBlockCache);
  }
  return reader;
}

// ---- rows and materialisation --------------------------------------------

Result<std::vector<TableRow>, TableRuntimeError> read_and_validate_rows(const LazyTableState& state) {
  // Refused before the first block is read, so a denied call costs no reads.
  if (state.deny_full_materialization) {
    return std::unexpected(TableRuntimeError::lazy_materialization_denied(
        "lazy reader full materialization denied by runtime policy"));
  }
  std::vector<TableRow> rows;
  const size_t blocks = state.index_entries().size();
  for (size_t i = 0; i < blocks; ++i) {
    // Blocks are read in index order and appended, which gives the rows in table order. One
    // failing block fails the whole call and drops the rows gathered so far.
    MORVEX_ASSIGN_OR_RETURN(std::vector<TableRow> block, state.read_data_block_rows(i, /*verify=*/true));
    for (TableRow& row : block) rows.push_back(std::move(row));
  }
  // Order inside each block does not prove order across blocks: if block 0 ends with key k and
  // block 1 starts with k, only this check over the joined rows finds it.
  MORVEX_TRY(validate_strictly_sorted_unique_rows(rows));
  return rows;
}

namespace {

// The lazy reader's materialised rows, filling its cell on the first call.
const LazyMaterializedCell::Outcome& materialize(const LazyTableRows& lazy) {
  // A failure is kept just as rows are, so later calls return the same error without trying again.
  // Once the cell is filled, new cursors from this reader walk the shared rows, or report the
  // error; cursors made earlier go on reading block by block.
  return lazy.materialized->get_or_init([&]() -> LazyMaterializedCell::Outcome {
    auto rows = read_and_validate_rows(lazy.state);
    if (!rows) return std::unexpected(std::move(rows).error());
    return std::make_shared<const TableRowList>(std::move(*rows));
  });
}

}  // namespace

// The span is borrowed from the list the reader holds, so the caller must keep the reader alive
// while using it. On a lazy reader the first call reads every block; the error is copied out
// because the cell keeps its own for the next caller.
Result<TableRowSpan, TableRuntimeError> ImmutableTableReader::rows() const {
  if (const EagerTableRows* eager = rows_.eager()) return eager->rows->span();
  const LazyMaterializedCell::Outcome& outcome = materialize(*rows_.lazy());
  if (!outcome) return std::unexpected(outcome.error());
  return (*outcome)->span();
}

}  // namespace morvex::storage::table
