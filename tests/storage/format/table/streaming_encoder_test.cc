/*
 * Drives the streaming table encoder from sorted rows to a finished file and checks the result
 * from several sides. Files are decoded whole and piece by piece, their data frames are compared
 * with frames built separately, and their block cuts are predicted by hand and by
 * DataBlockCutCounter. The forwarding tests hand the header and data blocks to a callback as they
 * are made, and then require that those bytes plus the returned tail equal a file kept in memory.
 * Misuse and bad row order are checked for the exact error and for the stage that reports it.
 */
#include "storage/format/table/streaming_encoder.h"

#include <gtest/gtest.h>

#include "storage/format/crc32.h"
#include "storage/format/table/immutable_table.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace streaming_encoder_test {
namespace {

using namespace testing;

// Stops at the first row the encoder refuses and returns that error. Otherwise the encoder is
// consumed by finishing, so an error from here may come from either stage.
Result<ImmutableTableStreamingOutput, FormatError> encode(const std::vector<StorageRow>& rows, uint64_t rows_per_block,
                                                          uint32_t target, TableBlockCodec codec,
                                                          std::optional<TableFilterFrame> filter = std::nullopt) {
  ImmutableTableStreamingEncoder encoder(rows_per_block, target, codec);
  for (const auto& r : rows) MORVEX_TRY(encoder.append_streaming_row(streaming(r)));
  return std::move(encoder).finish_with_metadata(std::move(filter));
}

// The bits are a fixed pattern and not derived from keys, so this filter tests storage and not
// lookups. 10 * keys + 3 is odd, so the last byte is always partly used: 2 keys give 23 bits in 3
// bytes.
TableFilterFrame sample_filter(uint64_t keys) {
  TableFilterFrame f;
  f.filter_bits = 10 * keys + 3;
  f.bits.assign((f.filter_bits + 7) / 8, 0);
  for (size_t i = 0; i < f.bits.size(); ++i) f.bits[i] = static_cast<uint8_t>(i * 37);
  f.key_count = keys;
  f.filter_probes = 7;
  return f;
}

// Decodes the way a lazy reader does: metadata first, then each block and the
// filter on their own, each verified against what the metadata says.
Result<std::vector<StorageRow>, FormatError> decode_lazily(ByteSpan file, std::optional<TableFilterFrame>* filter) {
  // Header and footer take 64 bytes each. The size has to be checked first, because taking the
  // first or last 64 bytes of a shorter span is undefined.
  if (file.size() < 128) return std::unexpected(FormatError::insufficient_bytes("immutable_table", 128, file.size()));
  MORVEX_ASSIGN_OR_RETURN(TableFooter footer, decode_table_footer_metadata(file.last(64), file.size() - 64));
  // The footer decoder has already checked the block ranges against the footer offset, which is
  // what keeps these subspans inside the file.
  MORVEX_ASSIGN_OR_RETURN(
      ImmutableTableMetadata meta,
      decode_immutable_table_metadata(file.size(), file.first(64), file.last(64),
                                      file.subspan(footer.index_block_offset, footer.index_block_frame_len),
                                      file.subspan(footer.properties_block_offset, footer.properties_block_frame_len)));
  // A frame length of zero means the table has no filter, and the caller's optional is then left
  // as it was.
  if (meta.filter_block_frame_len != 0) {
    MORVEX_ASSIGN_OR_RETURN(TableFilterFrame f, decode_filter_frame(file.subspan(meta.filter_block_offset,
                                                                                 meta.filter_block_frame_len)));
    *filter = std::move(f);
  }
  std::vector<StorageRow> rows;
  for (const TableIndexEntry& e : meta.index_entries) {
    MORVEX_ASSIGN_OR_RETURN(TableDataBlock block,
                            decode_immutable_table_data_block(e, file.subspan(e.block_offset(), e.block_frame_len())));
    for (const auto& entry : block.entries()) rows.push_back(entry.row());
  }
  return rows;
}

TEST(StreamingEncoderTest, RandomTablesDecodeBackToExactlyTheirRows) {
  struct Config {
    uint64_t rows_per_block;
    uint32_t target;
    TableBlockCodec codec;
    bool filter;
  } configs[] = {
      {256, 16384, TableBlockCodec::Zstd, true}, {256, 16384, TableBlockCodec::None, false},
      {7, 16384, TableBlockCodec::Zstd, false},  {256, 600, TableBlockCodec::None, true},
      {1, 1, TableBlockCodec::Zstd, true},       {3, 200, TableBlockCodec::Zstd, false},
  };
  uint32_t seed = 0;
  for (const auto& c : configs) {
    for (size_t count : {1u, 2u, 57u, 400u}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " rows " << count << " rows_per_block "
                                        << c.rows_per_block << " target " << c.target);
      const auto rows = random_sorted_rows(++seed, count);
      std::optional<TableFilterFrame> filter;
      if (c.filter) filter = sample_filter(count);
      // The filter is passed by copy, since the checks below still compare against the original.
      auto out = encode(rows, c.rows_per_block, c.target, c.codec, filter);
      ASSERT_TRUE(out) << out.error().to_string();
      EXPECT_EQ(out->row_count, rows.size());
      EXPECT_EQ(out->first_key, internal_key_of(rows.front()));
      EXPECT_EQ(out->last_key, internal_key_of(rows.back()));

      // The footer's CRC, kept from the block CRCs as they were written, is the plain CRC of all before it.
      const ByteSpan file(out->bytes);
      EXPECT_EQ(load_u32_le(file.data() + file.size() - 4), crc32(file.first(file.size() - 4)));

      auto table = decode_immutable_table(out->bytes);
      ASSERT_TRUE(table) << table.error().to_string();
      EXPECT_EQ(table->rows, rows);
      EXPECT_EQ(table->data_block_count, out->data_block_count);
      EXPECT_EQ(table->index_entries.size(), out->data_block_count);
      EXPECT_EQ(table->properties.row_count(), rows.size());
      EXPECT_EQ(table->properties.commit_min(), out->commit_min);
      EXPECT_EQ(table->properties.commit_max(), out->commit_max);
      EXPECT_EQ(table->header.target_data_block_size, c.target);
      // Encoding the decoded header again must give the file's first 64 bytes, so no header field
      // is lost in decoding.
      EXPECT_EQ(encode_table_header(table->header), Bytes(out->bytes.begin(), out->bytes.begin() + 64));
      EXPECT_EQ(table->filter.has_value(), c.filter);
      if (c.filter) {
        EXPECT_EQ(table->filter->bits, filter->bits);
        EXPECT_EQ(table->filter->key_count, filter->key_count);
        EXPECT_EQ(table->filter->filter_probes, 7);
      }
      // One row reaches a limit of one row, and also a target of one byte, so both settings close
      // a block at each row.
      if (c.rows_per_block == 1 || c.target == 1) {
        EXPECT_EQ(out->data_block_count, rows.size());
      }
      // The largest rows_per_block here is 256, so 400 rows cannot fit in one block whatever the
      // target.
      if (count == 400) {
        EXPECT_GT(out->data_block_count, 1u);
      }
      for (const TableIndexEntry& e : table->index_entries) EXPECT_LE(e.row_count(), c.rows_per_block);

      std::optional<TableFilterFrame> lazy_filter;
      auto lazy = decode_lazily(out->bytes, &lazy_filter);
      ASSERT_TRUE(lazy) << lazy.error().to_string();
      EXPECT_EQ(*lazy, rows);
      EXPECT_EQ(lazy_filter.has_value(), c.filter);
    }
  }
}

