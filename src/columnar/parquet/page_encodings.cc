/*
 * Decodes the value encodings of Parquet pages into flat lists. Numbers are appended to
 * PageValues::words as 64-bit words, byte strings to PageValues::bytes as views, and the hybrid
 * decoder fills a list of 32-bit values. The views point into the page data, or into the arena for
 * DELTA_BYTE_ARRAY, so that memory must outlive them. The delta decoders build on each other: byte
 * arrays need decoded lengths, and those come from the binary-packed decoder, which reports where
 * it stopped. After an error, values already appended may remain in the output.
 */
#include "columnar/parquet/page_encodings.h"

#include <cstring>

namespace morvex::columnar::parquet {

namespace {

ColumnarError cut_short(std::string_view what) { return malformed(std::string(what) + " data ends before its values"); }

// Seven bits per byte, lowest first, with the high bit set while more follow: 0xAC 0x02 gives 44 +
// (2 << 7) = 300. `pos` moves past the bytes read, so calls in a row read successive varints.
Result<uint64_t, ColumnarError> read_uleb(std::string_view data, size_t& pos) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) return std::unexpected(cut_short("varint"));
    uint8_t byte = static_cast<uint8_t>(data[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::unexpected(malformed("varint longer than 10 bytes"));
}

// Does not check bounds: the caller must have made sure that `bytes` bytes, at most 8, are there.
uint64_t read_le(const char* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return value;
}

// Bit `index` onwards, `width` bits, LSB first.
uint64_t read_bits(std::string_view data, size_t bit, int width) {
  // `bit` counts bits from the start of `data`, so callers multiply the value's index by the
  // width. With width 3 and a first byte of 0x88, the value at bit 3 is 1. The caller must check
  // that the bits are there.
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    size_t at = bit + static_cast<size_t>(i);
    if ((static_cast<uint8_t>(data[at / 8]) >> (at % 8)) & 1) value |= uint64_t{1} << i;
  }
  return value;
}

size_t physical_width(PhysicalType type) {
  switch (type) {
    case PhysicalType::int32:
    case PhysicalType::float32: return 4;
    case PhysicalType::int64:
    case PhysicalType::float64: return 8;
    // Zero marks a type without a 4-byte or 8-byte word; decode_byte_stream_split refuses a column
    // on it.
    default: return 0;
  }
}

uint64_t widen(PhysicalType type, uint64_t raw) {
  // int32 values are sign extended so the word reads back as int64.
  if (type == PhysicalType::int32) return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)));
  // A float32 keeps its bit pattern in the low half of the word, with the upper half zero.
  return raw;
}

}  // namespace

// Reads runs until `count` values are out. The lowest bit of each run's header tells the kind: 20
// is even, a repeated run of 10 values; 5 is odd, a bit-packed run of 2 groups, or 16 values.
// Bytes after the last run needed are not looked at.
Result<void, ColumnarError> decode_hybrid(std::string_view data, int bit_width, size_t count,
                                          std::vector<uint32_t>& out) {
  if (bit_width < 0 || bit_width > 32) return std::unexpected(malformed("bit width above 32"));
  // Values of width zero can only be 0 and take no bytes, so `data` is not read. Returning here
  // also keeps the width from being a zero divisor below.
  if (bit_width == 0) {
    out.insert(out.end(), count, 0);
    return {};
  }
  size_t pos = 0;
  size_t done = 0;
  const size_t value_bytes = static_cast<size_t>((bit_width + 7) / 8);
  while (done < count) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t header, read_uleb(data, pos));
    if (header & 1) {
      uint64_t groups = header >> 1;
      // A group is 8 values of bit_width bits, which makes bit_width bytes. Dividing the bytes
      // left, rather than multiplying the group count, keeps a huge count from overflowing past
      // the check.
      if (groups == 0 || groups > (data.size() - pos) / static_cast<size_t>(bit_width)) {
        return std::unexpected(cut_short("bit-packed run"));
      }
      size_t values = static_cast<size_t>(groups) * 8;
      std::string_view run = data.substr(pos, static_cast<size_t>(groups) * static_cast<size_t>(bit_width));
      pos += run.size();
      // Packed runs come in whole groups of 8, so the last may hold padding: for 10 values, 2
      // groups carry 16 and the final 6 are dropped.
      size_t take = std::min(values, count - done);
      for (size_t i = 0; i < take; ++i) {
        out.push_back(static_cast<uint32_t>(read_bits(run, i * static_cast<size_t>(bit_width), bit_width)));
      }
      done += take;
    } else {
      uint64_t run = header >> 1;
      if (run == 0) return std::unexpected(malformed("empty RLE run"));
      // A repeated value is stored once in whole bytes: width 3 takes one byte, width 9 takes two.
      if (value_bytes > data.size() - pos) return std::unexpected(cut_short("RLE run"));
      uint32_t value = static_cast<uint32_t>(read_le(data.data() + pos, static_cast<int>(value_bytes)));
      pos += value_bytes;
      // The run length comes from the data and may be enormous; capping it at the values still
      // wanted bounds the memory used.
      size_t take = static_cast<size_t>(std::min<uint64_t>(run, count - done));
      out.insert(out.end(), take, value);
      done += take;
    }
  }
  return {};
}

