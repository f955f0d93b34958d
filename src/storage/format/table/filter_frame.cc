/*
 * Packs bloom filter bits and their parameters into a Filter block frame and reads them back. The
 * encoder and filter_frame_len make the same three checks in the same order, so a build that only
 * counts bytes meets the same refusals as one that writes them. The decoder goes from the outside
 * in: block frame, version, fixed head, then the bits, which are copied only once their length
 * agrees with filter_bits.
 */
#include "storage/format/table/filter_frame.h"

#include "storage/format/table/block_frame.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kFilterFormat = "table_filter_frame";
// The bytes before the bits: 4 + 1 + 8 + 8. The writes in encode_filter_frame and the offsets 4, 5
// and 13 in decode_filter_frame must change together with it.
constexpr uint64_t kFilterPayloadHeadLen = 21;

// ceil(filter_bits / 8) without overflowing near the u64 maximum.
uint64_t bit_array_len(uint64_t filter_bits) { return filter_bits / 8 + (filter_bits % 8 != 0 ? 1 : 0); }

}  // namespace

Result<Bytes, FormatError> encode_filter_frame(ByteSpan bits, uint64_t key_count, uint64_t filter_bits,
                                               uint8_t filter_probes) {
  if (filter_probes > kMaxFilterProbes) return std::unexpected(FormatError::invalid_value("filter_probes"));
  if (bits.size() > kMaxFilterBytes) return std::unexpected(FormatError::invalid_length("filter_bits"));
  // For 10 filter bits exactly 2 bytes are accepted; 0 bits go with an empty span.
  if (bits.size() != bit_array_len(filter_bits)) return std::unexpected(FormatError::invalid_length("filter_bits"));
  Bytes payload;
  payload.reserve(kFilterPayloadHeadLen + bits.size());
  ByteWriter w(payload);
  w.u32(1);
  w.u8(filter_probes);
  w.u64(key_count);
  w.u64(filter_bits);
  w.bytes(bits);
  return encode_table_block_frame(payload, TableBlockCodec::None, TableBlockType::Filter);
}

Result<uint64_t, FormatError> filter_frame_len(uint64_t bits_len, uint64_t filter_bits, uint8_t filter_probes) {
  if (filter_probes > kMaxFilterProbes) return std::unexpected(FormatError::invalid_value("filter_probes"));
  if (bits_len > kMaxFilterBytes) return std::unexpected(FormatError::invalid_length("filter_bits"));
  if (bits_len != bit_array_len(filter_bits)) return std::unexpected(FormatError::invalid_length("filter_bits"));
  // The payload is never empty and, bits bounded at 16 MiB, never past a
  // frame's payload limit: the frame takes it as it is, head and CRC around.
  return kBlockFrameHeadLen + kFilterPayloadHeadLen + bits_len + 4;
}

Result<TableFilterFrame, FormatError> decode_filter_frame(ByteSpan bytes) {
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrame frame, decode_table_block_frame_as(bytes, TableBlockType::Filter));
  const ByteSpan p = frame.payload();
  auto short_of = [&](uint64_t needed) {
    return std::unexpected(FormatError::insufficient_bytes(kFilterFormat, needed, p.size()));
  };
  // The version is judged as soon as its four bytes exist, so a short payload of another version
  // is reported as a future format, not as truncated.
  if (p.size() < 4) return short_of(4);
  const uint32_t version = load_u32_le(p.data());
  // Filters had no earlier layout, so every other number (0 included) is refused as newer.
  if (version != 1) return std::unexpected(FormatError::future_format(kFilterFormat, version, 1));
  if (p.size() < 5) return short_of(5);
  // The needed length grows field by field: a 10-byte payload reports 13, a 13-byte one reports
  // 21.
  if (p.size() < 13) return short_of(13);
  if (p.size() < kFilterPayloadHeadLen) return short_of(kFilterPayloadHeadLen);
  TableFilterFrame out;
  out.filter_probes = p[4];
  out.key_count = load_u64_le(p.data() + 5);
  out.filter_bits = load_u64_le(p.data() + 13);
  out.frame_len = frame.frame_len();
  if (out.filter_probes > kMaxFilterProbes) return std::unexpected(FormatError::invalid_value("filter_probes"));
  // Cannot wrap, because the head length was checked above.
  const uint64_t array_len = p.size() - kFilterPayloadHeadLen;
  if (array_len > kMaxFilterBytes) return std::unexpected(FormatError::invalid_length("filter_bits"));
  if (array_len != bit_array_len(out.filter_bits)) return std::unexpected(FormatError::invalid_length("filter_bits"));
  out.bits.assign(p.begin() + kFilterPayloadHeadLen, p.end());
  return out;
}

}  // namespace morvex::storage::format::table
