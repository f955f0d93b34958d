#include "storage/format/wal_frame.h"

#include <algorithm>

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

Result<void, FormatError> append_wal_frame(const WalRecord& record, Bytes& out) {
  // Sized first, so the frame is written once with plain stores and its
  // record's checksum taken over the final bytes.
  MORVEX_ASSIGN_OR_RETURN(const WalRecordSize size, wal_record_size(record));
  const size_t length = size.bytes();
  if (length > UINT32_MAX) return std::unexpected(FormatError::invalid_length(kFrameFormat));
  const size_t start = out.size();
  // Grown by at least doubling: a batch buffer takes many frames, and an
  // exact reserve per frame would reallocate it on every one.
  const size_t wanted = start + kFrameHeaderBytes + length;
  if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
  out.resize(wanted);
  uint8_t* const at = out.data() + start;
  store_u32_le(at, static_cast<uint32_t>(length));
  store_u32_le(at + 4, crc32_of_u32_le(static_cast<uint32_t>(length)));
  write_wal_record(record, size, at + kFrameHeaderBytes);
  return {};
}

Result<void, FormatError> encode_wal_frame_into(const WalRecord& record, Bytes& out) {
  out.clear();
  return append_wal_frame(record, out);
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
  uint32_t computed = crc32_of_u32_le(load_u32_le(bytes.data()));
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(kFrameFormat, stored, computed));
  if (len - kFrameHeaderBytes < frame_len)
    return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, kFrameHeaderBytes + frame_len, len));
  MORVEX_ASSIGN_OR_RETURN(DecodedWalRecord decoded, decode_wal_record(bytes.subspan(kFrameHeaderBytes, frame_len)));
  if (decoded.size != frame_len) return std::unexpected(FormatError::trailing_data("wal_record", frame_len - decoded.size));
  return DecodedWalFrame{std::move(decoded.record), static_cast<size_t>(kFrameHeaderBytes + frame_len)};
}

}  // namespace morvex::storage::format::wal