// Every data frame the encoder writes in place equals the frame the block
// encoder and the frame encoder make from the same rows, one after the other.
TEST(StreamingEncoderTest, DataFramesEqualTheBlockByBlockEncoding) {
  // The reserve is a size hint and must not change the output. The values cover none, one far
  // below the output size and ones far above it.
  struct Config {
    uint64_t rows_per_block;
    uint32_t target;
    TableBlockCodec codec;
    uint64_t reserve;
  } configs[] = {
      {256, 16384, TableBlockCodec::None, 0},
      {256, 16384, TableBlockCodec::Zstd, 0},
      {5, 16384, TableBlockCodec::None, 1u << 20},
      // Large enough for the output to be advised onto huge pages.
      {5, 16384, TableBlockCodec::None, 40u << 20},
      {5, 300, TableBlockCodec::Zstd, 100},
      {1, 1, TableBlockCodec::None, 0},
  };
  uint32_t seed = 100;
  for (const auto& c : configs) {
    SCOPED_TRACE(::testing::Message() << "rows_per_block " << c.rows_per_block << " target " << c.target << " codec "
                                      << name(c.codec));
    // Random rows with deletion markers, then a run of versions of one key
    // long enough to span several blocks.
    std::vector<StorageRow> rows = random_sorted_rows(++seed, 300, 200);
    // Rows must stay sorted across the join, so this key has to sort after the random ones.
    const PhysicalKey hot = make_key(user_key("\xff\xff hot"), 9);
    // Versions count down from 40 because the newest sorts first, and the value length shrinks
    // with them from 120 bytes to 3. The unsigned counter stops at 0 before it could wrap.
    for (uint64_t v = 40; v >= 1; --v)
      rows.push_back(make_row(hot, v, Bytes(v * 3, static_cast<uint8_t>(v)), 0, v % 5 == 0));
    ImmutableTableStreamingEncoder encoder(c.rows_per_block, c.target, c.codec);
    encoder.reserve_output(c.reserve);
    for (const StorageRow& row : rows) ASSERT_TRUE(encoder.append_row(internal_key_of(row), row));
    auto out = std::move(encoder).finish_with_metadata(std::nullopt);
    ASSERT_TRUE(out) << out.error().to_string();
    auto table = decode_immutable_table(out->bytes);
    ASSERT_TRUE(table) << table.error().to_string();
    ASSERT_EQ(table->rows, rows);
    // With 300 random rows and 40 versions, a limit of 256 rows alone would give two blocks, so
    // there the byte target must cut as well.
    ASSERT_GT(table->index_entries.size(), 2u);
    size_t next = 0;
    // Follows the frames from the end of the header. Comparing this running offset with the index
    // shows that data blocks touch, with no gap or padding between them.
    uint64_t offset = kTableHeaderLen;
    for (const TableIndexEntry& e : table->index_entries) {
      const std::span<const StorageRow> group(rows.data() + next, e.row_count());
      next += e.row_count();
      // The row count in the index entry tells which rows belong to the block, so the same group
      // can be encoded separately.
      auto block = encode_table_data_block_from_encoded_rows(
          streaming_rows(std::vector<StorageRow>(group.begin(), group.end())));
      ASSERT_TRUE(block);
      auto frame = encode_table_block_frame(block->payload, c.codec, TableBlockType::Data);
      ASSERT_TRUE(frame);
      ASSERT_EQ(e.block_offset(), offset);
      ASSERT_EQ(Bytes(out->bytes.begin() + offset, out->bytes.begin() + offset + e.block_frame_len()), *frame);
      EXPECT_EQ(Bytes(e.first_key_bytes().begin(), e.first_key_bytes().end()), block->first_key);
      EXPECT_EQ(Bytes(e.last_key_bytes().begin(), e.last_key_bytes().end()), block->last_key);
      offset += e.block_frame_len();
    }
    // The index row counts must add up to the whole input, or rows at the end would have gone
    // uncompared.
    EXPECT_EQ(next, rows.size());
  }
}

