/*
 * Pins down the binary image of the database manifest by encoding samples, editing bytes and
 * decoding the result. The image holds a 4-byte magic, a version, a 16-byte id, a length-prefixed
 * codec name of n bytes, four 64-bit numbers and a trailing checksum, 64 + n bytes in all. To
 * reach a check that lies behind the checksum, a test patches a valid image at a fixed offset,
 * reseals it and passes it to decode_error(). Those offsets hold just for the codec length of the
 * sample in use.
 */
#include "storage/service/database_manifest.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "fixtures/object_names.h"
#include "storage/format/crc32.h"

namespace morvex::storage::service {
namespace {

using format::Bytes;
using format::FormatError;
using Kind = FormatError::Kind;
using morvex::testing::object_name;

// The four numbers differ, so two swapped fields would change the encoded bytes. Watermark and
// snapshot id are both set because the encoder refuses one without the other.
DatabaseManifest sample(std::string codec = "identity") {
  DatabaseManifest m;
  for (uint8_t i = 0; i < 16; ++i) m.database_id[i] = static_cast<uint8_t>(0xa0 + i);
  m.codec_id = std::move(codec);
  m.active_wal_segment = 7;
  m.snapshot_watermark = 40;
  m.snapshot_id = 3;
  m.flushed_through_commit_id = 39;
  return m;
}

const ObjectName& current() {
  static const ObjectName name = object_name("manifest/current");
  return name;
}

// Overwrites four bytes in place, lowest first: 257 becomes 01 01 00 00. The caller must keep at +
// 4 within the buffer, and the checksum is stale until the image is resealed.
void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns a copy of the FormatError carried inside the service error. An unexpected success yields
// a dummy error, since reading error() from a result that holds a value is undefined.
FormatError decode_error(const Bytes& bytes) {
  auto decoded = decode_database_manifest(current(), bytes);
  EXPECT_FALSE(decoded.has_value());
  if (decoded) return FormatError::invalid_value("unexpected success");
  EXPECT_EQ(decoded.error().kind(), ManifestServiceError::Kind::Decode);
  const FormatError* source = decoded.error().source_as<FormatError>();
  EXPECT_NE(source, nullptr);
  return *source;
}

TEST(DatabaseManifestTest, EncodesTheDocumentedLayoutByteForByte) {
  const DatabaseManifest m = sample("ab");
  auto bytes = encode_database_manifest(m);
  ASSERT_TRUE(bytes.has_value());
  Bytes expected = {'M', 'V', 'X', 'M', 1, 0, 0, 0};
  expected.insert(expected.end(), m.database_id.begin(), m.database_id.end());
  for (uint8_t b : {uint8_t{2}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{'a'}, uint8_t{'b'}}) expected.push_back(b);
  for (uint64_t v : {7ull, 40ull, 3ull, 39ull}) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  const uint32_t crc = format::crc32(expected);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(*bytes, expected);
  auto decoded = decode_database_manifest(current(), *bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, m);
}

TEST(DatabaseManifestTest, AbsentOptionalsAreZerosAndReadBackAbsent) {
  DatabaseManifest m = sample("c");
  m.snapshot_watermark.reset();
  m.snapshot_id.reset();
  m.flushed_through_commit_id = 0;  // a present 0 cannot be carried
  auto bytes = encode_database_manifest(m);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 65u);
  // With a 1-byte codec the segment ends at offset 37, so 37 to 60 hold the watermark, the
  // snapshot id and the flushed commit, 8 bytes each.
  for (size_t i = 37; i < 61; ++i) EXPECT_EQ((*bytes)[i], 0) << i;
  auto decoded = decode_database_manifest(current(), *bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->snapshot_watermark.has_value());
  EXPECT_FALSE(decoded->snapshot_id.has_value());
  EXPECT_FALSE(decoded->flushed_through_commit_id.has_value());
}

TEST(DatabaseManifestTest, WriterRefusesInvalidValuesWithTheirFields) {
  struct Case {
    const char* label;
    DatabaseManifest manifest;
    Kind kind;
    std::string_view field;
  };
  auto with = [](auto edit) {
    DatabaseManifest m = sample();
    edit(m);
    return m;
  };
  // Lengths 0 and 257 lie just outside the accepted range. The half pair keeps watermark 40 but
  // drops the snapshot id, so the error names the pair and not a single field.
  const Case cases[] = {
      {"empty codec", with([](auto& m) { m.codec_id.clear(); }), Kind::InvalidLength, "codec_id"},
      {"257-byte codec", with([](auto& m) { m.codec_id.assign(257, 'x'); }), Kind::InvalidLength, "codec_id"},
      {"zero byte", with([](auto& m) { m.codec_id = std::string("a\0b", 3); }), Kind::InvalidUtf8, "codec_id"},
      {"segment 0", with([](auto& m) { m.active_wal_segment = 0; }), Kind::InvalidValue, "active_wal_segment"},
      {"watermark 0", with([](auto& m) { m.snapshot_watermark = 0; }), Kind::InvalidValue, "snapshot_watermark"},
      {"snapshot 0", with([](auto& m) { m.snapshot_id = 0; }), Kind::InvalidValue, "snapshot_id"},
      {"half pair", with([](auto& m) { m.snapshot_id.reset(); }), Kind::InvalidValue, "snapshot_recovery_pair"},
  };
  for (const Case& c : cases) {
    auto bytes = encode_database_manifest(c.manifest);
    ASSERT_FALSE(bytes.has_value()) << c.label;
    EXPECT_EQ(bytes.error().kind(), c.kind) << c.label;
    EXPECT_EQ(bytes.error().name(), c.field) << c.label;
  }
  DatabaseManifest longest = sample(std::string(256, 'x'));
  auto bytes = encode_database_manifest(longest);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 320u);
}

