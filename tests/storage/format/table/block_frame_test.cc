/*
 * Checks the frame around a table block: a 12-byte header, the stored payload and a 4-byte CRC
 * over both. The header holds the block type at byte 0, the codec at 1, flags at 2, the encoded
 * length at 4 and the decoded length at 8. Tests encode a payload, edit the frame and compare the
 * decoder's error with the one due for that field, refreshing the CRC when a check behind it is
 * the target. Filter frames use the same outer frame, with a 21-byte header of their own inside
 * the payload.
 */
#include "storage/format/table/block_frame.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <random>

#include "storage/format/crc32.h"
#include "storage/format/table/filter_frame.h"

namespace morvex::storage::format::table {
namespace {

// Repeats the letters a to g, so the content is the same on each run and compresses well once it
// is long enough.
Bytes text_payload(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + i % 7);
  return b;
}

// Rewrites frame bytes and refreshes the frame's CRC so the checks behind it are reached.
Bytes patch(Bytes frame, size_t at, ByteSpan value) {
  std::copy(value.begin(), value.end(), frame.begin() + at);
  // The length is read after the edit, so a patched encoded length also moves the place where the
  // CRC is written.
  const uint32_t encoded_len = load_u32_le(&frame[4]);
  // When an edited length reaches past the frame there is no room for a CRC, and the old one
  // stays. The sum is taken in 64 bits because a length near the 32-bit maximum would otherwise
  // wrap and pass the test.
  if (12 + uint64_t{encoded_len} + 4 <= frame.size())
    ByteWriter(frame).patch_u32(12 + encoded_len, crc32(ByteSpan(frame).first(12 + encoded_len)));
  return frame;
}
Bytes le32(uint32_t v) { Bytes b; ByteWriter(b).u32(v); return b; }

TEST(BlockFrameTest, RoundTripsBothCodecsAndReportsTheFrameLength) {
  const Bytes payload = text_payload(4000);
  for (TableBlockCodec codec : {TableBlockCodec::None, TableBlockCodec::Zstd}) {
    auto frame = encode_table_block_frame(payload, codec, TableBlockType::Index);
    ASSERT_TRUE(frame);
    const uint32_t encoded_len = load_u32_le(&(*frame)[4]);
    // The 16 extra bytes are the 12-byte header and the 4-byte CRC.
    EXPECT_EQ(frame->size(), encoded_len + 16u);
    EXPECT_EQ((*frame)[0], 2);
    EXPECT_EQ((*frame)[1], static_cast<uint8_t>(codec));
    EXPECT_EQ(load_u32_le(&(*frame)[8]), 4000u);
    if (codec == TableBlockCodec::Zstd) {
      EXPECT_LT(encoded_len, 200u);  // highly compressible rows shrink
    } else {
      EXPECT_EQ(encoded_len, 4000u);
    }
    // Bytes after the frame are ignored; the caller compares the length.
    Bytes longer = *frame;
    longer.insert(longer.end(), {1, 2, 3});
    // Both decoders share a signature, so one loop can require the same result from them on an
    // intact frame, including a frame length that leaves out the three added bytes.
    for (auto* decode : {&decode_table_block_frame_as, &decode_table_block_frame_trusted}) {
      auto d = (*decode)(longer, TableBlockType::Index);
      ASSERT_TRUE(d) << d.error().to_string();
      EXPECT_EQ(d->frame_len(), frame->size());
      EXPECT_EQ(d->codec(), codec);
      EXPECT_EQ(d->block_type(), TableBlockType::Index);
      EXPECT_TRUE(std::ranges::equal(d->payload(), payload));
    }
  }
}

TEST(BlockFrameTest, CompressesAtTheLibraryDefaultLevel) {
  const Bytes payload = text_payload(10000);
  auto frame = encode_table_block_frame(payload, TableBlockCodec::Zstd, TableBlockType::Data);
  ASSERT_TRUE(frame);
  // ZSTD_compressBound is the largest size the compressed data can need, so the one-shot call
  // cannot run out of room. The buffer is then cut to the size actually written.
  Bytes expected(ZSTD_compressBound(payload.size()));
  expected.resize(ZSTD_compress(expected.data(), expected.size(), payload.data(), payload.size(), ZSTD_CLEVEL_DEFAULT));
  // Skips the header and leaves out the CRC, so just the compressed bytes are compared.
  EXPECT_TRUE(std::ranges::equal(ByteSpan(*frame).subspan(12, frame->size() - 16), expected));
}

TEST(BlockFrameTest, BlocksCompressedOneAfterAnotherMatchTheOneShotCall) {
  // Payloads of scattered sizes and kinds, one after another on one thread,
  // each compared with a compression of its own from a fresh context.
  std::mt19937_64 rng(41);
  for (int i = 0; i < 60; ++i) {
    // Every third payload has at most 200 bytes and the others up to 70000, so short blocks follow
    // long ones. State left behind by a larger block would then change the bytes of the next. The
    // size is never 0.
    const size_t n = 1 + rng() % (i % 3 == 0 ? 200 : 70000);
    Bytes payload(n);
    const bool random_bytes = rng() % 3 == 0;
    for (size_t j = 0; j < n; ++j) {
      // Random bytes hardly compress. The other kind uses 11 letters in a pattern that shifts
      // every 13 bytes, so it compresses without being one plain cycle.
      payload[j] = random_bytes ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>('a' + (j * 7 + j / 13) % 11);
    }
    auto frame = encode_table_block_frame(payload, TableBlockCodec::Zstd, TableBlockType::Data);
    ASSERT_TRUE(frame) << i;
    Bytes expected(ZSTD_compressBound(n));
    expected.resize(ZSTD_compress(expected.data(), expected.size(), payload.data(), n, ZSTD_CLEVEL_DEFAULT));
    ASSERT_TRUE(std::ranges::equal(ByteSpan(*frame).subspan(12, frame->size() - 16), expected)) << i;
    auto decoded = decode_table_block_frame_as(*frame, TableBlockType::Data);
    ASSERT_TRUE(decoded) << i;
    ASSERT_TRUE(std::ranges::equal(decoded->payload(), payload)) << i;
  }
}

TEST(BlockFrameTest, TrustedDecoderBorrowsPlainPayloadsAndSkipsTheChecksum) {
  Bytes frame = *encode_table_block_frame(text_payload(10), TableBlockCodec::None, TableBlockType::Data);
  // Flips the last byte of the stored CRC and leaves header and payload intact, so the checksum is
  // the one thing that can be refused.
  frame.back() ^= 0xFF;
  auto d = decode_table_block_frame_trusted(frame, TableBlockType::Data);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->is_borrowed());
  // The payload points into the frame behind the header instead of being copied, so the frame must
  // outlive the decoded block.
  EXPECT_EQ(d->payload().data(), frame.data() + 12);
  auto v = decode_table_block_frame_as(frame, TableBlockType::Data);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), FormatError::Kind::ChecksumMismatch);
  EXPECT_EQ(v.error().name(), "table_block_frame");
}

