/*
 * Appends length-prefixed fields, overwrites integers already in the output, and reads fields back
 * from a span with a bounds check before each read. Every ByteReader read goes through need,
 * directly or by way of bytes or an integer read, and the offset moves only once that check
 * passes. Composite reads such as version judge a value after consuming it, so on a rejected value
 * the reader already stands past it. Spans handed out point into the input, which must outlive
 * them.
 */
#include "storage/format/byte_codec.h"

#include "storage/format/crc32.h"

namespace morvex::storage::format {

// Takes each sequence's length from its lead byte, gathers the code point, then checks its range.
// Empty input is valid.
bool is_valid_utf8(ByteSpan s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) { ++i; continue; }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // Must come before the loop, which reads up to s[i + len - 1].
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    // Four-byte sequences can carry values above the limit: F4 90 80 80 gives 0x110000 and is
    // refused here.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<void, FormatError> ByteWriter::bounded_bytes(std::string_view field, ByteSpan data, uint64_t max_len) {
  // The UINT32_MAX test keeps the cast below from cutting the length when max_len is larger. On
  // failure nothing has been appended.
  if (data.size() > max_len || data.size() > UINT32_MAX) return std::unexpected(FormatError::invalid_length(field));
  u32(static_cast<uint32_t>(data.size()));
  bytes(data);
  return {};
}

// The four bytes must already have been written: this indexes into the output and does not grow
// it. The offset counts from the start of the output vector.
void ByteWriter::patch_u32(size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
void ByteWriter::patch_u64(size_t offset, uint64_t v) {
  for (int i = 0; i < 8; ++i) out_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

Result<void, FormatError> ByteReader::need(size_t n) const {
  // Comparing with what is left avoids a sum that could wrap. With 10 bytes, offset 8 and n = 4,
  // the error says needed 12, actual 10.
  if (n > remaining()) return std::unexpected(FormatError::insufficient_bytes(format_, offset_ + n, data_.size()));
  return {};
}

Result<uint8_t, FormatError> ByteReader::u8() {
  MORVEX_TRY(need(1));
  return data_[offset_++];
}
Result<uint16_t, FormatError> ByteReader::u16() {
  MORVEX_TRY(need(2));
  uint16_t v = uint16_t(data_[offset_] | data_[offset_ + 1] << 8);
  offset_ += 2;
  return v;
}
Result<uint32_t, FormatError> ByteReader::u32() {
  MORVEX_TRY(need(4));
  uint32_t v = load_u32_le(data_.data() + offset_);
  offset_ += 4;
  return v;
}
Result<uint64_t, FormatError> ByteReader::u64() {
  MORVEX_TRY(need(8));
  uint64_t v = load_u64_le(data_.data() + offset_);
  offset_ += 8;
  return v;
}
Result<bool, FormatError> ByteReader::boolean(std::string_view field) {
  MORVEX_ASSIGN_OR_RETURN(uint8_t b, u8());
  if (b > 1) return std::unexpected(FormatError::invalid_bool(field, b));
  return b == 1;
}
Result<ByteSpan, FormatError> ByteReader::bytes(size_t n) {
  MORVEX_TRY(need(n));
  ByteSpan out = data_.subspan(offset_, n);
  offset_ += n;
  return out;
}
Result<ByteSpan, FormatError> ByteReader::bounded_bytes(std::string_view field, uint64_t max_len) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t len, u32());
  // Tested before the bytes are sought, so an excessive length is InvalidLength even when the
  // input is also too short.
  if (len > max_len) return std::unexpected(FormatError::invalid_length(field));
  return bytes(len);
}
Result<std::string, FormatError> ByteReader::bounded_string(std::string_view field, uint64_t max_len) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, bounded_bytes(field, max_len));
  if (!is_valid_utf8(raw)) return std::unexpected(FormatError::invalid_utf8(field));
  return std::string(as_text(raw));
}
Result<void, FormatError> ByteReader::magic(std::string_view magic) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, bytes(magic.size()));
  if (as_text(raw) != magic) return std::unexpected(FormatError::invalid_magic(format_));
  return {};
}
Result<uint32_t, FormatError> ByteReader::version(uint32_t current, std::initializer_list<uint32_t> pre_v1) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t v, u32());
  // Older numbers are looked up first because any other mismatch counts as a future format. With
  // current 1 and pre_v1 {0}, 0 gives PreV1Format and 2 gives FutureFormat; a lower number left
  // off the list would be called future.
  for (uint32_t old : pre_v1)
    if (v == old) return std::unexpected(FormatError::pre_v1_format(format_, v));
  if (v != current) return std::unexpected(FormatError::future_format(format_, v, current));
  return v;
}
Result<void, FormatError> ByteReader::zero_flags() {
  MORVEX_ASSIGN_OR_RETURN(uint32_t flags, u32());
  if (flags != 0) return std::unexpected(FormatError::unsupported_flags(format_, flags));
  return {};
}
Result<void, FormatError> ByteReader::reserved(std::string_view field, size_t n) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, bytes(n));
  for (uint8_t b : raw)
    if (b != 0) return std::unexpected(FormatError::invalid_value(field));
  return {};
}
Result<void, FormatError> ByteReader::finish() const {
  if (!at_end()) return std::unexpected(FormatError::trailing_data(format_, remaining()));
  return {};
}

Result<ByteReader, FormatError> open_checksummed_object(ByteSpan bytes, std::string_view format, size_t min_bytes,
                                                        std::string_view magic) {
  // The test against 4 keeps the subtraction below from wrapping when min_bytes is smaller than
  // the checksum itself.
  if (bytes.size() < min_bytes || bytes.size() < 4)
    return std::unexpected(FormatError::insufficient_bytes(format, min_bytes, bytes.size()));
  ByteSpan body = bytes.first(bytes.size() - 4);
  ByteReader r(body, format);
  // Magic and version come before the checksum so that a different kind of object, or another
  // version, is reported as such and not as corruption.
  MORVEX_TRY(r.magic(magic));
  MORVEX_TRY(r.version(1, {0}));
  // The checksum starts where the body ends: in a 40-byte object it is read at offset 36.
  uint32_t stored = load_u32_le(bytes.data() + body.size());
  uint32_t computed = crc32(body);
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(format, stored, computed));
  // The reader covers the body alone, so finish succeeds right before the checksum, and later
  // shortfalls report the body's length as actual.
  return r;
}

}  // namespace morvex::storage::format
