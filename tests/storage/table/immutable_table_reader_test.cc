// Opening, fingerprints, filters, the block cache attachment, materialisation
// and cloning of immutable table readers, and the block-cache behaviour of
// lazy lookups and cursors.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <random>
#include <string>

#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "fixtures/table_build.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace immutable_table_reader_test {
namespace {

using test::pkey;
using test::row;

// Unwraps the result of create at once, so the text passed in must be one that create accepts.
TableIdentity identity(std::string text) { return TableIdentity::create(std::move(text)).value(); }

// Rows are stored in the order given, so callers pass them in key order. The row limit fixes the
// block layout the tests count on: row i lands in block i / rows_per_block, so 8 rows at 2 per
// block put k05 in block 2. The table's own identity is "t", whatever identity a reader is later
// opened with.
test::TestTable build(const std::vector<StorageRow>& rows, size_t rows_per_block, bool filter = true) {
  test::TestTableOptions builder;
  builder.filter_bits_per_key = filter ? std::optional<size_t>(10) : std::nullopt;
  builder.rows_per_block = rows_per_block;
  return test::build_test_table(identity("t"), test::table_rows_of(rows), builder);
}

// Keys k00..k(n-1), one version each, equal sizes so every block frame is alike.
std::vector<StorageRow> simple_rows(size_t n) {
  // Two-digit padding keeps byte order equal to numeric order up to k99. With n above 100, k100
  // would sort before k11 and the rows would no longer be in key order.
  std::vector<StorageRow> rows;
  for (size_t i = 0; i < n; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "k%02zu", i);
    rows.push_back(row(pkey(key), 5, "value-of-fixed-size"));
  }
  return rows;
}

// The source is shared with the reader, so a test can count the reads its lookups and cursors
// cause. The count stays reachable after the reader is moved away or cloned.
struct Lazy {
  std::shared_ptr<test::BytesTableSource> source;
  ImmutableTableReader reader;
};

// Opens the table under the identity "lazy". Tests that build block cache keys by hand must use
// the same text, or they would look at entries this reader never touches. With deny set, a call to
// rows() fails instead of loading the whole table.
Lazy open_lazy(const test::TestTable& artifact, std::shared_ptr<TableBlockCache> cache = nullptr,
               bool deny = true) {
  auto source = std::make_shared<test::BytesTableSource>(artifact.bytes);
  auto reader = ImmutableTableReader::open_source(identity("lazy"), source, false, deny).value();
  if (cache) reader = ImmutableTableReader::with_block_cache(std::move(reader), cache).value();
  // Opening reads the source too. Resetting here lets reads() start at zero, so a test's count
  // covers just the lookups and scans it makes itself.
  source->reset_counts();
  return {source, std::move(reader)};
}

// Size and checksums can be compared across both kinds of reader, but the SHA-256 is optional and
// stays empty for a lazy one. Code that compares whole fingerprints of an eager and a lazy reader
// would therefore see a difference even for the same bytes.
TEST(ImmutableTableReaderTest, EagerAndLazyFingerprintsAgreeAndOnlyEagerHashesTheContent) {
  auto artifact = build(simple_rows(10), 3);
  auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false).value();
  auto lazy = open_lazy(artifact);
  const auto& e = eager.fingerprint();
  const auto& l = lazy.reader.fingerprint();
  EXPECT_EQ(e.byte_count, artifact.bytes.size());
  EXPECT_EQ(e.byte_count, l.byte_count);
  EXPECT_EQ(e.table_crc32, l.table_crc32);
  EXPECT_EQ(e.metadata_crc32, l.metadata_crc32);
  ASSERT_TRUE(e.content_sha256.has_value());
  EXPECT_FALSE(l.content_sha256.has_value());
  // The expected digest is computed here directly with OpenSSL over all the table bytes, so the
  // check does not lean on the reader's own hashing.
  TableContentDigest want{};
  SHA256(artifact.bytes.data(), artifact.bytes.size(), want.data());
  EXPECT_EQ(*e.content_sha256, want);
  // Opening from rows still has to hash the bytes it is handed: the whole fingerprint is compared
  // here, content digest included.
  auto from_rows = ImmutableTableReader::from_validated_rows(artifact.facts, artifact.bytes, artifact.rows, true, false);
  EXPECT_EQ(from_rows->fingerprint(), e);
  // The lazy open read five ranges at most, none of them a data block.
  auto source = std::make_shared<test::BytesTableSource>(artifact.bytes);
  // Opened directly rather than through open_lazy, which would reset the count that is checked
  // next.
  ASSERT_TRUE(ImmutableTableReader::open_source(identity("l"), source, false, true).has_value());
  EXPECT_EQ(source->reads(), 5u);
}

