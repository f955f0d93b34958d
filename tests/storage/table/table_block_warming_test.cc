// Warming the block cache of a lazy reader from a table's encoded bytes (free
// room only) and through its byte source (within a byte budget).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures/rows.h"
#include "fixtures/table_build.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace table_block_warming_test {
namespace {

// These tests warm a lazily opened reader and then check the returned counts, the cache contents
// and the number of source reads. Most build a table with five_blocks() and open it through
// lazy_with_cache(), which zeroes the source's read counter after opening, so a later nonzero
// count comes from the calls under test. Warming from encoded bytes works on a buffer the caller
// passes in, which lets a test hand over cut or damaged bytes while the source keeps the intact
// ones. Warming from the source takes a first block and a byte budget, and reports the block to
// resume at. A seeded test uses the full block decoder as its reference for which frames may be
// cached.
TableIdentity identity(std::string text) { return TableIdentity::create(std::move(text)).value(); }

// Five blocks of two equally sized rows each.
test::TestTable five_blocks() {
  std::vector<StorageRow> rows;
  // Single-digit suffixes keep the keys equally long and already in sorted order. Rows 2i and 2i+1
  // land in block i, so key7 is in block 3.
  for (int i = 0; i < 10; ++i) rows.push_back(test::row(test::pkey("key" + std::to_string(i)), 3, "same-size"));
  test::TestTableOptions builder;
  builder.rows_per_block = 2;
  return test::build_test_table(identity("w"), test::table_rows_of(rows), builder);
}

// The source is shared with the reader, so a test can count the reads the reader makes.
struct Warmed {
  std::shared_ptr<test::BytesTableSource> source;
  ImmutableTableReader reader;
  // Length of block 0's frame. It stands for every block only because five_blocks() makes rows of
  // equal size; tables with mixed rows must take the length from each index entry.
  uint32_t frame_len;
};

// A null cache leaves the reader without one.
Warmed lazy_with_cache(const test::TestTable& artifact, std::shared_ptr<TableBlockCache> cache) {
  auto source = std::make_shared<test::BytesTableSource>(artifact.bytes);
  auto reader = ImmutableTableReader::open_source(identity("w"), source, false, true).value();
  // Taken before the reader is moved from on the next line.
  const uint32_t frame_len = reader.table_rows().lazy()->state.index_entries()[0].block_frame_len();
  if (cache) reader = ImmutableTableReader::with_block_cache(std::move(reader), cache).value();
  // Opening reads from the source too; without this reset the tests expecting zero or one read
  // would count those reads as well.
  source->reset_counts();
  return {source, std::move(reader), frame_len};
}

TEST(TableBlockWarmingTest, ReadersWithoutACacheAreLeftAlone) {
  auto artifact = five_blocks();
  auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false).value();
  auto lazy = lazy_with_cache(artifact, nullptr);
  // The eager reader has no cache and the lazy one was given none; both calls must succeed with an
  // empty result, not fail.
  for (const ImmutableTableReader* r : {&eager, &lazy.reader}) {
    EXPECT_EQ(r->warm_data_blocks_from_encoded(artifact.bytes).value(), 0u);
    EXPECT_EQ(r->warm_data_blocks_from_source(0, 1 << 20).value(), TableWarmOutcome{});
  }
  EXPECT_EQ(lazy.source->reads(), 0u);
}

