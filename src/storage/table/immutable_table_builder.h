// Turns rows that are already in table order into one encoded immutable
// table: a small configuration value (`ImmutableTableBuilder`), the streaming
// builder it opens, and three whole-input forms over that streaming pair.
// Every row is checked against the table file's limits and the row order
// before the encoder sees it, so a bad row fails with a table error naming
// what is wrong rather than a codec error deep inside a block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/sha256.h"
#include "storage/format/byte_codec.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/streaming_encoder.h"
#include "storage/row.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/table_bloom_filter.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::table {

class FrozenTable;
class ImmutableTableStreamingBuilder;

// Limits of the table file format that `append` enforces.
inline constexpr uint64_t kMinInternalKeyLen = 8;
inline constexpr uint64_t kMaxInternalKeyLen = 65'536;
inline constexpr uint64_t kMaxStoredRowLen = uint64_t{64} << 20;
inline constexpr uint64_t kMaxBlockDecodedLen = uint64_t{64} << 20;
inline constexpr uint64_t kMaxBlockRows = 1'048'576;
// A stored row's bytes beyond its internal key and value.
inline constexpr uint64_t kStoredRowFixedBytes = 30;

// The settings of one table build; copied freely, used from any thread.
struct ImmutableTableBuilder {
  // Absent: no filter frame. Present: bits per key of the bloom filter, nonzero.
  std::optional<size_t> filter_bits_per_key;
  // The encoder closes a data block when it holds this many rows; nonzero.
  size_t rows_per_block = 256;
  // The encoder closes a data block when its estimate reaches this; nonzero.
  uint32_t target_data_block_size = 16'384;
  format::table::TableBlockCodec codec = format::table::TableBlockCodec::None;
  // Whether the artifact carries a copy of its rows, for a caller that
  // installs an in-memory reader over them. A build whose bytes are published
  // and read back lazily leaves it off and holds only the encoding.
  bool keep_rows = true;
  // build_from_frozen only, with keep_rows: the artifact lends the frozen
  // memtable's own rows (`lent_rows`, keeping the memtable alive) instead of
  // carrying a copy of each, and keeps the filter as a kept-rows build does.
  // For an in-memory flush, whose reader serves those very rows.
  bool lend_frozen_rows = false;
  // Whether the artifact carries the encoded bytes. Off, the bytes are hashed
  // as they are written and dropped, block by block: the artifact carries
  // their fingerprint instead and its facts count them, for an in-memory
  // table that never reads its encoding (build_from_frozen only: it knows the
  // header before the first row).
  bool keep_bytes = true;
  // With keep_bytes off: whether the dropped bytes are hashed into the
  // artifact's fingerprint. Off, they are only counted (the facts still hold
  // their size) and the artifact has no fingerprint, for a table whose
  // fingerprint is worked out only if something asks (DeferredTableFingerprint).
  bool hash_dropped_bytes = true;
  // About how large the table is expected to grow, when the caller knows (a
  // compaction's output target); the output is sized for it once instead of
  // being regrown and recopied while it fills. 0: no expectation.
  uint64_t expected_table_bytes = 0;
  // How many rows, and how many bytes their physical keys take together, when
  // the caller knows: the filter's gathered keys are sized once from them
  // rather than regrown (each regrowth copies them all into fresh pages).
  // 0: no expectation.
  uint64_t expected_rows = 0;
  uint64_t expected_physical_key_bytes = 0;

  // Checks the settings (InvalidConfig "must be nonzero" naming
  // target_data_block_size, rows_per_block, then filter_bits_per_key).
  Result<ImmutableTableStreamingBuilder, TableRuntimeError> begin_streaming(TableIdentity identity) const;