// The expected values isolate the bits. With the same arguments, 0x03 against 0x07 shows that 0x04
// follows the filter, and 0x07 against 0x0F shows that 0x08 follows an attached block cache.
TEST(ImmutableTableReaderTest, FlagsFollowFilterAndResidency) {
  auto with_filter = build(simple_rows(6), 2, true);
  auto without = build(simple_rows(6), 2, false);
  // The table holds no filter, yet the flag is set when the first bool is false; with true, as in
  // the next check, the reader goes without one. So that argument matters just for tables that
  // carry no filter of their own.
  EXPECT_EQ(ImmutableTableReader::open_bytes(identity("a"), without.bytes, false, false)->feature_flags(), 0x07);
  EXPECT_EQ(ImmutableTableReader::open_bytes(identity("a"), without.bytes, true, false)->feature_flags(), 0x03);
  EXPECT_EQ(ImmutableTableReader::open_bytes(identity("a"), with_filter.bytes, true, false)->feature_flags(), 0x07);
  // A lazy reader does not make up for a missing filter, as its rows are not in memory at opening.
  EXPECT_EQ(open_lazy(without).reader.feature_flags(), 0x03);
  auto lazy = open_lazy(with_filter, TableBlockCache::create(1 << 20).value());
  EXPECT_EQ(lazy.reader.feature_flags(), 0x0F);
  // Nothing is resident in a lazy reader, even with a cache attached: blocks held by the cache are
  // not counted as the reader's own.
  EXPECT_EQ(lazy.reader.resident_row_count(), 0u);
  EXPECT_EQ(lazy.reader.resident_block_count(), 0u);
  auto eager = ImmutableTableReader::open_bytes(identity("a"), with_filter.bytes, false, false).value();
  // Six rows at two per block give the three resident blocks expected below.
  EXPECT_EQ(eager.resident_row_count(), 6u);
  EXPECT_EQ(eager.resident_block_count(), 3u);
  // Attaching a cache to an eager reader succeeds but leaves the flags at 0x07, so success of
  // with_block_cache does not mean that the cache bit is set.
  auto eager_cached = ImmutableTableReader::with_block_cache(eager, TableBlockCache::create(1 << 20).value()).value();
  EXPECT_EQ(eager_cached.feature_flags(), 0x07);
}

TEST(ImmutableTableReaderTest, BlockCacheIdentityLengthIsBounded) {
  auto artifact = build(simple_rows(4), 2);
  auto cache = TableBlockCache::create(1 << 20).value();
  // The two lengths sit on either side of the limit. Both readers open, as value() is taken on
  // each; it is attaching the cache that refuses 513 characters, so a long identity is a problem
  // just for cached readers.
  for (size_t len : {512u, 513u}) {
    auto reader = ImmutableTableReader::open_source(identity(std::string(len, 'a')),
                                                    std::make_shared<test::BytesTableSource>(artifact.bytes), false,
                                                    true)
                      .value();
    auto attached = ImmutableTableReader::with_block_cache(std::move(reader), cache);
    if (len == 512) {
      EXPECT_TRUE(attached.has_value());
    } else {
      ASSERT_FALSE(attached.has_value());
      EXPECT_EQ(attached.error().to_string(), "table configuration field table_cache_id is invalid: is too large");
    }
  }
}

TEST(ImmutableTableReaderTest, FromValidatedRowsRefusesRowsThatAreNotTheTable) {
  auto artifact = build(simple_rows(6), 2);
  // Five rows against facts that describe six: the count gives the mismatch away.
  auto fewer = artifact.rows;
  fewer.pop_back();
  auto r1 = ImmutableTableReader::from_validated_rows(artifact.facts, artifact.bytes, fewer, false, false);
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error().to_string(), "table range field table_filter_row_count is invalid");
  // The count still matches here, so the refusal has to come from the keys: the last row is now
  // k99, while the facts end the table at k05.
  auto changed = artifact.rows;
  changed.back() = TableRow(row(pkey("k99"), 5));
  auto r2 = ImmutableTableReader::from_validated_rows(artifact.facts, artifact.bytes, changed, false, false);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().to_string(), "table range field table_filter_key_range is invalid");
}

