/*
 * Checks the byte formats of two small records, the 36-byte segment header and the 20-byte
 * watermark. For each, one test encodes, decodes and encodes again to show that the bytes are
 * stable, and another damages a good record in one way at a time and compares the exact error.
 * Most damaged copies get a fresh checksum, because a stale one could be reported in place of the
 * check under test.
 */
#include "storage/format/wal_segment.h"

#include <gtest/gtest.h>

#include "storage/format/crc32.h"
#include "storage/format/wal_watermark.h"

namespace morvex::storage::format {
namespace {

using wal::DatabaseIdBytes;

// Neighbouring bytes differ (0xa0, 0xa1, 0xa2 and so on), so a shifted or swapped byte shows up in
// a comparison.
DatabaseIdBytes sample_database_id() {
  DatabaseIdBytes id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
  return id;
}

// Rewrites the checksum over the preceding bytes, so a test can change one
// field and reach the check behind the checksum.
void reseal(Bytes& bytes, size_t checksum_offset) {
  // The checksum is the last field of both records, so its offset is also the length of the bytes
  // it covers: 32 for the segment header, 16 for the watermark.
  ByteWriter(bytes).patch_u32(checksum_offset, crc32(ByteSpan(bytes).first(checksum_offset)));
}

TEST(WalSegmentHeaderTest, RoundTripsByteForByte) {
  Bytes header;
  wal::encode_wal_segment_header_into(0xa1, sample_database_id(), header);
  ASSERT_EQ(header.size(), 36u);
  EXPECT_EQ(as_text(ByteSpan(header).first(4)), "MVXA");
  EXPECT_EQ(load_u32_le(header.data() + 4), 1u);
  EXPECT_EQ(load_u64_le(header.data() + 8), 0xa1u);
  EXPECT_EQ(load_u32_le(header.data() + 32), crc32(ByteSpan(header).first(32)));

  // Frames after the header are not examined.
  Bytes segment = header;
  segment.insert(segment.end(), {1, 2, 3});
  auto decoded = wal::decode_wal_segment_header(segment, 0xa1);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->segment_id, 0xa1u);
  EXPECT_EQ(decoded->database_id, sample_database_id());
  // The three extra bytes are not counted: header_len stays 36, the offset at which the frames
  // begin.
  EXPECT_EQ(decoded->header_len, 36u);
  Bytes again;
  wal::encode_wal_segment_header_into(decoded->segment_id, decoded->database_id, again);
  EXPECT_EQ(again, header);
  EXPECT_TRUE(wal::decode_wal_segment_header(header, std::nullopt).has_value());
}

TEST(WalSegmentHeaderTest, RefusesEachDefectWithItsError) {
  Bytes good;
  wal::encode_wal_segment_header_into(7, sample_database_id(), good);
  // Works on a copy of the good header, so edits never add up. Passing false keeps the old
  // checksum, which is how the checksum error itself is provoked.
  auto with = [&](auto edit, bool reseal_checksum = true) {
    Bytes b = good;
    edit(b);
    if (reseal_checksum) reseal(b, 32);
    return b;
  };
  struct Case {
    Bytes bytes;
    std::optional<uint64_t> expected_id;
    // A null message means that only the refusal is checked in the loop, not its text.
    const char* message;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 35), 7, "wal_segment_header needs 36 bytes; found 35"},
      {Bytes(), 7, "wal_segment_header needs 36 bytes; found 0"},
      {with([](Bytes& b) { b[3] = 'B'; }), 7, "wal_segment_header magic is invalid"},
      {with([](Bytes& b) { b[4] = 0; }), 7, "wal_segment_header version 0 is pre-V1"},
      {with([](Bytes& b) { b[4] = 2; }), 7, "wal_segment_header version 2 is pre-V1"},
      {with([](Bytes& b) { b[4] = 3; }), 7, "wal_segment_header version 3 is pre-V1"},
      {with([](Bytes& b) { b[4] = 4; }), 7, "wal_segment_header version 4 is newer than supported version 1"},
      {with([](Bytes& b) { b[20] ^= 1; }, false), 7, nullptr},  // checksum, message checked below
      {good, 8, "segment_id value is invalid"},
  };
  for (const auto& c : cases) {
    auto r = wal::decode_wal_segment_header(c.bytes, c.expected_id);
    // Must be an ASSERT: error() may only be read from a result that holds no value.
    ASSERT_FALSE(r.has_value());
    if (c.message) {
      EXPECT_EQ(r.error().to_string(), c.message);
    }
  }
  Bytes flipped = with([](Bytes& b) { b[20] ^= 1; }, false);
  // The stored checksum can be taken from the good header, because the flip touched byte 20 and
  // left bytes 32 to 35 alone.
  EXPECT_EQ(wal::decode_wal_segment_header(flipped, 7).error(),
            FormatError::checksum_mismatch("wal_segment_header", load_u32_le(good.data() + 32),
                                           crc32(ByteSpan(flipped).first(32))));
  // The id is compared only when the caller names one.
  EXPECT_TRUE(wal::decode_wal_segment_header(good, std::nullopt).has_value());
  // Every single-bit flip anywhere in the header is refused.
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes b = good;
    b[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(wal::decode_wal_segment_header(b, std::nullopt).has_value()) << bit;
  }
}