TEST(BlockFrameTest, DecoderRefusesEachDefectWithItsOwnError) {
  const Bytes good = *encode_table_block_frame(text_payload(10), TableBlockCodec::None, TableBlockType::Data);
  Bytes bad_crc = good;
  // Byte 13 is the second payload byte. The stored CRC at 22, which is 12 + 10, still belongs to
  // the original bytes, so the expected error pairs it with a CRC computed over the changed 22
  // bytes.
  bad_crc[13] ^= 1;
  const uint32_t stored = load_u32_le(&bad_crc[22]);
  // The intact frame has 26 bytes. A valid type other than the requested one (2, an index block)
  // gives the same error as the unknown types 0 and 5. Flag bytes 0 and 1 read as 0x100 in
  // little-endian order. A length of 64 * 2^20 + 1 is reported as an invalid length although the
  // frame is also far too short for it, so the limit is checked before the bytes present.
  struct Case {
    Bytes bytes;
    FormatError error;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 11), FormatError::insufficient_bytes("table_block_frame", 12, 11)},
      {patch(good, 0, Bytes{0}), FormatError::invalid_value("block_type")},
      {patch(good, 0, Bytes{5}), FormatError::invalid_value("block_type")},
      {patch(good, 0, Bytes{2}), FormatError::invalid_value("block_type")},
      {patch(good, 1, Bytes{2}), FormatError::unsupported_compression("table_block_frame", 2)},
      {patch(good, 2, Bytes{0, 1}), FormatError::unsupported_flags("table_block_frame", 0x100)},
      {patch(good, 4, le32(0)), FormatError::invalid_length("encoded_len")},
      {patch(good, 4, le32((64u << 20) + 1)), FormatError::invalid_length("encoded_len")},
      {patch(good, 8, le32(0)), FormatError::invalid_length("decoded_len")},
      {patch(good, 8, le32((64u << 20) + 1)), FormatError::invalid_length("decoded_len")},
      {Bytes(good.begin(), good.end() - 1), FormatError::insufficient_bytes("table_block_frame", 26, 25)},
      {bad_crc, FormatError::checksum_mismatch("table_block_frame", stored, crc32(ByteSpan(bad_crc).first(22)))},
      {patch(good, 8, le32(9)), FormatError::invalid_length("table_block_lengths")},
  };
  for (const auto& c : cases) {
    auto d = decode_table_block_frame_as(c.bytes, TableBlockType::Data);
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
    // The head check alone, which readers decoding into their own buffers rely on, refuses alike.
    auto head = check_table_block_frame(c.bytes, TableBlockType::Data, /*verify_crc=*/true);
    ASSERT_FALSE(head) << c.error.to_string();
    EXPECT_EQ(head.error(), c.error);
  }
  // Without the CRC only the CRC fault passes; the head then describes the frame.
  auto unchecked = check_table_block_frame(bad_crc, TableBlockType::Data, /*verify_crc=*/false);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->codec, TableBlockCodec::None);
  EXPECT_EQ(unchecked->decoded_len, 10u);
  EXPECT_EQ(unchecked->frame_len, good.size());
  // The head refers to the payload inside the caller's bytes, so those must stay alive while it is
  // used.
  EXPECT_EQ(unchecked->stored_payload.data(), bad_crc.data() + 12);
}