// Each refused frame is expected to name its own field, so the messages pin down which check fired
// and not merely that one did.
TEST(ImmutableTableReaderTest, PersistedFiltersMustBeSound) {
  auto artifact = build(simple_rows(4), 2);
  auto facts = artifact.facts;
  // A null message marks a frame that must be accepted. The third case claims 81 bits while 10
  // bytes hold 80; the last claims 80 * 8 + 8 = 648 bits, which is exactly its 81 bytes.
  struct Case {
    uint64_t keys;
    uint8_t probes;
    uint64_t bits;
    size_t bytes;
    const char* message;
  } cases[] = {
      {0, 7, 80, 10, "table range field table_filter_key_count is invalid"},
      {4, 31, 80, 10, "table range field bloom_probes is invalid"},
      {4, 7, 81, 10, "table range field bloom_bits is invalid"},
      {4, 7, 80 * 8 + 8, 81, nullptr},
  };
  for (const Case& c : cases) {
    format::table::TableFilterFrame frame;
    frame.key_count = c.keys;
    frame.filter_probes = c.probes;
    frame.filter_bits = c.bits;
    // No bit is set in any of the frames, including the accepted one, so acceptance here depends
    // on counts and sizes and not on which keys the filter would admit.
    frame.bits.assign(c.bytes, 0);
    auto got = TableReaderFilter::from_persisted_frame(facts, frame);
    if (c.message) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().to_string(), c.message);
    } else {
      EXPECT_TRUE(got.has_value());
    }
  }
}

// The failed rows() call changes the reader: lookups that would have read single blocks now return
// the stored error as well. Calling rows() on a denying reader is therefore not a harmless probe.
TEST(ImmutableTableReaderTest, DeniedMaterialisationIsStoredAndRepeatedByEveryRead) {
  auto artifact = build(simple_rows(6), 2);
  auto lazy = open_lazy(artifact, nullptr, /*deny=*/true);
  // The clone has to be taken before rows() runs, since it stands for a reader that has no stored
  // outcome yet.
  ImmutableTableReader before = lazy.reader.clone();
  auto rows = lazy.reader.rows();
  ASSERT_FALSE(rows.has_value());
  const std::string message =
      "lazy table full materialization denied: lazy reader full materialization denied by runtime policy";
  EXPECT_EQ(rows.error().to_string(), message);
  TablePreparedPointLookup lookup(pkey("k01"), std::nullopt, std::nullopt);
  auto seek = lazy.reader.try_seek_prepared_point_candidate(lookup);
  ASSERT_FALSE(seek.has_value());
  EXPECT_EQ(seek.error().to_string(), message);
  // Making a cursor returns no error by itself. The stored failure shows in is_failed() and comes
  // back as an error from the first seek, so callers must check one of the two.
  ImmutableTableCursor cursor = lazy.reader.table_rows().cursor(std::nullopt, true);
  EXPECT_TRUE(cursor.is_failed());
  EXPECT_EQ(cursor.seek_to_first().error().to_string(), message);
  // A clone made after carries the outcome; one made before still reads block by block.
  EXPECT_FALSE(lazy.reader.clone().try_get_exact(artifact.rows[0].internal_key().span()).has_value());
  // The same key and the same table as the failing lookup above; the difference is just when the
  // clone was made.
  auto fresh = before.try_get_exact(artifact.rows[0].internal_key().span());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->has_value());
}

