// The filter frame: a block frame of type Filter, never compressed, carrying a
// table's bloom filter bits. Hashing and probing belong to the bloom filter
// itself; this file only stores and checks the bits and their parameters.
//
// Filter payload (little-endian):
//   0  u32 version = 1
//   4  u8  filter_probes (0..=30)
//   5  u64 key_count
//   13 u64 filter_bits
//   21 ceil(filter_bits / 8) bytes of bits (at most 16 MiB)
#pragma once

#include <cstdint>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::table {

inline constexpr uint8_t kMaxFilterProbes = 30;
inline constexpr uint64_t kMaxFilterBytes = uint64_t{16} << 20;

// A decoded filter frame, or (frame_len ignored) the filter the table builder
// hands to the streaming encoder.
struct TableFilterFrame {
  Bytes bits;
  uint64_t key_count = 0;
  uint64_t filter_bits = 0;
  uint8_t filter_probes = 0;
  uint64_t frame_len = 0;

  bool operator==(const TableFilterFrame&) const = default;
};

Result<Bytes, FormatError> encode_filter_frame(ByteSpan bits, uint64_t key_count, uint64_t filter_bits,
                                               uint8_t filter_probes);
// The length of the frame encode_filter_frame writes for `bits_len` bytes of
// bits, with the same refusals, for a build that counts its bytes instead of
// writing them (the bits are not copied only to be measured).
Result<uint64_t, FormatError> filter_frame_len(uint64_t bits_len, uint64_t filter_bits, uint8_t filter_probes);
// Decodes the filter frame at the start of `bytes` (which may run on past it).
Result<TableFilterFrame, FormatError> decode_filter_frame(ByteSpan bytes);

}  // namespace morvex::storage::format::table
