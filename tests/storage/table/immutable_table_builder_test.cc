#include "storage/table/immutable_table_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fixtures/rows.h"
#include "storage/format/table/immutable_table.h"
#include "storage/format/table/table_layout.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_bloom_filter.h"
#include "storage/table/table_content_fingerprint.h"

namespace morvex::storage::table {
namespace immutable_table_builder_test {
namespace {

TableIdentity ident(std::string text = "t1") { return TableIdentity::create(std::move(text)).value(); }

TableRow trow(std::string_view key, uint64_t version, std::string value = "v", bool tombstone = false,
              uint64_t timestamp = 1000) {
  if (tombstone) return TableRow(test::tombstone(test::pkey(key), version, timestamp));
  return TableRow(test::row(test::pkey(key), version, value, timestamp));
}

// A row whose internal key is exactly `key_len` bytes (space "default": 35
// bytes of key besides the user key) and whose value is `value_len` bytes.
TableRow sized_row(std::string_view prefix, uint64_t key_len, uint64_t value_len) {
  std::string user_key(prefix);
  user_key.resize(key_len - 35, 'k');
  StorageRow row = test::row(test::pkey(user_key), 1);
  row.value.assign(value_len, 'v');
  return TableRow(std::move(row));
}

ImmutableTableBuilder small_builder() {
  ImmutableTableBuilder builder;
  builder.rows_per_block = 2;
  builder.target_data_block_size = 4096;
  return builder;
}

TEST(ImmutableTableBuilderTest, ZeroSettingsAreRefusedInOrder) {
  struct Case {
    std::optional<size_t> filter;
    size_t rows_per_block;
    uint32_t target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "table configuration field target_data_block_size is invalid: must be nonzero"},
      {0, 0, 10, "table configuration field rows_per_block is invalid: must be nonzero"},
      {0, 1, 10, "table configuration field filter_bits_per_key is invalid: must be nonzero"},
  };
  for (const auto& c : cases) {
    ImmutableTableBuilder builder;
    builder.filter_bits_per_key = c.filter;
    builder.rows_per_block = c.rows_per_block;
    builder.target_data_block_size = c.target;
    auto streaming = builder.begin_streaming(ident());
    ASSERT_FALSE(streaming.has_value());
    EXPECT_EQ(streaming.error().kind(), TableRuntimeError::Kind::InvalidConfig);
    EXPECT_EQ(streaming.error().to_string(), c.message);
    auto built = builder.build_from_rows(ident(), std::vector{trow("a", 1)});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().to_string(), c.message);
  }
}

TEST(ImmutableTableBuilderTest, ArtifactCarriesBytesFactsSummaryAndRows) {
  const std::vector<TableRow> rows = {trow("a", 7, "x", false, 300), trow("a", 3, "y", false, 100),
                                      trow("b", 9, "", true, 900), trow("c", 5, "zz", false, 500),
                                      trow("d", 4, "w", false, 200)};
  auto built = small_builder().build_from_rows(ident("t-9"), rows);
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const BuiltTableArtifact& artifact = *built;

  EXPECT_EQ(artifact.rows, rows);
  EXPECT_EQ(artifact.facts.identity(), ident("t-9"));
  EXPECT_EQ(artifact.facts.key_range().first_key(), rows.front().internal_key().to_vector());
  EXPECT_EQ(artifact.facts.key_range().last_key(), rows.back().internal_key().to_vector());
  EXPECT_EQ(artifact.facts.commit_min(), 3u);
  EXPECT_EQ(artifact.facts.commit_max(), 9u);
  EXPECT_EQ(artifact.facts.row_count(), 5u);
  EXPECT_EQ(artifact.facts.data_block_count(), 3u);  // 2 rows per block
  EXPECT_EQ(artifact.facts.byte_count(), artifact.bytes.size());
  EXPECT_GT(artifact.metadata_resident_bytes, 0u);

  std::vector<StorageRow> stored;
  for (const auto& row : rows) stored.push_back(row.row());
  EXPECT_EQ(artifact.summary, TableSummaryExtras::from_rows(stored).value());
  EXPECT_EQ(artifact.summary.live_row_count, 4u);
  EXPECT_EQ(artifact.summary.tombstone_row_count, 1u);
  EXPECT_EQ(artifact.summary.min_timestamp, 100u);
  EXPECT_EQ(artifact.summary.max_timestamp, 900u);

  // The bytes decode to the same rows, and carry no filter frame.
  auto decoded = format::table::decode_immutable_table(artifact.bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->rows, stored);
  EXPECT_FALSE(decoded->filter.has_value());
  EXPECT_EQ(decoded->data_block_count, 3u);

  // Copies are deep; into_parts keeps bytes and facts.
  BuiltTableArtifact copy = artifact;
  auto [bytes, facts] = std::move(copy).into_parts();
  EXPECT_EQ(bytes, artifact.bytes);
  EXPECT_EQ(facts, artifact.facts);
  BuiltTableArtifact again = artifact;
  EXPECT_EQ(std::move(again).into_bytes(), artifact.bytes);
}

TEST(ImmutableTableBuilderTest, WithoutFilterFooterRecordsNone) {
  auto built = small_builder().build_from_rows(ident(), std::vector{trow("a", 1)});
  ASSERT_TRUE(built.has_value());
  auto footer = format::table::decode_table_footer(built->bytes);
  ASSERT_TRUE(footer.has_value()) << footer.error().to_string();
  EXPECT_EQ(footer->filter_block_offset, 0u);
  EXPECT_EQ(footer->filter_block_frame_len, 0u);
}

TEST(ImmutableTableBuilderTest, FilterFrameHoldsTheBloomFilterOfTheRows) {
  ImmutableTableBuilder builder = small_builder();
  builder.filter_bits_per_key = 10;
  const std::vector<TableRow> rows = {trow("a", 2), trow("a", 1), trow("b", 1)};
  auto built = builder.build_from_rows(ident(), rows);
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  auto decoded = format::table::decode_immutable_table(built->bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  ASSERT_TRUE(decoded->filter.has_value());
  auto bloom = TableBloomFilter::build(rows, 10).value();
  EXPECT_EQ(decoded->filter->bits, bloom.bits());
  EXPECT_EQ(decoded->filter->key_count, 3u);
  EXPECT_EQ(decoded->filter->filter_bits, bloom.filter_bits());
  EXPECT_EQ(decoded->filter->filter_probes, 7u);
}

TEST(ImmutableTableBuilderTest, RowOrderViolationsNameTheKeys) {
  auto streaming = small_builder().begin_streaming(ident()).value();
  ASSERT_TRUE(streaming.append(trow("b", 1)).has_value());
  auto duplicate = streaming.append(trow("b", 1));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().kind(), TableRuntimeError::Kind::DuplicateInternalKey);
  EXPECT_EQ(duplicate.error().to_string(),
            "table row key " + bounded_hex_bytes(trow("b", 1).internal_key().to_vector()) + " is duplicated");

  auto fresh = small_builder().begin_streaming(ident()).value();
  ASSERT_TRUE(fresh.append(trow("b", 1)).has_value());
  auto disorder = fresh.append(trow("a", 1));
  ASSERT_FALSE(disorder.has_value());
  EXPECT_EQ(disorder.error().kind(), TableRuntimeError::Kind::InvalidRowOrder);
  EXPECT_EQ(std::vector<uint8_t>(disorder.error().previous().begin(), disorder.error().previous().end()),
            trow("b", 1).internal_key().to_vector());
  EXPECT_EQ(std::vector<uint8_t>(disorder.error().current().begin(), disorder.error().current().end()),
            trow("a", 1).internal_key().to_vector());

  // A newer version sorts first: version 1 after version 2 of one key is fine.
  auto versions = small_builder().begin_streaming(ident()).value();
  ASSERT_TRUE(versions.append(trow("a", 2)).has_value());
  EXPECT_TRUE(versions.append(trow("a", 1)).has_value());
}

TEST(ImmutableTableBuilderTest, RowOrderIsCheckedAgainstTheLastRowAcrossBlocks) {
  // The last row a refusal names may sit in the open block or be the last
  // row of a block just closed, stored plainly or compressed: at every
  // position of a table of several blocks, a repeat of the row before is a
  // duplicate and a key below it is out of order, naming that row; and the
  // build then finishes with the last row's key as its greatest.
  struct Case {
    size_t rows_per_block;
    format::table::TableBlockCodec codec;
  };
  const Case cases[] = {{2, format::table::TableBlockCodec::None},
                        {3, format::table::TableBlockCodec::None},
                        {2, format::table::TableBlockCodec::Zstd},
                        {3, format::table::TableBlockCodec::Zstd}};
  std::vector<TableRow> rows;
  for (char c = 'b'; c <= 'i'; ++c) {
    rows.push_back(trow(std::string(1, c), 2));
    rows.push_back(trow(std::string(1, c), 1));
  }
  for (const Case& c : cases) {
    ImmutableTableBuilder builder = small_builder();
    builder.rows_per_block = c.rows_per_block;
    builder.codec = c.codec;
    for (size_t at = 1; at < rows.size(); ++at) {
      auto streaming = builder.begin_streaming(ident()).value();
      for (size_t i = 0; i < at; ++i) ASSERT_TRUE(streaming.append(rows[i]).has_value()) << at << " " << i;
      const TableRow& last = rows[at - 1];
      auto duplicate = streaming.append(last);
      ASSERT_FALSE(duplicate.has_value()) << at;
      EXPECT_EQ(duplicate.error(), TableRuntimeError::duplicate_internal_key(last.internal_key().to_vector())) << at;
      // Below the last row: the first row's key with a newer version.
      const TableRow below = trow("a", 3);
      auto disorder = streaming.append(below);
      ASSERT_FALSE(disorder.has_value()) << at;
      EXPECT_EQ(disorder.error(),
                TableRuntimeError::invalid_row_order(last.internal_key().to_vector(), below.internal_key().to_vector()))
          << at;
      ASSERT_TRUE(streaming.append(rows[at]).has_value()) << at;
      auto built = std::move(streaming).finish();
      ASSERT_TRUE(built.has_value()) << built.error().to_string();
      const std::vector<uint8_t> last_key = rows[at].internal_key().to_vector();
      EXPECT_EQ(built->summary.last_physical_key, std::vector<uint8_t>(last_key.begin(), last_key.end() - 8)) << at;
      EXPECT_EQ(built->facts.row_count(), at + 1) << at;
    }
  }
}

TEST(ImmutableTableBuilderTest, EmptyBuildsFailWithRowCount) {
  auto streaming = small_builder().begin_streaming(ident()).value();
  auto finished = std::move(streaming).finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().to_string(), "table range field row_count is invalid");