TEST(ImmutableTableReaderTest, MaterialisedLazyReaderStopsReadingItsSource) {
  auto artifact = build(simple_rows(6), 2);
  auto lazy = open_lazy(artifact, nullptr, /*deny=*/false);
  ImmutableTableReader before = lazy.reader.clone();
  ASSERT_EQ(lazy.reader.rows()->size(), 6u);
  // Six rows at two per block are three blocks, each fetched once by the full load.
  EXPECT_EQ(lazy.source->reads(), 3u);
  // Cloned after the load, so it carries the stored rows: its lookup leaves the count at 3 and its
  // cursor is not lazy.
  ImmutableTableReader after = lazy.reader.clone();
  TablePreparedPointLookup lookup(pkey("k03"), std::nullopt, std::nullopt);
  ASSERT_TRUE(after.try_seek_prepared_point_candidate(lookup)->row.has_value());
  EXPECT_FALSE(after.table_rows().cursor(std::nullopt, true).is_lazy());
  EXPECT_EQ(lazy.source->reads(), 3u);
  // The earlier clone does not see the load, so finding k03 costs it one block read and takes the
  // count from 3 to 4.
  ASSERT_TRUE(before.try_seek_prepared_point_candidate(lookup)->row.has_value());
  EXPECT_EQ(lazy.source->reads(), 4u);
}

TEST(LazyLookupTest, KeysOutsideTheRangeOrRuledOutByTheFilterReadNothing) {
  auto artifact = build(simple_rows(8), 2);
  auto lazy = open_lazy(artifact);
  // "a" sorts before k00, the first key. The lookup ends on the key range alone: no row is
  // examined, but the probe is still counted.
  TablePreparedPointLookup before(pkey("a"), std::nullopt, std::nullopt);
  auto got = lazy.reader.try_seek_prepared_point_candidate(before);
  EXPECT_FALSE(got->row.has_value());
  EXPECT_EQ(got->examined, 0u);
  EXPECT_EQ(before.probe_count(), 1u);
  // Keys inside the range that the filter excludes cost no read either.
  const auto& filter = lazy.reader.table_rows().lazy()->state.filter->filter;
  int excluded = 0;
  for (int i = 0; i < 200 && excluded < 5; ++i) {
    // Names such as k00x or k010x sort between stored keys, so the key range alone cannot exclude
    // them.
    auto key = pkey("k0" + std::to_string(i) + "x");
    // A Bloom filter may say yes to an absent key. Such a key would cost a block read and spoil
    // the zero count below, so it is skipped.
    if (filter.might_contain(format::encode_physical_key(key))) continue;
    ++excluded;
    TablePreparedPointLookup lookup(key, std::nullopt, std::nullopt);
    EXPECT_FALSE(lazy.reader.try_seek_prepared_point_candidate(lookup)->row.has_value());
    EXPECT_TRUE(lazy.reader.try_physical_key_rows(key)->empty());
  }
  // Guards against an empty pass: had the filter excluded none of the keys, the loop would have
  // checked nothing.
  EXPECT_GT(excluded, 0);
  EXPECT_EQ(lazy.source->reads(), 0u);
  // After the table's last key: no read for an exact lookup.
  EXPECT_FALSE(lazy.reader.try_get_exact(format::encode_internal_key(pkey("z"), core::CommitVersion(1)))->has_value());
  EXPECT_EQ(lazy.source->reads(), 0u);
}

TEST(LazyLookupTest, VersionsSpanningTwoBlocksAreFollowed) {
  // Block 0: A@9, A@7 (both too late for the timestamp bound); block 1: A@5, B@1.
  std::vector<StorageRow> rows{row(pkey("A"), 9, "v9", 900), row(pkey("A"), 7, "v7", 700),
                               row(pkey("A"), 5, "v5", 500), row(pkey("B"), 1, "b", 100)};
  auto artifact = build(rows, 2);
  auto lazy = open_lazy(artifact);
  // With the bound at 600, A@9 (900) and A@7 (700) are passed over and A@5 (500) is the newest row
  // allowed. A lookup that gave up at the end of block 0 would wrongly report the key as absent.
  TablePreparedPointLookup lookup(pkey("A"), std::nullopt, core::Timestamp(600));
  auto got = lazy.reader.try_seek_prepared_point_candidate(lookup);
  ASSERT_TRUE(got->row.has_value());
  EXPECT_EQ(got->row->row(), rows[2]);
  // Two rejected rows plus the one found make three, and one read for each of the two blocks. The
  // reads are checked before the next call, which reads the source again as there is no cache.
  EXPECT_EQ(got->examined, 3u);
  EXPECT_EQ(lazy.source->reads(), 2u);
  // No timestamp bound applies here, so all three versions come back, newest first, and B@1 in the
  // same block as A@5 is left out.
  auto versions = lazy.reader.try_physical_key_rows(pkey("A"));
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[2].row(), rows[2]);
}

