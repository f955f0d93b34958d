// In-place comparison of stored entries with expected rows.
#include "storage/format/table/data_block_row_match.h"

#include <algorithm>
#include <cstring>

#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::table {

namespace {

bool same_bytes(const uint8_t* stored, ByteSpan expected) {
  // An empty expected part matches without reaching memcmp, since an empty span may carry a null
  // pointer.
  return expected.empty() || std::memcmp(stored, expected.data(), expected.size()) == 0;
}

}  // namespace

bool stored_row_matches(ByteSpan stored, ByteSpan physical_key, const StoredRowFields& row) {
  const size_t key_len = physical_key.size();
  const size_t value_len = row.value.size();
  if (row.is_tombstone && (row.expiry != 0 || value_len != 0)) return false;
  // The exact size is settled before any field is loaded, so the reads below stay inside the
  // stored bytes: 5 before the key and 33 between key and value, so a 20-byte key and 10-byte
  // value need 68.
  if (stored.size() != kStorageRowFixedBytes + key_len + value_len) return false;
  const uint8_t* at = stored.data();
  // The total alone cannot tell a 20-byte key with a 10-byte value from the reverse, so each
  // length is compared too.
  if (at[0] != kStorageRowFormat || load_u32_le(at + 1) != key_len) return false;
  if (!same_bytes(at + 5, physical_key)) return false;
  at += 5 + key_len;
  return load_u64_le(at) == row.commit_version && load_u64_le(at + 8) == row.timestamp &&
         load_u64_le(at + 16) == row.expiry && load_u32_le(at + 24) == 0 && at[28] == (row.is_tombstone ? 1 : 0) &&
         load_u32_le(at + 29) == value_len && same_bytes(at + 33, row.value);
}

bool stored_row_matches(ByteSpan stored, ByteSpan physical_key, const StorageRow& row) {
  return stored_row_matches(stored, physical_key, StoredRowFields::of(row));
}

bool data_block_entry_matches(const DataBlockView& view, size_t i, ByteSpan internal_key, const StoredRowFields& row) {
  // Keeps the subtraction of the 8 version bytes below from wrapping around.
  if (internal_key.size() < 8) return false;
  auto key = view.key_at(i);
  // An entry whose key cannot be read counts as a mismatch, so its error is dropped.
  if (!key || !std::ranges::equal(*key, internal_key)) return false;
  // key_at has checked that the entry is framed exactly inside the payload:
  // its row length follows the key and its row fills the rest of the entry.
  const uint8_t* row_len_at = key->data() + key->size();
  const ByteSpan stored(row_len_at + 4, load_u32_le(row_len_at));
  // The row carries the physical key without the version suffix; its own version field is compared
  // with the expected row's.
  return stored_row_matches(stored, internal_key.first(internal_key.size() - 8), row);
}

bool data_block_entry_matches(const DataBlockView& view, size_t i, ByteSpan internal_key, const StorageRow& row) {
  return data_block_entry_matches(view, i, internal_key, StoredRowFields::of(row));
}

}  // namespace morvex::storage::format::table