TEST(TableBlockWarmingTest, EncodedWarmingFillsOnlyFreeRoom) {
  auto artifact = five_blocks();
  auto probe = lazy_with_cache(artifact, nullptr);
  // Room for exactly two frames in a single-shard cache, one entry of another table already there.
  auto cache = TableBlockCache::create(3 * probe.frame_len).value();
  // Same kind, offset, length and index as a first block could have, but under another table id,
  // so only the id keeps the two tables' entries apart.
  TableBlockCacheKey other{TableCacheTableId("other"), TableBlockCacheKind::DataBlockFrame, 64, probe.frame_len, 0};
  ASSERT_TRUE(
      cache->insert(other, std::make_shared<const backend::BlockBytes>(format::Bytes(probe.frame_len, 1))).has_value());
  auto lazy = lazy_with_cache(artifact, cache);
  // Three frames of capacity less the one already taken leaves two, so two of the five blocks go
  // in. The next check shows that the other table's entry was not evicted to make room.
  EXPECT_EQ(lazy.reader.warm_data_blocks_from_encoded(artifact.bytes).value(), 2u);
  EXPECT_TRUE(cache->contains_quiet(other));
  // Bytes that end before a frame does are refused.
  auto big = TableBlockCache::create(1 << 20).value();
  auto fresh = lazy_with_cache(artifact, big);
  // Keeps block 0 whole, which starts at offset 64, and only 5 bytes after it. The call then fails
  // as a whole instead of returning a count of 1.
  std::vector<uint8_t> cut(artifact.bytes.begin(), artifact.bytes.begin() + 64 + probe.frame_len + 5);
  auto refused = fresh.reader.warm_data_blocks_from_encoded(cut);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "table range field block_frame_len is invalid");
  EXPECT_EQ(fresh.source->reads(), 0u);
}

TEST(TableBlockWarmingTest, DamagedBlocksAreSkippedWhenWarmingFromEncodedBytes) {
  auto artifact = five_blocks();
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = lazy_with_cache(artifact, cache);
  auto damaged = artifact.bytes;
  damaged[64 + 20] ^= 0xFF;  // inside block 0
  // One bad block out of five costs only itself: the call succeeds and the blocks after it are
  // still cached.
  EXPECT_EQ(lazy.reader.warm_data_blocks_from_encoded(damaged).value(), 4u);
}

TEST(TableBlockWarmingTest, EncodedWarmingCachesExactlyTheFramesThatDecode) {
  // Seeded tables (tombstones, versions of a key across blocks, plain and
  // compressed blocks) with one byte damaged in about a third of the blocks,
  // in the head, payload or checksum: the warm-up caches a frame, byte for
  // byte, exactly when its full decode succeeds, and reads then agree.
  namespace ft = format::table;
  for (const ft::TableBlockCodec codec : {ft::TableBlockCodec::None, ft::TableBlockCodec::Zstd}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const morvex::test::TableModel model = morvex::test::random_table_model(seed, 60);
      morvex::test::TestTableOptions options;
      options.rows_per_block = 3;
      options.codec = codec;
      const auto artifact =
          morvex::test::build_test_table(identity("w"), morvex::test::table_rows_of(model.rows), options);
      // Large enough that free room never decides the outcome; otherwise a missing frame could not
      // be put down to a failed decode.
      auto cache = TableBlockCache::create(1 << 22).value();
      auto lazy = lazy_with_cache(artifact, cache);
      const LazyTableState& state = lazy.reader.table_rows().lazy()->state;
      const auto& entries = state.index_entries();
      std::mt19937_64 rng(seed);
      auto damaged = artifact.bytes;
      for (const ft::TableIndexEntry& entry : entries) {
        if (rng() % 3 != 0) continue;
        // The mask is between 1 and 255, never 0, so the XOR always changes the chosen byte.
        damaged[entry.block_offset() + rng() % entry.block_frame_len()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }

      const uint64_t inserted = lazy.reader.warm_data_blocks_from_encoded(damaged).value();
      uint64_t decoding = 0;
      for (size_t i = 0; i < entries.size(); ++i) {
        const ft::TableIndexEntry& entry = entries[i];
        const format::ByteSpan frame = format::ByteSpan(damaged).subspan(entry.block_offset(), entry.block_frame_len());
        const bool decodes = ft::decode_immutable_table_data_block(entry, frame).has_value();
        decoding += decodes ? 1 : 0;
        // The key must match the reader's own in every part, including the block's position in the
        // index, or the lookup would miss a frame that is cached.
        const TableBlockCacheKey key{state.block_cache->table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                     entry.block_offset(), entry.block_frame_len(), static_cast<uint32_t>(i)};
        const auto cached = cache->get_quiet(key);
        ASSERT_EQ(cached != nullptr, decodes) << seed << " block " << i;
        if (cached) {
          EXPECT_TRUE(std::ranges::equal(*cached, frame)) << seed << " block " << i;
        }
      }
      EXPECT_EQ(inserted, decoding);
      // Guards against an empty test: at least one block per table must have failed to decode.
      EXPECT_LT(decoding, entries.size());

      // Reads trust the warmed frames (and fetch the skipped ones).
      for (const PhysicalKey& key : model.keys) {
        for (const StorageRow& version : model.versions(key)) {
          // Bounding the lookup by the version's own commit version must return that version, not
          // a newer one of the same key.
          TablePreparedPointLookup lookup(key, version.commit_version, std::nullopt);
          // Skipped blocks still read correctly because the source holds artifact.bytes; only the
          // copy was damaged.
          auto got = lazy.reader.try_seek_prepared_point_candidate(lookup);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          ASSERT_TRUE(got->row.has_value()) << seed;
          EXPECT_EQ(got->row->row(), version) << seed;
        }
      }
    }
  }
}

