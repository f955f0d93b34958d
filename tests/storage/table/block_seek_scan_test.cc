// Seeks and scans of lazy tables read through a warm block cache (blocks found
// in the form the table's previous block had, entries checked only as a seek
// touches them) against the straightforward model: bounded seeks followed by
// runs of next rows over seeded tables with deletion markers, versions of one
// key spread over blocks and seeks at block boundaries, in caches that hold
// everything and caches that keep evicting; cached entry offsets that do
// not frame the block refused at the entry a cursor touches; and the forms a
// long walk leaves in the cache.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fixtures/table_build.h"
#include "fixtures/table_cursor_rows.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/format/table/data_block_seek.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace block_seek_scan_test {
namespace {

namespace ft = format::table;

struct Shape {
  uint32_t seed;
  size_t rows_per_block;
  bool zstd;
  uint64_t cache_bytes;  // small enough to evict while a walk runs, or enough for all
};

test::TestTable build(const test::TableModel& model, size_t rows_per_block, bool zstd) {
  test::TestTableOptions options;
  options.rows_per_block = rows_per_block;
  options.codec = zstd ? ft::TableBlockCodec::Zstd : ft::TableBlockCodec::None;
  return test::build_test_table(TableIdentity::create("t").value(), test::table_rows_of(model.rows), options);
}

ImmutableTableReader cached_reader(std::shared_ptr<test::BytesTableSource> source,
                                   std::shared_ptr<TableBlockCache> cache) {
  return ImmutableTableReader::with_block_cache(
             ImmutableTableReader::open_source(TableIdentity::create("c").value(), std::move(source), false, true)
                 .value(),
             std::move(cache))
      .value();
}

class BlockSeekScanTest : public ::testing::TestWithParam<Shape> {};

TEST_P(BlockSeekScanTest, BoundedSeeksAndScansMatchTheModelColdAndWarm) {
  const Shape s = GetParam();
  const test::TableModel model = test::random_table_model(s.seed, 70);
  const test::TestTable table = build(model, s.rows_per_block, s.zstd);
  auto source = std::make_shared<test::BytesTableSource>(table.bytes);
  const ImmutableTableReader reader = cached_reader(source, TableBlockCache::create(s.cache_bytes).value());

  std::mt19937_64 rng(s.seed * 31 + 7);
  auto any_key = [&]() -> const PhysicalKey& { return test::random_model_key(model, rng); };
  auto bound = [&]() { return test::random_model_bound(model, rng); };
  // Each pass repeats the same walks: the first fills the cache, the later ones read it (or what is left of it).
  for (int pass = 0; pass < 3; ++pass) {
    rng.seed(s.seed * 31 + 7);
    for (int i = 0; i < 30; ++i) {
      auto lower = bound();
      auto upper = bound();
      if (lower.kind != TablePhysicalKeyBound::Kind::Unbounded &&
          upper.kind != TablePhysicalKeyBound::Kind::Unbounded && lower.key > upper.key) {
        std::swap(lower, upper);
      }
      const auto bounds = TableKeyBounds::physical_range({}, lower, upper).value();
      const std::vector<StorageRow> in_bounds = model.scan(bounds);
      auto scan = reader.bounded_cursor(bounds);
      ASSERT_TRUE(scan->seek_to_first().has_value());
      EXPECT_EQ(morvex::test::cursor_rows(*scan), in_bounds) << "pass " << pass << " scan " << i;

      // A seek inside the bounds (an earlier version of a key, or a bare physical key) and the next rows.
      const PhysicalKey& key = any_key();
      const format::Bytes target =
          rng() % 2 ? TableInternalKeyBytes::from_parts(key, core::CommitVersion(rng() % 45)).to_vector()
                    : format::encode_physical_key(key);
      std::vector<StorageRow> want;
      for (const StorageRow& r : in_bounds)
        if (compare_key_bytes(TableInternalKeyBytes::from_row(r).span(), target) != std::strong_ordering::less &&
            want.size() < 11)
          want.push_back(r);
      auto seek = reader.bounded_cursor(bounds);
      ASSERT_TRUE(seek->seek(target).has_value());
      EXPECT_EQ(morvex::test::cursor_rows(*seek, 11), want) << "pass " << pass << " seek " << i;
    }
  }
  // Every row's own key and the block boundaries: seek there and read across into the next blocks.
  for (size_t i = 0; i < model.rows.size(); ++i) {
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, true);
    ASSERT_TRUE(cursor.seek(TableInternalKeyBytes::from_row(model.rows[i]).span()).has_value());
    const size_t end = std::min(model.rows.size(), i + 2 * s.rows_per_block + 1);
    EXPECT_EQ(morvex::test::cursor_rows(cursor, end - i),
              std::vector<StorageRow>(model.rows.begin() + i, model.rows.begin() + end));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockSeekScanTest,
                         ::testing::Values(Shape{21, 1, false, 64 << 20}, Shape{22, 3, false, 64 << 20},
                                           Shape{23, 3, true, 64 << 20}, Shape{24, 2, false, 600},
                                           Shape{25, 5, true, 900}, Shape{26, 4, false, 1500}));

// Entry offsets in the cache that do not frame their block (a damaged cache
// entry) are refused at the first entry a cursor touches, never followed.
TEST(BlockSeekScanFramingTest, DamagedCachedOffsetsFailTheSeekThatTouchesThem) {
  const test::TableModel model = test::random_table_model(41, 40);
  const test::TestTable table = build(model, 6, false);
  auto source = std::make_shared<test::BytesTableSource>(table.bytes);
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(source, cache);
  // Warm the cache with every block's frame and offsets.
  ImmutableTableCursor warm = reader.table_rows().cursor(std::nullopt, true);
  ASSERT_TRUE(warm.seek_to_first().has_value());
  ASSERT_EQ(morvex::test::cursor_rows(warm), model.rows);

  const auto& entries = reader.table_rows().lazy()->state.index_entries();
  ASSERT_GT(entries.size(), 2u);
  const size_t b = 1;
  const ft::TableIndexEntry& entry = entries[b];
  const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
  const ft::TableBlockFrame decoded = ft::decode_table_block_frame_as(frame, ft::TableBlockType::Data).value();
  const format::ByteSpan payload = decoded.payload();
  std::vector<uint32_t> offsets = ft::build_data_block_entry_offsets(payload).value();
  ASSERT_GE(offsets.size(), 3u);
  struct Case {
    const char* what;
    std::vector<uint32_t> offsets;
  };
  std::vector<Case> cases;
  cases.push_back({"inside an entry", offsets});
  cases.back().offsets[1] += 1;
  cases.push_back({"past the payload", offsets});
  cases.back().offsets[2] = static_cast<uint32_t>(payload.size() + 8);
  cases.push_back({"out of order", offsets});
  std::swap(cases.back().offsets[1], cases.back().offsets[2]);

  const TableCacheTableId cache_id("c");
  for (const Case& c : cases) {
    auto frame_key = data_block_cache_key(cache_id, TableBlockCacheKind::DataBlockFrame, entry.block_offset(),
                                          entry.block_frame_len(), b)
                         .value();
    ASSERT_GT(cache->remove_table(cache_id), 0u);
    // Only the frame of block b is cached, carrying the damaged offsets, so block b is read from them.
    ASSERT_TRUE(
        cache->insert(frame_key, std::make_shared<const backend::BlockBytes>(format::Bytes(frame.begin(), frame.end())))
            .has_value());
    auto attached =
        cache->attach_companion_hashed(frame_key, table_block_cache_key_hash(frame_key),
                                       std::make_shared<const backend::BlockBytes>(ft::entry_offsets_bytes(c.offsets)));
    ASSERT_TRUE(attached.has_value());
    ASSERT_EQ(attached->kind, TableBlockCacheInsertKind::Inserted);

    // Seek to the first row of block b, then walk it: a touched entry the offsets do not frame is an error.
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, true);
    // The cursor tries the plain form first once it has read a plain block: read block 0 first.
    ASSERT_TRUE(cursor.seek_to_first().has_value());
    bool failed = false;
    std::vector<StorageRow> got;
    while (cursor.is_valid()) {
      got.push_back(cursor.current()->row());
      auto moved = cursor.advance();
      if (!moved) {
        EXPECT_EQ(moved.error().to_string(), TableRuntimeError::decode_format(
                                                 format::FormatError::invalid_length("entry_offsets"))
                                                 .to_string())
            << c.what;
        failed = true;
        break;
      }
    }
    EXPECT_TRUE(failed) << c.what;
    // Every row handed out before the failure is right.
    ASSERT_LE(got.size(), model.rows.size());
    EXPECT_EQ(got, std::vector<StorageRow>(model.rows.begin(), model.rows.begin() + got.size())) << c.what;
  }
}

