/*
 * Pins the block layout and refusals of the data block encoder, the decoder and the entry offset
 * walk. Sorted rows go through the encoder and back, and the result is compared with keys and row
 * bytes encoded separately by the test. Blocks the encoder would refuse are framed by hand with
 * raw_block, so the decoder meets the defect itself. The offset walk is held against
 * offsets_field_by_field, a plain reader defined here that must return the same offsets and the
 * same error for sound and damaged payloads alike.
 */
#include "storage/format/table/data_block.h"

#include <gtest/gtest.h>

#include "storage/format/storage_row_codec.h"
#include "storage/format/table/key_bytes.h"
#include "storage/table/table_row.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace data_block_test {
namespace {

using namespace testing;

TEST(DataBlockTest, EncodesAndDecodesRowsExactly) {
  const auto rows = random_sorted_rows(11, 40);
  auto block = encode_table_data_block_from_encoded_rows(streaming_rows(rows));
  ASSERT_TRUE(block) << block.error().to_string();
  EXPECT_EQ(block->entry_count, rows.size());
  EXPECT_EQ(block->first_key, internal_key_of(rows.front()));
  EXPECT_EQ(block->last_key, internal_key_of(rows.back()));
  // Decoding gets the payload alone, so whatever is checked below must be recoverable from its
  // bytes and not from the other fields the encoder returned.
  auto decoded = decode_table_data_block(block->payload);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  ASSERT_EQ(decoded->entry_count(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TableDataEntry& e = decoded->entries()[i];
    EXPECT_EQ(e.row(), rows[i]);
    EXPECT_EQ(e.key_bytes, internal_key_of(rows[i]));
    EXPECT_EQ(e.key.physical_key, rows[i].physical_key);
    EXPECT_EQ(e.key.commit_version, rows[i].commit_version);
    // Comparing with a fresh encoding of the source row shows that the block carries the row bytes
    // unchanged, beyond merely decoding to an equal row.
    EXPECT_EQ(e.row_bytes, encode_storage_row(rows[i]).value());
  }
  auto table_rows = storage::table::table_rows_of_block(*decoded);
  ASSERT_EQ(table_rows.size(), rows.size());
  // Indexing entry 3 relies on the size assertion above, which ends the test if rows were lost.
  EXPECT_EQ(table_rows[3].row(), rows[3]);
  EXPECT_TRUE(std::ranges::equal(table_rows[3].internal_key().span(), internal_key_of(rows[3])));
}

TEST(DataBlockTest, OneEntryBlockHasTheSameFirstAndLastKey) {
  const auto row = make_row(make_key(user_key("solo")), 5);
  auto block = encode_table_data_block_from_encoded_rows(streaming_rows({row}));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->first_key, block->last_key);
  auto decoded = decode_table_data_block(block->payload);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::ranges::equal(decoded->first_key_bytes(), decoded->last_key_bytes()));
}

TEST(DataBlockTest, VersionsOfOneKeyGoNewestFirstOnly) {
  const PhysicalKey key = make_key(user_key("k"));
  EXPECT_TRUE(encode_table_data_block_from_encoded_rows(streaming_rows({make_row(key, 9), make_row(key, 3)})));
  // Version 3 before version 9 of one key is an ordering error, while the same version twice,
  // below, is reported as a duplicate under a different field name.
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(streaming_rows({make_row(key, 3), make_row(key, 9)})).error(),
            FormatError::invalid_value("internal_key_order"));
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(streaming_rows({make_row(key, 3), make_row(key, 3)})).error(),
            FormatError::invalid_value("internal_key"));

  // The decoder (through from_entries) refuses the same pairs.
  auto entry = [&](uint64_t v) {
    StorageRow r = make_row(key, v);
    return std::pair{internal_key_of(r), encode_storage_row(r).value()};
  };
  EXPECT_EQ(decode_table_data_block(raw_block(2, {entry(3), entry(9)})).error(),
            FormatError::invalid_value("internal_key_order"));
  EXPECT_EQ(decode_table_data_block(raw_block(2, {entry(3), entry(3)})).error(),
            FormatError::invalid_value("internal_key"));
}