TEST(DatabaseManifestTest, ReaderChecksInTheDocumentedOrder) {
  const Bytes valid = encode_database_manifest(sample("ab")).value();  // n = 2, 66 bytes
  auto reseal = [](Bytes b) {
    morvex::testing::reseal_trailing_crc(b);
    return b;
  };

  // 63 bytes: too short before the magic is looked at.
  FormatError e = decode_error(Bytes(63, 'Z'));
  EXPECT_EQ(e.kind(), Kind::InsufficientBytes);
  EXPECT_EQ(e.first(), 64u);
  EXPECT_EQ(e.second(), 63u);
  EXPECT_EQ(e.name(), "database_manifest");

  // Not resealed, so the checksum is wrong too; getting InvalidMagic shows that the magic is
  // compared first.
  Bytes bad_magic = valid;
  bad_magic[0] = 'X';
  EXPECT_EQ(decode_error(bad_magic).kind(), Kind::InvalidMagic);

  // The encoder writes version 1. Versions 0 and 2 are both expected as PreV1Format, 3 as
  // FutureFormat with 1 in second().
  for (uint32_t version : {0u, 2u, 3u}) {
    Bytes b = valid;
    put_u32(b, 4, version);
    e = decode_error(reseal(b));
    EXPECT_EQ(e.kind(), version == 3 ? Kind::FutureFormat : Kind::PreV1Format) << version;
    EXPECT_EQ(e.first(), version);
    if (version == 3) {
      EXPECT_EQ(e.second(), 1u);
    }
  }

  // Without resealing, a changed byte from the id to the last number must give a checksum error.
  // This range includes the codec length at 24 to 27, so the length may not be acted on before the
  // checksum is verified.
  for (size_t at = 8; at < valid.size() - 4; ++at) {
    Bytes b = valid;
    b[at] ^= 0x10;
    EXPECT_EQ(decode_error(b).kind(), Kind::ChecksumMismatch) << at;
  }

  // 257 is over the limit of 256 and also runs past this 66-byte image; InvalidLength shows that
  // the limit is tested before the bounds.
  Bytes long_codec = valid;
  put_u32(long_codec, 24, 257);
  e = decode_error(reseal(long_codec));
  EXPECT_EQ(e.kind(), Kind::InvalidLength);
  EXPECT_EQ(e.name(), "codec_id");

  // A codec length that no longer matches: past the body, a field that no
  // longer fits, or bytes left over.
  Bytes grown = valid;
  // The codec would end at 28 + 40 = 68, but the body without its checksum ends at 62.
  put_u32(grown, 24, 40);
  e = decode_error(reseal(grown));
  EXPECT_EQ(e.kind(), Kind::InsufficientBytes);
  EXPECT_EQ(e.first(), 28u + 40);
  EXPECT_EQ(e.second(), valid.size() - 4);
  // Here the 20-byte codec fits and ends at 48 and the segment ends at 56, but the watermark would
  // have to reach 64 while the body stops at 60.
  Bytes crafted(valid.begin(), valid.begin() + 24);
  for (uint8_t b : {uint8_t{20}, uint8_t{0}, uint8_t{0}, uint8_t{0}}) crafted.push_back(b);
  crafted.resize(48, 'x');
  crafted.resize(60, 1);
  crafted.resize(64, 0);
  e = decode_error(reseal(crafted));
  EXPECT_EQ(e.kind(), Kind::InsufficientBytes);
  EXPECT_EQ(e.first(), 44u + 20);
  EXPECT_EQ(e.second(), 60u);
  Bytes shrunk = valid;
  // With length 1 the numbers are read one byte earlier and end at 61, which leaves one of the 62
  // body bytes over.
  put_u32(shrunk, 24, 1);
  e = decode_error(reseal(shrunk));
  EXPECT_EQ(e.kind(), Kind::TrailingData);
  EXPECT_EQ(e.first(), 1u);

  Bytes not_utf8 = valid;
  not_utf8[28] = 0xff;
  e = decode_error(reseal(not_utf8));
  EXPECT_EQ(e.kind(), Kind::InvalidUtf8);
  EXPECT_EQ(e.name(), "codec_id");
  Bytes zero_byte = valid;
  zero_byte[29] = 0;
  e = decode_error(reseal(zero_byte));
  EXPECT_EQ(e.kind(), Kind::InvalidUtf8);

  Bytes no_segment = valid;
  // With n = 2 the segment starts at 30, the watermark at 38 and the snapshot id at 46.
  put_u64(no_segment, 30, 0);
  e = decode_error(reseal(no_segment));
  EXPECT_EQ(e.kind(), Kind::InvalidValue);
  EXPECT_EQ(e.name(), "active_wal_segment");
  Bytes half_pair = valid;
  put_u64(half_pair, 46, 0);  // snapshot_id gone, watermark kept
  e = decode_error(reseal(half_pair));
  EXPECT_EQ(e.kind(), Kind::InvalidValue);
  EXPECT_EQ(e.name(), "snapshot_recovery_pair");

  EXPECT_EQ(decode_database_manifest(current(), Bytes(63, 0)).error().to_string(),
            "failed to decode database manifest manifest/current: " + decode_error(Bytes(63, 0)).to_string());
}

TEST(DatabaseManifestTest, RandomCorruptionNeverDecodesToAnotherManifest) {
  const DatabaseManifest m = sample("codec-x");
  const Bytes valid = encode_database_manifest(m).value();
  std::mt19937_64 rng(0x5eed);
  for (int round = 0; round < 2000; ++round) {
    Bytes b = valid;
    const size_t flips = 1 + rng() % 3;
    // The mask is 1 to 255, so a single flip does change its byte. Two flips on the same byte can
    // cancel out, which is why b may still equal valid below.
    for (size_t i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    auto decoded = decode_database_manifest(current(), b);
    if (decoded) {
      EXPECT_EQ(b, valid) << round;  // only an unchanged image decodes
    }
  }
}

}  // namespace
}  // namespace morvex::storage::service
