// The stored-row codec: the one byte form of a StorageRow, embedded by every
// row-carrying format (table data blocks, WAL commit payloads, snapshots).
//
// Stored row, integers little-endian, K = encoded physical key length,
// V = value length, each below 2^32:
//   offset 0       1  format          1
//   offset 1       4  key length      u32 K
//   offset 5       K  physical key    encoded physical key (key_codec.h)
//   offset 5+K     8  commit version  u64
//   offset 13+K    8  timestamp       u64
//   offset 21+K    8  expiry          u64, 0 = none
//   offset 29+K    4  flags           u32, always 0
//   offset 33+K    1  tombstone       0 or 1
//   offset 34+K    4  value length    u32 V
//   offset 38+K    V  value
// Exactly 38 + K + V bytes. A tombstone carries expiry 0 and no value.
#pragma once

#include <optional>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format {

inline constexpr uint8_t kStorageRowFormat = 1;
inline constexpr size_t kStorageRowFixedBytes = 38;

Result<Bytes, FormatError> encode_storage_row(const StorageRow& row);
// Clears `out` and writes the stored row into it; on failure `out` is unspecified.
Result<void, FormatError> encode_storage_row_into(const StorageRow& row, Bytes& out);
// Appends the stored row after what `out` holds, so an enclosing format can
// encode its rows in place; on failure `out` is unspecified.
Result<void, FormatError> append_storage_row(const StorageRow& row, Bytes& out);
// The stored size of `row`, whose user key holds `zeros` zero bytes
// (count_zero_bytes); refuses what append_storage_row refuses, in its order.
Result<size_t, FormatError> storage_row_size(const StorageRow& row, size_t zeros);
// Writes the stored row into exactly storage_row_size(row, zeros) bytes at
// `at`; returns their end. For encoders that size a whole record first.
uint8_t* write_storage_row(const StorageRow& row, size_t zeros, uint8_t* at);
// As encode_storage_row_into, writing `physical_key` (which the caller
// guarantees is the encoding of the row's own key) instead of encoding it again.
Result<void, FormatError> encode_storage_row_with_physical_key_bytes_into(const StorageRow& row,
                                                                          ByteSpan physical_key, Bytes& out);

// What an indexed point seek already knows about the row it decodes.
struct StorageRowExpectation {
  ByteSpan physical_key;  // encoded
  core::CommitVersion commit_version;
};

Result<StorageRow, FormatError> decode_storage_row_inner(
    ByteSpan bytes, const std::optional<StorageRowExpectation>& expectation = std::nullopt);

// A stored row's fields as views into its bytes, for walks that lend rows
// instead of building them.
struct StoredRowParts {
  ByteSpan physical_key;  // encoded, checked canonical
  ByteSpan value;         // empty for a tombstone
  uint64_t commit_version = 0;
  uint64_t timestamp = 0;
  uint64_t expiry = 0;
  bool is_tombstone = false;
};

// Refuses exactly what decode_storage_row_inner refuses, with the same error
// and in the same order, but builds no row: the parts borrow `bytes`.
Result<StoredRowParts, FormatError> decode_storage_row_parts(ByteSpan bytes, const StorageRowExpectation& expectation);

// The parts of a row whose fields are all in place and hold what they must,
// read with plain loads, the physical key's own form not yet checked; none at
// the first field out of place (decode_storage_row_parts then words the fault).
std::optional<StoredRowParts> stored_row_parts_in_place(ByteSpan bytes, const StorageRowExpectation& expectation);

// The key a stored row names, as views into its bytes.
struct StoredRowKey {
  ByteSpan physical_key;  // encoded
  uint64_t commit_version = 0;
};

// Refuses exactly what decode_storage_row_inner (without an expectation)
// refuses, with the same error, but builds no row: for checks that read every
// row of a table and keep none. A physical key equal to `checked_key`, which
// the caller has already checked, is not checked again.
Result<StoredRowKey, FormatError> check_storage_row(ByteSpan bytes, ByteSpan checked_key);

}  // namespace morvex::storage::format
