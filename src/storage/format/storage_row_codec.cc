/*
 * Turns a StorageRow into its stored bytes and back, and tests stored bytes without building a
 * row. Encoding either encodes the key while writing or copies key bytes the caller already has;
 * both ways end in one tail writer, so the fields after the key are laid out in a single place.
 * Reading comes in three depths: a full decode that owns its row, a decode into views, and a check
 * that returns just the key and version. All three report faults in the same field order, so a
 * change to one affects the agreement of the others.
 */
#include "storage/format/storage_row_codec.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "storage/format/key_codec.h"

namespace morvex::storage::format {

namespace {
constexpr std::string_view kStorageRow = "storage_row";
// Both lengths are stored as u32, so sizes are held to this bound before the narrowing casts
// below; a larger size would lose its high bits and the stored length would no longer match the
// bytes.
constexpr uint64_t kMaxLength = UINT32_MAX;

// Everything after the physical key, written at `at`; returns its end.
// Every row of every table and WAL record passes here.
uint8_t* write_row_tail(const StorageRow& row, uint8_t* at) {
  // Offsets count from the key's end. No length or room is tested here: the callers have bounded
  // the value and sized the buffer.
  store_u64_le(at, row.commit_version.get());
  store_u64_le(at + 8, row.timestamp.get());
  store_u64_le(at + 16, row.expiry.get());
  store_u32_le(at + 24, 0);  // flags
  at[28] = row.is_tombstone ? 1 : 0;
  store_u32_le(at + 29, static_cast<uint32_t>(row.value.size()));
  // The 38 fixed bytes less the 5 before the key (format and key length) leave 33, which is where
  // the value starts.
  at += kStorageRowFixedBytes - 5;
  // An empty value may have a null data pointer, which memcpy does not accept even for zero bytes.
  if (!row.value.empty()) std::memcpy(at, row.value.data(), row.value.size());
  return at + row.value.size();
}
}  // namespace

// The value is tested before the key, so a row with both too long is reported for its value. A
// 20-byte encoded key and a 100-byte value give 38 + 20 + 100 = 158 bytes.
Result<size_t, FormatError> storage_row_size(const StorageRow& row, size_t zeros) {
  if (row.value.size() > kMaxLength) return std::unexpected(FormatError::invalid_length("value"));
  const size_t key_len = escaped_physical_key_size(row.physical_key, zeros);
  if (key_len > kMaxLength) return std::unexpected(FormatError::invalid_length("physical_key"));
  return kStorageRowFixedBytes + key_len + row.value.size();
}

// Tests nothing itself: storage_row_size must have accepted the same row and the same zero count
// first.
uint8_t* write_storage_row(const StorageRow& row, size_t zeros, uint8_t* at) {
  at[0] = kStorageRowFormat;
  uint8_t* const key_end = write_physical_key(row.physical_key, zeros, at + 5);
  // The key's length is taken from where its writer stopped, so this field is filled in after the
  // key that follows it.
  store_u32_le(at + 1, static_cast<uint32_t>(key_end - (at + 5)));
  return write_row_tail(row, key_end);
}

Result<void, FormatError> encode_storage_row_into(const StorageRow& row, Bytes& out) {
  out.clear();
  return append_storage_row(row, out);
}

Result<void, FormatError> append_storage_row(const StorageRow& row, Bytes& out) {
  // Counted once and handed to both sizing and writing, which have to agree on the length of the
  // escaped key.
  const size_t zeros = row.physical_key.user_key_zero_bytes();
  MORVEX_ASSIGN_OR_RETURN(const size_t n, storage_row_size(row, zeros));
  const size_t start = out.size();
  out.resize(start + n);
  // The address is taken after the resize, which may move the buffer.
  write_storage_row(row, zeros, out.data() + start);
  return {};
}

// The row's own key is never read here, so a mismatch with the given bytes goes unnoticed. Those
// bytes must not lie inside the output buffer, which is cleared and resized before they are
// copied.
Result<void, FormatError> encode_storage_row_with_physical_key_bytes_into(const StorageRow& row,
                                                                          ByteSpan physical_key, Bytes& out) {
  out.clear();
  if (physical_key.size() > kMaxLength) return std::unexpected(FormatError::invalid_length("physical_key"));
  if (row.value.size() > kMaxLength) return std::unexpected(FormatError::invalid_length("value"));
  out.resize(kStorageRowFixedBytes + physical_key.size() + row.value.size());
  uint8_t* at = out.data();
  at[0] = kStorageRowFormat;
  store_u32_le(at + 1, static_cast<uint32_t>(physical_key.size()));
  if (!physical_key.empty()) std::memcpy(at + 5, physical_key.data(), physical_key.size());
  write_row_tail(row, at + 5 + physical_key.size());
  return {};
}

Result<Bytes, FormatError> encode_storage_row(const StorageRow& row) {
  Bytes out;
  MORVEX_TRY(encode_storage_row_into(row, out));
  return out;
}

// Without an expectation any well-formed key and version pass; with one, each is compared as soon
// as it is read, before later fields can fail.
Result<StorageRow, FormatError> decode_storage_row_inner(ByteSpan bytes,
                                                         const std::optional<StorageRowExpectation>& expectation) {
  ByteReader r(bytes, kStorageRow);
  MORVEX_ASSIGN_OR_RETURN(uint8_t format, r.u8());
  if (format != kStorageRowFormat) return std::unexpected(FormatError::invalid_version(kStorageRow, format));
  MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, r.u32());
  MORVEX_ASSIGN_OR_RETURN(ByteSpan key_bytes, r.bytes(key_len));
  // Compare raw bytes before decoding: a different key, however well formed, is the wrong row.
  if (expectation && !std::ranges::equal(key_bytes, expectation->physical_key))
    return std::unexpected(FormatError::invalid_value("physical_key"));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, decode_physical_key(key_bytes));
  MORVEX_ASSIGN_OR_RETURN(uint64_t version, r.u64());
  if (expectation && version != expectation->commit_version.get())
    return std::unexpected(FormatError::invalid_value("commit_version"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t timestamp, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint64_t expiry, r.u64());
  MORVEX_TRY(r.zero_flags());
  MORVEX_ASSIGN_OR_RETURN(bool tombstone, r.boolean("is_tombstone"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t value_len, r.u32());

  // The value starts empty and is copied in only after the reader has finished, so a row refused
  // for its length costs no copy of the value.
  StorageRow row{std::move(key), {}, core::CommitVersion(version), core::Timestamp(timestamp),
                 core::Timestamp(expiry), tombstone};
  if (tombstone) {
    // Expiry is tested before value length, so a tombstone with both set is reported for its
    // expiry.
    if (expiry != 0) return std::unexpected(FormatError::invalid_tombstone_payload("expiry"));
    if (value_len != 0) return std::unexpected(FormatError::invalid_tombstone_payload("value"));
    MORVEX_TRY(r.finish());
    return row;
  }
  MORVEX_ASSIGN_OR_RETURN(ByteSpan value, r.bytes(value_len));
  MORVEX_TRY(r.finish());
  row.value.assign(value.begin(), value.end());
  return row;
}

// Every row a table cursor or a compaction hands on passes here, and the
// checked reader's calls per field cost more than the row's other checks
// together; a row refused here is read again field by field, so that the
// error is the checked reader's.
std::optional<StoredRowParts> stored_row_parts_in_place(ByteSpan bytes, const StorageRowExpectation& expectation) {
  const ByteSpan key = expectation.physical_key;
  const size_t n = bytes.size();
  // The fixed size is tested first so that the subtraction cannot wrap. Comparing what remains
  // with the key size proves that the key and all fixed fields lie inside the bytes, which every
  // plain load below relies on.
  if (key.size() > kMaxLength || n < kStorageRowFixedBytes || n - kStorageRowFixedBytes < key.size())
    return std::nullopt;
  const uint8_t* const p = bytes.data();
  if (p[0] != kStorageRowFormat || load_u32_le(p + 1) != key.size()) return std::nullopt;
  if (!key.empty() && std::memcmp(p + 5, key.data(), key.size()) != 0) return std::nullopt;
  // After the key: version, timestamp, expiry, flags, tombstone, value length, value.
  const uint8_t* const t = p + 5 + key.size();
  StoredRowParts parts;
  parts.physical_key = ByteSpan(p + 5, key.size());
  parts.commit_version = load_u64_le(t);
  if (parts.commit_version != expectation.commit_version.get()) return std::nullopt;
  parts.timestamp = load_u64_le(t + 8);
  parts.expiry = load_u64_le(t + 16);
  // The tombstone byte must be exactly 0 or 1; other values are refused, not read as true.
  if (load_u32_le(t + 24) != 0 || t[28] > 1) return std::nullopt;
  parts.is_tombstone = t[28] == 1;
  const uint32_t value_len = load_u32_le(t + 29);
  // Equality refuses both a value cut short and bytes left over. With 158 bytes and a 20-byte key,
  // 158 - 38 - 20 leaves 100, the only value length accepted.
  if (n - kStorageRowFixedBytes - key.size() != value_len) return std::nullopt;
  if (parts.is_tombstone) {
    if (parts.expiry != 0 || value_len != 0) return std::nullopt;
  } else {
    parts.value = ByteSpan(t + 33, value_len);
  }
  return parts;
}

Result<StoredRowParts, FormatError> decode_storage_row_parts(ByteSpan bytes, const StorageRowExpectation& expectation) {
  if (std::optional<StoredRowParts> parts = stored_row_parts_in_place(bytes, expectation)) {
    // The checked read tests the key's form right after matching its bytes,
    // and nothing after it fails here: its fault is the row's first.
    MORVEX_TRY(check_physical_key(parts->physical_key));
    return *parts;
  }
  ByteReader r(bytes, kStorageRow);
  MORVEX_ASSIGN_OR_RETURN(uint8_t format, r.u8());
  if (format != kStorageRowFormat) return std::unexpected(FormatError::invalid_version(kStorageRow, format));
  MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, r.u32());
  MORVEX_ASSIGN_OR_RETURN(ByteSpan key_bytes, r.bytes(key_len));
  if (!std::ranges::equal(key_bytes, expectation.physical_key))
    return std::unexpected(FormatError::invalid_value("physical_key"));
  // Done before the version is read, so a row with a malformed key and a wrong version is reported
  // for its key, as in the full decode.
  MORVEX_TRY(check_physical_key(key_bytes));
  StoredRowParts parts;
  parts.physical_key = key_bytes;
  MORVEX_ASSIGN_OR_RETURN(parts.commit_version, r.u64());
  if (parts.commit_version != expectation.commit_version.get())
    return std::unexpected(FormatError::invalid_value("commit_version"));
  MORVEX_ASSIGN_OR_RETURN(parts.timestamp, r.u64());
  MORVEX_ASSIGN_OR_RETURN(parts.expiry, r.u64());
  MORVEX_TRY(r.zero_flags());
  MORVEX_ASSIGN_OR_RETURN(parts.is_tombstone, r.boolean("is_tombstone"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t value_len, r.u32());
  if (parts.is_tombstone) {
    if (parts.expiry != 0) return std::unexpected(FormatError::invalid_tombstone_payload("expiry"));
    if (value_len != 0) return std::unexpected(FormatError::invalid_tombstone_payload("value"));
  } else {
    MORVEX_ASSIGN_OR_RETURN(parts.value, r.bytes(value_len));
  }
  MORVEX_TRY(r.finish());
  return parts;
}

// A stored key that differs from the checked one is no fault here: it has its form checked and is
// returned for the caller to compare.
Result<StoredRowKey, FormatError> check_storage_row(ByteSpan bytes, ByteSpan checked_key) {
  ByteReader r(bytes, kStorageRow);
  MORVEX_ASSIGN_OR_RETURN(uint8_t format, r.u8());
  if (format != kStorageRowFormat) return std::unexpected(FormatError::invalid_version(kStorageRow, format));
  MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, r.u32());
  MORVEX_ASSIGN_OR_RETURN(ByteSpan key_bytes, r.bytes(key_len));
  if (!std::ranges::equal(key_bytes, checked_key)) MORVEX_TRY(check_physical_key(key_bytes));
  MORVEX_ASSIGN_OR_RETURN(uint64_t version, r.u64());
  // The timestamp is read only to step over it, since every u64 is acceptable there.
  MORVEX_TRY(r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint64_t expiry, r.u64());
  MORVEX_TRY(r.zero_flags());
  MORVEX_ASSIGN_OR_RETURN(bool tombstone, r.boolean("is_tombstone"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t value_len, r.u32());
  if (tombstone) {
    if (expiry != 0) return std::unexpected(FormatError::invalid_tombstone_payload("expiry"));
    if (value_len != 0) return std::unexpected(FormatError::invalid_tombstone_payload("value"));
  } else {
    // Reading the value proves that its bytes are present; its content is not looked at.
    MORVEX_TRY(r.bytes(value_len));
  }
  MORVEX_TRY(r.finish());
  return StoredRowKey{key_bytes, version};
}

}  // namespace morvex::storage::format