TEST(LazyLookupTest, CacheServesTheSecondSeekOfABlock) {
  auto artifact = build(simple_rows(8), 2);
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = open_lazy(artifact, cache);
  // k05 is row 5, so at two rows per block it sits in block 2 next to k04. That is why entry 2 is
  // inspected and why k04 is sought afterwards.
  TablePreparedPointLookup lookup(pkey("k05"), std::nullopt, std::nullopt);
  ASSERT_TRUE(lazy.reader.try_seek_prepared_point_candidate(lookup)->row.has_value());
  EXPECT_EQ(lazy.source->reads(), 1u);
  const auto& entry = lazy.reader.table_rows().lazy()->state.index_entries()[2];
  TableCacheTableId id("lazy");
  // The frame is cached carrying its offsets.
  auto frame_key =
      *data_block_cache_key(id, TableBlockCacheKind::DataBlockFrame, entry.block_offset(), entry.block_frame_len(), 2);
  // The lookup hash must be derived from the very key passed with it. The companion is stored with
  // the frame, so one cache lookup returns both.
  const TableBlockCacheHit hit = cache->get_with_companion_hashed(frame_key, table_block_cache_key_hash(frame_key));
  EXPECT_NE(hit.value, nullptr);
  ASSERT_NE(hit.companion, nullptr);
  // A different key of the same block is used, which shows that the block is cached and not just
  // the answer for k05.
  TablePreparedPointLookup again(pkey("k04"), std::nullopt, std::nullopt);
  ASSERT_TRUE(lazy.reader.try_seek_prepared_point_candidate(again)->row.has_value());
  EXPECT_EQ(lazy.source->reads(), 1u);
  // Without a cache every seek reads.
  auto uncached = open_lazy(artifact);
  for (int i = 0; i < 3; ++i) {
    TablePreparedPointLookup l(pkey("k05"), std::nullopt, std::nullopt);
    ASSERT_TRUE(uncached.reader.try_seek_prepared_point_candidate(l)->row.has_value());
  }
  EXPECT_EQ(uncached.source->reads(), 3u);
}

// The cache is filled by hand before the reader has read any block: the true frame of block 1,
// with a companion that cannot be its offsets. The lookup must then find k03 from the frame alone.
TEST(LazyLookupTest, UnusableCachedOffsetsAreRecomputed) {
  auto artifact = build(simple_rows(8), 2);
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = open_lazy(artifact, cache);
  const auto& entry = lazy.reader.table_rows().lazy()->state.index_entries()[1];
  TableCacheTableId id("lazy");
  // Table identity, kind, offset, length and block number must all equal what the reader uses; a
  // key differing in one of them would be missed and the reader would go to the source.
  auto frame_key =
      *data_block_cache_key(id, TableBlockCacheKind::DataBlockFrame, entry.block_offset(), entry.block_frame_len(), 1);
  const auto& bytes = artifact.bytes;
  // The frame is cut from the table bytes exactly as the index entry describes it, offset to
  // offset plus length.
  ASSERT_TRUE(cache->insert(frame_key, std::make_shared<const backend::BlockBytes>(format::Bytes(
                                           bytes.begin() + entry.block_offset(),
                                           bytes.begin() + entry.block_offset() + entry.block_frame_len()))));
  auto attached = cache->attach_companion_hashed(frame_key, table_block_cache_key_hash(frame_key),
                                                 std::make_shared<const backend::BlockBytes>(format::Bytes(6, 0)));
  ASSERT_TRUE(attached.has_value());
  // Makes sure the bad companion is really in place; otherwise the lookup would succeed without
  // having met it.
  ASSERT_EQ(attached->kind, TableBlockCacheInsertKind::Inserted);
  TablePreparedPointLookup lookup(pkey("k03"), std::nullopt, std::nullopt);
  auto got = lazy.reader.try_seek_prepared_point_candidate(lookup);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_TRUE(got->row.has_value());
  EXPECT_EQ(got->row->row(), simple_rows(8)[3]);
  // No read proves that the frame came from the cache, so bad offsets cost a recomputation and not
  // a second fetch.
  EXPECT_EQ(lazy.source->reads(), 0u);
}