TEST(DataBlockTest, EncoderRefusesKeysThatDoNotFitTheRow) {
  StorageRow row = make_row(make_key(user_key("k")), 4);
  // Seven bytes cannot hold even the eight-byte commit version that ends an internal key, hence a
  // shortfall of 8 against 7. The empty and 65537-byte keys below fail the length range instead,
  // before their content matters.
  StreamingTableRow short_key{Bytes(7, 1), row};
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(std::span(&short_key, 1)).error(),
            FormatError::insufficient_bytes("internal_key", 8, 7));
  StreamingTableRow empty_key{Bytes{}, row};
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(std::span(&empty_key, 1)).error(),
            FormatError::invalid_length("internal_key_len"));
  StreamingTableRow long_key{Bytes(65537, 1), row};
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(std::span(&long_key, 1)).error(),
            FormatError::invalid_length("internal_key_len"));
  // The physical key matches the row, but the key says version 5 and the row version 4, so the
  // version comparison is what refuses it.
  StreamingTableRow wrong_version{encode_internal_key(row.physical_key, core::CommitVersion(5)), row};
  EXPECT_EQ(encode_table_data_block_from_encoded_rows(std::span(&wrong_version, 1)).error(),
            FormatError::invalid_value("commit_version"));
  EXPECT_EQ(encode_table_data_block_from_encoded_rows({}).error(), FormatError::invalid_length("entry_count"));
}

TEST(DataBlockTest, DecoderRefusesEachDefectWithItsOwnError) {
  const StorageRow a = make_row(make_key(user_key("a")), 4);
  const StorageRow b = make_row(make_key(user_key("b")), 4);
  const Bytes ka = internal_key_of(a), ra = encode_storage_row(a).value();
  const Bytes rb = encode_storage_row(b).value();
  // Layout of this one-entry payload: a 4-byte count, a 4-byte key length, the key, a 4-byte row
  // length, the row.
  const Bytes good = raw_block(1, {{ka, ra}});
  Bytes trailing = good;
  trailing.push_back(0);
  // One byte under the 28 that the decoder wants. The frame's length field says 27 too, so framing
  // passes and the key check has to catch it.
  Bytes key27 = ka;
  key27.resize(27);
  // Same physical key as row a with another version, which isolates the version mismatch from the
  // physical key mismatch that pairing ka with rb produces.
  const StorageRow a5 = make_row(make_key(user_key("a")), 5);
  // Each payload is paired with the exact error expected, which also fixes the order of checks. A
  // count of 1048577 over a single entry must fail as a bad count, not as a shortfall. A count of
  // 2 over one entry reads that entry whole, then needs 4 more bytes for the next key length,
  // hence good.size() + 4.
  struct Case {
    Bytes payload;
    FormatError error;
  } cases[] = {
      {Bytes{1, 0, 0}, FormatError::insufficient_bytes("table_data_block", 4, 3)},
      {raw_block(0, {}), FormatError::invalid_length("entry_count")},
      {raw_block(1048577, {{ka, ra}}), FormatError::invalid_length("entry_count")},
      {raw_block(2, {{ka, ra}}), FormatError::insufficient_bytes("table_data_block", good.size() + 4, good.size())},
      {raw_block(1, {{Bytes{}, ra}}), FormatError::invalid_length("internal_key_len")},
      {raw_block(1, {{Bytes(65537, 0), ra}}), FormatError::invalid_length("internal_key_len")},
      {raw_block(1, {{ka, Bytes{}}}), FormatError::invalid_length("row_len")},
      {raw_block(1, {{key27, ra}}), FormatError::insufficient_bytes("internal_key", 28, 27)},
      {raw_block(1, {{ka, rb}}), FormatError::invalid_value("physical_key")},
      {raw_block(1, {{internal_key_of(a5), ra}}), FormatError::invalid_value("commit_version")},
      {trailing, FormatError::trailing_data("table_data_block", 1)},
  };
  for (const auto& c : cases) {
    auto d = decode_table_data_block(c.payload);
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
  }
  // A key field running past the payload is a shortfall at its end.
  Bytes cut = Bytes(good.begin(), good.begin() + 10);
  // The ten bytes are the count (4), the key length (4) and two bytes of key, so the key would
  // have to end at 8 + ka.size().
  EXPECT_EQ(decode_table_data_block(cut).error(), FormatError::insufficient_bytes("table_data_block", 8 + ka.size(), 10));
}

TEST(DataBlockTest, EntryOffsetsWalkOnlyTheFraming) {
  const auto rows = random_sorted_rows(5, 3);
  auto block = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
  const uint64_t a = internal_key_of(rows[0]).size(), x = encode_storage_row(rows[0]).value().size();
  const uint64_t b = internal_key_of(rows[1]).size(), y = encode_storage_row(rows[1]).value().size();
  auto offsets = build_data_block_entry_offsets(block.payload);
  ASSERT_TRUE(offsets);
  // Offsets point at an entry's key length field. The first follows the 4-byte count; an entry
  // takes 8 bytes of lengths plus key and row, so the second starts at 4 + 8 + a + x and the third
  // another 8 + b + y later.
  EXPECT_EQ(*offsets, (std::vector<uint32_t>{4, uint32_t(12 + a + x), uint32_t(20 + a + x + b + y)}));

  Bytes trailing = block.payload;
  trailing.push_back(9);
  EXPECT_EQ(build_data_block_entry_offsets(trailing).error(), FormatError::trailing_data("table_data_block", 1));
  EXPECT_EQ(build_data_block_entry_offsets(Bytes{0, 0}).error(),
            FormatError::insufficient_bytes("table_data_block", 4, 2));
  Bytes zero_count = block.payload;
  zero_count[0] = 0;
  EXPECT_EQ(build_data_block_entry_offsets(Bytes{0, 0, 0, 0}).error(), FormatError::invalid_length("entry_count"));
  // The walk does not decode: a key that is not a physical key passes here.
  EXPECT_TRUE(build_data_block_entry_offsets(raw_block(1, {{Bytes{1}, Bytes{2}}})));
  // A zero row length is a framing fault, so it is refused even though row contents are not
  // examined.
  EXPECT_EQ(build_data_block_entry_offsets(raw_block(1, {{Bytes{1}, Bytes{}}})).error(),
            FormatError::invalid_length("row_len"));
}

