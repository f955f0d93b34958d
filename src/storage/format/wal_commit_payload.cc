#include "storage/format/wal_commit_payload.h"

#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::wal {

namespace {
constexpr std::string_view kFormat = "wal_commit_payload";
constexpr std::string_view kRowCount = "row_count";
constexpr std::string_view kRowLen = "row_len";
constexpr size_t kRowsOffset = 12;
}  // namespace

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
    if (out.size() + 4 + n > kMaxCommitPayloadBytes) return std::unexpected(FormatError::invalid_length(kFormat));
    w.u32(static_cast<uint32_t>(n));
    w.bytes(ByteSpan(row_scratch));
  }
  return {};
}

Result<void, FormatError> append_wal_commit_payload(const WalCommitPayload& payload, Bytes& out) {
  MORVEX_TRY(validate_commit_row_count(payload.rows().size()));
  const size_t start = out.size();
  ByteWriter w(out);
  w.bytes(kCommitPayloadMagic);
  w.u32(kCommitPayloadVersion);
  w.u32(static_cast<uint32_t>(payload.rows().size()));
  for (const StorageRow& row : payload.rows()) {
    // The row goes straight after a length placeholder, patched once its size is known.
    const size_t at = out.size();
    w.u32(0);
    MORVEX_TRY(append_storage_row(row, out));
    const size_t n = out.size() - at - 4;
    if (n == 0 || n > kMaxCommitRowBytes) return std::unexpected(FormatError::invalid_length(kRowLen));
    if (at - start + 4 + n > kMaxCommitPayloadBytes) return std::unexpected(FormatError::invalid_length(kFormat));
    w.patch_u32(at, static_cast<uint32_t>(n));
  }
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
  size_t o = kRowsOffset;
  if (len < o + 4) return std::unexpected(FormatError::insufficient_bytes(kFormat, o + 4, len));
  for (uint32_t i = 0; i < row_count; ++i) {
    uint32_t row_len = load_u32_le(bytes.data() + o);
    if (row_len == 0 || row_len > kMaxCommitRowBytes) return std::unexpected(FormatError::invalid_length(kRowLen));
    size_t e = o + 4 + row_len;
    if (e > len) return std::unexpected(FormatError::insufficient_bytes(kFormat, e, len));
    MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(bytes.subspan(o + 4, row_len)));
    rows.push_back(std::move(row));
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