TEST(LazyCursorTest, UpperBoundStopsBeforeReadingTheNextBlock) {
  auto artifact = build(simple_rows(8), 2);
  auto lazy = open_lazy(artifact);
  const auto scope = format::encode_physical_key(pkey(""));
  // Up to k04 excluded: blocks 0 and 1 only.
  auto bounds = TableKeyBounds::physical_range(
                    {}, TablePhysicalKeyBound::unbounded(),
                    TablePhysicalKeyBound::excluded(TablePhysicalKeyBytes::from_physical_key(pkey("k04"))))
                    .value();
  // k00 to k03 fill blocks 0 and 1, and k04 opens block 2. The cursor has to learn that the range
  // is over without fetching block 2, which would make the count 3.
  auto cursor = lazy.reader.bounded_cursor(bounds);
  ASSERT_TRUE(cursor->seek_to_first().has_value());
  size_t n = 0;
  while (cursor->is_valid()) {
    ++n;
    ASSERT_TRUE(cursor->advance().has_value());
  }
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(lazy.source->reads(), 2u);
  // A seek after the last key reads nothing; between blocks lands on the next block's first row.
  ImmutableTableCursor bare = lazy.reader.table_rows().cursor(std::nullopt, true);
  // Starts the count afresh, as the bounded walk above has already read two blocks.
  lazy.source->reset_counts();
  ASSERT_TRUE(bare.seek(TableInternalKeyBytes::from_parts(pkey("z"), core::CommitVersion(1)).span()).has_value());
  EXPECT_FALSE(bare.is_valid());
  EXPECT_EQ(lazy.source->reads(), 0u);
  // k01x sorts after k01, the last key of block 0, and before k02, the first of block 1, so the
  // seek must land on row 2 and not end where block 0 ends.
  ASSERT_TRUE(bare.seek(TableInternalKeyBytes::from_parts(pkey("k01x"), core::CommitVersion(1)).span()).has_value());
  ASSERT_TRUE(bare.is_valid());
  EXPECT_EQ(bare.current()->row(), simple_rows(8)[2]);
}

TEST(LazyCursorTest, CursorWithoutCacheFillInsertsNothing) {
  auto artifact = build(simple_rows(8), 2);
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = open_lazy(artifact, cache);
  // An empty prefix admits all rows, so each block passes through this cursor and any insertion
  // would show in resident_bytes().
  auto cursor = lazy.reader.bounded_cursor_without_cache_fill(TableKeyBounds::prefix({}));
  ASSERT_TRUE(cursor->seek_to_first().has_value());
  while (cursor->is_valid()) ASSERT_TRUE(cursor->advance().has_value());
  EXPECT_EQ(cache->resident_bytes(), 0u);
  // The same walk with a filling cursor is the counterpart: it shows that the cache was attached
  // and able to take blocks, so the zero above is not an accident.
  auto filling = lazy.reader.bounded_cursor(TableKeyBounds::prefix({}));
  ASSERT_TRUE(filling->seek_to_first().has_value());
  while (filling->is_valid()) ASSERT_TRUE(filling->advance().has_value());
  EXPECT_GT(cache->resident_bytes(), 0u);
}