// `type_length` matters only for fixed-length byte arrays. Fixed-width types are checked against
// the whole count before anything is appended, while byte arrays can only be checked one length at
// a time.
Result<void, ColumnarError> decode_plain(std::string_view data, PhysicalType type, int32_t type_length, size_t count,
                                         PageValues& out) {
  switch (type) {
    case PhysicalType::boolean:
      // Booleans are packed one to a bit, lowest bit first, so 2 bytes hold up to 16 values.
      if (count > data.size() * 8) return std::unexpected(cut_short("PLAIN boolean"));
      for (size_t i = 0; i < count; ++i) out.words.push_back(read_bits(data, i, 1));
      return {};
    case PhysicalType::int32:
    case PhysicalType::int64:
    case PhysicalType::float32:
    case PhysicalType::float64: {
      size_t width = physical_width(type);
      if (count > data.size() / width) return std::unexpected(cut_short("PLAIN"));
      out.words.reserve(out.words.size() + count);
      for (size_t i = 0; i < count; ++i) {
        out.words.push_back(widen(type, read_le(data.data() + i * width, static_cast<int>(width))));
      }
      return {};
    }
    case PhysicalType::int96: {
      if (count > data.size() / 12) return std::unexpected(cut_short("PLAIN INT96"));
      for (size_t i = 0; i < count; ++i) {
        const char* p = data.data() + i * 12;
        // An INT96 timestamp is 8 bytes of nanoseconds within the day followed by a 4-byte Julian
        // day. The word becomes nanoseconds since 1970: day 2440589 with 1000 nanoseconds gives
        // 86400000001000.
        int64_t nanos_of_day = static_cast<int64_t>(read_le(p, 8));
        int64_t julian_day = static_cast<int64_t>(read_le(p + 8, 4));
        constexpr int64_t kEpochJulianDay = 2440588;
        out.words.push_back(static_cast<uint64_t>((julian_day - kEpochJulianDay) * 86400000000000LL + nanos_of_day));
      }
      return {};
    }
    case PhysicalType::byte_array: {
      size_t pos = 0;
      for (size_t i = 0; i < count; ++i) {
        if (data.size() - pos < 4) return std::unexpected(cut_short("PLAIN byte array"));
        uint64_t length = read_le(data.data() + pos, 4);
        pos += 4;
        // `pos` never exceeds the data size, so the subtraction cannot wrap; adding `length` to
        // `pos` only after this check keeps it so.
        if (length > data.size() - pos) return std::unexpected(cut_short("PLAIN byte array"));
        out.bytes.push_back(data.substr(pos, length));
        pos += length;
      }
      // Writers end the values with the page; bytes left over mean a length
      // prefix was damaged and the values were cut at the wrong places.
      if (pos != data.size()) {
        return std::unexpected(malformed("PLAIN byte array data holds " + std::to_string(data.size() - pos) +
                                         " bytes after its last value"));
      }
      return {};
    }
    case PhysicalType::fixed_len_byte_array: {
      if (type_length <= 0) return std::unexpected(malformed("fixed-length byte array without a positive length"));
      size_t width = static_cast<size_t>(type_length);
      if (count > data.size() / width) return std::unexpected(cut_short("PLAIN fixed-length byte array"));
      for (size_t i = 0; i < count; ++i) out.bytes.push_back(data.substr(i * width, width));
      return {};
    }
  }
  // Reached only when `type` holds a number that is none of the cases above.
  return std::unexpected(malformed("unknown physical type"));
}

