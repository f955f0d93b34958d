/*
 * Packs a checkpoint's rows into a section payload and unpacks them again. Each row goes through
 * the stored-row codec and is framed by a length, which lets the decoder cut out a row's bytes
 * before it interprets them.
 */
#include "storage/format/snapshot_rows.h"

#include <limits>

#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::snapshot_rows {
namespace {

constexpr std::string_view kFormat = "snapshot_rows";
constexpr std::string_view kMagic = "MVRR";
constexpr uint32_t kVersion = 1;

}  // namespace

Result<snapshot::SnapshotSection, FormatError> encode_snapshot_row_section(const std::vector<StorageRow>& rows) {
  if (rows.size() > std::numeric_limits<uint32_t>::max())
    return std::unexpected(FormatError::invalid_length("snapshot_row_count"));
  snapshot::SnapshotSection section{snapshot::kSnapshotRowSectionKind, {}};
  ByteWriter w(section.payload);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.u32(static_cast<uint32_t>(rows.size()));
  // One buffer serves every row. Its whole content is written each time, so the loop relies on
  // encode_storage_row_into replacing the previous row's bytes.
  Bytes encoded;
  for (const StorageRow& row : rows) {
    MORVEX_TRY(encode_storage_row_into(row, encoded));
    if (encoded.size() > std::numeric_limits<uint32_t>::max())
      return std::unexpected(FormatError::invalid_length("snapshot_row_len"));
    w.u32(static_cast<uint32_t>(encoded.size()));
    w.bytes(encoded);
  }
  return section;
}

Result<std::vector<StorageRow>, FormatError> decode_snapshot_row_payload(ByteSpan payload) {
  if (payload.size() < kSnapshotRowsHeaderBytes)
    return std::unexpected(FormatError::insufficient_bytes(kFormat, kSnapshotRowsHeaderBytes, payload.size()));
  ByteReader r(payload, kFormat);
  MORVEX_TRY(r.magic(kMagic));
  MORVEX_TRY(r.version(kVersion, {0}));
  // The count sizes the reserve below, so it is bounded first: a 20-byte payload has room for (20
  // - 12) / 4 = 2 rows, and a count of 3 is refused.
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // Every row needs at least its length field: refuse an impossible count before reading.
  if (count > (payload.size() - kSnapshotRowsHeaderBytes) / 4)
    return std::unexpected(
        FormatError::insufficient_bytes(kFormat, kSnapshotRowsHeaderBytes + 4 * uint64_t{count}, payload.size()));
  std::vector<StorageRow> rows;
  rows.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(uint32_t len, r.u32());
    MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bytes(len));
    // The row codec is given just its own slice, so a damaged row cannot draw on the bytes of the
    // next.
    MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(raw));
    rows.push_back(std::move(row));
  }
  MORVEX_TRY(r.finish());
  return rows;
}

}  // namespace morvex::storage::format::snapshot_rows