  ImmutableTableBuilder with_filter = small_builder();
  with_filter.filter_bits_per_key = 10;
  auto built = with_filter.build_from_rows(ident(), std::vector<TableRow>{});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "table range field row_count is invalid");
}

TEST(ImmutableTableBuilderTest, InternalKeyLengthLimits) {
  auto streaming = small_builder().begin_streaming(ident()).value();
  EXPECT_TRUE(streaming.append(sized_row("a", 65'536, 1)).has_value());
  auto too_long = streaming.append(sized_row("b", 65'537, 1));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "table range field internal_key_len is invalid");
}

TEST(ImmutableTableBuilderTest, StoredRowLengthLimit) {
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  constexpr uint64_t kKey = 40;
  ImmutableTableBuilder builder = small_builder();
  builder.rows_per_block = 1;
  {
    auto streaming = builder.begin_streaming(ident()).value();
    auto over = streaming.append(sized_row("a", kKey, kLimit + 1 - kKey - 30));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().to_string(), "table range field row_len is invalid");
  }
  {
    // Exactly at the limit passes the row check; its block entry alone then
    // exceeds the block limit even with one row per block.
    auto streaming = builder.begin_streaming(ident()).value();
    auto at = streaming.append(sized_row("a", kKey, kLimit - kKey - 30));
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(at.error().to_string(), "table range field data_block_decoded_len is invalid");
  }
}

TEST(ImmutableTableBuilderTest, BlockTalliesCountRunsOfRowsPerBlock) {
  // Two entries of exactly 32 MiB (e = 2k + v + 38) after the 4-byte count
  // exceed the 64 MiB block limit at the second row, although the encoder,
  // with its small target size, has already closed a block after the first.
  constexpr uint64_t kEntry = uint64_t{32} << 20;
  constexpr uint64_t kKey = 40;
  ImmutableTableBuilder builder;
  builder.rows_per_block = 2;
  builder.target_data_block_size = 1024;
  auto streaming = builder.begin_streaming(ident()).value();
  ASSERT_TRUE(streaming.append(sized_row("a", kKey, kEntry - 2 * kKey - 38)).has_value());
  auto second = streaming.append(sized_row("b", kKey, kEntry - 2 * kKey - 38));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "table range field data_block_decoded_len is invalid");
}

TEST(ImmutableTableBuilderTest, WholeInputFormsAgree) {
  const std::vector<StorageRow> stored = {test::row(test::pkey("a"), 2), test::row(test::pkey("a"), 1),
                                          test::tombstone(test::pkey("b"), 3)};
  const auto builder = small_builder();
  auto from_rows = builder.build_from_rows(ident(), table_rows_from_storage_rows(stored));
  auto from_storage = builder.build_from_storage_rows(ident(), stored);
  ASSERT_TRUE(from_rows.has_value());
  ASSERT_TRUE(from_storage.has_value());
  EXPECT_EQ(from_storage->bytes, from_rows->bytes);
  EXPECT_EQ(from_storage->rows, from_rows->rows);

  // A frozen memtable gives its visible rows in key order, whatever the insert order.
  MutableTable table;
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) ASSERT_TRUE(table.insert_table_row(TableRow(*it)).has_value());
  FrozenTable frozen = FrozenTable::freeze(table);
  auto from_frozen = builder.build_from_frozen(ident(), frozen);
  ASSERT_TRUE(from_frozen.has_value()) << from_frozen.error().to_string();
  EXPECT_EQ(from_frozen->bytes, from_rows->bytes);

  auto unsorted = builder.build_from_storage_rows(ident(), std::vector{stored[1], stored[0]});
  ASSERT_FALSE(unsorted.has_value());
  EXPECT_EQ(unsorted.error().kind(), TableRuntimeError::Kind::InvalidRowOrder);
}

TEST(ImmutableTableBuilderTest, BytesHashedNotKeptGiveTheKeptBytesSizeAndFingerprint) {
  // A build that drops its bytes block by block must report the size, facts
  // and fingerprint of the file a keeping build writes: over one row, blocks
  // cut by the row limit, by the size estimate (small and big values, a
  // target that every row reaches alone), versions side by side, tombstones
  // and commit versions out of key order. Its filter is the one a reader
  // builds over the rows. One that does not hash them still counts them.
  struct Case {
    uint64_t rows_per_block;
    uint32_t target;
    size_t keys;
    // Keys of many lengths, so that a block's first or last key taken from
    // the wrong row changes the counted index's size.
    bool ragged = false;
  };
  const Case cases[] = {{256, 16'384, 1}, {2, 16'384, 9}, {256, 16'384, 700}, {256, 1, 40}, {7, 600, 300},
                        {3, 16'384, 200, true}, {256, 700, 300, true}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.keys + c.target);
    MutableTable table;
    for (size_t i = 0; i < c.keys; ++i) {
      const std::string key = c.ragged ? "k" + std::to_string(100000 + i) + std::string(rng() % 40, 'r')
                                       : "k" + std::to_string(100000 + i);
      const size_t versions = 1 + rng() % 3;
      for (size_t v = 0; v < versions; ++v) {
        const uint64_t version = 1 + rng() % 50 + v * 100;
        TableRow row = rng() % 5 == 0 ? trow(key, version, "", true)
                                      : trow(key, version, std::string(rng() % 2000, static_cast<char>('a' + i % 26)));
        (void)table.insert_table_row(std::move(row));
      }
    }
    const FrozenTable frozen = FrozenTable::freeze(table);
    ImmutableTableBuilder builder;
    builder.rows_per_block = c.rows_per_block;
    builder.target_data_block_size = c.target;
    builder.filter_bits_per_key = 10;
    auto kept = builder.build_from_frozen(ident(), frozen);
    ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
    builder.keep_bytes = false;
    auto hashed = builder.build_from_frozen(ident(), frozen);
    ASSERT_TRUE(hashed.has_value()) << hashed.error().to_string();

    SCOPED_TRACE(::testing::Message() << "rows " << frozen.len() << " target " << c.target);
    EXPECT_GT(kept->facts.data_block_count(), c.keys > 1 ? 1u : 0u);
    EXPECT_TRUE(hashed->bytes.empty());
    EXPECT_FALSE(kept->fingerprint.has_value());
    ASSERT_TRUE(hashed->fingerprint.has_value());
    EXPECT_EQ(*hashed->fingerprint, table_content_fingerprint_from_bytes(kept->bytes).value());
    EXPECT_EQ(hashed->facts, kept->facts);
    EXPECT_EQ(hashed->facts.byte_count(), kept->bytes.size());
    EXPECT_EQ(hashed->summary, kept->summary);
    EXPECT_EQ(hashed->rows, kept->rows);
    EXPECT_EQ(hashed->metadata_resident_bytes, kept->metadata_resident_bytes);
    ASSERT_TRUE(hashed->filter.has_value());
    EXPECT_EQ(*hashed->filter, TableBloomFilter::build(kept->rows, 10).value());

    // Dropped unhashed, the bytes are still counted to the byte.
    builder.hash_dropped_bytes = false;
    auto counted = builder.build_from_frozen(ident(), frozen);
    ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
    EXPECT_TRUE(counted->bytes.empty());
    EXPECT_FALSE(counted->fingerprint.has_value());
    EXPECT_EQ(counted->facts, kept->facts);
    EXPECT_EQ(counted->facts.byte_count(), kept->bytes.size());
    EXPECT_EQ(counted->summary, kept->summary);
    EXPECT_EQ(counted->rows, kept->rows);
    EXPECT_EQ(counted->metadata_resident_bytes, kept->metadata_resident_bytes);
    ASSERT_TRUE(counted->filter.has_value());
    EXPECT_EQ(*counted->filter, *hashed->filter);

    // Lending the memtable's rows, the filter hashes their keys where they
    // lie instead of a gathered copy: the same filter, facts and rows.
    builder.lend_frozen_rows = true;
    auto lent = builder.build_from_frozen(ident(), frozen);
    ASSERT_TRUE(lent.has_value()) << lent.error().to_string();
    EXPECT_TRUE(lent->bytes.empty());
    EXPECT_TRUE(lent->rows.empty());
    EXPECT_EQ(lent->facts, kept->facts);
    EXPECT_EQ(lent->summary, kept->summary);
    EXPECT_EQ(lent->metadata_resident_bytes, kept->metadata_resident_bytes);
    ASSERT_TRUE(lent->lent_rows.has_value());
    const TableRowSpan lent_rows = lent->lent_rows->span();
    ASSERT_EQ(lent_rows.size(), kept->rows.size());
    for (size_t i = 0; i < lent_rows.size(); ++i) ASSERT_EQ(lent_rows[i], kept->rows[i]) << i;
    ASSERT_TRUE(lent->filter.has_value());
    EXPECT_EQ(*lent->filter, *hashed->filter);
  }
}

TEST(ImmutableTableBuilderTest, AFrozenViewBuildsOverTheRowsItShowsNotTheCountItCaptured) {
  // A view captured before a rollback keeps the row count it took then,
  // though the rollback unlinked some of those rows. Every form of the build
  // covers the rows the view still shows; a filter sized by the captured
  // count would report keys the table does not hold.
  MutableTable table;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(table.insert_table_row(trow("k" + std::to_string(1000 + i), 1)));
  const TableMemoryMark mark = table.rollback_mark();
  std::vector<TableInternalKeyBytes> appended;
  for (int i = 0; i < 100; ++i) {
    TableRow row = trow("k" + std::to_string(1000 + 3 * i) + "x", 2);
    appended.push_back(row.internal_key());
    ASSERT_TRUE(table.insert_table_row(std::move(row)));
  }
  const MutableTable view = table.capture_view();
  table.rollback_appended_rows(mark, appended);
  const FrozenTable frozen = FrozenTable::freeze(view);
  ASSERT_EQ(frozen.len(), 400u);

  ImmutableTableBuilder builder;
  builder.filter_bits_per_key = 10;
  auto kept = builder.build_from_frozen(ident(), frozen);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  ASSERT_EQ(kept->rows.size(), 300u);
  const TableBloomFilter expected_filter = TableBloomFilter::build(kept->rows, 10).value();
  EXPECT_EQ(kept->facts.row_count(), 300u);
  struct Form {
    const char* label;
    bool hash_dropped_bytes;
    bool lend_frozen_rows;
  };
  for (const Form& form : {Form{"hashed", true, false}, Form{"counted", false, false}, Form{"lent", false, true},
                           Form{"hashed and lent", true, true}}) {
    SCOPED_TRACE(form.label);
    ImmutableTableBuilder dropping = builder;
    dropping.keep_bytes = false;
    dropping.hash_dropped_bytes = form.hash_dropped_bytes;
    dropping.lend_frozen_rows = form.lend_frozen_rows;
    auto built = dropping.build_from_frozen(ident(), frozen);
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(built->facts, kept->facts);
    EXPECT_EQ(built->summary, kept->summary);
    ASSERT_TRUE(built->filter.has_value());
    EXPECT_EQ(*built->filter, expected_filter);
    if (form.lend_frozen_rows) {
      ASSERT_TRUE(built->lent_rows.has_value());
      const TableRowSpan lent = built->lent_rows->span();
      ASSERT_EQ(lent.size(), kept->rows.size());
      for (size_t i = 0; i < lent.size(); ++i) ASSERT_EQ(lent[i], kept->rows[i]) << i;
    }
  }
}

TEST(ImmutableTableBuilderTest, StreamedSummaryMatchesTheRowsOnSeededTables) {
  // The summary is gathered as rows stream by; it must be what the rows
  // themselves give: versions of one key side by side, tombstones, keys in
  // other spaces and branches, user keys holding zero bytes, and times in no
  // order, over tables of one row up to several blocks of two rows.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    std::vector<StorageRow> stored;
    const uint64_t wanted = seed <= 2 ? seed : 2 + pick(40);
    while (stored.size() < wanted) {
      std::vector<uint8_t> user_key = {static_cast<uint8_t>('a' + pick(6)), static_cast<uint8_t>(pick(3))};
      const auto key = test::pkey(user_key, pick(3) == 0 ? "api" : "default", 0x20, pick(4) == 0 ? 0x22 : 0x11);
      const uint64_t version = 1 + pick(5);
      const uint64_t timestamp = 1 + pick(1000);
      stored.push_back(pick(4) == 0 ? test::tombstone(key, version, timestamp)
                                    : test::row(key, version, "v" + std::to_string(pick(9)), timestamp));
    }
    std::vector<TableRow> rows = table_rows_from_storage_rows(stored);
    std::sort(rows.begin(), rows.end(),
              [](const TableRow& a, const TableRow& b) { return a.internal_key() < b.internal_key(); });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const TableRow& a, const TableRow& b) { return a.internal_key() == b.internal_key(); }),
               rows.end());
    stored.clear();
    for (const TableRow& row : rows) stored.push_back(row.row());
    auto built = small_builder().build_from_rows(ident(), rows);
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(built->summary, TableSummaryExtras::from_rows(stored).value()) << seed;
  }
}

}  // namespace
}  // namespace immutable_table_builder_test
}  // namespace morvex::storage::table