TEST(WalWatermarkTest, RoundTripsByteForByte) {
  // Covers the smallest accepted version, one whose eight bytes all differ, and the largest. Zero
  // is refused by the encoder, as checked after the loop.
  for (uint64_t v : {uint64_t{1}, uint64_t{0x0102030405060708}, UINT64_MAX}) {
    Bytes bytes;
    ASSERT_TRUE(wal_watermark::encode_wal_watermark_into(core::CommitVersion(v), bytes).has_value());
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(as_text(ByteSpan(bytes).first(4)), "MVWW");
    auto decoded = wal_watermark::decode_wal_watermark(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->get(), v);
    Bytes again;
    ASSERT_TRUE(wal_watermark::encode_wal_watermark_into(*decoded, again).has_value());
    EXPECT_EQ(again, bytes);
  }
  Bytes out;
  EXPECT_EQ(wal_watermark::encode_wal_watermark_into(core::CommitVersion(0), out).error(),
            FormatError::invalid_value("highest_commit_version"));
}

TEST(WalWatermarkTest, RefusesEachDefectWithItsError) {
  Bytes good;
  ASSERT_TRUE(wal_watermark::encode_wal_watermark_into(core::CommitVersion(42), good).has_value());
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    reseal(b, 16);
    return b;
  };
  // Unlike the segment header, a watermark must have its exact length, so even one trailing byte
  // is refused.
  Bytes longer = good;
  longer.push_back(0);
  // The last row zeroes bytes 8 to 15, the commit version, and reseals, so the decoder refuses the
  // same zero that the encoder does.
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {longer, "wal_watermark needs 20 bytes; found 21"},
      {Bytes(good.begin(), good.begin() + 19), "wal_watermark needs 20 bytes; found 19"},
      {with([](Bytes& b) { b[0] = 'X'; }), "wal_watermark magic is invalid"},
      {with([](Bytes& b) { b[4] = 0; }), "wal_watermark version 0 is newer than supported version 1"},
      {with([](Bytes& b) { b[4] = 2; }), "wal_watermark version 2 is newer than supported version 1"},
      {with([](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0); }),
       "highest_commit_version value is invalid"},
  };
  for (const auto& c : cases) {
    auto r = wal_watermark::decode_wal_watermark(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  Bytes flipped = good;
  // Byte 9 lies inside the commit version, and without a reseal the mismatch is what gets
  // reported.
  flipped[9] ^= 0x10;
  EXPECT_EQ(wal_watermark::decode_wal_watermark(flipped).error(),
            FormatError::checksum_mismatch("wal_watermark", load_u32_le(good.data() + 16),
                                           crc32(ByteSpan(flipped).first(16))));
}

}  // namespace
}  // namespace morvex::storage::format
