/*
 * Tests how immutable table files are decoded by building small tables, damaging or mismatching
 * one part, and comparing the exact error that comes back. Tables come either from the streaming
 * encoder, through small_table, or from parts_of, whose pieces can be changed before assemble()
 * joins them into a file. Two read paths are set against each other: decode_immutable_table takes
 * the whole file and verifies its checksum, while open_lazily decodes metadata first and then
 * blocks one at a time. Later tests call the lower-level steps directly: single-block decoding,
 * the in-place block check, exact frames and the walk over the data region.
 */
#include "storage/format/table/immutable_table.h"

#include <gtest/gtest.h>

#include "storage/format/crc32.h"
#include "storage/format/table/streaming_encoder.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace immutable_table_test {
namespace {

using namespace testing;

// Encodes a small sorted table and returns the file bytes. The rows come from fixed arguments, so
// two calls with the same codec and filter flag are meant to describe the same table. Callers rely
// on it spanning more than one data block.
Bytes small_table(TableBlockCodec codec, bool with_filter) {
  ImmutableTableStreamingEncoder encoder(2, 16384, codec);
  for (const auto& r : random_sorted_rows(3, 5, 6)) EXPECT_TRUE(encoder.append_streaming_row(streaming(r)));
  std::optional<TableFilterFrame> filter;
  // A fixed two-byte filter is enough to give the file a filter block; the tests compare it as
  // data and do not query it.
  if (with_filter) filter = TableFilterFrame{{0xA5, 0x5A}, 5, 16, 3, 0};
  // Finishing consumes the encoder, which is why it is moved from here and not used again.
  return std::move(encoder).finish_with_metadata(std::move(filter)).value().bytes;
}

// Everything a reader can learn without the whole-file checksum, gathered so that two opens can be
// compared field by field. An empty filter means the file has no filter block.
struct LazyTable {
  ImmutableTableMetadata meta;
  std::vector<StorageRow> rows;
  std::optional<TableFilterFrame> filter;
};

// What a lazy reader gets: the metadata from four reads, then every block and
// the filter read on their own.
Result<LazyTable, FormatError> open_lazily(ByteSpan file) {
  // The 64-byte header and 64-byte footer need 128 bytes between them. This check must come first,
  // because taking first(64) or last(64) of a shorter span is undefined.
  if (file.size() < 128) return std::unexpected(FormatError::insufficient_bytes("immutable_table", 128, file.size()));
  // The footer is decoded before anything else because it holds the offsets and lengths of the
  // index and properties frames. Its second argument is the footer's own position in the file.
  MORVEX_ASSIGN_OR_RETURN(TableFooter footer, decode_table_footer_metadata(file.last(64), file.size() - 64));
  MORVEX_ASSIGN_OR_RETURN(
      ImmutableTableMetadata meta,
      decode_immutable_table_metadata(file.size(), file.first(64), file.last(64),
                                      file.subspan(footer.index_block_offset, footer.index_block_frame_len),
                                      file.subspan(footer.properties_block_offset, footer.properties_block_frame_len)));
  // The metadata is moved into the result, so the code below reads out.meta and not meta.
  LazyTable out{std::move(meta), {}, {}};
  // A filter length of zero stands for a table without a filter, and the optional then stays
  // empty.
  if (out.meta.filter_block_frame_len != 0) {
    MORVEX_ASSIGN_OR_RETURN(TableFilterFrame f, decode_filter_frame(file.subspan(out.meta.filter_block_offset,
                                                                                 out.meta.filter_block_frame_len)));
    out.filter = std::move(f);
  }
  // Blocks are found through the index entries, not by walking the data region, so each frame is
  // checked against the entry that points to it. The first bad block ends the open with its error.
  for (const TableIndexEntry& e : out.meta.index_entries) {
    MORVEX_ASSIGN_OR_RETURN(TableDataBlock block,
                            decode_immutable_table_data_block(e, file.subspan(e.block_offset(), e.block_frame_len())));
    for (const auto& entry : block.entries()) out.rows.push_back(entry.row());
  }
  return out;
}

// Damages one bit at a time across the entire file, header and footer included, and runs both read
// paths on each damaged copy.
TEST(ImmutableTableTest, EveryFlippedByteIsAnErrorNeverWrongData) {
  for (TableBlockCodec codec : {TableBlockCodec::None, TableBlockCodec::Zstd}) {
    const Bytes good = small_table(codec, true);
    const ImmutableTable original = decode_immutable_table(good).value();
    const LazyTable lazy_original = open_lazily(good).value();
    // With a single block, swapped or misdirected blocks could not show up, so the table must have
    // at least two.
    ASSERT_GT(original.data_block_count, 1u);
    for (size_t i = 0; i < good.size(); ++i) {
      // These masks flip the lowest and the highest bit of the byte, giving two damaged copies per
      // position.
      for (uint8_t mask : {0x01, 0x80}) {
        Bytes bad = good;
        bad[i] ^= mask;
        auto whole = decode_immutable_table(bad);
        ASSERT_FALSE(whole) << "byte " << i << " of " << good.size();
        // Only the header can fail before the whole-file checksum is verified.
        if (i >= 64) {
          EXPECT_EQ(whole.error().kind(), FormatError::Kind::ChecksumMismatch);
        }

        // Without the whole-file checksum, a lazy reader either fails or sees
        // exactly the original rows, index and properties; only fields that no
        // reader uses (the footer's own checksum, the header's block size
        // target) can change unnoticed.
        auto lazy = open_lazily(bad);
        // Refusing the damaged file is a good outcome for the lazy path; the comparisons below
        // matter only when it opens.
        if (!lazy) continue;
        EXPECT_EQ(lazy->rows, lazy_original.rows) << "byte " << i;
        EXPECT_EQ(lazy->meta.index_entries, lazy_original.meta.index_entries) << "byte " << i;
        EXPECT_EQ(lazy->meta.properties, lazy_original.meta.properties) << "byte " << i;
        EXPECT_EQ(lazy->filter, lazy_original.filter) << "byte " << i;
        // Bytes 16 to 19 are the header's block size target and the last four are the footer's
        // checksum. That checksum covers all the bytes before it, so a reader holding only some
        // pieces cannot verify it. A flip accepted anywhere else fails the test.
        const bool unused_field = (i >= 16 && i < 20) || i >= good.size() - 4;
        EXPECT_TRUE(unused_field) << "byte " << i << " accepted";
      }
    }
  }
}

TEST(ImmutableTableTest, HeaderAndFooterDefectsGiveTheirExactErrors) {
  const Bytes good = small_table(TableBlockCodec::Zstd, false);
  // Returns a copy of the good file with bytes overwritten at one offset. With fix_crc the
  // trailing checksum is recomputed over all but the last four bytes, so decoding gets past it and
  // reaches the field under test. Without it, the checksum itself is the defect.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes, bool fix_crc) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    if (fix_crc) ByteWriter(b).patch_u32(b.size() - 4, crc32(ByteSpan(b).first(b.size() - 4)));
    return b;
  };
  // XOR with 0xFF is sure to change the byte, whatever it held. Offset 100 lies past the 64-byte
  // header, so the header still decodes and the checksum is what fails.
  Bytes crc_broken = patched(100, {static_cast<uint8_t>(good[100] ^ 0xFF)}, false);
  // The stored value is still that of the good file, while the computed one covers the damaged
  // bytes; the expected error must carry both.
  const uint32_t stored = load_u32_le(&crc_broken[crc_broken.size() - 4]);
  const uint32_t computed = crc32(ByteSpan(crc_broken).first(crc_broken.size() - 4));
  const size_t footer_at = good.size() - 64;
  // Pairs a defective file with its exact error and text. An empty message skips the text
  // comparison, as for the checksum case, whose numbers depend on the file. Setting header byte 20
  // or 24 to 9 leaves a header that decodes alone, and the error is named after the index or the
  // properties that contradict it.
  struct Case {
    Bytes file;
    FormatError error;
    std::string message;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 127), FormatError::insufficient_bytes("immutable_table", 128, 127),
       "immutable_table needs 128 bytes; found 127"},
      {patched(0, {'X'}, true), FormatError::invalid_magic("table_header"), "table_header magic is invalid"},
      {patched(4, {0}, true), FormatError::pre_v1_format("table_header", 0), "table_header version 0 is pre-V1"},
      {patched(4, {2}, true), FormatError::future_format("table_header", 2, 1),
       "table_header version 2 is newer than supported version 1"},
      {crc_broken, FormatError::checksum_mismatch("table_footer", stored, computed), ""},
      {patched(footer_at + 36, {'X'}, true), FormatError::invalid_magic("table_footer"), "table_footer magic is invalid"},
      {patched(footer_at + 44, {1}, true), FormatError::invalid_value("reserved"), "reserved value is invalid"},
      {patched(20, {9}, true), FormatError::invalid_value("index_entry_count"), "index_entry_count value is invalid"},
      {patched(24, {9}, true), FormatError::invalid_value("table_properties_facts"),
       "table_properties_facts value is invalid"},
  };
  for (const auto& c : cases) {
    auto d = decode_immutable_table(c.file);
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(d.error().to_string(), c.message);
    }
  }
  // Truncations: the tail moves, so the footer's checksum no longer matches.
  for (size_t cut : {1u, 4u, 64u, 200u}) {
    auto d = decode_immutable_table(ByteSpan(good).first(good.size() - cut));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), FormatError::Kind::ChecksumMismatch);
    EXPECT_EQ(d.error().name(), "table_footer");
  }
  // A lazy reader that is handed short pieces reports the piece that is short.
  const TableFooter footer = decode_table_footer(good).value();
  // Only the header piece is short, at 63 bytes, and the error names it with the needed and found
  // sizes.
  EXPECT_EQ(decode_immutable_table_metadata(good.size(), ByteSpan(good).first(63), ByteSpan(good).last(64),
                                            ByteSpan(good).subspan(footer.index_block_offset, footer.index_block_frame_len),
                                            ByteSpan(good).subspan(footer.properties_block_offset,
                                                                   footer.properties_block_frame_len))
                .error(),
            FormatError::insufficient_bytes("table_header", 64, 63));
  EXPECT_EQ(decode_immutable_table_metadata(good.size(), ByteSpan(good).first(64), ByteSpan(good).last(63),
                                            ByteSpan(good).subspan(footer.index_block_offset, footer.index_block_frame_len),
                                            ByteSpan(good).subspan(footer.properties_block_offset,
                                                                   footer.properties_block_frame_len))
                .error(),
            FormatError::insufficient_bytes("table_footer", 64, 63));
  // The index piece is one byte short of its frame. The error gives the full frame length as
  // needed and that length minus one as found.
  EXPECT_EQ(decode_immutable_table_metadata(
                good.size(), ByteSpan(good).first(64), ByteSpan(good).last(64),
                ByteSpan(good).subspan(footer.index_block_offset, footer.index_block_frame_len - 1),
                ByteSpan(good).subspan(footer.properties_block_offset, footer.properties_block_frame_len))
                .error(),
            FormatError::insufficient_bytes("table_block_frame", footer.index_block_frame_len,
                                            footer.index_block_frame_len - 1));
  // The file size is judged before the pieces are looked at: with 127 bytes the error is about the
  // table, although the empty header span is too short as well.
  EXPECT_EQ(decode_immutable_table_metadata(127, {}, {}, {}, {}).error(),
            FormatError::insufficient_bytes("immutable_table", 128, 127));
}

