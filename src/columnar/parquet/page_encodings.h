// The value and level encodings of Parquet pages: the RLE/bit-packed hybrid
// (levels, booleans and dictionary indices), PLAIN, DELTA_BINARY_PACKED and
// BYTE_STREAM_SPLIT. Decoders read from a borrowed page buffer and check every
// run and width against the bytes that remain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/columnar_error.h"
#include "columnar/parquet/parquet_metadata.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

// Decoded values of one page: fixed-width ones as 64-bit words (int32 sign
// extended, float as its 32 bits, INT96 as nanoseconds since the epoch,
// booleans 0/1), byte arrays as views into the page or dictionary buffer.
struct PageValues {
  std::vector<uint64_t> words;
  std::vector<std::string_view> bytes;
  // Byte arrays rebuilt from shared prefixes (DELTA_BYTE_ARRAY) live here;
  // held by pointer so the views stay valid when the values move.
  std::unique_ptr<std::string> arena;

  size_t size() const { return words.size() + bytes.size(); }
};

// Appends `count` values of the hybrid encoding with `bit_width` (0..32).
Result<void, ColumnarError> decode_hybrid(std::string_view data, int bit_width, size_t count,
                                          std::vector<uint32_t>& out);

// Appends `count` PLAIN values of `type` (`type_length` for fixed-length arrays).
Result<void, ColumnarError> decode_plain(std::string_view data, PhysicalType type, int32_t type_length, size_t count,
                                         PageValues& out);

// Appends `count` DELTA_BINARY_PACKED values (int32 or int64); `consumed`,
// when given, receives the bytes the values took.
Result<void, ColumnarError> decode_delta_binary_packed(std::string_view data, PhysicalType type, size_t count,
                                                       PageValues& out, size_t* consumed = nullptr);

// Appends `count` DELTA_LENGTH_BYTE_ARRAY values: the lengths, then the bytes.
Result<void, ColumnarError> decode_delta_length_byte_array(std::string_view data, size_t count, PageValues& out,
                                                           size_t* consumed = nullptr);

// Appends `count` DELTA_BYTE_ARRAY values: prefix lengths, then suffixes.
Result<void, ColumnarError> decode_delta_byte_array(std::string_view data, size_t count, PageValues& out);

// Appends `count` BYTE_STREAM_SPLIT values (float, double, int32, int64).
Result<void, ColumnarError> decode_byte_stream_split(std::string_view data, PhysicalType type, size_t count,
                                                     PageValues& out);

}  // namespace morvex::columnar::parquet