TEST(StreamingEncoderTest, BlocksCloseOnTheRowThatReachesALimit) {
  const PhysicalKey key = make_key(user_key("k"));
  std::vector<StorageRow> rows;
  for (uint64_t v = 10; v >= 1; --v) rows.push_back(make_row(key, v, Bytes(5, 1)));
  // The size estimate that the target is held against: twice the internal key, 8 more, the 5 value
  // bytes and 38 of fixed cost. The rows share a key length and a value length, so this figure
  // holds for the whole run.
  const uint64_t per_row = 2 * internal_key_of(rows[0]).size() + 8 + 5 + 38;
  // A target of exactly two rows' estimate closes each block at its second row.
  auto exact = encode(rows, 256, static_cast<uint32_t>(2 * per_row), TableBlockCodec::None);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->data_block_count, 5u);
  // One byte more leaves two rows just short of the target, so the third row closes the block.
  // This also shows that the estimate has no fixed part per block, which would have closed it at
  // two.
  auto just_over = encode(rows, 256, static_cast<uint32_t>(2 * per_row + 1), TableBlockCodec::None);
  ASSERT_TRUE(just_over);
  EXPECT_EQ(just_over->data_block_count, 4u);  // 3 + 3 + 3 + 1
  // The target is out of reach here, so the row limit cuts 4 + 4 + 2.
  auto by_rows = encode(rows, 4, 1u << 20, TableBlockCodec::None);
  ASSERT_TRUE(by_rows);
  EXPECT_EQ(by_rows->data_block_count, 3u);

  // Read before finishing: two blocks of four are closed and counted, while the last two rows are
  // still buffered. They already show in row_count but not in data_block_count.
  ImmutableTableStreamingEncoder encoder(4, 1u << 20, TableBlockCodec::None);
  for (const auto& r : rows) ASSERT_TRUE(encoder.append_streaming_row(streaming(r)));
  EXPECT_EQ(encoder.peak_block_rows(), 4u);
  EXPECT_EQ(encoder.data_block_count(), 2u);
  EXPECT_EQ(encoder.row_count(), 10u);
}

