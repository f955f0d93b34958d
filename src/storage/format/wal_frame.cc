#include "storage/format/wal_frame.h"

#include "storage/format/crc32.h"

namespace morvex::storage::format::wal {

namespace {
constexpr std::string_view kFrameFormat = "wal_record_envelope";
}  // namespace

Result<void, FormatError> encode_wal_record_envelope_bytes_into(ByteSpan record_bytes, Bytes& out) {
  if (record_bytes.empty() || record_bytes.size() > UINT32_MAX)
    return std::unexpected(FormatError::invalid_length(kFrameFormat));
  out.clear();
  out.reserve(record_bytes.size() + kFrameHeaderBytes);
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(record_bytes.size()));
  w.u32(crc32(ByteSpan(out).first(4)));
  w.bytes(record_bytes);
  return {};
}

Result<void, FormatError> encode_wal_frame_into(const WalRecord& record, Bytes& out) {
  out.clear();
  out.reserve(kFrameHeaderBytes + wal_record_size_hint(record));
  ByteWriter w(out);
  w.u32(0);  // frame length and its checksum, patched once the record is in
  w.u32(0);
  MORVEX_TRY(append_wal_record(record, out));
  const size_t length = out.size() - kFrameHeaderBytes;
  if (length > UINT32_MAX) return std::unexpected(FormatError::invalid_length(kFrameFormat));
  w.patch_u32(0, static_cast<uint32_t>(length));
  w.patch_u32(4, crc32(ByteSpan(out).first(4)));
  return {};
}

Result<DecodedWalFrame, FormatError> decode_wal_frame(ByteSpan bytes) {
  const size_t len = bytes.size();
  if (len < 4) return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, 4, len));
  const uint64_t frame_len = load_u32_le(bytes.data());
  // A zero length is what a zero-filled (preallocated or torn) tail reads as.
  if (frame_len == 0) return std::unexpected(FormatError::invalid_length(kFrameFormat));
  if (len < kFrameHeaderBytes)
    return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, kFrameHeaderBytes, len));
  uint32_t stored = load_u32_le(bytes.data() + 4);
  uint32_t computed = crc32(bytes.first(4));
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(kFrameFormat, stored, computed));
  if (len - kFrameHeaderBytes < frame_len)
    return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, kFrameHeaderBytes + frame_len, len));
  MORVEX_ASSIGN_OR_RETURN(DecodedWalRecord decoded, decode_wal_record(bytes.subspan(kFrameHeaderBytes, frame_len)));
  if (decoded.size != frame_len) return std::unexpected(FormatError::trailing_data("wal_record", frame_len - decoded.size));
  return DecodedWalFrame{std::move(decoded.record), static_cast<size_t>(kFrameHeaderBytes + frame_len)};
}

}  // namespace morvex::storage::format::wal
