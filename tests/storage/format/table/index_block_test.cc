/*
 * Pins down a table's index block and properties block both as values, built by constructors that
 * check their parts, and as bytes, through encoders and decoders. Valid inputs are encoded,
 * decoded and compared with what went in. The refusal tables then spoil one input at a time and
 * require the exact FormatError, so which check reports a defect matters as much as the refusal.
 * Patched byte offsets restate the layout and must move with it.
 */
#include "storage/format/table/index_block.h"

#include <gtest/gtest.h>

#include "storage/format/table/table_properties.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace index_block_test {
namespace {

using namespace testing;

// The version takes the last eight bytes, after the physical key. For one user key a higher
// version sorts first, which the range tests below rely on.
Bytes key_of(std::string_view uk, uint64_t version) {
  return encode_internal_key(make_key(user_key(uk)), core::CommitVersion(version));
}

// The result is unwrapped, so first must not sort after last. A fixed frame length of 100 makes
// blocks at offsets 64, 164 and 264 touch end to end.
TableIndexEntry entry(std::string_view first, std::string_view last, uint64_t offset = 64) {
  return TableIndexEntry::from_parts(key_of(first, 5), key_of(last, 5), offset, 100, 3).value();
}

TEST(IndexEntryTest, FromPartsChecksEveryField) {
  const Bytes k = key_of("a", 1);
  Bytes k27 = k;
  k27.resize(27);
  // Byte 16 belongs to the physical key, so this key is long enough but its physical part does not
  // decode.
  Bytes not_physical = k;
  not_physical[16] = 0;  // empty space name
  auto e = TableIndexEntry::from_parts(k, k, 64, 10, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first_key().commit_version, core::CommitVersion(1));
  EXPECT_EQ(e->last_key().physical_key, make_key(user_key("a")));
  // The error expected for not_physical comes from decode_physical_key itself, run without the
  // eight version bytes, so from_parts has to pass that error on unchanged. The 27-byte key is one
  // short of the 28 an internal key needs.
  struct Case {
    Bytes first, last;
    uint32_t frame_len, rows;
    FormatError error;
  } cases[] = {
      {Bytes{}, k, 10, 1, FormatError::invalid_length("first_key_len")},
      {Bytes(65537, 1), k, 10, 1, FormatError::invalid_length("first_key_len")},
      {k, Bytes{}, 10, 1, FormatError::invalid_length("last_key_len")},
      {k27, k, 10, 1, FormatError::insufficient_bytes("internal_key", 28, 27)},
      {not_physical, k, 10, 1, decode_physical_key(ByteSpan(not_physical).first(not_physical.size() - 8)).error()},
      {k, k27, 10, 1, FormatError::insufficient_bytes("internal_key", 28, 27)},
      {key_of("b", 1), k, 10, 1, FormatError::invalid_value("index_key_range")},
      {k, k, 0, 1, FormatError::invalid_length("block_frame_len")},
      {k, k, 10, 0, FormatError::invalid_length("row_count")},
  };
  for (const auto& c : cases) {
    auto r = TableIndexEntry::from_parts(c.first, c.last, 64, c.frame_len, c.rows);
    ASSERT_FALSE(r) << c.error.to_string();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(IndexBlockTest, EntriesMustCoverDisjointAscendingRanges) {
  EXPECT_TRUE(TableIndexBlock::create({entry("a", "c"), entry("d", "f")}));
  // Two versions of one key may end one block and start the next.
  EXPECT_TRUE(TableIndexBlock::create(
      {TableIndexEntry::from_parts(key_of("a", 9), key_of("a", 7), 64, 10, 2).value(),
       TableIndexEntry::from_parts(key_of("a", 5), key_of("b", 1), 74, 10, 2).value()}));
  // Both entries start at a@5, and that is reported as an order error although the ranges overlap
  // too.
  EXPECT_EQ(TableIndexBlock::create({entry("a", "c"), entry("a", "f")}).error(),
            FormatError::invalid_value("index_key_order"));
  // First keys rise from a to c, but c@5 both closes one block and opens the next. Sharing a
  // single internal key already counts as overlap.
  EXPECT_EQ(TableIndexBlock::create({entry("a", "c"), entry("c", "f")}).error(),
            FormatError::invalid_value("index_key_overlap"));
  EXPECT_EQ(TableIndexBlock::create({}).error(), FormatError::invalid_length("entry_count"));
}

TEST(IndexBlockTest, RoundTripsAndRefusesDefects) {
  std::vector<TableIndexEntry> entries{entry("a", "c", 64), entry("d", "f", 164), entry("g", "g", 264)};
  auto payload = encode_table_index_block(entries);
  ASSERT_TRUE(payload);
  const uint64_t klen = key_of("a", 5).size();
  // Version and entry count take eight bytes. An entry adds two 4-byte key lengths, an 8-byte
  // block offset, a 4-byte frame length and a 4-byte row count, 24 in sum, besides its two keys.
  EXPECT_EQ(payload->size(), 8 + 3 * (24 + 2 * klen));
  auto decoded = decode_table_index_block_for_data_blocks(*payload, 3);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->entries(), entries);

  // Patches a copy, so the payload stays valid for the next case. Offset 0 is the version, 4 the
  // entry count, 8 the first key length and 12 + klen the last key length of the first entry.
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = *payload;
    ByteWriter(b).patch_u32(at, v);
    return b;
  };
  Bytes trailing = *payload;
  trailing.push_back(0);
  const uint64_t entry_len = 24 + 2 * klen;
  // The two longer truncations stop inside the first entry: one keeps 4 of the 8 offset bytes, the
  // other loses the last byte of the row count. The size reported as needed is the end of the
  // field being read, not of the block.
  struct Case {
    Bytes bytes;
    uint32_t expected;
    FormatError error;
  } cases[] = {
      {*payload, 2, FormatError::invalid_value("index_entry_count")},
      {with(0, 0), 3, FormatError::pre_v1_format("table_index_block", 0)},
      {with(0, 2), 3, FormatError::future_format("table_index_block", 2, 1)},
      {Bytes{1, 0, 0}, 3, FormatError::insufficient_bytes("table_index_block", 4, 3)},
      {Bytes{1, 0, 0, 0, 3}, 3, FormatError::insufficient_bytes("table_index_block", 8, 5)},
      {with(4, 0), 3, FormatError::invalid_length("entry_count")},
      {with(4, 1048577), 3, FormatError::invalid_length("entry_count")},
      {with(8, 0), 3, FormatError::invalid_length("first_key_len")},
      {with(12 + klen, 65537), 3, FormatError::invalid_length("last_key_len")},
      {Bytes(payload->begin(), payload->begin() + 8 + 2 * klen + 12), 3,
       FormatError::insufficient_bytes("table_index_block", 8 + 2 * klen + 16, 8 + 2 * klen + 12)},
      {Bytes(payload->begin(), payload->begin() + 8 + entry_len - 1), 3,
       FormatError::insufficient_bytes("table_index_block", 8 + entry_len, 8 + entry_len - 1)},
      {with(8 + 2 * klen + 20, 0), 3, FormatError::invalid_length("row_count")},
      {with(8 + 2 * klen + 16, 0), 3, FormatError::invalid_length("block_frame_len")},
      {trailing, 3, FormatError::trailing_data("table_index_block", 1)},
  };
  for (const auto& c : cases) {
    auto d = decode_table_index_block_for_data_blocks(c.bytes, c.expected);
    ASSERT_FALSE(d) << c.error.to_string();
    EXPECT_EQ(d.error(), c.error);
  }
}

TEST(TablePropertiesTest, RoundTripsWithTheExactPayloadSize) {
  const Bytes min = key_of("a", 9), max = key_of("zz", 2);
  auto p = TableProperties::from_parts(10, 2, 2, 9, min, max);
  ASSERT_TRUE(p);
  auto payload = encode_table_properties(*p);
  ASSERT_TRUE(payload);
  // Version 4, rows 8, blocks 4, commit range 8 + 8 and two key lengths of 4 make the fixed 40.
  EXPECT_EQ(payload->size(), 40 + min.size() + max.size());
  auto d = decode_table_properties(*payload);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, *p);
  EXPECT_EQ(d->max_key().physical_key, make_key(user_key("zz")));