TEST(StreamingEncoderTest, LayoutWithoutFilterAndCompressionOfDataBlocks) {
  std::vector<StorageRow> rows;
  // Starting at 100 keeps the numbers at three digits, so their text order is also their numeric
  // order and the rows come out sorted.
  for (int i = 0; i < 50; ++i) rows.push_back(make_row(make_key(user_key("key" + std::to_string(100 + i))), 3,
                                                        Bytes(200, 'x')));
  for (TableBlockCodec codec : {TableBlockCodec::None, TableBlockCodec::Zstd}) {
    auto out = encode(rows, 256, 1u << 20, codec);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->data_block_count, 1u);
    auto footer = decode_table_footer(out->bytes).value();
    EXPECT_EQ(footer.filter_block_offset, 0u);
    EXPECT_EQ(footer.filter_block_frame_len, 0u);
    // The first data frame starts right after the 64-byte header. It holds the encoded length at
    // byte 4 and the decoded length at byte 8, and its total size is the encoded length plus 16.
    const ByteSpan data_frame = ByteSpan(out->bytes).subspan(64);
    const uint32_t encoded_len = load_u32_le(data_frame.data() + 4);
    const uint32_t decoded_len = load_u32_le(data_frame.data() + 8);
    EXPECT_EQ(footer.index_block_offset, 64 + encoded_len + 16);  // index directly after the data
    // Fifty values of 200 equal bytes compress well, so the test can ask for less than a tenth of
    // the decoded size.
    if (codec == TableBlockCodec::Zstd) {
      EXPECT_LT(encoded_len * 10, decoded_len);
    } else {
      EXPECT_EQ(encoded_len, decoded_len);
    }
    // Metadata frames are never compressed.
    EXPECT_EQ(out->bytes[footer.index_block_offset + 1], 0);
    // Byte 1 of a frame is its codec, and 0 stands for none even when the data blocks use Zstd.
    EXPECT_EQ(out->bytes[footer.properties_block_offset + 1], 0);
  }
}

