/*
 * Fixes the byte layout of the 64-byte table header and 64-byte footer, and the rules that tie the
 * footer's block ranges together. Fields are read or patched at literal offsets, so a moved field
 * fails here even if encoder and decoder still agree with each other. FakeFile supplies a small
 * file with filler in place of real blocks, which suffices because footer checks look at ranges
 * and the checksum, not at block contents.
 */
#include "storage/format/table/table_layout.h"

#include <gtest/gtest.h>

#include "storage/format/crc32.h"

namespace morvex::storage::format::table {
namespace {

// In order: target block size, data block count, row count, lowest and highest commit version.
TableHeader sample_header() { return {16384, 3, 1000, 5, 42}; }

TEST(TableHeaderTest, EncodesTheFixedLayoutAndRoundTrips) {
  Bytes h = encode_table_header(sample_header());
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(as_text(ByteSpan(h).first(4)), "MVTB");
  EXPECT_EQ(load_u32_le(&h[4]), 1u);
  EXPECT_EQ(load_u32_le(&h[8]), 64u);
  EXPECT_EQ(load_u32_le(&h[16]), 16384u);
  EXPECT_EQ(load_u64_le(&h[24]), 1000u);
  EXPECT_EQ(load_u64_le(&h[40]), 42u);
  // Trailing bytes past the header are ignored.
  h.push_back(0xAB);
  auto d = decode_table_header(h);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->header, sample_header());
  EXPECT_EQ(d->header_len, 64u);
}

TEST(TableHeaderTest, DecoderRefusesEachDefectWithItsOwnError) {
  const Bytes good = encode_table_header(sample_header());
  // The type of the value sets how many bytes are overwritten, so the casts in the table below
  // matter: uint32_t(0) clears four bytes, uint8_t('X') changes one. Bytes are written lowest
  // first.
  auto with = [&](size_t at, auto value) {
    Bytes b = good;
    for (size_t i = 0; i < sizeof(value); ++i) b[at + i] = static_cast<uint8_t>(uint64_t(value) >> (8 * i));
    return b;
  };
  // The message is pinned along with the error. Row and block counts are tried at zero and one
  // past their upper limit, and a commit_min of 43 exceeds the sample's commit_max of 42.
  struct Case {
    Bytes bytes;
    FormatError error;
    std::string message;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 63), FormatError::insufficient_bytes("table_header", 64, 63),
       "table_header needs 64 bytes; found 63"},
      {with(0, uint8_t('X')), FormatError::invalid_magic("table_header"), "table_header magic is invalid"},
      {with(4, uint32_t(0)), FormatError::pre_v1_format("table_header", 0), "table_header version 0 is pre-V1"},
      {with(4, uint32_t(2)), FormatError::future_format("table_header", 2, 1),
       "table_header version 2 is newer than supported version 1"},
      {with(8, uint32_t(65)), FormatError::invalid_length("table_header_size"), "table_header_size length is invalid"},
      {with(12, uint32_t(4)), FormatError::unsupported_flags("table_header", 4),
       "table_header flags 0x00000004 are unsupported"},
      {with(63, uint8_t(1)), FormatError::invalid_value("reserved"), "reserved value is invalid"},
      {with(16, uint32_t(0)), FormatError::invalid_length("target_data_block_size"),
       "target_data_block_size length is invalid"},
      {with(20, uint32_t(0)), FormatError::invalid_length("data_block_count"), "data_block_count length is invalid"},
      {with(20, uint32_t(1048577)), FormatError::invalid_length("data_block_count"),
       "data_block_count length is invalid"},
      {with(24, uint64_t(0)), FormatError::invalid_length("row_count"), "row_count length is invalid"},
      {with(24, (uint64_t{1} << 40) + 1), FormatError::invalid_length("row_count"), "row_count length is invalid"},
      {with(32, uint64_t(43)), FormatError::invalid_value("commit_range"), "commit_range value is invalid"},
  };
  for (const auto& c : cases) {
    auto d = decode_table_header(c.bytes);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error(), c.error);
    EXPECT_EQ(d.error().to_string(), c.message);
  }
  // The inclusive limits are accepted.
  EXPECT_TRUE(decode_table_header(with(24, uint64_t{1} << 40)));
  EXPECT_TRUE(decode_table_header(with(20, uint32_t(1048576))));
  EXPECT_TRUE(decode_table_header(with(32, uint64_t(42))));
}