  // The rows must already be in table order; nothing is sorted.
  Result<BuiltTableArtifact, TableRuntimeError> build_from_rows(TableIdentity identity, TableRowSpan rows) const;
  // Every row the frozen table's iteration shows, in internal-key order.
  Result<BuiltTableArtifact, TableRuntimeError> build_from_frozen(TableIdentity identity,
                                                                  const FrozenTable& frozen) const;
  // The stored rows turned into table rows, in the given order.
  Result<BuiltTableArtifact, TableRuntimeError> build_from_storage_rows(TableIdentity identity,
                                                                        std::span<const StorageRow> rows) const;
};

// One table being written. Owned by one caller on one thread; abandoned after
// its first failure.
class ImmutableTableStreamingBuilder {
 public:
  ImmutableTableStreamingBuilder(ImmutableTableStreamingBuilder&&) noexcept = default;
  ImmutableTableStreamingBuilder& operator=(ImmutableTableStreamingBuilder&&) noexcept = default;

  // Checks the row's sizes and its order after the previous row, then encodes it.
  Result<void, TableRuntimeError> append(const TableRow& row);
  // The same for a row lent in place; encodes exactly what appending the
  // owned row would. Builds the owned row only when the artifact keeps rows.
  Result<void, TableRuntimeError> append_lent(const TableRowRef& row);
  // Builds the filter, finishes the encoder and checks the resulting facts.
  Result<BuiltTableArtifact, TableRuntimeError> finish() &&;

  // The most rows any data block of this table has held while being filled.
  uint64_t peak_block_rows() const;
  size_t row_count() const { return row_count_; }

 private:
  friend struct ImmutableTableBuilder;
  ImmutableTableStreamingBuilder(const ImmutableTableBuilder& config, TableIdentity identity);
  // Drops the bytes instead of keeping them, only counting them. Before the first row only.
  Result<void, TableRuntimeError> count_instead_of_keeping();
  // Drops the bytes instead of keeping them, hashing them; `header` is the
  // one the finished table will carry. Before the first row only.
  Result<void, TableRuntimeError> hash_instead_of_keeping(const format::table::TableHeader& header);
  // `owned` is the row itself when the caller holds it; kept rows are built otherwise.
  Result<void, TableRuntimeError> append_fields(KeySpan key, const format::table::StoredRowFields& fields,
                                                const TableRow* owned, const TableRowRef* lent);
  void gather_summary(const format::table::StoredRowFields& row, std::span<const uint8_t> physical_key);

  format::table::ImmutableTableStreamingEncoder encoder_;
  // With drop_instead_of_keeping and hashing: the digest of the bytes forwarded so far
  // (owned apart, so the encoder's sink keeps pointing at it when this moves)
  // and the header they began with.
  std::unique_ptr<core::Sha256Hasher> digest_;
  format::Bytes forwarded_header_;
  ImmutableTableBuilder config_;
  TableIdentity identity_;
  // Only with config_.keep_rows.
  std::vector<TableRow> rows_;
  // Whether finish() hands over the filter although no rows are kept: their
  // owner lends them to the artifact instead.
  bool keep_filter_ = false;
  // Whether the rows come in an order their source has proven already (a
  // sealed memtable's skiplist holds each internal key once, ascending): the
  // builder then makes no comparison of its own, and the encoder compares
  // each row with the one before it in its block only when it writes them.
  bool source_ordered_ = false;
  // When set, the rows every append is one of, in order, alive until finish():
  // the filter reads their keys there instead of gathering a copy.
  TableRowSpan filter_rows_;
  // With them, the filter being built as they are appended, each key read
  // while its row is at hand; unset when the filter cannot be built (finish()
  // then reports why, as it would have).
  std::optional<TableBloomFilter::SortedBuild> sorted_filter_;
  // Otherwise the physical keys the filter is built over, back to back, and where each ends.
  format::Bytes filter_keys_;
  std::vector<uint64_t> filter_key_ends_;
  // The summary, gathered row by row so that no row needs keeping for it.
  TableSummaryExtras summary_;
  size_t row_count_ = 0;
  size_t block_row_tally_ = 0;
  uint64_t block_size_tally_ = 4;
};

}  // namespace morvex::storage::table