const PhysicalKey A = make_key(user_key("a"));
const PhysicalKey B = make_key(user_key("b"));
const PhysicalKey C = make_key(user_key("c"));

// Five rows in blocks of two, one and two. Keys rise from A to C, and within one key the number
// falls (9 then 4, 3 then 1). Tests below depend on these counts and on the end rows, A with 9 and
// C with 1.
std::vector<std::vector<StorageRow>> three_blocks() {
  return {{make_row(A, 9), make_row(A, 4)}, {make_row(B, 7)}, {make_row(C, 3), make_row(C, 1)}};
}

// Each case changes one part of a table that otherwise decodes and then assembles it, so the file
// checksum matches the changed bytes and the expected error comes from a check between parts.
TEST(ImmutableTableTest, PartsThatDisagreeAreRefused) {
  // A consistent assembly decodes.
  ASSERT_TRUE(decode_immutable_table(parts_of(three_blocks()).assemble()));

  {  // A gap before the index: the next frame head is read from the gap.
    TableParts p = parts_of(three_blocks());
    // Twenty bytes are more than the 12 a frame needs at least, so the zeros are read as a frame
    // and refused for their block type.
    p.gap_before_index = Bytes(20, 0);
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::invalid_value("block_type"));
    // Five bytes cannot hold the 12-byte minimum, so the length is reported and the contents do
    // not matter.
    p.gap_before_index = Bytes(5, 1);
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::insufficient_bytes("table_block_frame", 12, 5));
  }
  {  // One data frame more than the header and the index say.
    TableParts p = parts_of(three_blocks());
    // Key d sorts after C, so the added frame keeps the key order and only the count is wrong:
    // four frames against the recorded three.
    TableParts extra = parts_of({{make_row(make_key(user_key("d")), 2)}});
    p.data_frames.push_back(extra.data_frames[0]);
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::invalid_value("data_block_count"));
  }
  {  // Block 2's index entry records a wrong frame length.
    TableParts p = parts_of(three_blocks());
    auto index = decode_table_index_block_for_data_blocks(p.index_payload, 3).value();
    std::vector<TableIndexEntry> entries = index.entries();
    // This reference names the slot that is about to be overwritten. The keys are copied into new
    // buffers and the replacement is complete before the assignment, so nothing is read from the
    // old entry afterwards.
    const auto& e = entries[1];
    entries[1] = TableIndexEntry::from_parts(Bytes(e.first_key_bytes().begin(), e.first_key_bytes().end()),
                                             Bytes(e.last_key_bytes().begin(), e.last_key_bytes().end()),
                                             e.block_offset(), e.block_frame_len() + 1, e.row_count())
                     .value();
    p.index_payload = encode_table_index_block(entries).value();
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::invalid_value("index_block_frame_len"));
  }
  {  // Properties claim one row fewer than the blocks hold.
    TableParts p = parts_of(three_blocks());
    auto props = decode_table_properties(p.properties_payload).value();
    // The arguments are four rows, three blocks, the lowest and highest row numbers 1 and 9, and
    // the first and last keys. All but the row count agree with three_blocks.
    p.properties_payload = encode_table_properties(
                               TableProperties::from_parts(4, 3, 1, 9, internal_key_of(make_row(A, 9)),
                                                           internal_key_of(make_row(C, 1)))
                                   .value())
                               .value();
    // Confirms that the untouched properties recorded five rows, so the four written above is a
    // real disagreement.
    EXPECT_EQ(props.row_count(), 5u);
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::invalid_value("table_properties_facts"));
  }
  {  // A filter frame shorter than the room between filter and index.
    TableParts p = parts_of(three_blocks());
    p.filter_frame = encode_filter_frame(Bytes{1}, 5, 8, 2).value();
    // The frame fills its room exactly here, which shows that the filter itself is acceptable
    // before slack is added.
    ASSERT_TRUE(decode_immutable_table(p.assemble()));
    p.filter_slack = Bytes(3, 0);
    EXPECT_EQ(decode_immutable_table(p.assemble()).error(), FormatError::trailing_data("immutable_table", 3));
  }
  {  // Index row counts that add up to one less than the header's.
    TableParts p = parts_of(three_blocks());
    auto index = decode_table_index_block_for_data_blocks(p.index_payload, 3).value();
    std::vector<TableIndexEntry> entries = index.entries();
    // The last block's count drops from 2 to 1, so the index adds up to 2 + 1 + 1 = 4 while the
    // header says 5. Header and index are enough to see this, so the lazy path refuses the file
    // too.
    const auto& e = entries[2];
    entries[2] = TableIndexEntry::from_parts(Bytes(e.first_key_bytes().begin(), e.first_key_bytes().end()),
                                             Bytes(e.last_key_bytes().begin(), e.last_key_bytes().end()),
                                             e.block_offset(), e.block_frame_len(), 1)
                     .value();
    p.index_payload = encode_table_index_block(entries).value();
    const Bytes file = p.assemble();
    EXPECT_EQ(open_lazily(file).error(), FormatError::invalid_value("index_row_count"));
    EXPECT_EQ(decode_immutable_table(file).error(), FormatError::invalid_value("index_row_count"));
  }
  {  // An index entry pointing past the data region.
    TableParts p = parts_of(three_blocks());
    auto index = decode_table_index_block_for_data_blocks(p.index_payload, 3).value();
    std::vector<TableIndexEntry> entries = index.entries();
    // The last frame ends where the index block starts. Moving its offset up by one with the same
    // length makes the range end one byte inside the index block.
    const auto& e = entries[2];
    entries[2] = TableIndexEntry::from_parts(Bytes(e.first_key_bytes().begin(), e.first_key_bytes().end()),
                                             Bytes(e.last_key_bytes().begin(), e.last_key_bytes().end()),
                                             e.block_offset() + 1, e.block_frame_len(), e.row_count())
                     .value();
    p.index_payload = encode_table_index_block(entries).value();
    const Bytes file = p.assemble();
    EXPECT_EQ(open_lazily(file).error(), FormatError::invalid_length("index_block_range"));
    EXPECT_EQ(decode_immutable_table(file).error(), FormatError::invalid_length("index_block_range"));
  }
}