  Bytes trailing = *payload;
  trailing.push_back(1);
  EXPECT_EQ(decode_table_properties(trailing).error(), FormatError::trailing_data("table_properties_block", 1));
  const uint64_t full = payload->size();
  EXPECT_EQ(decode_table_properties(ByteSpan(*payload).first(full - 3)).error(),
            FormatError::insufficient_bytes("table_properties_block", full, full - 3));
  // Stops one byte before the end of successive fixed fields, so a cut at 11 must ask for 12,
  // where the row count ends.
  for (uint64_t cut : {3u, 11u, 15u, 23u, 31u, 35u}) {
    const uint64_t needed = cut < 4 ? 4 : cut < 12 ? 12 : cut < 16 ? 16 : cut < 24 ? 24 : cut < 32 ? 32 : 36;
    EXPECT_EQ(decode_table_properties(ByteSpan(*payload).first(cut)).error(),
              FormatError::insufficient_bytes("table_properties_block", needed, cut));
  }
  Bytes v0 = *payload, v2 = *payload;
  v0[0] = 0;
  v2[0] = 2;
  EXPECT_EQ(decode_table_properties(v0).error(), FormatError::pre_v1_format("table_properties_block", 0));
  EXPECT_EQ(decode_table_properties(v2).error(), FormatError::future_format("table_properties_block", 2, 1));
  Bytes inverted = *payload;
  // Offset 16 holds commit_min; 10 puts it above the stored commit_max of 9.
  ByteWriter(inverted).patch_u64(16, 10);
  EXPECT_EQ(decode_table_properties(inverted).error(), FormatError::invalid_value("commit_range"));
}

