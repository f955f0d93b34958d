// Little-endian byte writer and bounds-checked reader shared by every storage
// codec, so that each format reports shortfalls, bad booleans, bad strings and
// trailing bytes in exactly one way.
//
// A reader's shortfall is InsufficientBytes{format, needed = offset just past
// the field being read, actual = length of the bytes under examination}.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

bool is_valid_utf8(ByteSpan bytes);

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteSpan bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put_le(v, 2); }
  void u32(uint32_t v) { put_le(v, 4); }
  void u64(uint64_t v) { put_le(v, 8); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void bytes(ByteSpan data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void bytes(std::string_view data) { bytes(as_bytes(data)); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // u32 length then the bytes; InvalidLength naming `field` above `max_len`.
  Result<void, FormatError> bounded_bytes(std::string_view field, ByteSpan data, uint64_t max_len);
  Result<void, FormatError> bounded_string(std::string_view field, std::string_view text, uint64_t max_len) {
    return bounded_bytes(field, as_bytes(text), max_len);
  }

  size_t size() const { return out_.size(); }
  // Overwrites 4 bytes at `offset` (for lengths and checksums written after the fact).
  void patch_u32(size_t offset, uint32_t v);
  void patch_u64(size_t offset, uint64_t v);

 private:
  // One append of the n low bytes: a byte-at-a-time push re-checks the
  // capacity for every byte, and every commit encodes dozens of integers.
  void put_le(uint64_t v, size_t n) {
    uint8_t le[8];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(le, &v, sizeof le);
    } else {
      for (size_t i = 0; i < sizeof le; ++i) le[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    out_.insert(out_.end(), le, le + n);
  }
  Bytes& out_;
};

class ByteReader {
 public:
  ByteReader(ByteSpan data, std::string_view format) : data_(data), format_(format) {}

  size_t offset() const { return offset_; }
  size_t remaining() const { return data_.size() - offset_; }
  bool at_end() const { return offset_ == data_.size(); }
  ByteSpan data() const { return data_; }
  std::string_view format() const { return format_; }

  Result<uint8_t, FormatError> u8();
  Result<uint16_t, FormatError> u16();
  Result<uint32_t, FormatError> u32();
  Result<uint64_t, FormatError> u64();
  Result<bool, FormatError> boolean(std::string_view field);
  Result<ByteSpan, FormatError> bytes(size_t n);
  // u32 length then that many bytes; InvalidLength naming `field` above `max_len`.
  Result<ByteSpan, FormatError> bounded_bytes(std::string_view field, uint64_t max_len);
  // As bounded_bytes, and InvalidUtf8 naming `field` when not UTF-8.
  Result<std::string, FormatError> bounded_string(std::string_view field, uint64_t max_len);
  // Four bytes compared with `magic`; InvalidMagic naming the format.
  Result<void, FormatError> magic(std::string_view magic);
  // A u32 version: 1 is current; `pre_v1` lists older numbers (0 as a rule).
  Result<uint32_t, FormatError> version(uint32_t current, std::initializer_list<uint32_t> pre_v1);
  // A u32 flags field that must be 0.
  Result<void, FormatError> zero_flags();
  // Bytes that must all be 0; InvalidValue naming `field`.
  Result<void, FormatError> reserved(std::string_view field, size_t n);
  // TrailingData when bytes remain.
  Result<void, FormatError> finish() const;

 private:
  Result<void, FormatError> need(size_t n) const;

  ByteSpan data_;
  std::string_view format_;
  size_t offset_ = 0;
};

// Opens a whole object that starts with a magic and a u32 version (1 current,
// 0 pre-V1) and ends with a CRC-32 of every byte before it: checks the minimum
// length, the magic, the version, then the checksum, in that order, and returns
// a reader over the bytes before the checksum, positioned after the version.
Result<ByteReader, FormatError> open_checksummed_object(ByteSpan bytes, std::string_view format, size_t min_bytes,
                                                        std::string_view magic);

inline uint32_t load_u32_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_u64_le(const uint8_t* p) {
  return uint64_t(load_u32_le(p)) | uint64_t(load_u32_le(p + 4)) << 32;
}
// Little-endian stores into bytes already in place (a length or checksum
// written once what it describes is in, or a header built on the stack).
// One plain store on a little-endian machine: g++ 12 leaves the byte loop a
// byte loop, and every WAL record writes several of these.
inline void store_u32_le(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void store_u64_le(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace morvex::storage::format
