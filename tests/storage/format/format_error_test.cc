/*
 * Pins the wording of format errors and the behaviour of the small pieces that raise them: codec
 * id validation, the byte writer and reader, and the CRC. Expected failures are compared as whole
 * FormatError values, so the kind, the field name and the numbers must all match. The tests share
 * no state; the reader tests build their own input, either through ByteWriter or as literal bytes.
 */
#include <gtest/gtest.h>

#include "storage/format/byte_codec.h"
#include "storage/format/crc32.h"
#include "storage/format/format_error.h"
#include "storage/format/manifest_codec_id.h"

namespace morvex::storage::format {
namespace {

TEST(FormatErrorTest, MessagesMatchTheirContract) {
  struct Case {
    FormatError error;
    const char* message;
  } cases[] = {
      {FormatError::insufficient_bytes("table_footer", 64, 10), "table_footer needs 64 bytes; found 10"},
      {FormatError::invalid_escape("user_key"), "user_key has invalid escape bytes"},
      {FormatError::missing_terminator("space"), "space is not terminated"},
      {FormatError::invalid_utf8("codec_id"), "codec_id is not valid UTF-8"},
      {FormatError::invalid_length("entry_count"), "entry_count length is invalid"},
      {FormatError::invalid_value("reserved"), "reserved value is invalid"},
      {FormatError::invalid_magic("wal_record"), "wal_record magic is invalid"},
      {FormatError::invalid_version("storage_row", 9), "storage_row version 9 is unsupported"},
      {FormatError::pre_v1_format("table_footer", 0), "table_footer version 0 is pre-V1"},
      {FormatError::future_format("wal_record", 7, 1), "wal_record version 7 is newer than supported version 1"},
      {FormatError::invalid_bool("tombstone", 2), "tombstone has invalid boolean byte 2"},
      {FormatError::checksum_mismatch("wal_record", 0x1a2b, 0xdeadbeef),
       "wal_record checksum mismatch: expected 0x00001a2b, computed 0xdeadbeef"},
      {FormatError::unsupported_flags("table_header", 0x10), "table_header flags 0x00000010 are unsupported"},
      {FormatError::unsupported_compression("table_block", 7), "table_block compression codec 7 is unsupported"},
      {FormatError::compression_failed("table_block"), "table_block compression failed"},
      {FormatError::decompression_failed("table_block"), "table_block decompression failed"},
      {FormatError::invalid_tombstone_payload("expiry"), "tombstone row must not carry expiry"},
      {FormatError::invalid_storage_space_id(0), "storage space id 0x00 is invalid"},
      {FormatError::invalid_space("must not be empty"), "physical key space must not be empty"},
      {FormatError::trailing_data("storage_row", 3), "storage_row has 3 trailing bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.message);
  // The debug form spells out the kind and its named fields, where to_string gives a sentence.
  EXPECT_EQ(FormatError::insufficient_bytes("storage_row", 5, 2).debug_string(),
            "InsufficientBytes { format: \"storage_row\", needed: 5, actual: 2 }");
}

TEST(CodecIdTest, LengthAndZeroByteRules) {
  EXPECT_TRUE(manifest::validate_codec_id("identity"));
  // 256 bytes is the longest id accepted and 257 the first refused; an empty id fails with the
  // same length error.
  EXPECT_TRUE(manifest::validate_codec_id(std::string(256, 'a')));
  EXPECT_EQ(manifest::validate_codec_id(std::string(257, 'a')).error(), FormatError::invalid_length("codec_id"));
  EXPECT_EQ(manifest::validate_codec_id("").error(), FormatError::invalid_length("codec_id"));
  // The explicit length 3 keeps the zero byte, since building the string from the bare literal
  // would stop at "a". A zero byte counts as invalid UTF-8 here, although plain UTF-8 allows it.
  EXPECT_EQ(manifest::validate_codec_id(std::string("a\0b", 3)).error(), FormatError::invalid_utf8("codec_id"));
}

TEST(ByteCodecTest, ReaderReportsShortfallFromInputStart) {
  Bytes buf;
  ByteWriter w(buf);
  w.u32(0x01020304);
  w.u8(2);
  ByteReader r(buf, "demo");
  EXPECT_EQ(*r.u32(), 0x01020304u);
  // The byte 2 is consumed even though it is refused: the next shortfall is counted from offset 5,
  // not 4.
  EXPECT_EQ(r.boolean("flag").error(), FormatError::invalid_bool("flag", 2));
  // Both numbers count from the start of the input: 5 bytes already read plus 8 wanted is 13, and
  // 5 is the whole input, not the 0 bytes left.
  EXPECT_EQ(r.u64().error(), FormatError::insufficient_bytes("demo", 13, 5));
  EXPECT_TRUE(r.finish());
}

TEST(ByteCodecTest, BoundedStringsAndUtf8) {
  Bytes buf;
  ByteWriter w(buf);
  ASSERT_TRUE(w.bounded_string("name", "h\xc3\xa9llo", 16));
  EXPECT_EQ(w.bounded_string("name", std::string(17, 'x'), 16).error(), FormatError::invalid_length("name"));
  ByteReader r(buf, "demo");
  EXPECT_EQ(*r.bounded_string("name", 16), "h\xc3\xa9llo");

  // A little-endian length of 2, then 0xc3, which opens a two-byte sequence that 0x28 cannot
  // continue.
  const uint8_t bad_utf8[] = {2, 0, 0, 0, 0xc3, 0x28};
  ByteReader bad(bad_utf8, "demo");
  EXPECT_EQ(bad.bounded_string("name", 16).error(), FormatError::invalid_utf8("name"));
  // The length 9 has no bytes behind it, yet the error is about length: the limit of 8 is checked
  // before the reader looks for the content.
  const uint8_t too_long[] = {9, 0, 0, 0};
  ByteReader longer(too_long, "demo");
  EXPECT_EQ(longer.bounded_string("name", 8).error(), FormatError::invalid_length("name"));
}

TEST(ByteCodecTest, VersionRules) {
  const uint8_t v0[] = {0, 0, 0, 0}, v1[] = {1, 0, 0, 0}, v7[] = {7, 0, 0, 0};
  // Each case has its own reader, so each version is read from offset 0.
  ByteReader a(v0, "fmt"), b(v1, "fmt"), c(v7, "fmt"), d(v0, "fmt");
  EXPECT_EQ(a.version(1, {0}).error(), FormatError::pre_v1_format("fmt", 0));
  EXPECT_EQ(*b.version(1, {0}), 1u);
  EXPECT_EQ(c.version(1, {0}).error(), FormatError::future_format("fmt", 7, 1));
  // The second argument lists the versions to report as pre-V1. With an empty list, version 0 is
  // reported as a future format, although 0 is below the supported 1.
  EXPECT_EQ(d.version(1, {}).error(), FormatError::future_format("fmt", 0, 1));
}

TEST(Crc32Test, KnownVector) {
  // This is the standard check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  // Extending takes the finished CRC of the first part, so a checksum built in pieces equals the
  // one taken in a single pass.
  EXPECT_EQ(crc32_extend(crc32(as_bytes("12345")), as_bytes("6789")), 0xCBF43926u);
}

}  // namespace
}  // namespace morvex::storage::format