// The offsets walked the plain way, one checked field at a time.
Result<std::vector<uint32_t>, FormatError> offsets_field_by_field(ByteSpan payload) {
  ByteReader r(payload, "table_data_block");
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // Checked before the loop, so a bad count is reported ahead of any fault in the entries.
  if (count == 0 || count > kMaxBlockEntries) return std::unexpected(FormatError::invalid_length("entry_count"));
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < count; ++i) {
    if (r.offset() > UINT32_MAX) return std::unexpected(FormatError::invalid_length("entry_offset"));
    // Taken before the key length is read, so the offset names the start of the entry and not its
    // key bytes.
    offsets.push_back(static_cast<uint32_t>(r.offset()));
    MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, r.u32());
    if (key_len == 0 || key_len > kMaxInternalKeyLen)
      return std::unexpected(FormatError::invalid_length("internal_key_len"));
    // The bytes are discarded; the read serves to advance the reader and to fail if the key runs
    // past the payload.
    MORVEX_TRY(r.bytes(key_len));
    MORVEX_ASSIGN_OR_RETURN(uint32_t row_len, r.u32());
    if (row_len == 0 || row_len > kMaxRowLen) return std::unexpected(FormatError::invalid_length("row_len"));
    MORVEX_TRY(r.bytes(row_len));
  }
  // Bytes left after the last counted entry are an error, so a count lowered by damage is refused
  // rather than accepted as a shorter block.
  MORVEX_TRY(r.finish());
  return offsets;
}

TEST(DataBlockTest, EntryOffsetsAgreeWithTheFieldByFieldWalkOnSeededBlocks) {
  // Seeded blocks (deletion markers, versions of one key, empty values, one
  // entry up to many), whole, cut at every length, and with each byte of
  // their framing fields set to 0x00, 0xff or a length one off.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    // Seed 1 asks for a single row; later seeds grow, from 6 rows for seed 2 to 24 for seed 8.
    const auto rows = random_sorted_rows(seed, seed == 1 ? 1 : 3 * seed);
    const Bytes payload = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value().payload;
    std::vector<Bytes> variants = {payload};
    for (size_t cut = 0; cut < payload.size(); ++cut) variants.emplace_back(payload.begin(), payload.begin() + cut);
    std::vector<size_t> framing = {0, 1, 2, 3};
    const std::vector<uint32_t> entries = offsets_field_by_field(payload).value();
    for (uint32_t offset : entries) {
      // The row length field sits right after the key, so its place depends on this length, read
      // from the undamaged payload.
      const uint32_t key_len = load_u32_le(payload.data() + offset);
      for (size_t i = 0; i < 4; ++i) {
        framing.push_back(offset + i);
        framing.push_back(offset + 4 + key_len + i);
      }
    }
    for (size_t at : framing) {
      // Steps of one wrap within the byte, so 0x00 less one becomes 0xff. Writing 0x00 over a byte
      // already zero leaves the block sound, so accepted blocks are compared here as well.
      for (int change : {0x00, 0xff, -1, 1}) {
        Bytes changed = payload;
        changed[at] = change == 0x00 || change == 0xff ? static_cast<uint8_t>(change)
                                                       : static_cast<uint8_t>(changed[at] + change);
        variants.push_back(std::move(changed));
      }
    }
    for (const Bytes& bytes : variants) {
      const auto expected = offsets_field_by_field(bytes);
      const auto offsets = build_data_block_entry_offsets(bytes);
      // Must stop the test on disagreement, because the branches below read a value or an error
      // from both results on the strength of expected alone.
      ASSERT_EQ(offsets.has_value(), expected.has_value()) << seed << " " << bytes.size();
      if (expected) {
        EXPECT_EQ(*offsets, *expected) << seed;
      } else {
        EXPECT_EQ(offsets.error(), expected.error()) << seed;
      }
    }
  }
}

}  // namespace
}  // namespace data_block_test
}  // namespace morvex::storage::format::table