// Filling cursors share one state with their reader: a cursor made from a
// reader given a cache afterwards, or from a clone, or walking after its
// reader is gone, still reads through that cache and fills it; one that
// leaves the cache alone still gets a state of its own.
TEST(LazyCursorTest, CursorsOfEveryOriginReadThroughTheCacheTheReaderWasGiven) {
  auto artifact = build(simple_rows(8), 2);
  auto cache = TableBlockCache::create(1 << 20).value();
  auto lazy = open_lazy(artifact);
  // Must be made before with_block_cache, which takes the reader by move and leaves lazy.reader
  // unfit for further use here.
  auto before_cache = lazy.reader.bounded_cursor(TableKeyBounds::prefix({}));
  ImmutableTableReader cached = ImmutableTableReader::with_block_cache(std::move(lazy.reader), cache).value();
  auto walk = [&](TableCursor& cursor) {
    std::vector<StorageRow> rows;
    EXPECT_TRUE(cursor.seek_to_first().has_value());
    while (cursor.is_valid()) {
      rows.push_back(cursor.current()->row());
      EXPECT_TRUE(cursor.advance().has_value());
    }
    return rows;
  };
  // Made before the cache was attached: it reads the source, caching nothing.
  EXPECT_EQ(walk(*before_cache), simple_rows(8));
  EXPECT_EQ(cache->resident_bytes(), 0u);
  const uint64_t reads_before = lazy.source->reads();
  EXPECT_GT(reads_before, 0u);

  // This walk comes before any filling one, while the cache is still empty, so a single block
  // inserted by it would be noticed.
  auto leaving = cached.bounded_cursor_without_cache_fill(TableKeyBounds::prefix({}));
  EXPECT_EQ(walk(*leaving), simple_rows(8));
  EXPECT_EQ(cache->resident_bytes(), 0u);

  std::unique_ptr<TableCursor> outliving;
  {
    // The clone is destroyed at the end of this block, before the cursor is walked. The cursor
    // therefore has to keep alive whatever it needs of the reader's state, the cache included.
    ImmutableTableReader clone = cached.clone();
    outliving = clone.bounded_cursor(TableKeyBounds::prefix({}));
  }
  EXPECT_EQ(walk(*outliving), simple_rows(8));
  const uint64_t filled = cache->resident_bytes();
  EXPECT_GT(filled, 0u);
  // Every block is cached now: a second filling walk reads nothing more from the source.
  const uint64_t reads_filled = lazy.source->reads();
  auto again = cached.bounded_cursor(TableKeyBounds::prefix({}));
  EXPECT_EQ(walk(*again), simple_rows(8));
  EXPECT_EQ(lazy.source->reads(), reads_filled);
  EXPECT_EQ(cache->resident_bytes(), filled);
}

TEST(EagerCursorTest, BareCursorIgnoresBoundsAndTheBoundedOneAppliesThem) {
  auto artifact = build(simple_rows(6), 2);
  auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false).value();
  auto bounds = TableKeyBounds::physical_range(
                    {}, TablePhysicalKeyBound::included(TablePhysicalKeyBytes::from_physical_key(pkey("k02"))),
                    TablePhysicalKeyBound::included(TablePhysicalKeyBytes::from_physical_key(pkey("k03"))))
                    .value();
  // On an eager reader the bounds given to the bare cursor do not limit it: it starts at k00
  // although the range begins at k02. Callers that want the range applied must use bounded_cursor.
  ImmutableTableCursor bare = eager.table_rows().cursor(bounds, true);
  ASSERT_TRUE(bare.seek_to_first().has_value());
  EXPECT_EQ(bare.current()->row(), simple_rows(6)[0]);
  auto bounded = eager.bounded_cursor(bounds);
  ASSERT_TRUE(bounded->seek_to_first().has_value());
  EXPECT_EQ(bounded->current()->row(), simple_rows(6)[2]);
}

// An eager walk fetches rows some steps ahead of where it stands: over
// tables of sizes about that distance, a seek to every row, walked to the end,
// shows exactly the table from that row on.
TEST(EagerCursorTest, SeeksToEveryRowWalkTheRestOfTheTable) {
  // At four rows per block, 4 and 8 end on a full block, while 5, 9 and 13 leave one row over, so
  // walks also end at and just past block edges.
  for (size_t size : {1, 2, 3, 4, 5, 8, 9, 13, 30}) {
    SCOPED_TRACE(size);
    const std::vector<StorageRow> rows = simple_rows(size);
    auto artifact = build(rows, 4);
    auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false).value();
    auto bounds =
        TableKeyBounds::physical_range({}, TablePhysicalKeyBound::unbounded(), TablePhysicalKeyBound::unbounded())
            .value();
    for (size_t start = 0; start < size; ++start) {
      // A new cursor for each start, so that rows fetched ahead by an earlier walk cannot hide a
      // mistake in this one.
      ImmutableTableCursor cursor = eager.table_rows().cursor(bounds, true);
      ASSERT_TRUE(cursor.seek(TableInternalKeyBytes::from_row(rows[start]).span()).has_value());
      std::vector<StorageRow> seen;
      while (cursor.is_valid()) {
        seen.push_back(cursor.current()->row());
        ASSERT_TRUE(cursor.advance().has_value());
      }
      EXPECT_EQ(seen, std::vector<StorageRow>(rows.begin() + static_cast<std::ptrdiff_t>(start), rows.end()))
          << "from row " << start;
    }
  }
}