TEST(BlockFrameTest, ZstdLengthMismatchesAreRefused) {
  const Bytes good = *encode_table_block_frame(text_payload(1000), TableBlockCodec::Zstd, TableBlockType::Data);
  // Fewer bytes than recorded: a length error. More: the bounded decompression fails.
  EXPECT_EQ(decode_table_block_frame_as(patch(good, 8, le32(1001)), TableBlockType::Data).error(),
            FormatError::invalid_length("decoded_len"));
  EXPECT_EQ(decode_table_block_frame_as(patch(good, 8, le32(999)), TableBlockType::Data).error(),
            FormatError::decompression_failed("table_block_frame"));
  // Garbage behind a valid CRC is a decompression failure, not a crash.
  Bytes junk = good;
  // Fills the space between header and CRC. The patch below writes the type byte 1 that is already
  // there, just to have the CRC recomputed over the garbage.
  for (size_t i = 12; i < junk.size() - 4; ++i) junk[i] = static_cast<uint8_t>(i * 31);
  EXPECT_EQ(decode_table_block_frame_as(patch(junk, 0, Bytes{1}), TableBlockType::Data).error(),
            FormatError::decompression_failed("table_block_frame"));
  // The limit of 10 bytes is below the 1000 the data expands to; the call must fail rather than
  // return a shortened result.
  EXPECT_EQ(zstd_decompress(ByteSpan(good).subspan(12, good.size() - 16), 10).error(),
            FormatError::decompression_failed("table_block_frame"));
  // Into a caller's buffer: exactly the recorded length fills it, a larger buffer is a length
  // fault, a smaller one a failed decompression, as the owned decode refuses them.
  const ByteSpan stored = ByteSpan(good).subspan(12, good.size() - 16);
  const Bytes want = text_payload(1000);
  struct Case {
    size_t room;
    std::optional<FormatError> error;
  } cases[] = {{1000, std::nullopt},
               {1001, FormatError::invalid_length("decoded_len")},
               {999, FormatError::decompression_failed("table_block_frame")}};
  for (const Case& c : cases) {
    // The fill byte 0xAB does not occur in the expected text, so a position left unwritten would
    // show in the comparison.
    Bytes out(c.room, 0xAB);
    auto done = zstd_decompress_exact(stored, out);
    if (!c.error) {
      ASSERT_TRUE(done) << done.error().to_string();
      EXPECT_EQ(out, want);
    } else {
      ASSERT_FALSE(done) << c.room;
      EXPECT_EQ(done.error(), *c.error);
    }
  }
}

// A plain payload is stored as it is, so an empty one would give an encoded length of 0, which the
// decoder refuses as well.
TEST(BlockFrameTest, EncoderRefusesAnEmptyPlainPayload) {
  EXPECT_EQ(encode_table_block_frame({}, TableBlockCodec::None, TableBlockType::Data).error(),
            FormatError::invalid_length("encoded_len"));
}

