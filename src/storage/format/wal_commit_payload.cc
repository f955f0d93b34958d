/*
 * Converts the rows of one commit to and from their length-prefixed byte form. There are two
 * encoding paths: one builds each row in a scratch buffer and copies it, the other measures the
 * payload first and then writes it in place. Both apply the same count, row and total limits, so a
 * change to the layout or a limit has to be made in both, and in the decoder.
 */
#include "storage/format/wal_commit_payload.h"

#include <cstring>

#include "core/result.h"
#include "storage/format/key_codec.h"
#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::wal {

namespace {
constexpr std::string_view kFormat = "wal_commit_payload";
constexpr std::string_view kRowCount = "row_count";
constexpr std::string_view kRowLen = "row_len";
// Size of the fixed header: 4 bytes each of magic, version and row count.
constexpr size_t kRowsOffset = 12;
}  // namespace

// Takes size_t so that callers can check a container's size before it is narrowed to u32.
Result<void, FormatError> validate_commit_row_count(size_t row_count) {
  if (row_count == 0) return std::unexpected(FormatError::invalid_value(kRowCount));
  if (row_count > kMaxCommitRows) return std::unexpected(FormatError::invalid_length(kRowCount));
  return {};
}

Result<WalCommitPayload, FormatError> WalCommitPayload::create(std::vector<StorageRow> rows) {
  MORVEX_TRY(validate_commit_row_count(rows.size()));
  return WalCommitPayload(std::move(rows));
}

Result<void, FormatError> encode_wal_commit_payload_into(const WalCommitPayload& payload, Bytes& out,
                                                         Bytes& row_scratch) {
  // Checked again although create() did so, because into_rows() moves the rows out and leaves an
  // empty payload behind.
  MORVEX_TRY(validate_commit_row_count(payload.rows().size()));
  out.clear();
  ByteWriter w(out);
  w.bytes(kCommitPayloadMagic);
  w.u32(kCommitPayloadVersion);
  w.u32(static_cast<uint32_t>(payload.rows().size()));
  for (const StorageRow& row : payload.rows()) {
    MORVEX_TRY(encode_storage_row_into(row, row_scratch));
    size_t n = row_scratch.size();
    if (n == 0 || n > kMaxCommitRowBytes) return std::unexpected(FormatError::invalid_length(kRowLen));
    // `out` was cleared above, so its size is the payload written so far. The 4 is the row's
    // length prefix: at 12 bytes, a 100-byte row brings the total to 12 + 4 + 100 = 116.
    if (out.size() + 4 + n > kMaxCommitPayloadBytes) return std::unexpected(FormatError::invalid_length(kFormat));
    w.u32(static_cast<uint32_t>(n));
    w.bytes(ByteSpan(row_scratch));
  }
  return {};
}

Result<WalCommitPayloadSize, FormatError> wal_commit_payload_size(const WalCommitPayload& payload) {
  MORVEX_TRY(validate_commit_row_count(payload.rows().size()));
  WalCommitPayloadSize size{kRowsOffset};
  for (const StorageRow& row : payload.rows()) {
    // The key's zero-byte count is handed to storage_row_size here and to write_storage_row in the
    // write pass, so both work from the same figure.
    const size_t zeros = row.physical_key.user_key_zero_bytes();
    MORVEX_ASSIGN_OR_RETURN(const size_t n, storage_row_size(row, zeros));
    if (n == 0 || n > kMaxCommitRowBytes) return std::unexpected(FormatError::invalid_length(kRowLen));
    if (size.bytes + 4 + n > kMaxCommitPayloadBytes) return std::unexpected(FormatError::invalid_length(kFormat));
    size.bytes += 4 + n;
  }
  return size;
}

// Does no limit checks of its own and can't report an error. The caller must have sized this same
// payload, left it unchanged since, and provided size.bytes writable bytes.
uint8_t* write_wal_commit_payload(const WalCommitPayload& payload, const WalCommitPayloadSize& size, uint8_t* at) {
  uint8_t* const begin = at;
  std::memcpy(at, kCommitPayloadMagic.data(), kCommitPayloadMagic.size());
  store_u32_le(at + 4, kCommitPayloadVersion);
  store_u32_le(at + 8, static_cast<uint32_t>(payload.rows().size()));
  at += kRowsOffset;
  for (const StorageRow& row : payload.rows()) {
    const size_t zeros = row.physical_key.user_key_zero_bytes();
    uint8_t* const end = write_storage_row(row, zeros, at + 4);
    // The prefix is filled in after the row, since its length is known only from the end pointer
    // that write_storage_row returns.
    store_u32_le(at, static_cast<uint32_t>(end - (at + 4)));
    at = end;
  }
  MORVEX_CHECK(static_cast<size_t>(at - begin) == size.bytes, "a WAL commit payload wrote other than its sized bytes");
  return at;
}

Result<void, FormatError> append_wal_commit_payload(const WalCommitPayload& payload, Bytes& out) {
  // Sizing comes before the resize, so a refused payload leaves `out` unchanged.
  MORVEX_ASSIGN_OR_RETURN(const WalCommitPayloadSize size, wal_commit_payload_size(payload));
  const size_t start = out.size();
  out.resize(start + size.bytes);
  // The pointer is taken after the resize, which may move the buffer. With 10 bytes already held
  // and a 116-byte payload, `out` grows to 126 and writing starts at 10.
  write_wal_commit_payload(payload, size, out.data() + start);
  return {};
}

Result<std::vector<StorageRow>, FormatError> decode_wal_commit_payload(ByteSpan bytes) {
  // Every length is compared with the bytes present before anything is read,
  // and the row count is bounded before room is reserved for it.
  const size_t len = bytes.size();
  if (len > kMaxCommitPayloadBytes) return std::unexpected(FormatError::invalid_length(kFormat));
  ByteReader r(bytes, kFormat);
  MORVEX_TRY(r.magic(kCommitPayloadMagic));
  MORVEX_TRY(r.version(kCommitPayloadVersion, {0}));
  MORVEX_ASSIGN_OR_RETURN(uint32_t row_count, r.u32());
  MORVEX_TRY(validate_commit_row_count(row_count));
  std::vector<StorageRow> rows;
  rows.reserve(row_count);
  // The reader has consumed the header; from here rows are walked by offset. On each pass `o` is
  // the start of a length prefix and o + 4 <= len already holds, so the prefix can be loaded
  // directly.
  size_t o = kRowsOffset;
  if (len < o + 4) return std::unexpected(FormatError::insufficient_bytes(kFormat, o + 4, len));
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t row_len = load_u32_le(bytes.data() + o);
    if (row_len == 0 || row_len > kMaxCommitRowBytes) return std::unexpected(FormatError::invalid_length(kRowLen));
    // With o = 12 and row_len = 100, `e` is 116, which is also where the next prefix starts.
    size_t e = o + 4 + row_len;
    if (e > len) return std::unexpected(FormatError::insufficient_bytes(kFormat, e, len));
    MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(bytes.subspan(o + 4, row_len)));
    rows.push_back(std::move(row));
    // The last row must end exactly at `len`. Leaving here also skips the check below, which would
    // demand another length prefix.
    if (i + 1 == row_count) {
      if (e < len) return std::unexpected(FormatError::trailing_data(kFormat, len - e));
      break;
    }
    o = e;
    if (o + 4 > len) return std::unexpected(FormatError::insufficient_bytes(kFormat, o + 4, len));
  }
  return rows;
}

}  // namespace morvex::storage::format::wal