// A minimal file: header, index frame [64, 84), properties frame [84, 104), footer.
struct FakeFile {
  // The index fills 64 to 84 and the properties 84 to 104, so the footer starts at 104. Offset and
  // length 0 in the middle mean no filter.
  TableFooter footer{64, 20, 0, 0, 84, 20};
  Bytes body = [] {
    Bytes b = encode_table_header(sample_header());
    b.resize(104, 0x5A);
    return b;
  }();
  Bytes bytes() const {
    Bytes out = body;
    auto f = encode_table_footer(footer, body);
    EXPECT_TRUE(f) << f.error().to_string();
    out.insert(out.end(), f->begin(), f->end());
    return out;
  }
};

TEST(TableFooterTest, RoundTripsAndChecksumCoversTheWholeFile) {
  FakeFile file;
  Bytes bytes = file.bytes();
  ASSERT_EQ(bytes.size(), 168u);
  EXPECT_EQ(as_text(ByteSpan(bytes).subspan(104 + 36, 4)), "MVTF");
  // The checksum is the footer's last field, at 104 + 60, and covers the 164 bytes before it.
  EXPECT_EQ(load_u32_le(&bytes[164]), crc32(ByteSpan(bytes).first(164)));
  auto d = decode_table_footer(bytes);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(*d, file.footer);
  auto m = decode_table_footer_metadata(ByteSpan(bytes).last(64), 104);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, file.footer);

  // Any flipped byte, the header's included, breaks the whole-file checksum.
  for (size_t i = 0; i < bytes.size(); ++i) {
    Bytes bad = bytes;
    bad[i] ^= 0x01;
    // Flipping a magic byte also has to report a checksum mismatch, so the checksum is compared
    // before the fields are looked at.
    auto e = decode_table_footer(bad);
    ASSERT_FALSE(e) << "byte " << i;
    EXPECT_EQ(e.error().kind(), FormatError::Kind::ChecksumMismatch) << "byte " << i;
    EXPECT_EQ(e.error().name(), "table_footer");
  }
}

TEST(TableFooterTest, ChecksumMessageShowsStoredAsExpected) {
  Bytes bytes = FakeFile().bytes();
  const uint32_t good = load_u32_le(&bytes[164]);
  // Changes the stored checksum alone, so the computed one is still the good value. The message
  // must call the stored value expected and the other one computed.
  bytes[164] ^= 0xFF;
  const uint32_t stored = load_u32_le(&bytes[164]);
  auto e = decode_table_footer(bytes);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), FormatError::checksum_mismatch("table_footer", stored, good));
  char expect[128];
  std::snprintf(expect, sizeof expect, "table_footer checksum mismatch: expected 0x%08x, computed 0x%08x", stored, good);
  EXPECT_EQ(e.error().to_string(), expect);
}

// Rewrites footer fields after encoding and fixes up the checksum, so that the
// field checks behind the CRC can be reached.
Bytes with_footer_bytes(Bytes file, size_t footer_at, size_t field_at, ByteSpan value) {
  // The field has to be written before the checksum is taken, and it must end before the last four
  // bytes, which are overwritten next.
  std::copy(value.begin(), value.end(), file.begin() + footer_at + field_at);
  ByteWriter(file).patch_u32(file.size() - 4, crc32(ByteSpan(file).first(file.size() - 4)));
  return file;
}

