// Block frames: the envelope of every region between a table file's header and
// footer (data blocks, filter, index, properties), with optional zstd
// compression of the payload and a CRC-32 over the frame head and stored bytes.
//
// Frame (little-endian; length = encoded_len + 16):
//   0  u8  block_type   1 data, 2 index, 3 filter, 4 properties
//   1  u8  codec        0 none, 1 zstd
//   2  u16 flags = 0
//   4  u32 encoded_len  stored payload bytes, 1..=64 MiB
//   8  u32 decoded_len  payload bytes after decompression, 1..=64 MiB (= encoded_len for codec 0)
//   12 encoded_len bytes of stored payload (one zstd frame for codec 1)
//   12 + encoded_len  u32 CRC-32 of frame bytes [0, 12 + encoded_len)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::table {

inline constexpr uint64_t kBlockFrameHeadLen = 12;
inline constexpr uint64_t kBlockFrameOverhead = 16;
inline constexpr uint64_t kMaxBlockPayloadLen = uint64_t{64} << 20;

// Stored on disk as the variant's position plus one.
enum class TableBlockType : uint8_t { Data = 1, Index = 2, Filter = 3, Properties = 4 };
enum class TableBlockCodec : uint8_t { None = 0, Zstd = 1 };

std::string_view name(TableBlockType type);
std::string_view name(TableBlockCodec codec);

// One decoded frame. The payload is owned, or, from the trusted decoder with
// codec None, a view into the caller's bytes (which must then outlive it).
class TableBlockFrame {
 public:
  TableBlockFrame(Bytes owned, TableBlockCodec codec, TableBlockType type, uint64_t frame_len)
      : owned_(std::move(owned)), codec_(codec), type_(type), frame_len_(frame_len) {}
  TableBlockFrame(ByteSpan borrowed, TableBlockCodec codec, TableBlockType type, uint64_t frame_len)
      : borrowed_(borrowed), codec_(codec), type_(type), frame_len_(frame_len) {}

  ByteSpan payload() const { return borrowed_ ? *borrowed_ : ByteSpan(owned_); }
  bool is_borrowed() const { return borrowed_.has_value(); }
  // The payload as owned bytes (copies a borrowed payload).
  Bytes take_payload() &&;
  TableBlockCodec codec() const { return codec_; }
  TableBlockType block_type() const { return type_; }
  // encoded_len + 16: the bytes this frame occupies in the file.
  uint64_t frame_len() const { return frame_len_; }

 private:
  Bytes owned_;
  std::optional<ByteSpan> borrowed_;
  TableBlockCodec codec_;
  TableBlockType type_;
  uint64_t frame_len_;
};

// Callers pass only codec None or Zstd; Zstd compresses at the library's
// default level, whatever the resulting size (no fallback to a plain copy).
Result<Bytes, FormatError> encode_table_block_frame(ByteSpan payload, TableBlockCodec codec, TableBlockType type);
// The same frame appended to `out` (nothing appended on an error): a table
// writer frames each block straight into its output.
Result<void, FormatError> append_table_block_frame(ByteSpan payload, TableBlockCodec codec, TableBlockType type,
                                                   Bytes& out);

// Decodes the frame at the start of `bytes` (which may run on past it), CRC-32
// verified; always returns an owned payload.
Result<TableBlockFrame, FormatError> decode_table_block_frame_as(ByteSpan bytes, TableBlockType expected);
// As above, CRC-32 verified, but an uncompressed payload is returned as a view
// into `bytes` (which must outlive the frame): for checks that read and drop it.
Result<TableBlockFrame, FormatError> decode_table_block_frame_view(ByteSpan bytes, TableBlockType expected);
// As above without the CRC-32, for frames already verified once (cached data
// blocks); an uncompressed payload is returned as a view into `bytes`.
Result<TableBlockFrame, FormatError> decode_table_block_frame_trusted(ByteSpan bytes, TableBlockType expected);

// A frame's head as every decode checks it (type, codec, flags, both lengths,
// room for the whole frame in `bytes`, the CRC-32 when `verify_crc`, equal
// lengths for codec None), with the same refusals, the payload left stored:
// for a reader that decodes a compressed payload into a buffer of its own.
struct TableBlockFrameHead {
  TableBlockCodec codec;
  uint32_t decoded_len;
  uint64_t frame_len;
  ByteSpan stored_payload;  // a view into the checked bytes
};
Result<TableBlockFrameHead, FormatError> check_table_block_frame(ByteSpan bytes, TableBlockType expected,
                                                                bool verify_crc);

// zstd decompression of `stored` filling exactly `out`: output that would not
// fit fails as zstd_decompress does, a shorter one fails on "decoded_len".
Result<void, FormatError> zstd_decompress_exact(ByteSpan stored, std::span<uint8_t> out);

// zstd_decompress_exact into a new buffer of `decoded_len` bytes: output that
// would exceed it fails, a shorter one fails on "decoded_len".
// `spare_capacity` bytes of room are kept after the output for a caller that appends to it.
Result<Bytes, FormatError> zstd_decompress(ByteSpan stored, uint32_t decoded_len, size_t spare_capacity = 0);

}  // namespace morvex::storage::format::table