TEST(FilterFrameTest, RoundTripsAndIsNeverCompressed) {
  Bytes bits = {0x12, 0x34, 0x56};
  auto frame = encode_filter_frame(bits, 9, 20, 7);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)[0], 3);
  EXPECT_EQ((*frame)[1], 0);
  // The 21 bytes are the filter's own header: 4 for its version, 1 for the probes and two 8-byte
  // numbers, the second being the bit count. With 20 bits in 3 bytes the frame has 40 bytes in
  // all.
  EXPECT_EQ(frame->size(), 16u + 21 + 3);
  auto d = decode_filter_frame(*frame);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (TableFilterFrame{bits, 9, 20, 7, frame->size()}));

  auto empty = encode_filter_frame({}, 0, 0, 0);
  ASSERT_TRUE(empty);
  auto e = decode_filter_frame(*empty);
  ASSERT_TRUE(e);
  // An empty filter still has its 21-byte header as payload, so it does not meet the refusal of
  // empty plain payloads. The frame length is 16 + 21.
  EXPECT_EQ(*e, (TableFilterFrame{{}, 0, 0, 0, 37}));
}

TEST(FilterFrameTest, EncoderAndDecoderRefuseBadParameters) {
  EXPECT_EQ(encode_filter_frame({}, 0, 0, 31).error(), FormatError::invalid_value("filter_probes"));
  EXPECT_EQ(encode_filter_frame(Bytes(2), 0, 17, 1).error(), FormatError::invalid_length("filter_bits"));
  // The bit count is exactly eight times the byte count, 16777217 * 8 = 134217736, so the two
  // agree and the size limit alone is what refuses the filter.
  EXPECT_EQ(encode_filter_frame(Bytes((16u << 20) + 1), 0, (uint64_t{16} << 23) + 8, 1).error(),
            FormatError::invalid_length("filter_bits"));

  // Wraps a damaged filter payload in a valid outer frame, so that the error comes from the filter
  // checks. The payload must not be empty, since the encoder's result is used without a test.
  auto frame_of = [](Bytes payload) {
    return *encode_table_block_frame(payload, TableBlockCodec::None, TableBlockType::Filter);
  };
  // A 23-byte payload with 9 bits in two bytes. The version starts at 0, the probes at 4, the bit
  // count at 13 and the bits at 21.
  Bytes good;
  ByteWriter w(good);
  w.u32(1);
  w.u8(3);
  w.u64(5);
  w.u64(9);
  w.bytes(Bytes{0xFF, 0x01});
  auto with = [&](size_t at, uint8_t v) { Bytes b = good; b[at] = v; return b; };
  // The needed sizes 4, 5, 13 and 21 are the ends of the four header fields. Raising the bit count
  // to 17 asks for three bytes where two exist, and dropping the last byte leaves one where 9 bits
  // need two.
  struct Case {
    Bytes payload;
    FormatError error;
  } cases[] = {
      {Bytes{1, 0, 0}, FormatError::insufficient_bytes("table_filter_frame", 4, 3)},
      {with(0, 0), FormatError::future_format("table_filter_frame", 0, 1)},
      {with(0, 2), FormatError::future_format("table_filter_frame", 2, 1)},
      {Bytes(good.begin(), good.begin() + 4), FormatError::insufficient_bytes("table_filter_frame", 5, 4)},
      {Bytes(good.begin(), good.begin() + 12), FormatError::insufficient_bytes("table_filter_frame", 13, 12)},
      {Bytes(good.begin(), good.begin() + 20), FormatError::insufficient_bytes("table_filter_frame", 21, 20)},
      {with(4, 31), FormatError::invalid_value("filter_probes")},
      {with(13, 17), FormatError::invalid_length("filter_bits")},
      {Bytes(good.begin(), good.end() - 1), FormatError::invalid_length("filter_bits")},
  };
  for (const auto& c : cases) {
    auto d = decode_filter_frame(frame_of(c.payload));
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
  }
  // The payload is well formed here; the outer block type alone makes it no filter.
  EXPECT_EQ(decode_filter_frame(*encode_table_block_frame(good, TableBlockCodec::None, TableBlockType::Data)).error(),
            FormatError::invalid_value("block_type"));
}

}  // namespace
}  // namespace morvex::storage::format::table