// Opening metadata does not touch data frames, so damage in one block stays hidden until that
// block is read, and its neighbours remain readable.
TEST(ImmutableTableTest, MetadataOpensOverDamagedDataAndTheBlockFailsWhenRead) {
  const Bytes good = parts_of(three_blocks()).assemble();
  const auto meta_good = open_lazily(good).value();
  Bytes bad = good;
  // The entry comes from the undamaged open and refers into meta_good, which must outlive its use
  // below.
  const TableIndexEntry& second = meta_good.meta.index_entries[1];
  bad[second.block_offset() + 14] ^= 0x40;
  auto footer = decode_table_footer_metadata(ByteSpan(bad).last(64), bad.size() - 64).value();
  auto meta = decode_immutable_table_metadata(
      bad.size(), ByteSpan(bad).first(64), ByteSpan(bad).last(64),
      ByteSpan(bad).subspan(footer.index_block_offset, footer.index_block_frame_len),
      ByteSpan(bad).subspan(footer.properties_block_offset, footer.properties_block_frame_len));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->table_len, bad.size());
  EXPECT_EQ(meta->data_block_count, 3u);
  // Block 0 still decodes because each frame carries its own checksum.
  EXPECT_TRUE(decode_immutable_table_data_block(meta->index_entries[0],
                                                ByteSpan(bad).subspan(meta->index_entries[0].block_offset(),
                                                                      meta->index_entries[0].block_frame_len())));
  auto block = decode_immutable_table_data_block(
      second, ByteSpan(bad).subspan(second.block_offset(), second.block_frame_len()));
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().kind(), FormatError::Kind::ChecksumMismatch);
  EXPECT_EQ(block.error().name(), "table_block_frame");
}

