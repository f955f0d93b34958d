/*
 * Tests the payload of a snapshot row section: a 12-byte header of magic, version and row count,
 * then each row as a 4-byte length and its encoding from the storage row codec. Expected row sizes
 * and row errors are taken from that codec, so the tests here pin the framing around the rows. The
 * payload has no checksum, so edited or cut bytes go to the decoder as they are.
 */
#include "storage/format/snapshot_rows.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "fixtures/rows.h"
#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::snapshot_rows {
namespace {

// The third key holds zero bytes and its row has an empty text, so neither may be taken for an end
// mark or a tombstone.
std::vector<StorageRow> sample() {
  return {test::row(test::pkey("alpha"), 3, "one"), test::tombstone(test::pkey("beta"), 4),
          test::row(test::pkey(std::vector<uint8_t>{0, 1, 0}, "timeline", 0x01), 5, "", 7, 9)};
}

TEST(SnapshotRowsTest, RoundTripsByteForByte) {
  auto section = encode_snapshot_row_section(sample());
  ASSERT_TRUE(section.has_value()) << section.error().to_string();
  EXPECT_EQ(section->kind, 1);
  size_t expected = 12;
  for (const StorageRow& row : sample()) expected += 4 + encode_storage_row(row)->size();
  EXPECT_EQ(section->payload.size(), expected);
  auto rows = decode_snapshot_row_payload(section->payload);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(*rows, sample());
  EXPECT_EQ(encode_snapshot_row_section(*rows)->payload, section->payload);

  auto empty = encode_snapshot_row_section({});
  EXPECT_EQ(empty->payload, (Bytes{'M', 'V', 'R', 'R', 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(decode_snapshot_row_payload(empty->payload)->empty());
}

TEST(SnapshotRowsTest, HeaderAndCountFailures) {
  Bytes good = encode_snapshot_row_section(sample())->payload;
  EXPECT_EQ(decode_snapshot_row_payload(ByteSpan(good).first(11)).error().to_string(),
            "snapshot_rows needs 12 bytes; found 11");
  Bytes b = good;
  b[0] = 'X';
  EXPECT_EQ(decode_snapshot_row_payload(b).error().to_string(), "snapshot_rows magic is invalid");
  b = good;
  b[4] = 0;
  EXPECT_EQ(decode_snapshot_row_payload(b).error().to_string(), "snapshot_rows version 0 is pre-V1");
  b = good;
  b[4] = 2;
  EXPECT_EQ(decode_snapshot_row_payload(b).error().to_string(),
            "snapshot_rows version 2 is newer than supported version 1");

  // Ten rows declared in a 40-byte payload: refused before any row is read.
  Bytes ten = {'M', 'V', 'R', 'R', 1, 0, 0, 0, 10, 0, 0, 0};
  // Each row needs at least its 4-byte length, so ten rows need 12 + 10 * 4 = 52 bytes.
  ten.resize(40, 0xEE);
  EXPECT_EQ(decode_snapshot_row_payload(ten).error(), FormatError::insufficient_bytes("snapshot_rows", 52, 40));
  Bytes zero_rows = {'M', 'V', 'R', 'R', 1, 0, 0, 0, 0, 0, 0, 0, 7, 7};
  EXPECT_EQ(decode_snapshot_row_payload(zero_rows).error().to_string(), "snapshot_rows has 2 trailing bytes");
}

TEST(SnapshotRowsTest, RowErrorsPassThrough) {
  Bytes good = encode_snapshot_row_section(sample())->payload;
  Bytes b = good;
  b[16] = 9;  // the first row's format byte
  // The one-byte span holds only the format byte, so equal errors show that the row decoder judges
  // it before it needs more bytes, and that its error comes back unchanged.
  EXPECT_EQ(decode_snapshot_row_payload(b).error(), decode_storage_row_inner(ByteSpan(b).subspan(16, 1)).error());
  EXPECT_EQ(decode_snapshot_row_payload(b).error().kind(), FormatError::Kind::InvalidVersion);

  // A row length one short hands the row decoder a cut row; one long runs into the next row.
  uint32_t first_len = load_u32_le(good.data() + 12);
  b = good;
  // Only the low byte of the little-endian length is rewritten, which gives first_len - 1 as long
  // as that byte is not zero.
  b[12] = static_cast<uint8_t>(first_len - 1);
  EXPECT_EQ(decode_snapshot_row_payload(b).error(),
            decode_storage_row_inner(ByteSpan(good).subspan(16, first_len - 1)).error());
}

TEST(SnapshotRowsTest, TruncationAtEveryLength) {
  Bytes good = encode_snapshot_row_section(sample())->payload;
  std::vector<size_t> ends = {12};
  size_t at = 12;
  // Reads the lengths from the intact payload, so ends holds the end of each length field and each
  // row, whatever size the sample rows encode to.
  while (at < good.size()) {
    uint32_t len = load_u32_le(good.data() + at);
    ends.push_back(at += 4);
    ends.push_back(at += len);
  }
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = decode_snapshot_row_payload(ByteSpan(good).first(cut));
    ASSERT_FALSE(r.has_value());
    FormatError want = FormatError::insufficient_bytes("snapshot_rows", 12, cut);
    // A cut at 12 asks for 24 rather than 16, the end of the first length, because the declared
    // count is tested first.
    if (cut >= 12) {
      // Three rows need at least 24 bytes; past that the missing field is named.
      want = cut < 24 ? FormatError::insufficient_bytes("snapshot_rows", 24, cut)
                      : FormatError::insufficient_bytes("snapshot_rows", *std::upper_bound(ends.begin(), ends.end(), cut), cut);
    }
    EXPECT_EQ(r.error(), want) << cut;
  }
}

TEST(SnapshotRowsTest, MutatedPayloadsNeverDecodeToSomethingElse) {
  Bytes good = encode_snapshot_row_section(sample())->payload;
  auto decode = [](ByteSpan b) { return decode_snapshot_row_payload(b); };
  // Takes the payload out of the section, so that encode returns the same bytes that decode takes.
  auto encode = [](const std::vector<StorageRow>& rows) -> Result<Bytes, FormatError> {
    MORVEX_ASSIGN_OR_RETURN(auto section, encode_snapshot_row_section(rows));
    return section.payload;
  };
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, false, 0x2020), 0);
}

}  // namespace
}  // namespace morvex::storage::format::snapshot_rows