TEST(StreamingEncoderTest, MetadataResidentBytesFollowsItsRule) {
  // Internal keys of 30 and 40 bytes: 20 + space "a" (1) + user key + 8.
  const StorageRow r1 = make_row(make_key(user_key("x"), 7, "a"), 2);
  const StorageRow r2 = make_row(make_key(user_key("yyyyyyyyyyy"), 7, "a"), 2);
  ASSERT_EQ(internal_key_of(r1).size(), 30u);
  ASSERT_EQ(internal_key_of(r2).size(), 40u);
  auto plain = encode({r1, r2}, 256, 16384, TableBlockCodec::None);
  ASSERT_TRUE(plain);
  // Both rows share one block, so there is one index entry, and 70 is its first key of 30 bytes
  // plus its last of 40. The same keys bound the whole table, but their bytes are not counted
  // again for the properties.
  EXPECT_EQ(plain->metadata_resident_bytes, sizeof(TableIndexEntry) + 70 + sizeof(TableProperties));
  auto filtered = encode({r1, r2}, 256, 16384, TableBlockCodec::None, sample_filter(2));
  ASSERT_TRUE(filtered);
  const uint32_t filter_len = decode_table_footer(filtered->bytes).value().filter_block_frame_len;
  // A filter adds its whole frame length, not just the length of its bits.
  EXPECT_EQ(filtered->metadata_resident_bytes, plain->metadata_resident_bytes + filter_len);
}

TEST(StreamingEncoderTest, ForwardedBytesFollowedByTheOutputAreTheKeptFile) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const std::vector<StorageRow> rows = random_sorted_rows(seed, 40 * seed, 900);
    const uint32_t target = 500 * seed;
    auto kept = encode(rows, 3 + seed, target, TableBlockCodec::None, sample_filter(rows.size()));
    ASSERT_TRUE(kept);
    // The header leaves before any row is seen, yet it states the totals of the table. The test
    // gets those totals by encoding the rows once beforehand.
    const TableHeader header = decode_table_header(kept->bytes).value().header;

    ImmutableTableStreamingEncoder encoder(3 + seed, target, TableBlockCodec::None);
    Bytes forwarded;
    size_t pieces = 0;
    ASSERT_TRUE(encoder.forward_to(header, [&](ByteSpan bytes) {
      forwarded.insert(forwarded.end(), bytes.begin(), bytes.end());
      ++pieces;
    }));
    for (const auto& r : rows) ASSERT_TRUE(encoder.append_streaming_row(streaming(r)));
    auto tail = std::move(encoder).finish_with_metadata(sample_filter(rows.size()));
    ASSERT_TRUE(tail);
    EXPECT_EQ(pieces, 1 + kept->data_block_count);  // the header, then each block
    EXPECT_EQ(tail->forwarded_bytes, forwarded.size());
    forwarded.insert(forwarded.end(), tail->bytes.begin(), tail->bytes.end());
    // The tail starts where the data blocks end. Its footer checksum also covers the forwarded
    // bytes, so equality here shows that the checksum was carried on over bytes the encoder had
    // already given away.
    EXPECT_EQ(forwarded, kept->bytes) << "seed " << seed;
    EXPECT_EQ(tail->data_block_count, kept->data_block_count);
    EXPECT_EQ(tail->metadata_resident_bytes, kept->metadata_resident_bytes);

    // The blocks the counter forecasts are the blocks the encoder cuts.
    DataBlockCutCounter counter(3 + seed, target);
    // The counter sees just key and value sizes, so a caller can learn the block count without
    // encoding. Its total must include the last block, which may still be open.
    for (const auto& r : rows) (void)counter.add(internal_key_of(r).size(), r.value.size());
    EXPECT_EQ(counter.block_count(), kept->data_block_count);
  }
}

