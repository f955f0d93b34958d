// TableRow, the row as tables, memtables and cursors hold it (a StorageRow
// with its internal key and memory estimate computed once), and
// TablePreparedPointLookup, one point read encoded once and probed against
// every memtable and table of a read view.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/saturating.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/table/data_block.h"
#include "storage/row.h"
#include "storage/table/table_error.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

// A plain value: copying copies every byte. Memtables hand rows to views and
// cursors as std::shared_ptr<const TableRow> instead.
class TableRow {
 public:
  // Fixed per-row overhead counted into the memory estimate.
  static constexpr uint64_t kRowOverheadBytes = 177;
  // The memory estimate of a row with these key and value sizes.
  static uint64_t approximate_bytes_of(uint64_t internal_key_bytes, uint64_t value_bytes) {
    return core::saturating_add(core::saturating_add(internal_key_bytes, value_bytes), kRowOverheadBytes);
  }

  // A moved-in row is taken over as it is: the commit path hands each row on
  // without an intermediate copy or move.
  explicit TableRow(StorageRow&& row);
  explicit TableRow(const StorageRow& row) : TableRow(StorageRow(row)) {}
  // A moved-in row with the internal key its maker has already encoded.
  TableRow(StorageRow&& row, TableInternalKeyBytes internal_key);
  // A moved-in row whose internal key its maker has written at `key` (its
  // bytes, preceded by their length as a native uint32), where they outlive
  // every use of this row; null: the row is keyed as above, with its own
  // key. A row checked before it is placed is keyed without a heap block.
  TableRow(StorageRow&& row, const uint8_t* key);
  // Takes over `other`'s row; its key becomes the same bytes at `key`
  // (length-prefixed as above), or `other`'s own for null. A memtable node,
  // which has copied the key, takes a row without moving its key buffer.
  TableRow(TableRow&& other, const uint8_t* key);

  // Becomes `row`, whose internal key is `internal_key` (checked by the
  // caller against the row), keeping this row's key buffer: a cursor reading
  // a table in place refills one row instead of building one per entry.
  void refill(StorageRow row, KeySpan internal_key);

  // Keeps the internal key at `bytes` instead of its own: a memtable node's
  // copy, preceded by its length, which outlives every use of this row.
  void borrow_internal_key(const uint8_t* bytes) { internal_key_.borrow_length_prefixed(bytes); }

  const StorageRow& row() const { return row_; }
  const TableInternalKeyBytes& internal_key() const { return internal_key_; }
  // internal key length + value length + 177, saturating. Worked out when
  // asked rather than kept: every memtable row would carry it, and both
  // lengths are at hand.
  uint64_t approximate_bytes() const { return approximate_bytes_of(internal_key_.size(), row_.value.size()); }

  bool operator==(const TableRow&) const = default;

 private:
  StorageRow row_;
  TableInternalKeyBytes internal_key_;
};

using SharedTableRow = std::shared_ptr<const TableRow>;

// Stored rows to table rows, each copied and keyed.
std::vector<TableRow> table_rows_from_storage_rows(std::span<const StorageRow> rows);

// A decoded data block's rows, copied, as table rows in entry order.
std::vector<TableRow> table_rows_of_block(const format::table::TableDataBlock& block);

// One point read. The seek key is the encoded physical key followed by the
// complemented big-endian version bound (eight 0x00 bytes when unbounded:
// the newest possible version). Each source probed adds one to the probe
// count. Used by one reader thread at a time.
class TablePreparedPointLookup {
 public:
  TablePreparedPointLookup(const PhysicalKey& key, std::optional<core::CommitVersion> version_bound,
                           std::optional<core::Timestamp> timestamp_bound);

  std::optional<core::CommitVersion> version_bound() const { return version_bound_; }
  std::optional<core::Timestamp> timestamp_bound() const { return timestamp_bound_; }
  KeySpan seek_key() const { return KeySpan(seek_key_data(), seek_key_size_); }
  // The encoded physical key: the seek key without its last 8 bytes.
  KeySpan physical_key_bytes() const { return KeySpan(seek_key_data(), seek_key_size_ - 8); }
  uint64_t probe_count() const { return probe_count_; }
  void record_probe() {
    if (probe_count_ != UINT64_MAX) ++probe_count_;
  }
  // The first `count` (at most kMaxBloomProbes) probe hashes of the physical
  // key under the table bloom filters' rule. They do not depend on the table,
  // so each is computed once per lookup and reused by every table probed.
  std::span<const uint64_t> bloom_probe_hashes(uint32_t count);
  static constexpr uint32_t kMaxBloomProbes = 30;
  // The memtable key filters' hash of the physical key, computed once.
  uint64_t memory_filter_hash();

  // Whether a version of this key is one the read may see.
  bool admits(const StorageRow& row) const {
    return (!version_bound_ || row.commit_version <= *version_bound_) &&
           (!timestamp_bound_ || row.timestamp <= *timestamp_bound_);
  }

 private:
  // Seek keys up to this length are encoded into the lookup itself, so a
  // point read builds its key without a heap allocation; longer ones (rare)
  // go to `seek_key_spill_`.
  static constexpr size_t kInlineSeekKeyBytes = 128;
  const uint8_t* seek_key_data() const {
    return seek_key_spill_.empty() ? seek_key_inline_.data() : seek_key_spill_.data();
  }

  std::optional<core::CommitVersion> version_bound_;
  std::optional<core::Timestamp> timestamp_bound_;
  size_t seek_key_size_ = 0;
  std::array<uint8_t, kInlineSeekKeyBytes> seek_key_inline_;  // written before it is read
  std::vector<uint8_t> seek_key_spill_;
  uint64_t probe_count_ = 0;
  std::array<uint64_t, kMaxBloomProbes> bloom_hashes_;  // only the first bloom_hashes_known_ are read
  uint32_t bloom_hashes_known_ = 0;
  std::optional<uint64_t> memory_filter_hash_;
};

}  // namespace morvex::storage::table