TEST(TablePropertiesTest, FromPartsChecksEveryField) {
  const Bytes a = key_of("a", 9), b = key_of("b", 2);
  Bytes a27 = a;
  a27.resize(27);
  struct Case {
    uint64_t rows;
    uint32_t blocks;
    uint64_t cmin, cmax;
    Bytes min, max;
    FormatError error;
  } cases[] = {
      {0, 1, 1, 1, a, b, FormatError::invalid_length("row_count")},
      {(uint64_t{1} << 40) + 1, 1, 1, 1, a, b, FormatError::invalid_length("row_count")},
      {1, 0, 1, 1, a, b, FormatError::invalid_length("data_block_count")},
      {1, 1048577, 1, 1, a, b, FormatError::invalid_length("data_block_count")},
      {1, 1, 2, 1, a, b, FormatError::invalid_value("commit_range")},
      {1, 1, 1, 1, Bytes{}, b, FormatError::invalid_length("min_key_len")},
      {1, 1, 1, 1, a, Bytes(65537, 1), FormatError::invalid_length("max_key_len")},
      {1, 1, 1, 1, a27, b, FormatError::insufficient_bytes("internal_key", 28, 27)},
      {1, 1, 1, 1, a, a27, FormatError::insufficient_bytes("internal_key", 28, 27)},
      {1, 1, 1, 1, b, a, FormatError::invalid_value("table_key_range")},
  };
  for (const auto& c : cases) {
    auto r = TableProperties::from_parts(c.rows, c.blocks, c.cmin, c.cmax, c.min, c.max);
    ASSERT_FALSE(r) << c.error.to_string();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TablePropertiesTest, DerivedFromBlocksAndRefusesOverlap) {
  const PhysicalKey a = make_key(user_key("a")), b = make_key(user_key("b")), c = make_key(user_key("c"));
  // Rows must come in internal key order, newest version first, or unwrapping the encoder's result
  // fails.
  auto block = [](std::vector<StorageRow> rows) {
    auto enc = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
    return decode_table_data_block(enc.payload).value();
  };
  // The key range runs from the first row, a@9, to the last, c@1. The commit range does not follow
  // the row order: its maximum, 12, sits in the third row.
  std::vector<TableDataBlock> blocks{block({make_row(a, 9), make_row(a, 3)}), block({make_row(b, 12), make_row(c, 1)})};
  auto p = TableProperties::from_data_blocks(blocks);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->row_count(), 4u);
  EXPECT_EQ(p->data_block_count(), 2u);
  EXPECT_EQ(p->commit_min(), 1u);
  EXPECT_EQ(p->commit_max(), 12u);
  EXPECT_EQ(Bytes(p->min_key_bytes().begin(), p->min_key_bytes().end()), internal_key_of(make_row(a, 9)));
  EXPECT_EQ(Bytes(p->max_key_bytes().begin(), p->max_key_bytes().end()), internal_key_of(make_row(c, 1)));

  std::vector<TableDataBlock> overlap{block({make_row(a, 9), make_row(c, 3)}), block({make_row(b, 12)})};
  EXPECT_EQ(TableProperties::from_data_blocks(overlap).error(), FormatError::invalid_value("table_block_key_overlap"));
  // These ranges are disjoint, but the first keys fall from b to a, so the order error is expected
  // here.
  std::vector<TableDataBlock> order{block({make_row(b, 9)}), block({make_row(a, 12)})};
  EXPECT_EQ(TableProperties::from_data_blocks(order).error(), FormatError::invalid_value("table_block_key_order"));
  EXPECT_EQ(TableProperties::from_data_blocks({}).error(), FormatError::invalid_length("data_block_count"));
}

}  // namespace
}  // namespace index_block_test
}  // namespace morvex::storage::format::table
