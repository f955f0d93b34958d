/*
 * Tests the snapshot container codec, which wraps sections in a 64-byte header, a codec id and a
 * trailing CRC-32. Decoding checks the header and the codec id first, then the checksum, then the
 * sections, and the tests pin this order by leaving the CRC stale or resealing it. Section errors
 * give sizes counted from the start of the section, header errors from the start of the container.
 */
#include "storage/format/snapshot.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::snapshot {
namespace {

using morvex::testing::reseal_trailing_crc;

// Kind 1 holds three bytes that are no valid row payload, and kind 3 is empty; both must pass, as
// the container codec does not look inside sections. The encoding is 116 bytes, with sections
// starting at 72, 84 and 93, and tests below rely on these offsets.
SnapshotContainer sample() {
  SnapshotContainer c;
  c.codec_id = "identity";
  c.snapshot_id = 0xa1;
  c.snapshot_watermark = 77;
  c.created_at = core::Timestamp(1700000000000000);
  for (int i = 0; i < 16; ++i) c.database_id[i] = static_cast<uint8_t>(0xD0 + i);
  c.sections = {{1, {1, 2, 3}}, {3, {}}, {200, Bytes(10, 0xAB)}};
  return c;
}

// A failed encode is reported and yields an empty buffer. error() is streamed only when the check
// fails, so there is an error to read.
Bytes encode_ok(const SnapshotContainer& c) {
  auto b = encode_snapshot_container(c);
  EXPECT_TRUE(b.has_value()) << b.error().to_string();
  return b.value_or(Bytes{});
}

TEST(SnapshotContainerTest, RoundTripsByteForByte) {
  SnapshotContainer c = sample();
  Bytes bytes = encode_ok(c);
  // Each section costs 9 bytes before its payload, a 1-byte kind and an 8-byte length, which gives
  // 12, 9 and 19 here.
  EXPECT_EQ(bytes.size(), 64u + 8 + (9 + 3) + 9 + (9 + 10) + 4);
  EXPECT_EQ(as_text(ByteSpan(bytes).first(4)), "SNAP");
  EXPECT_EQ(bytes[48], 8);
  auto back = decode_snapshot_container(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(encode_ok(*back), bytes);
}

TEST(SnapshotContainerTest, SmallestAndLargestCodecIds) {
  SnapshotContainer c = sample();
  c.sections.clear();
  c.codec_id = "x";
  Bytes smallest = encode_ok(c);
  EXPECT_EQ(smallest.size(), 69u);
  EXPECT_EQ(*decode_snapshot_container(smallest), c);
  // The length is stored in the single byte at offset 48, so 255 is the longest id, and 256 must
  // be refused rather than wrap to 0.
  c.codec_id = std::string(255, 'c');
  Bytes largest = encode_ok(c);
  EXPECT_EQ(largest.size(), 68u + 255);
  EXPECT_EQ(*decode_snapshot_container(largest), c);
  c.codec_id = std::string(256, 'c');
  EXPECT_EQ(encode_snapshot_container(c).error(), FormatError::invalid_length("codec_id"));
  c.codec_id = "";
  EXPECT_EQ(encode_snapshot_container(c).error(), FormatError::invalid_length("codec_id"));
  c.codec_id = std::string("a\0b", 3);
  EXPECT_EQ(encode_snapshot_container(c).error(), FormatError::invalid_utf8("codec_id"));
  c.codec_id = "\xff";
  EXPECT_EQ(encode_snapshot_container(c).error(), FormatError::invalid_utf8("codec_id"));
  EXPECT_EQ(validate_codec_id(std::string(256, 'c')).error().to_string(), "codec_id length is invalid");
}

TEST(SnapshotContainerTest, EncoderRules) {
  SnapshotContainer c = sample();
  c.snapshot_id = 0;
  EXPECT_EQ(encode_snapshot_container(c).error().to_string(), "snapshot_id value is invalid");
  c = sample();
  c.sections[1].kind = 0;
  EXPECT_EQ(encode_snapshot_container(c).error().to_string(), "snapshot_section_kind value is invalid");
  c = sample();
  c.sections.assign(4097, SnapshotSection{1, {}});
  EXPECT_EQ(encode_snapshot_container(c).error().to_string(), "snapshot_section_count length is invalid");
  c.sections.pop_back();
  Bytes many = encode_ok(c);
  EXPECT_EQ(decode_snapshot_container(many)->sections.size(), 4096u);
  c = sample();
  c.snapshot_watermark = 0;  // the snapshot service's rule, not the codec's
  EXPECT_TRUE(encode_snapshot_container(c).has_value());
}

TEST(SnapshotContainerTest, MaterializedPayloadLimitBothWays) {
  SnapshotContainer c = sample();
  c.sections.clear();
  // A section at the limit is joined by one of a single byte, so the limit has to apply to the sum
  // and not to each section.
  c.sections.push_back({1, Bytes(kMaxSnapshotPayloadBytes)});
  c.sections.push_back({2, Bytes(1)});
  EXPECT_EQ(encode_snapshot_container(c).error().to_string(), "snapshot_materialized_payload length is invalid");
  // The decoder counts the same way: 64 MiB and one more byte under a valid checksum.
  c.sections.clear();
  Bytes bytes = encode_ok(c);
  // The encoder refuses this content, so the sections are written by hand: drop the CRC, append
  // both, then make room for a new one. The reserve covers two 9-byte section heads, the payloads
  // and the CRC, which saves copying 64 MiB on growth.
  bytes.resize(bytes.size() - 4);
  bytes.reserve(bytes.size() + 2 * 9 + kMaxSnapshotPayloadBytes + 1 + 4);
  for (uint64_t len : {kMaxSnapshotPayloadBytes, uint64_t{1}}) {
    ByteWriter w(bytes);
    w.u8(1);
    w.u64(len);
    w.zeros(len);
  }
  bytes.resize(bytes.size() + 4);
  reseal_trailing_crc(bytes);
  EXPECT_EQ(decode_snapshot_container(bytes).error().to_string(), "snapshot_materialized_payload length is invalid");
}

TEST(SnapshotContainerTest, HeaderChecksInOrder) {
  Bytes good = encode_ok(sample());
  EXPECT_EQ(decode_snapshot_container(ByteSpan(good).first(68)).error().to_string(),
            "snapshot_container needs 69 bytes; found 68");
  Bytes b = good;
  b[0] = 's';
  EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "snapshot_header magic is invalid");
  // 2 is above the supported 1 yet refused as pre-V1, and 3 counts as newer, so a single
  // comparison with 1 cannot replace the version check.
  struct V {
    uint32_t version;
    const char* message;
  } versions[] = {{0, "snapshot_header version 0 is pre-V1"},
                  {2, "snapshot_header version 2 is pre-V1"},
                  {3, "snapshot_header version 3 is newer than supported version 1"}};
  for (const V& v : versions) {
    b = good;
    b[4] = static_cast<uint8_t>(v.version);
    EXPECT_EQ(decode_snapshot_container(b).error().to_string(), v.message);
  }
  // Header fields are judged before the checksum, even with a wrong one.
  b = good;
  std::fill(b.begin() + 8, b.begin() + 16, 0);
  EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "snapshot_id value is invalid");
  b = good;
  b[48] = 0;
  EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "codec_id length is invalid");
  // Offsets 49 to 63 are reserved and must be zero. The error is the same with a stale and a valid
  // CRC, so this check comes before the checksum.
  for (size_t at = 49; at < 64; ++at) {
    for (bool reseal : {false, true}) {
      b = good;
      b[at] = 1;
      if (reseal) reseal_trailing_crc(b);
      EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "snapshot_header_reserved value is invalid");
    }
  }
  b = good;
  // The body without the CRC is 112 bytes, while 64 + 255 = 319 are asked for.
  b[48] = 255;  // codec id runs past the body
  EXPECT_EQ(decode_snapshot_container(b).error(),
            FormatError::insufficient_bytes("snapshot_header", 64 + 255, good.size() - 4));
  b = good;
  b[65] = 0xff;
  EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "codec_id is not valid UTF-8");
  b = good;
  b[65] = 0;
  EXPECT_EQ(decode_snapshot_container(b).error().to_string(), "codec_id is not valid UTF-8");
  // Past the header, any change is a checksum mismatch.
  uint32_t stored = load_u32_le(good.data() + good.size() - 4);
  for (size_t at = 72; at < good.size() - 4; ++at) {
    b = good;
    b[at] ^= 0x11;
    ASSERT_EQ(decode_snapshot_container(b).error(),
              FormatError::checksum_mismatch("snapshot_container", stored, crc32(ByteSpan(b).first(b.size() - 4))));
  }
  // A change in these header fields breaks no value rule, so the checksum has to report it.
  for (size_t at : {16, 24, 32, 47}) {
    b = good;
    b[at] ^= 0x11;
    EXPECT_EQ(decode_snapshot_container(b).error().kind(), FormatError::Kind::ChecksumMismatch);
  }
}