TEST(ImmutableTableTest, SingleBlockReadsCheckTheirFrameLengthAndIndexEntry) {
  const Bytes file = parts_of(three_blocks()).assemble();
  const auto lazy = open_lazily(file).value();
  const TableIndexEntry& first = lazy.meta.index_entries[0];
  const TableIndexEntry& second = lazy.meta.index_entries[1];
  const ByteSpan frame = ByteSpan(file).subspan(first.block_offset(), first.block_frame_len());
  // The extra byte is the first byte of the next block's frame, so the span is valid but too long.
  const ByteSpan plus_one = ByteSpan(file).subspan(first.block_offset(), first.block_frame_len() + 1);
  EXPECT_EQ(decode_immutable_table_data_block(first, plus_one).error(), FormatError::trailing_data("immutable_table", 1));
  EXPECT_EQ(build_immutable_table_data_block_entry_offsets(plus_one).error(),
            FormatError::trailing_data("immutable_table", 1));
  // The first block's frame is intact; it is refused because its length is not the one recorded
  // for the second block. This works because two rows and one row encode to different lengths.
  EXPECT_EQ(decode_immutable_table_data_block(second, frame).error(), FormatError::invalid_length("block_frame_len"));
  auto offsets = build_immutable_table_data_block_entry_offsets(frame);
  ASSERT_TRUE(offsets);
  // One offset per row of the first block, with the first entry starting 4 bytes in.
  EXPECT_EQ(offsets->size(), 2u);
  EXPECT_EQ(offsets->front(), 4u);

  // A frame of the right length holding another block's rows.
  TableParts other = parts_of({{make_row(A, 9), make_row(A, 3)}});
  const Bytes& other_frame = other.data_frames[0];
  // Length, row count and first key all match the foreign frame, so the check gets as far as the
  // last key: the entry says A with 4, while the block ends at A with 3.
  auto same_len = TableIndexEntry::from_parts(
      Bytes(first.first_key_bytes().begin(), first.first_key_bytes().end()),
      Bytes(first.last_key_bytes().begin(), first.last_key_bytes().end()), 64,
      static_cast<uint32_t>(other_frame.size()), 2);
  EXPECT_EQ(decode_immutable_table_data_block(*same_len, other_frame).error(),
            FormatError::invalid_value("index_last_key"));
}