TEST(StreamingEncoderTest, ForwardingRefusesAWrongHeaderACodecAndALateStart) {
  const std::vector<StorageRow> rows = random_sorted_rows(9, 30);
  auto kept = encode(rows, 4, 4096, TableBlockCodec::None);
  ASSERT_TRUE(kept);
  TableHeader header = decode_table_header(kept->bytes).value().header;
  const auto ignore = [](ByteSpan) {};

  // One block too many is not detectable when forwarding starts. The header is accepted then, and
  // the mismatch comes out when the table is finished and the real count is known.
  header.data_block_count += 1;
  ImmutableTableStreamingEncoder wrong(4, 4096, TableBlockCodec::None);
  ASSERT_TRUE(wrong.forward_to(header, ignore));
  for (const auto& r : rows) ASSERT_TRUE(wrong.append_streaming_row(streaming(r)));
  EXPECT_EQ(std::move(wrong).finish_with_metadata(std::nullopt).error(), FormatError::invalid_value("forwarded_header"));

  // Forwarding is refused for compressed data blocks, and below also once a row has been appended.
  ImmutableTableStreamingEncoder compressed(4, 4096, TableBlockCodec::Zstd);
  EXPECT_EQ(compressed.forward_to(header, ignore).error(), FormatError::invalid_value("forwarding"));
  ImmutableTableStreamingEncoder late(4, 4096, TableBlockCodec::None);
  ASSERT_TRUE(late.append_streaming_row(streaming(rows[0])));
  EXPECT_EQ(late.forward_to(header, ignore).error(), FormatError::invalid_value("forwarding"));
}

TEST(StreamingEncoderTest, RefusesEmptyAndMisorderedInput) {
  EXPECT_EQ(encode({}, 256, 16384, TableBlockCodec::None).error(), FormatError::invalid_length("row_count"));
  EXPECT_EQ(encode({make_row(make_key(user_key("a")), 1)}, 256, 0, TableBlockCodec::None).error(),
            FormatError::invalid_length("target_data_block_size"));

  const PhysicalKey a = make_key(user_key("a")), b = make_key(user_key("b")), c = make_key(user_key("c"));
  // Inside one block the block encoder refuses the order when the block is flushed.
  EXPECT_EQ(encode({make_row(b, 1), make_row(a, 1)}, 256, 16384, TableBlockCodec::None).error(),
            FormatError::invalid_value("internal_key_order"));
  // An exact repeat of an internal key gets its own error, distinct from the one for falling
  // order.
  EXPECT_EQ(encode({make_row(a, 1), make_row(a, 1)}, 256, 16384, TableBlockCodec::None).error(),
            FormatError::invalid_value("internal_key"));
  // Across a block boundary the index catches it when the table is finished.
  EXPECT_EQ(encode({make_row(b, 1), make_row(a, 1), make_row(c, 1)}, 1, 16384, TableBlockCodec::None).error(),
            FormatError::invalid_value("index_key_order"));
  // When the first key sorts after the last, the table's key range is refused first.
  EXPECT_EQ(encode({make_row(b, 1), make_row(a, 1)}, 1, 16384, TableBlockCodec::None).error(),
            FormatError::invalid_value("table_key_range"));
  // The blocks are [a, c] and [b]. First keys rise and the table range a to b is valid, so the
  // overlap of c with b is the defect left to report.
  EXPECT_EQ(encode({make_row(a, 1), make_row(c, 1), make_row(b, 1)}, 2, 16384, TableBlockCodec::None).error(),
            FormatError::invalid_value("index_key_overlap"));

  TableFilterFrame bad = sample_filter(3);
  // The sample's 7 probes are accepted elsewhere, so the value 31 alone causes this refusal.
  bad.filter_probes = 31;
  EXPECT_EQ(encode({make_row(a, 1)}, 256, 16384, TableBlockCodec::None, bad).error(),
            FormatError::invalid_value("filter_probes"));
}

}  // namespace
}  // namespace streaming_encoder_test
}  // namespace morvex::storage::format::table