TEST(SnapshotContainerTest, SectionFailuresCountFromTheSectionStart) {
  SnapshotContainer c = sample();
  Bytes good = encode_ok(c);
  const size_t first = 72, second = first + 12, third = second + 9;  // section starts
  const size_t body = good.size() - 4;
  auto sealed = [](Bytes b) {
    reseal_trailing_crc(b);
    return decode_snapshot_container(b);
  };
  Bytes b = good;
  // Three bytes are too few for a 9-byte section head, so they count as trailing data and not as a
  // cut section.
  b.insert(b.end() - 4, {0, 0, 0});
  EXPECT_EQ(sealed(b).error().to_string(), "snapshot_section has 3 trailing bytes");
  b = good;
  b[second] = 0;
  EXPECT_EQ(sealed(b).error().to_string(), "snapshot_section_kind value is invalid");
  b = good;
  // The length becomes the largest u64, where adding the 9 head bytes would wrap around. It is
  // refused as a length, not as missing bytes.
  std::fill(b.begin() + third + 1, b.begin() + third + 9, 0xff);
  EXPECT_EQ(sealed(b).error().to_string(), "snapshot_section length is invalid");
  b = good;
  // A length of 11 makes the section 20 bytes, one more than the 19 left in the body.
  b[third + 1] = 11;
  EXPECT_EQ(sealed(b).error(), FormatError::insufficient_bytes("snapshot_section", 20, body - third));
  // Cutting the body anywhere inside the sections.
  for (size_t cut = first; cut < body; ++cut) {
    Bytes cutb(good.begin(), good.begin() + cut);
    cutb.resize(cut + 4);
    auto r = sealed(cutb);
    size_t start = cut < second ? first : cut < third ? second : third;
    size_t len = cut < second ? 3 : cut < third ? 0 : 10;
    size_t left = cut - start;
    // No section count is stored, so whole sections lost before resealing cannot be noticed. A cut
    // at 90 leaves 6 bytes of the second section, reported as trailing; a cut at 105 leaves 12 of
    // the third, which needs 19.
    if (left == 0) {
      // A cut at a section boundary leaves a valid container with fewer sections.
      EXPECT_TRUE(r.has_value()) << cut;
    } else if (left < 9) {
      EXPECT_EQ(r.error(), FormatError::trailing_data("snapshot_section", left)) << cut;
    } else {
      EXPECT_EQ(r.error(), FormatError::insufficient_bytes("snapshot_section", len + 9, left)) << cut;
    }
  }
}

TEST(SnapshotContainerTest, MutatedBytesNeverDecodeToSomethingElse) {
  Bytes good = encode_ok(sample());
  auto decode = [](ByteSpan b) { return decode_snapshot_container(b); };
  auto encode = [](const SnapshotContainer& c) { return encode_snapshot_container(c); };
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, true, 0x5A4), 0);
  morvex::testing::fuzz_decoder(good, decode, encode, false, 0x5A5);
}

}  // namespace
}  // namespace morvex::storage::format::snapshot
