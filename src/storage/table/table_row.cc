/*
 * Builds table rows from stored rows, and encodes a point read's key once so that many sources can
 * be probed with it. A row's internal key is encoded from the row, handed over by the maker, or
 * borrowed from bytes kept elsewhere. A lookup writes its seek key when it is constructed; its
 * hash methods then work on that key without the version suffix and keep their results for the
 * next source.
 */
#include "storage/table/table_row.h"

#include "storage/format/key_codec.h"
#include "storage/table/memory_key_filter.h"
#include "storage/table/table_bloom_filter.h"

namespace morvex::storage::table {

std::vector<TableRow> table_rows_of_block(const format::table::TableDataBlock& block) {
  std::vector<TableRow> rows;
  rows.reserve(block.entries().size());
  for (const format::table::TableDataEntry& e : block.entries()) rows.emplace_back(e.row());
  return rows;
}

// The key is encoded from `row_`, not from the moved-from parameter. This relies on `row_` being
// declared before `internal_key_`, since members are initialized in declaration order.
TableRow::TableRow(StorageRow&& row)
    : row_(std::move(row)), internal_key_(TableInternalKeyBytes::from_row(row_)) {}

TableRow::TableRow(StorageRow&& row, TableInternalKeyBytes internal_key)
    : row_(std::move(row)), internal_key_(std::move(internal_key)) {}

// With a given key nothing is encoded: the member starts out empty and the body points it at the
// caller's bytes.
TableRow::TableRow(StorageRow&& row, const uint8_t* key)
    : row_(std::move(row)),
      internal_key_(key == nullptr ? TableInternalKeyBytes::from_row(row_) : TableInternalKeyBytes::from_encoded({})) {
  if (key != nullptr) internal_key_.borrow_length_prefixed(key);
}

TableRow::TableRow(TableRow&& other, const uint8_t* key)
    : row_(std::move(other.row_)),
      internal_key_(key == nullptr ? std::move(other.internal_key_) : TableInternalKeyBytes::from_encoded({})) {
  if (key != nullptr) internal_key_.borrow_length_prefixed(key);
}

void TableRow::refill(StorageRow row, KeySpan internal_key) {
  row_ = std::move(row);
  internal_key_.assign_checked(internal_key);
}

std::vector<TableRow> table_rows_from_storage_rows(std::span<const StorageRow> rows) {
  std::vector<TableRow> out;
  out.reserve(rows.size());
  for (const StorageRow& row : rows) out.emplace_back(row);
  return out;
}

TablePreparedPointLookup::TablePreparedPointLookup(const PhysicalKey& key,
                                                   std::optional<core::CommitVersion> version_bound,
                                                   std::optional<core::Timestamp> timestamp_bound)
    : version_bound_(version_bound), timestamp_bound_(timestamp_bound) {
  // Each zero byte in the user key takes two bytes when escaped, so counting them first gives the
  // exact size before anything is written.
  const size_t zeros = key.user_key_zero_bytes();
  seek_key_size_ = format::escaped_physical_key_size(key, zeros) + format::kVersionSuffixBytes;
  uint8_t* at = seek_key_inline_.data();
  // An empty spill vector is what marks the key as inline, so it is sized only when needed: 128
  // bytes stay inline, 129 go to the heap.
  if (seek_key_size_ > kInlineSeekKeyBytes) {
    seek_key_spill_.resize(seek_key_size_);
    at = seek_key_spill_.data();
  }
  at = format::write_physical_key(key, zeros, at);
  // The complement of the largest version is eight 0x00 bytes.
  format::write_version_suffix(version_bound.value_or(core::CommitVersion(UINT64_MAX)), at);
}

// Computes only the hashes not yet known. If one table asks for 7 and the next for 10, the second
// call adds numbers 7 to 9, and a later request for 7 computes nothing.
std::span<const uint64_t> TablePreparedPointLookup::bloom_probe_hashes(uint32_t count) {
  MORVEX_CHECK(count <= kMaxBloomProbes, "bloom probe count above the largest a filter may have");
  if (count > bloom_hashes_known_) {
    TableBloomFilter::probe_hashes(physical_key_bytes(), bloom_hashes_known_,
                                   std::span<uint64_t>(bloom_hashes_).subspan(bloom_hashes_known_, count - bloom_hashes_known_));
    bloom_hashes_known_ = count;
  }
  return std::span<const uint64_t>(bloom_hashes_).first(count);
}

uint64_t TablePreparedPointLookup::memory_filter_hash() {
  // An optional marks the hash as missing, so no hash value has to be reserved for that.
  if (!memory_filter_hash_) memory_filter_hash_ = MemoryKeyFilter::hash(physical_key_bytes());
  return *memory_filter_hash_;
}

}  // namespace morvex::storage::table