// The in-place block check accepts and refuses exactly what the decoder does,
// with the same error, over every byte of every payload changed in a few ways
// (each re-framed, so the change reaches the rows behind the checksum).
TEST(ImmutableTableTest, CheckingABlockInPlaceRefusesWhatDecodingRefuses) {
  for (TableBlockCodec codec : {TableBlockCodec::None, TableBlockCodec::Zstd}) {
    ImmutableTableStreamingEncoder encoder(4, 16384, codec);
    for (const auto& r : random_sorted_rows(11, 12, 6)) ASSERT_TRUE(encoder.append_streaming_row(streaming(r)));
    const Bytes file = std::move(encoder).finish_with_metadata(std::nullopt).value().bytes;
    const ImmutableTable table = decode_immutable_table(file).value();
    // Several blocks are needed so that the neighbour chosen below is a different block.
    ASSERT_GT(table.index_entries.size(), 2u);
    for (size_t b = 0; b < table.index_entries.size(); ++b) {
      const TableIndexEntry& entry = table.index_entries[b];
      const ByteSpan frame = ByteSpan(file).subspan(entry.block_offset(), entry.block_frame_len());
      ASSERT_TRUE(check_immutable_table_data_block(entry, frame));
      // The stored frame damaged: the checksum catches it.
      Bytes damaged(frame.begin(), frame.end());
      damaged[damaged.size() / 2] ^= 0x04;
      EXPECT_EQ(check_immutable_table_data_block(entry, damaged).error(),
                decode_immutable_table_data_block(entry, damaged).error());
      EXPECT_EQ(check_immutable_table_data_block(entry, damaged).error().kind(), FormatError::Kind::ChecksumMismatch);
      // Another block's index entry.
      const TableIndexEntry& other = table.index_entries[(b + 1) % table.index_entries.size()];
      EXPECT_EQ(check_immutable_table_data_block(other, frame).has_value(),
                decode_immutable_table_data_block(other, frame).has_value());

      // The payload is taken out of its frame so that changes are made to the encoded rows, not to
      // the stored and possibly compressed bytes.
      const Bytes payload = decode_table_block_frame_as(frame, TableBlockType::Data).value().take_payload();
      for (size_t i = 0; i < payload.size(); ++i) {
        // Flips the lowest bit, flips the highest bit, or sets the byte to 0 or 1. Some changes do
        // nothing: a byte already 0x00 is unchanged by the third, and then both functions should
        // accept the block.
        for (int change = 0; change < 4; ++change) {
          Bytes bad = payload;
          if (change == 0) bad[i] ^= 0x01;
          if (change == 1) bad[i] ^= 0x80;
          if (change == 2) bad[i] = 0x00;
          if (change == 3) bad[i] = 0x01;
          // Framing again gives the changed payload a valid checksum. Under Zstd the new frame may
          // differ in length from the entry's, in which case both functions may refuse it for that
          // before they reach the rows.
          const Bytes bad_frame = encode_table_block_frame(bad, codec, TableBlockType::Data).value();
          auto decoded = decode_immutable_table_data_block(entry, bad_frame);
          auto checked = check_immutable_table_data_block(entry, bad_frame);
          ASSERT_EQ(checked.has_value(), decoded.has_value()) << "block " << b << " byte " << i << " change " << change;
          // An error may be read only from a result that holds no value; the assertion above has
          // already shown that both agree on that.
          if (!decoded) {
            EXPECT_EQ(checked.error(), decoded.error()) << "block " << b << " byte " << i;
          }
        }
      }
    }
  }
}