TEST(TableFooterTest, DecoderRefusesDefectsBehindAValidChecksum) {
  const Bytes good = FakeFile().bytes();
  auto u32b = [](uint32_t v) { Bytes b; ByteWriter(b).u32(v); return b; };
  auto u64b = [](uint64_t v) { Bytes b; ByteWriter(b).u64(v); return b; };
  // Properties at 85 leave a gap after the index, which ends at 84. A filter offset of 7 is
  // refused because the filter length is 0. Zero lengths are named here by their frame length
  // field, unlike in validate_footer_layout, which names the block.
  struct Case {
    Bytes bytes;
    FormatError error;
  } cases[] = {
      {with_footer_bytes(good, 104, 36, as_bytes("MVTX")), FormatError::invalid_magic("table_footer")},
      {with_footer_bytes(good, 104, 59, Bytes{1}), FormatError::invalid_value("reserved")},
      {with_footer_bytes(good, 104, 8, u32b(0)), FormatError::invalid_length("index_block_frame_len")},
      {with_footer_bytes(good, 104, 32, u32b(0)), FormatError::invalid_length("properties_block_frame_len")},
      {with_footer_bytes(good, 104, 24, u64b(85)), FormatError::invalid_length("properties_block_offset")},
      {with_footer_bytes(good, 104, 12, u64b(7)), FormatError::invalid_length("filter_block_offset")},
  };
  for (const auto& c : cases) {
    auto d = decode_table_footer(c.bytes);
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
    // The metadata decoder sees just the footer and its offset, yet must report the same error.
    auto m = decode_table_footer_metadata(ByteSpan(c.bytes).last(64), 104);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
  EXPECT_EQ(decode_table_footer(ByteSpan(good).first(63)).error(),
            FormatError::insufficient_bytes("table_footer", 64, 63));
}

TEST(TableFooterTest, MetadataDecoderWantsExactlySixtyFourBytesAndSkipsTheChecksum) {
  Bytes bytes = FakeFile().bytes();
  EXPECT_EQ(decode_table_footer_metadata(ByteSpan(bytes).last(65), 104).error(),
            FormatError::insufficient_bytes("table_footer", 64, 65));
  EXPECT_EQ(decode_table_footer_metadata(ByteSpan(bytes).last(63), 104).error(),
            FormatError::insufficient_bytes("table_footer", 64, 63));
  // Byte 166 is part of the stored checksum. The metadata decoder lacks the bytes before the
  // footer and so has nothing to compare it with.
  bytes[166] ^= 0xFF;
  EXPECT_TRUE(decode_table_footer_metadata(ByteSpan(bytes).last(64), 104));
}

TEST(FooterLayoutTest, EachRuleNamesItsField) {
  constexpr uint64_t kMax = UINT64_MAX;
  // Blocks must follow the header without gaps: filter if present, then index, then properties
  // ending at the footer. A filter of 9 bytes at 64 ends at 73, short of an index at 74.
  // Properties of 21 or 19 bytes at 84 miss the footer at 104 by one either way. Offsets near kMax
  // would wrap when the length is added, and must be refused instead of passing as small numbers.
  struct Case {
    TableFooter footer;
    uint64_t footer_offset;
    const char* field;  // nullptr: valid
  } cases[] = {
      {{64, 20, 0, 0, 84, 20}, 104, nullptr},
      {{74, 20, 64, 10, 94, 10}, 104, nullptr},
      {{64, 20, 0, 0, 84, 20}, 63, "table_footer_layout"},
      {{64, 0, 0, 0, 64, 20}, 84, "index_block"},
      {{kMax - 5, 20, 0, 0, 84, 20}, 104, "index_block"},
      {{63, 20, 0, 0, 83, 20}, 103, "index_block_offset"},
      {{64, 50, 0, 0, 114, 20}, 104, "index_block_range"},
      {{64, 20, kMax - 2, 10, 84, 20}, 104, "filter_block"},
      {{64, 20, 10, 54, 84, 20}, 104, "filter_block_offset"},
      {{74, 20, 64, 9, 94, 10}, 104, "filter_block_range"},
      {{64, 20, 1, 0, 84, 20}, 104, "filter_block_offset"},
      {{64, 20, 0, 0, 84, 0}, 104, "properties_block"},
      {{64, 20, 0, 0, kMax - 5, 20}, 104, "properties_block"},
      {{64, 20, 0, 0, 85, 19}, 104, "properties_block_offset"},
      {{64, 20, 0, 0, 84, 21}, 104, "properties_block_range"},
      {{64, 20, 0, 0, 84, 19}, 104, "properties_block_range"},
  };
  for (const auto& c : cases) {
    auto r = validate_footer_layout(c.footer, c.footer_offset);
    if (c.field == nullptr) {
      EXPECT_TRUE(r) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error(), FormatError::invalid_length(c.field));
    // The encoder applies the same rules to the bytes written so far.
    Bytes written(c.footer_offset, 0);
    // The footer offset is not passed here; the size of the written bytes stands in for it.
    auto e = encode_table_footer(c.footer, written);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), FormatError::invalid_length(c.field));
  }
}

}  // namespace
}  // namespace morvex::storage::format::table