// The header gives the block size, miniblocks per block, total count and first value; each later
// value adds a block's minimum delta and its own packed delta. From 10, with a minimum of 3 and
// packed deltas 2 and 0, come 10, 15 and 18. Without `consumed`, values past `count` are left
// unread; with it they are refused, because `pos` would not be the end of the encoded numbers.
Result<void, ColumnarError> decode_delta_binary_packed(std::string_view data, PhysicalType type, size_t count,
                                                       PageValues& out, size_t* consumed) {
  if (type != PhysicalType::int32 && type != PhysicalType::int64) {
    return std::unexpected(malformed("DELTA_BINARY_PACKED on a non-integer column"));
  }
  size_t pos = 0;
  MORVEX_ASSIGN_OR_RETURN(uint64_t block_size, read_uleb(data, pos));
  MORVEX_ASSIGN_OR_RETURN(uint64_t miniblocks, read_uleb(data, pos));
  MORVEX_ASSIGN_OR_RETURN(uint64_t total, read_uleb(data, pos));
  MORVEX_ASSIGN_OR_RETURN(uint64_t first_raw, read_uleb(data, pos));
  // These limits also rule out division by zero and make a miniblock a multiple of 32 values, so
  // its packed size is a whole number of bytes: 32 values of width 3 take 12.
  if (block_size == 0 || block_size % 128 != 0 || block_size > (1u << 20) || miniblocks == 0 ||
      block_size % miniblocks != 0 || (block_size / miniblocks) % 32 != 0) {
    return std::unexpected(malformed("invalid DELTA_BINARY_PACKED block header"));
  }
  if (total < count) return std::unexpected(cut_short("DELTA_BINARY_PACKED"));
  const size_t per_miniblock = static_cast<size_t>(block_size / miniblocks);
  // Undoes the zigzag form, in which the lowest bit carries the sign: 0, 1, 2, 3 stand for 0, -1,
  // 1, -2.
  uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(first_raw >> 1) ^ -static_cast<int64_t>(first_raw & 1));
  size_t done = 0;
  auto emit = [&](uint64_t v) {
    // The running sum is 64 bits wide. An int32 column keeps its low 32 bits and extends their
    // sign, so a sum past the int32 range wraps as 32-bit arithmetic would.
    out.words.push_back(type == PhysicalType::int32 ? widen(type, v & 0xffffffffu) : v);
    ++done;
  };
  if (count > 0) emit(value);
  while (done < count) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t min_raw, read_uleb(data, pos));
    uint64_t min_delta = static_cast<uint64_t>(static_cast<int64_t>(min_raw >> 1) ^ -static_cast<int64_t>(min_raw & 1));
    // One width byte per miniblock stands ahead of the packed data, and all of them are present
    // even when the last block uses fewer miniblocks.
    if (miniblocks > data.size() - pos) return std::unexpected(cut_short("DELTA_BINARY_PACKED"));
    std::string_view widths = data.substr(pos, miniblocks);
    pos += miniblocks;
    // Stops once `count` is reached, so `pos` ends after the last miniblock holding a wanted
    // value. The decoders that read on from `consumed` depend on this.
    for (size_t m = 0; m < miniblocks && done < count; ++m) {
      int width = static_cast<uint8_t>(widths[m]);
      if (width > 64) return std::unexpected(malformed("DELTA_BINARY_PACKED bit width above 64"));
      size_t bytes = per_miniblock * static_cast<size_t>(width) / 8;
      if (bytes > data.size() - pos) return std::unexpected(cut_short("DELTA_BINARY_PACKED"));
      std::string_view mini = data.substr(pos, bytes);
      pos += bytes;
      for (size_t i = 0; i < per_miniblock && done < count; ++i) {
        // A width of zero stores no bytes: every step in the miniblock is exactly the minimum
        // delta.
        uint64_t delta = width == 0 ? 0 : read_bits(mini, i * static_cast<size_t>(width), width);
        value += min_delta + delta;  // wraps as the format intends
        emit(value);
      }
    }
  }
  if (consumed != nullptr) {
    // The writer pads the last block's unused miniblocks with nothing, but
    // miniblocks it started are complete: skip whole blocks of the total.
    *consumed = pos;
    if (total > count) {
      // More values than asked for: only reached for lengths, which always
      // ask for the total, so this is a malformed page.
      return std::unexpected(malformed("DELTA_BINARY_PACKED holds more values than the page"));
    }
  }
  return {};
}