TEST(TableBlockWarmingTest, SourcePreheatRespectsTheBudgetAndSkipsCachedBlocks) {
  auto artifact = five_blocks();
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = lazy_with_cache(artifact, cache);
  // With no budget nothing is loaded and the resume point stays at the requested block.
  auto zero = lazy.reader.warm_data_blocks_from_source(1, 0).value();
  EXPECT_EQ(zero.next_block, std::optional<uint64_t>(1));
  EXPECT_EQ(lazy.source->reads(), 0u);

  // A budget of 1 byte still loads one whole frame, so bytes_read can exceed the budget by up to a
  // frame. The budget decides whether to go on to another block, not how much of one to read.
  auto one = lazy.reader.warm_data_blocks_from_source(1, 1).value();
  EXPECT_EQ(one.next_block, std::optional<uint64_t>(2));
  EXPECT_EQ(one.inserted_blocks, 1u);
  EXPECT_EQ(one.bytes_read, lazy.frame_len);
  EXPECT_EQ(lazy.source->reads(), 1u);

  // Starting again from 0 meets block 1 already cached, so blocks 0, 2, 3 and 4 are read: 4
  // inserted, 1 cached, and only four frames' worth of bytes. An empty next_block means the end
  // was reached.
  auto rest = lazy.reader.warm_data_blocks_from_source(0, 1 << 20).value();
  EXPECT_FALSE(rest.next_block.has_value());
  EXPECT_EQ(rest.inserted_blocks, 4u);
  EXPECT_EQ(rest.cached_blocks, 1u);
  EXPECT_EQ(rest.bytes_read, 4u * lazy.frame_len);
  EXPECT_EQ(rest.refused_blocks, 0u);

  // Block 5 is one past the last (0 to 4); starting there is an empty result, not an error.
  EXPECT_EQ(lazy.reader.warm_data_blocks_from_source(5, 1 << 20).value(), TableWarmOutcome{});
  // Every block is now cached: a point read needs no source read.
  lazy.source->reset_counts();
  TablePreparedPointLookup lookup(test::pkey("key7"), std::nullopt, std::nullopt);
  ASSERT_TRUE(lazy.reader.try_seek_prepared_point_candidate(lookup)->row.has_value());
  EXPECT_EQ(lazy.source->reads(), 0u);
}

TEST(TableBlockWarmingTest, SourcePreheatReportsShortReads) {
  auto artifact = five_blocks();
  auto cache = TableBlockCache::create(1 << 20).value();
  // The fault does not disturb opening, since the value() calls below need it to succeed; the
  // short read first shows in the preheat, which must return an error and not a partial outcome.
  auto source = std::make_shared<test::FaultyTableSource>(artifact.bytes, 64, test::SourceFault::Short);
  auto reader = ImmutableTableReader::with_block_cache(
                    ImmutableTableReader::open_source(identity("w"), source, false, true).value(), cache)
                    .value();
  auto got = reader.warm_data_blocks_from_source(0, 1 << 20);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "failed to read table source: short table data block preheat read");
}

}  // namespace
}  // namespace table_block_warming_test
}  // namespace morvex::storage::table