// Which forms of each block a cursor leaves in the cache: the first blocks of
// a walk decoded, the blocks a long walk goes on through as their frames only
// (a compressed table), every block's frame and offsets (a plain one); and
// scans read back from what it left, or from a cache too small to keep it,
// still equal the model with the cache inside its capacity.
TEST(BlockSeekScanCacheFormsTest, LongWalksKeepLaterBlocksAsFramesAndStillMatchTheModel) {
  const test::TableModel model = test::random_table_model(51, 60);
  constexpr size_t kKept = LazyImmutableTableCursor::kDecodedWalkBlocks;
  struct Case {
    const char* what;
    bool zstd;
    uint64_t cache_bytes;
  };
  for (const Case& c : {Case{"compressed", true, 64 << 20}, Case{"plain", false, 64 << 20},
                        Case{"compressed, small cache", true, 900}, Case{"plain, small cache", false, 900}}) {
    SCOPED_TRACE(c.what);
    const test::TestTable table = build(model, 2, c.zstd);
    auto cache = TableBlockCache::create(c.cache_bytes).value();
    const ImmutableTableReader reader = cached_reader(std::make_shared<test::BytesTableSource>(table.bytes), cache);
    const auto& entries = reader.table_rows().lazy()->state.index_entries();
    ASSERT_GT(entries.size(), kKept + 3);
    const TableCacheTableId cache_id("c");
    auto cached = [&](TableBlockCacheKind kind, size_t b) {
      return cache->contains_quiet(
          data_block_cache_key(cache_id, kind, entries[b].block_offset(), entries[b].block_frame_len(), b).value());
    };
    auto check_capacity = [&] {
      EXPECT_LE(cache->resident_bytes(), c.cache_bytes);
      for (size_t shard = 0; shard < cache->shard_count(); ++shard) EXPECT_TRUE(cache->shard_stats(shard).invariants_hold);
    };

    // Cold, then from whatever the first scan left, then again.
    for (int pass = 0; pass < 3; ++pass) {
      ImmutableTableCursor scan = reader.table_rows().cursor(std::nullopt, true);
      ASSERT_TRUE(scan.seek_to_first().has_value());
      EXPECT_EQ(morvex::test::cursor_rows(scan), model.rows) << "pass " << pass;
      check_capacity();
    }
    if (c.cache_bytes < (1 << 20)) continue;
    for (size_t b = 0; b < entries.size(); ++b) {
      EXPECT_TRUE(cached(TableBlockCacheKind::DataBlockFrame, b) != (c.zstd && b < kKept)) << "frame of block " << b;
      EXPECT_EQ(cached(TableBlockCacheKind::DataBlockDecoded, b), c.zstd && b < kKept) << "decoded block " << b;
    }
    if (!c.zstd) continue;

    // A seek starts a walk afresh: the block it lands in and the next are kept decoded, the one after is not.
    const size_t from = kKept + 1;
    ASSERT_LT(from + kKept, entries.size());
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, true);
    ASSERT_TRUE(cursor.seek(entries[from].first_key_bytes()).has_value());
    std::vector<StorageRow> walked;
    const format::ByteSpan first = entries[from].first_key_bytes();
    size_t at = 0;
    while (at < model.rows.size() &&
           TableInternalKeyBytes::from_parts(model.rows[at].physical_key, model.rows[at].commit_version).to_vector() !=
               format::Bytes(first.begin(), first.end())) {
      ++at;
    }
    ASSERT_LT(at, model.rows.size());
    for (size_t step = 0; step < 2 * (kKept + 1) && cursor.is_valid(); ++step) {
      walked.push_back(cursor.current()->row());
      ASSERT_TRUE(cursor.advance().has_value());
    }
    EXPECT_EQ(walked, std::vector<StorageRow>(model.rows.begin() + at, model.rows.begin() + at + walked.size()));
    for (size_t b = from; b <= from + kKept; ++b)
      EXPECT_EQ(cached(TableBlockCacheKind::DataBlockDecoded, b), b < from + kKept) << "decoded block " << b;
    check_capacity();
  }
}

}  // namespace
}  // namespace block_seek_scan_test
}  // namespace morvex::storage::table