// All the lengths come first, then the bytes of all values joined together. The packed decoder
// leaves `pos` at the first of those bytes, and each length cuts the next view from there, without
// copying.
Result<void, ColumnarError> decode_delta_length_byte_array(std::string_view data, size_t count, PageValues& out,
                                                           size_t* consumed) {
  PageValues lengths;
  size_t pos = 0;
  MORVEX_TRY(decode_delta_binary_packed(data, PhysicalType::int32, count, lengths, &pos));
  for (uint64_t word : lengths.words) {
    int64_t length = static_cast<int64_t>(word);
    if (length < 0 || static_cast<uint64_t>(length) > data.size() - pos) {
      return std::unexpected(cut_short("DELTA_LENGTH_BYTE_ARRAY"));
    }
    out.bytes.push_back(data.substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
  }
  if (consumed != nullptr) *consumed = pos;
  return {};
}

// Three parts follow one another: the prefix lengths, the suffix lengths, the suffix bytes.
// Lengths are checked and summed in a first pass, and the values are built in a second.
Result<void, ColumnarError> decode_delta_byte_array(std::string_view data, size_t count, PageValues& out) {
  PageValues prefixes;
  size_t pos = 0;
  MORVEX_TRY(decode_delta_binary_packed(data, PhysicalType::int32, count, prefixes, &pos));
  PageValues suffixes;
  // The suffix part starts where the prefix lengths ended, so it cannot be decoded before them.
  MORVEX_TRY(decode_delta_length_byte_array(data.substr(pos), count, suffixes));
  // Each value is a prefix of the one before it plus its suffix; the total is
  // known before the arena is made.
  uint64_t total = 0, previous = 0;
  for (size_t i = 0; i < count; ++i) {
    int64_t prefix = static_cast<int64_t>(prefixes.words[i]);
    // `previous` starts at 0, so the first value must have no prefix. For "apple" and "apply" the
    // prefixes are 0 and 4, the suffixes "apple" and "y", and the total is 10.
    if (prefix < 0 || static_cast<uint64_t>(prefix) > previous) {
      return std::unexpected(malformed("DELTA_BYTE_ARRAY prefix longer than the value before it"));
    }
    previous = static_cast<uint64_t>(prefix) + suffixes.bytes[i].size();
    total += previous;
    // Prefixes let a small page expand to far more than its own size, so the limit has to be
    // applied before the arena is reserved.
    if (total > (uint64_t{1} << 30)) return std::unexpected(unsupported("DELTA_BYTE_ARRAY page larger than 1 GiB"));
  }
  auto arena = std::make_unique<std::string>();
  // Reserving the full total means no append reallocates. That matters because `last` and the
  // views already handed out point into the arena, and a move of its buffer would leave them
  // dangling.
  arena->reserve(static_cast<size_t>(total));
  std::string_view last;
  for (size_t i = 0; i < count; ++i) {
    size_t start = arena->size();
    // The prefix is copied from the value just built, which the first pass has shown to be long
    // enough.
    arena->append(last.substr(0, static_cast<size_t>(prefixes.words[i])));
    arena->append(suffixes.bytes[i]);
    last = std::string_view(arena->data() + start, arena->size() - start);
    out.bytes.push_back(last);
  }
  // Only the pointer moves, not the string it owns, so the views stay valid for as long as `out`
  // keeps the arena.
  out.arena = std::move(arena);
  return {};
}

// The first bytes of all values are stored together, then all second bytes, and so on. In 12 bytes
// of 4-byte values each stream has 3 bytes, and value 1 is gathered from offsets 1, 4, 7 and 10.
Result<void, ColumnarError> decode_byte_stream_split(std::string_view data, PhysicalType type, size_t count,
                                                     PageValues& out) {
  size_t width = physical_width(type);
  if (width == 0) return std::unexpected(unsupported("BYTE_STREAM_SPLIT on this column type is not supported"));
  if (count > data.size() / width) return std::unexpected(cut_short("BYTE_STREAM_SPLIT"));
  // The stride comes from the data size and not from `count`, so the streams are still found when
  // fewer values are asked for than the data holds.
  size_t stream = data.size() / width;
  for (size_t i = 0; i < count; ++i) {
    uint64_t raw = 0;
    for (size_t b = 0; b < width; ++b) {
      raw |= static_cast<uint64_t>(static_cast<uint8_t>(data[b * stream + i])) << (8 * b);
    }
    out.words.push_back(widen(type, raw));
  }
  return {};
}

}  // namespace morvex::columnar::parquet