// An eager cursor's seek bisects the rows' search words. Keys that share long
// prefixes, whole 8-byte words and groups of them (two spaces, user keys alike
// for dozens of bytes, versions side by side) and targets between, before and
// after them must land where a plain bisection of the keys lands.
TEST(EagerCursorTest, SeeksLandWhereAPlainBisectionOfTheKeysLands) {
  // A fixed seed repeats the same number sequence on each run.
  std::mt19937_64 random(20261221);
  std::vector<StorageRow> rows;
  for (std::string_view space : {"default", "orders-of-the-week"}) {
    for (size_t i = 0; i < 180; ++i) {
      // 180 draws from 40 order numbers make many user keys share the number and differ just in
      // the run of letters appended next, or not at all.
      std::string user = "customer/000000000000/order/" + std::to_string(random() % 40);
      user.append(random() % 24, static_cast<char>('a' + random() % 3));
      // Both versions share the whole physical key and differ just in the 8 bytes at the end, so a
      // search has to compare to the very end to tell them apart.
      for (uint64_t version : {3, 9}) rows.push_back(row(pkey(user, space), version, "v"));
    }
  }
  // Returns a copy, as the span points into a local key that is gone once the lambda returns.
  auto key_of_row = [](const StorageRow& r) {
    const auto key = TableInternalKeyBytes::from_row(r);
    return std::vector<uint8_t>(key.span().begin(), key.span().end());
  };
  // Sorted by encoded bytes, not by the order of creation: a newer version sorts first, so version
  // 9 of a key comes before version 3 although it was added after it.
  std::sort(rows.begin(), rows.end(), [&](const StorageRow& a, const StorageRow& b) {
    return compare_key_bytes(key_of_row(a), key_of_row(b)) < 0;
  });
  // Needs the sort above, since unique drops just neighbouring equals. The same user key can be
  // drawn twice, and one row for each key makes the expected position unambiguous.
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [&](const StorageRow& a, const StorageRow& b) { return key_of_row(a) == key_of_row(b); }),
             rows.end());
  // Kept parallel to rows: keys[i] is the encoded key of rows[i], so a position found among the
  // keys can be used directly to pick the expected row.
  std::vector<std::vector<uint8_t>> keys;
  for (const StorageRow& r : rows) keys.push_back(key_of_row(r));

  std::vector<std::vector<uint8_t>> targets = {{}, std::vector<uint8_t>(64, 0xFF)};
  for (const std::vector<uint8_t>& key : keys) {
    targets.push_back(key);
    std::vector<uint8_t> after = key;
    // The key with a zero byte added is the smallest byte string greater than the key, so this
    // target must land on the next row.
    after.push_back(0);
    targets.push_back(after);
    // A proper prefix sorts before the key itself, so this target lands on that key or on an
    // earlier one, never after it.
    targets.emplace_back(key.begin(), key.end() - 1);
    targets.emplace_back(key.begin(), key.end() - 8);  // the physical key alone
    std::vector<uint8_t> bumped = key;
    // The mask runs from 1 to 255 and is never zero, so the chosen byte always changes and the
    // target differs from the key.
    bumped[random() % bumped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    targets.push_back(bumped);
  }

  auto artifact = build(rows, 16);
  auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false).value();
  // One cursor serves all targets, so seeks go forwards and backwards from wherever the last one
  // stopped, also after it has run past the end.
  ImmutableTableCursor cursor = eager.table_rows().cursor(std::nullopt, true);
  for (const std::vector<uint8_t>& target : targets) {
    // Index of the first key not less than the target, or keys.size() if there is none: for keys
    // b, d and target c it is 1.
    const size_t want = static_cast<size_t>(
        std::partition_point(keys.begin(), keys.end(),
                             [&](const std::vector<uint8_t>& key) { return compare_key_bytes(key, target) < 0; }) -
        keys.begin());
    // Seeking past the last key is no error: the call succeeds and the cursor is simply not valid
    // afterwards.
    ASSERT_TRUE(cursor.seek(target).has_value());
    if (want == rows.size()) {
      EXPECT_FALSE(cursor.is_valid()) << "a target past every key";
    } else {
      ASSERT_TRUE(cursor.is_valid());
      EXPECT_EQ(cursor.current()->row(), rows[want]);
    }
  }
}

}  // namespace
}  // namespace immutable_table_reader_test
}  // namespace morvex::storage::table
