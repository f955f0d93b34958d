#include "storage/format/table/block_frame.h"

#include <zstd.h>

#include <memory>

#include "core/enum_names.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kFrameFormat = "table_block_frame";

// One compression context per thread, kept between blocks: a context made
// for each block allocates and clears its match tables every time, which cost
// more than compressing the block. The output is the one-shot call's.
ZSTD_CCtx* thread_compression_context() {
  thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  return context.get();
}

// Compressed output lands in a buffer kept per thread, sized once: a buffer
// made per block was zero-filled to the bound and its bytes then copied into
// the frame. A buffer grown past kKeptScratchBytes (a block of huge rows) is
// let go once its bytes are framed.
constexpr size_t kKeptScratchBytes = size_t{1} << 20;

Bytes& compression_scratch() {
  thread_local Bytes scratch;
  return scratch;
}

// The compressed bytes of `payload`, in the thread's scratch buffer.
Result<ByteSpan, FormatError> zstd_compress(ByteSpan payload) {
  Bytes& scratch = compression_scratch();
  const size_t bound = ZSTD_compressBound(payload.size());
  if (scratch.size() < bound) {
    scratch.clear();
    scratch.resize(bound);
  }
  ZSTD_CCtx* context = thread_compression_context();
  const size_t n = context != nullptr
                       ? ZSTD_compressCCtx(context, scratch.data(), bound, payload.data(), payload.size(), 0)
                       : ZSTD_compress(scratch.data(), bound, payload.data(), payload.size(), 0);
  if (ZSTD_isError(n)) return std::unexpected(FormatError::compression_failed(kFrameFormat));
  return ByteSpan(scratch).first(n);
}

}  // namespace

Result<TableBlockFrameHead, FormatError> check_table_block_frame(ByteSpan b, TableBlockType expected,
                                                                bool verify_crc) {
  if (b.size() < kBlockFrameHeadLen)
    return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, kBlockFrameHeadLen, b.size()));
  const uint8_t type = b[0];
  if (type < 1 || type > 4 || type != static_cast<uint8_t>(expected))
    return std::unexpected(FormatError::invalid_value("block_type"));
  const uint8_t codec = b[1];
  if (codec > 1) return std::unexpected(FormatError::unsupported_compression(kFrameFormat, codec));
  const uint16_t flags = uint16_t(b[2] | b[3] << 8);
  if (flags != 0) return std::unexpected(FormatError::unsupported_flags(kFrameFormat, flags));
  const uint32_t encoded_len = load_u32_le(b.data() + 4);
  const uint32_t decoded_len = load_u32_le(b.data() + 8);
  if (encoded_len == 0 || encoded_len > kMaxBlockPayloadLen) return std::unexpected(FormatError::invalid_length("encoded_len"));
  if (decoded_len == 0 || decoded_len > kMaxBlockPayloadLen) return std::unexpected(FormatError::invalid_length("decoded_len"));
  const uint64_t frame_len = uint64_t{encoded_len} + kBlockFrameOverhead;
  if (b.size() < frame_len) return std::unexpected(FormatError::insufficient_bytes(kFrameFormat, frame_len, b.size()));
  const ByteSpan covered = b.first(kBlockFrameHeadLen + encoded_len);
  if (verify_crc) {
    const uint32_t stored = load_u32_le(b.data() + covered.size());
    const uint32_t computed = crc32(covered);
    if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(kFrameFormat, stored, computed));
  }
  if (codec == 0 && encoded_len != decoded_len) return std::unexpected(FormatError::invalid_length("table_block_lengths"));
  return TableBlockFrameHead{static_cast<TableBlockCodec>(codec), decoded_len, frame_len,
                             covered.subspan(kBlockFrameHeadLen)};
}

namespace {

Result<TableBlockFrame, FormatError> decode_frame(ByteSpan b, TableBlockType expected, bool verify_crc,
                                                  bool may_borrow) {
  MORVEX_ASSIGN_OR_RETURN(const TableBlockFrameHead head, check_table_block_frame(b, expected, verify_crc));
  const uint8_t codec = static_cast<uint8_t>(head.codec);
  const uint32_t decoded_len = head.decoded_len;
  const uint64_t frame_len = head.frame_len;
  const ByteSpan stored_payload = head.stored_payload;
  if (codec == 1) {
    // Only data blocks are read in place (view and trusted decodes), and a reader keeps such a
    // payload with its entry offsets and search words appended (12 bytes an entry and a short
    // prefix): room for them, at entries of about 100 bytes, spares that append a copy of the block.
    const size_t spare = may_borrow ? decoded_len / 8 + 80 : 0;
    MORVEX_ASSIGN_OR_RETURN(Bytes payload, zstd_decompress(stored_payload, decoded_len, spare));
    return TableBlockFrame(std::move(payload), TableBlockCodec::Zstd, expected, frame_len);
  }
  if (may_borrow) return TableBlockFrame(stored_payload, TableBlockCodec::None, expected, frame_len);
  return TableBlockFrame(Bytes(stored_payload.begin(), stored_payload.end()), TableBlockCodec::None, expected,
                         frame_len);
}

}  // namespace