TEST(ImmutableTableTest, DecodeExactFrameAndDataRegionEdges) {
  // Three arbitrary bytes do not form a real index, yet the frame is accepted below:
  // decode_exact_frame looks at the frame and its type, not at what the payload means.
  const Bytes frame = encode_table_block_frame(Bytes{1, 2, 3}, TableBlockCodec::None, TableBlockType::Index).value();
  Bytes longer = frame;
  longer.push_back(0);
  EXPECT_TRUE(decode_exact_frame(frame, frame.size(), TableBlockType::Index));
  // The given length agrees with the span, so the complaint comes from the frame itself ending one
  // byte before the span does.
  EXPECT_EQ(decode_exact_frame(longer, longer.size(), TableBlockType::Index).error(),
            FormatError::trailing_data("immutable_table", 1));
  EXPECT_EQ(decode_exact_frame(frame, frame.size(), TableBlockType::Properties).error(),
            FormatError::invalid_value("block_type"));
  const Bytes file = parts_of(three_blocks()).assemble();
  // Data starts at 64, right after the header, so a region ending at 63 is impossible, while one
  // ending at 64 is valid and empty.
  EXPECT_EQ(decode_data_region(file, 63).error(), FormatError::invalid_length("index_block_offset"));
  auto empty = decode_data_region(file, 64);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->blocks.empty());
  // A region end inside the last frame: that frame runs past it.
  const TableFooter footer = decode_table_footer(file).value();
  auto cut = decode_data_region(file, footer.index_block_offset - 1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), FormatError::Kind::InsufficientBytes);
  EXPECT_EQ(cut.error().name(), "table_block_frame");
  auto region = decode_data_region(file, footer.index_block_offset);
  ASSERT_TRUE(region);
  ASSERT_EQ(region->locations.size(), 3u);
  EXPECT_EQ(region->locations[0].offset, 64u);
  // Frames lie back to back: the second starts at 64 plus the length of the first.
  EXPECT_EQ(region->locations[1].offset, 64u + region->locations[0].frame_len);
}

}  // namespace
}  // namespace immutable_table_test
}  // namespace morvex::storage::format::table