constexpr core::EnumName<TableBlockType> kTableBlockTypeNames[] = {
    {TableBlockType::Data, "data"},
    {TableBlockType::Index, "index"},
    {TableBlockType::Filter, "filter"},
    {TableBlockType::Properties, "properties"},
};
std::string_view name(TableBlockType type) { return core::enum_name(kTableBlockTypeNames, type, "unknown"); }

constexpr core::EnumName<TableBlockCodec> kTableBlockCodecNames[] = {
    {TableBlockCodec::None, "none"},
    {TableBlockCodec::Zstd, "zstd"},
};
std::string_view name(TableBlockCodec codec) { return core::enum_name(kTableBlockCodecNames, codec, "unknown"); }

Bytes TableBlockFrame::take_payload() && {
  if (borrowed_) return Bytes(borrowed_->begin(), borrowed_->end());
  return std::move(owned_);
}

Result<void, FormatError> append_table_block_frame(ByteSpan payload, TableBlockCodec codec, TableBlockType type,
                                                   Bytes& out) {
  ByteSpan stored = payload;
  if (codec == TableBlockCodec::Zstd) {
    MORVEX_ASSIGN_OR_RETURN(stored, zstd_compress(payload));
  }
  if (stored.empty() || stored.size() > kMaxBlockPayloadLen)
    return std::unexpected(FormatError::invalid_length("encoded_len"));
  if (payload.size() > UINT32_MAX) return std::unexpected(FormatError::invalid_length("decoded_len"));
  const size_t start = out.size();
  // A frame of its own is sized at once; a longer output grows as vectors do.
  if (out.empty()) out.reserve(stored.size() + kBlockFrameOverhead);
  ByteWriter w(out);
  w.u8(static_cast<uint8_t>(type));
  w.u8(static_cast<uint8_t>(codec));
  w.u16(0);
  w.u32(static_cast<uint32_t>(stored.size()));
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(stored);
  w.u32(crc32(ByteSpan(out).subspan(start)));
  if (compression_scratch().size() > kKeptScratchBytes) Bytes().swap(compression_scratch());
  return {};
}

Result<Bytes, FormatError> encode_table_block_frame(ByteSpan payload, TableBlockCodec codec, TableBlockType type) {
  Bytes out;
  MORVEX_TRY(append_table_block_frame(payload, codec, type, out));
  return out;
}

Result<TableBlockFrame, FormatError> decode_table_block_frame_as(ByteSpan bytes, TableBlockType expected) {
  return decode_frame(bytes, expected, true, false);
}

Result<TableBlockFrame, FormatError> decode_table_block_frame_view(ByteSpan bytes, TableBlockType expected) {
  return decode_frame(bytes, expected, true, true);
}

Result<TableBlockFrame, FormatError> decode_table_block_frame_trusted(ByteSpan bytes, TableBlockType expected) {
  return decode_frame(bytes, expected, false, true);
}

namespace {

// One decompression context per thread, kept between blocks: the one-shot
// call makes and frees a context of its own for every block, an allocation
// and a clearing that cost about as much as decoding a small block. The
// output is the one-shot call's.
ZSTD_DCtx* thread_decompression_context() {
  thread_local const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  return context.get();
}

}  // namespace

Result<Bytes, FormatError> zstd_decompress(ByteSpan stored, uint32_t decoded_len, size_t spare_capacity) {
  Bytes out;
  out.reserve(size_t{decoded_len} + spare_capacity);
  out.resize(decoded_len);
  MORVEX_TRY(zstd_decompress_exact(stored, out));
  return out;
}

Result<void, FormatError> zstd_decompress_exact(ByteSpan stored, std::span<uint8_t> out) {
  ZSTD_DCtx* context = thread_decompression_context();
  const size_t n = context != nullptr ? ZSTD_decompressDCtx(context, out.data(), out.size(), stored.data(), stored.size())
                                      : ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return std::unexpected(FormatError::decompression_failed(kFrameFormat));
  if (n != out.size()) return std::unexpected(FormatError::invalid_length("decoded_len"));
  return {};
}

}  // namespace morvex::storage::format::table
