// The in-place block reads of lazy tables against the straightforward whole-
// block decode, on seeded random tables with deletion markers, versions of one
// key spread over several blocks and seeks at every block boundary: the block
// view's rows and bisection, cursor seeks followed by a run of next rows, and
// point reads served from the decoded-block cache without touching the source,
// and the bytes a decoded block holds against what the cache charges for it.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "fixtures/table_build.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/backend/block_buffer_pool.h"
#include "storage/format/crc32.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/data_block_seek.h"
#include "storage/format/table/data_block_view.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace lazy_block_read_test {
namespace {

namespace ft = format::table;

struct Shape {
  uint32_t seed;
  size_t keys;
  size_t rows_per_block;
  bool zstd;
};

class LazyBlockReadTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    const Shape s = GetParam();
    model_ = test::random_table_model(s.seed, s.keys);
    test::TestTableOptions options;
    options.rows_per_block = s.rows_per_block;
    options.codec = s.zstd ? ft::TableBlockCodec::Zstd : ft::TableBlockCodec::None;
    table_ = test::build_test_table(TableIdentity::create("t").value(), test::table_rows_of(model_.rows), options);
    source_ = std::make_shared<test::BytesTableSource>(table_->bytes);
  }

  // A lazy reader over the table, with a block cache large enough to hold all of it.
  ImmutableTableReader cached_reader(std::shared_ptr<TableBlockCache> cache) const {
    return ImmutableTableReader::with_block_cache(
               ImmutableTableReader::open_source(TableIdentity::create("c").value(), source_, false, true).value(),
               std::move(cache))
        .value();
  }

  // Seek targets: every row's key, a key just before and just after it (a newer
  // and an older version), and the bare physical keys of present and absent keys.
  std::vector<format::Bytes> seek_targets() const {
    std::vector<format::Bytes> out;
    for (const StorageRow& r : model_.rows) {
      const uint64_t v = r.commit_version.get();
      out.push_back(TableInternalKeyBytes::from_row(r).to_vector());
      out.push_back(TableInternalKeyBytes::from_parts(r.physical_key, core::CommitVersion(v + 1)).to_vector());
      out.push_back(TableInternalKeyBytes::from_parts(r.physical_key, core::CommitVersion(v - 1)).to_vector());
    }
    for (const auto* pool : {&model_.keys, &model_.absent_keys})
      for (const PhysicalKey& k : *pool) out.push_back(format::encode_physical_key(k));
    return out;
  }

  // Every present and absent key, newest and as of version 20, read through `reader`
  // and compared with the model.
  void expect_point_reads_match_model(const ImmutableTableReader& reader) const {
    for (const auto* pool : {&model_.keys, &model_.absent_keys}) {
      for (const PhysicalKey& key : *pool) {
        for (std::optional<uint64_t> version : {std::optional<uint64_t>(), std::optional<uint64_t>(20)}) {
          TablePreparedPointLookup lookup(key, version ? std::optional(core::CommitVersion(*version)) : std::nullopt,
                                          std::nullopt);
          auto got = reader.try_seek_prepared_point_candidate(lookup);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          auto want = model_.point(key, version, std::nullopt);
          ASSERT_EQ(got->row.has_value(), want.has_value());
          if (want) {
            EXPECT_EQ(got->row->row(), *want);
          }
        }
      }
    }
  }

  test::TableModel model_;
  std::optional<test::TestTable> table_;
  std::shared_ptr<test::BytesTableSource> source_;
};

TEST_P(LazyBlockReadTest, BlockViewAgreesWithTheWholeBlockDecode) {
  auto reader = ImmutableTableReader::open_source(TableIdentity::create("v").value(), source_, false, true).value();
  const auto& entries = reader.table_rows().lazy()->state.index_entries();
  ASSERT_GT(entries.size(), 3u);
  const auto targets = seek_targets();
  for (const ft::TableIndexEntry& entry : entries) {
    const format::ByteSpan frame =
        format::ByteSpan(table_->bytes).subspan(entry.block_offset(), entry.block_frame_len());
    auto block = ft::decode_immutable_table_data_block(entry, frame);
    ASSERT_TRUE(block.has_value()) << block.error().to_string();
    auto decoded = ft::decode_table_block_frame_as(frame, ft::TableBlockType::Data);
    ASSERT_TRUE(decoded.has_value());
    auto offsets = ft::DataBlockView::validate(entry, decoded->payload());
    ASSERT_TRUE(offsets.has_value()) << offsets.error().to_string();
    const format::Bytes offset_bytes = ft::entry_offsets_bytes(*offsets);
    auto view = ft::DataBlockView::over_trusted(decoded->payload(), offset_bytes);
    ASSERT_TRUE(view.has_value()) << view.error().to_string();

    const auto& want = block->entries();
    ASSERT_EQ(view->entry_count(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(std::ranges::equal(view->key_at(i).value(), want[i].key_bytes));
      auto row = view->row_at(i);
      ASSERT_TRUE(row.has_value()) << row.error().to_string();
      EXPECT_EQ(*row, want[i].row());
    }
    // The same bisection steered by the block's search words, as the cache keeps them beside its offsets.
    const format::Bytes with_words = ft::entry_offsets_with_search_words(offset_bytes, decoded->payload());
    const auto split = ft::split_entry_offsets_value(with_words, static_cast<uint32_t>(want.size()));
    ASSERT_TRUE(split.has_value());
    ASSERT_FALSE(split->search_words.empty());
    auto steered = ft::DataBlockView::over_trusted(decoded->payload(), split->offsets, split->search_words);
    ASSERT_TRUE(steered.has_value()) << steered.error().to_string();
    EXPECT_FALSE(steered->search_words().empty());
    for (const format::Bytes& target : targets) {
      const auto it = std::partition_point(want.begin(), want.end(), [&](const ft::TableDataEntry& e) {
        return compare_key_bytes(e.key_bytes, target) == std::strong_ordering::less;
      });
      EXPECT_EQ(view->lower_bound(target).value(), static_cast<size_t>(it - want.begin()));
      EXPECT_EQ(steered->lower_bound(target).value(), static_cast<size_t>(it - want.begin()));
    }
    // Words of the wrong length for the block are dropped, not followed.
    auto misfit = ft::DataBlockView::over_trusted(decoded->payload(), split->offsets,
                                                  format::ByteSpan(split->search_words).subspan(8));
    ASSERT_TRUE(misfit.has_value());
    EXPECT_TRUE(misfit->search_words().empty());
    // Offsets that do not frame the payload are refused, never followed.
    format::Bytes shifted = offset_bytes;
    shifted[0] += 1;
    EXPECT_FALSE(ft::DataBlockView::over_trusted(decoded->payload(), shifted).has_value());
    EXPECT_FALSE(ft::DataBlockView::over_trusted(decoded->payload(),
                                                 format::ByteSpan(offset_bytes).first(offset_bytes.size() - 4))
                     .has_value());
  }
}

TEST_P(LazyBlockReadTest, SeekThenNextRowsMatchTheModelColdAndFromTheCache) {
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(cache);
  const auto targets = seek_targets();
  for (int pass = 0; pass < 2; ++pass) {
    source_->reset_counts();
    for (const format::Bytes& target : targets) {
      ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true);
      ASSERT_TRUE(cursor.seek(target).has_value());
      const auto first = std::partition_point(model_.rows.begin(), model_.rows.end(), [&](const StorageRow& r) {
        return compare_key_bytes(TableInternalKeyBytes::from_row(r).span(), target) == std::strong_ordering::less;
      });
      auto want = first;
      for (int step = 0; step < 11 && want != model_.rows.end(); ++step, ++want) {
        ASSERT_TRUE(cursor.is_valid());
        EXPECT_EQ(cursor.current()->row(), *want);
        EXPECT_EQ(cursor.current_key()->to_vector(), TableInternalKeyBytes::from_row(*want).to_vector());
        ASSERT_TRUE(cursor.advance().has_value());
      }
      if (want == model_.rows.end()) {
        EXPECT_FALSE(cursor.is_valid());
      }
    }
    if (pass == 1) {
      EXPECT_EQ(source_->reads(), 0u) << "a warm cache serves every block";
    }
  }
  // A full walk, and one that does not fill the cache (it re-checks cached frames).
  for (bool fill : {true, false}) {
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, fill);
    ASSERT_TRUE(cursor.seek_to_first().has_value());
    std::vector<StorageRow> got;
    while (cursor.is_valid()) {
      got.push_back(cursor.current()->row());
      ASSERT_TRUE(cursor.advance().has_value());
    }
    EXPECT_EQ(got, model_.rows);
  }
}

// One cursor sought again and again, in a seeded order that jumps back and
// forth across blocks, must show after every seek the rows a fresh cursor
// shows and the model holds: nothing of the block or row it stood on before
// may leak into the next position. Both a bare and a bounded cursor, with the
// cache cold at first, then warm.
TEST_P(LazyBlockReadTest, ACursorSoughtAgainShowsWhatAFreshOneShows) {
  std::vector<format::Bytes> targets = seek_targets();
  std::mt19937_64 random(GetParam().seed);
  std::shuffle(targets.begin(), targets.end(), random);
  // Bounds over the middle of the table: from a key of the first quarter to one of the last.
  const size_t n = model_.rows.size();
  const TableKeyBounds bounds =
      TableKeyBounds::physical_range(
          {}, TablePhysicalKeyBound::included(TablePhysicalKeyBytes::from_physical_key(model_.rows[n / 4].physical_key)),
          TablePhysicalKeyBound::excluded(TablePhysicalKeyBytes::from_physical_key(model_.rows[3 * n / 4].physical_key)))
          .value();
  // The model's first twelve rows at or after `target` (within the bounds when bounded).
  auto model_from = [&](const format::Bytes& target, bool bounded) {
    std::vector<StorageRow> want;
    for (const StorageRow& r : model_.rows) {
      const TableInternalKeyBytes key = TableInternalKeyBytes::from_row(r);
      if (compare_key_bytes(key.span(), target) == std::strong_ordering::less) continue;
      if (bounded && bounds.is_past_upper_bound(key)) break;
      if (bounded && !bounds.contains_key(key)) continue;
      want.push_back(r);
      if (want.size() == 12) break;
    }
    return want;
  };
  auto rows_after_seek = [](TableCursor& cursor, const format::Bytes& target) {
    std::vector<StorageRow> got;
    auto moved = cursor.seek(target);
    EXPECT_TRUE(moved.has_value()) << moved.error().to_string();
    while (moved && cursor.is_valid() && got.size() < 12) {
      got.push_back(cursor.current()->row());
      moved = cursor.advance();
      EXPECT_TRUE(moved.has_value()) << moved.error().to_string();
    }
    return got;
  };
  for (bool bounded : {false, true}) {
    auto cache = TableBlockCache::create(64 << 20).value();
    const ImmutableTableReader reader = cached_reader(cache);
    auto make = [&]() -> std::unique_ptr<TableCursor> {
      if (bounded) return reader.bounded_cursor(bounds);
      return std::make_unique<ImmutableTableCursor>(reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true));
    };
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(std::string(bounded ? "bounded" : "bare") + (pass == 0 ? ", cold cache" : ", warm cache"));
      const std::unique_ptr<TableCursor> reused = make();
      for (const format::Bytes& target : targets) {
        const std::vector<StorageRow> want = model_from(target, bounded);
        ASSERT_EQ(rows_after_seek(*reused, target), want);
        const std::unique_ptr<TableCursor> fresh = make();
        ASSERT_EQ(rows_after_seek(*fresh, target), want);
      }
    }
  }
}

// Seeks in a seeded order through a cache that holds only a block or two, so
// blocks keep leaving it and their buffers go to the blocks read after them:
// where a cursor last saw a block is then, mostly, memory holding another
// block or none. Each seek and its next rows must still show the model's rows,
// and every shard's invariants must hold, with a fresh cursor per seek and with
// one cursor sought again and again.
TEST_P(LazyBlockReadTest, SeeksThroughACacheThatKeepsEvictingShowTheModelsRows) {
  std::vector<format::Bytes> targets = seek_targets();
  std::mt19937_64 random(GetParam().seed + 100);
  std::shuffle(targets.begin(), targets.end(), random);
  auto cache = TableBlockCache::create(3 * table_->bytes.size() / 16 + 64).value();
  const ImmutableTableReader reader = cached_reader(cache);
  ImmutableTableCursor reused = reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true);
  for (int pass = 0; pass < 3; ++pass) {
    for (const format::Bytes& target : targets) {
      const auto first = std::partition_point(model_.rows.begin(), model_.rows.end(), [&](const StorageRow& r) {
        return compare_key_bytes(TableInternalKeyBytes::from_row(r).span(), target) == std::strong_ordering::less;
      });
      ImmutableTableCursor fresh = reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true);
      for (ImmutableTableCursor* cursor : {&fresh, &reused}) {
        ASSERT_TRUE(cursor->seek(target).has_value());
        auto want = first;
        for (int step = 0; step < 11 && want != model_.rows.end(); ++step, ++want) {
          ASSERT_TRUE(cursor->is_valid());
          ASSERT_EQ(cursor->current()->row(), *want);
          ASSERT_TRUE(cursor->advance().has_value());
        }
        if (want == model_.rows.end()) {
          EXPECT_FALSE(cursor->is_valid());
        }
      }
    }
  }
  for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold);
}

TEST_P(LazyBlockReadTest, HotPointReadsComeFromTheDecodedCache) {
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(cache);
  for (int pass = 0; pass < 2; ++pass) {
    source_->reset_counts();
    ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
    if (pass == 1) {
      EXPECT_EQ(source_->reads(), 0u);
    }
  }
  // A compressed block is held decoded, so a hot read decompresses nothing.
  const LazyTableState& state = reader.table_rows().lazy()->state;
  const auto& entries = state.index_entries();
  size_t decoded = 0, cached = 0;
  for (size_t b = 0; b < entries.size(); ++b) {
    auto key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockDecoded,
                                    entries[b].block_offset(), entries[b].block_frame_len(), b);
    decoded += cache->contains_quiet(*key) ? 1 : 0;
    // Either form a read left in the cache comes back with its search words, the decoded one for cursors too.
    auto frame_key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame,
                                          entries[b].block_offset(), entries[b].block_frame_len(), b);
    if (!cache->contains_quiet(*key) && !cache->contains_quiet(*frame_key)) continue;
    ++cached;
    source_->reset_counts();
    auto point = state.read_point_block(b);
    ASSERT_TRUE(point.has_value()) << point.error().to_string();
    EXPECT_FALSE(point->search_words.empty()) << b;
    auto block = state.read_data_block(b, /*verify=*/false, /*plain_first=*/!GetParam().zstd);
    ASSERT_TRUE(block.has_value()) << block.error().to_string();
    EXPECT_FALSE(block->view.search_words().empty()) << b;
    EXPECT_EQ(source_->reads(), 0u);
  }
  EXPECT_GT(cached, 0u);
  EXPECT_EQ(decoded > 0, GetParam().zstd);
}

// Point reads through every state the cache can be in, against the model: no
// cache, frames only (as warming leaves them), a cache too small to keep more
// than a block or two, and a roomy one cold then hot. Twice over each key, so
// the second read meets whatever the first one cached.
TEST_P(LazyBlockReadTest, PointReadsAgreeWithTheModelInEveryCacheState) {
  enum class State { None, Warmed, Evicting, Roomy };
  for (State state : {State::None, State::Warmed, State::Evicting, State::Roomy}) {
    SCOPED_TRACE(static_cast<int>(state));
    std::shared_ptr<TableBlockCache> cache;
    if (state == State::Evicting) cache = TableBlockCache::create(3 * table_->bytes.size() / 16 + 64).value();
    if (state == State::Warmed || state == State::Roomy) cache = TableBlockCache::create(64 << 20).value();
    const ImmutableTableReader reader =
        cache ? cached_reader(cache)
              : ImmutableTableReader::open_source(TableIdentity::create("c").value(), source_, false, true).value();
    if (state == State::Warmed) {
      ASSERT_GT(reader.warm_data_blocks_from_encoded(table_->bytes).value(), 0u);
    }
    source_->reset_counts();
    for (int pass = 0; pass < 2; ++pass) ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
    // Warmed frames serve every block; in the roomy cache only the first pass reads.
    if (state == State::Warmed) {
      EXPECT_EQ(source_->reads(), 0u);
    }
    if (state == State::Roomy) {
      EXPECT_LE(source_->reads(), reader.table_rows().lazy()->state.index_entries().size());
    }
    if (cache) {
      for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold);
    }
  }
}

// A cache holds each block in one form: once reads have turned the frames a
// warm-up left into decoded blocks, the frames are gone, and a preheat
// through the source does not bring them back beside the decoded blocks.
// Charging a block twice would push others out of a cache that could hold
// them all once.
TEST_P(LazyBlockReadTest, WarmedFramesGiveWayToTheDecodedBlocksReadFromThem) {
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(cache);
  ASSERT_GT(reader.warm_data_blocks_from_encoded(table_->bytes).value(), 0u);
  source_->reset_counts();
  for (int pass = 0; pass < 2; ++pass) ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
  EXPECT_EQ(source_->reads(), 0u);

  const auto& entries = reader.table_rows().lazy()->state.index_entries();
  auto forms_cached = [&] {
    std::vector<std::pair<bool, bool>> forms;  // (frame, decoded) per block
    for (size_t b = 0; b < entries.size(); ++b) {
      auto frame = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame,
                                        entries[b].block_offset(), entries[b].block_frame_len(), b);
      auto decoded = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockDecoded,
                                          entries[b].block_offset(), entries[b].block_frame_len(), b);
      forms.emplace_back(cache->contains_quiet(*frame), cache->contains_quiet(*decoded));
    }
    return forms;
  };
  const auto after_reads = forms_cached();
  size_t decoded = 0;
  for (size_t b = 0; b < after_reads.size(); ++b) {
    // Every key was read, so every block was: a compressed one is held decoded
    // alone, one stored plain (also in a zstd table, when compressing saved nothing) as its frame.
    EXPECT_NE(after_reads[b].first, after_reads[b].second) << "block " << b;
    decoded += after_reads[b].second ? 1 : 0;
  }
  EXPECT_EQ(decoded > 0, GetParam().zstd);
  const uint64_t resident = cache->resident_bytes();

  source_->reset_counts();
  const TableWarmOutcome preheat = reader.warm_data_blocks_from_source(0, 64 << 20).value();
  EXPECT_EQ(preheat.inserted_blocks, 0u);
  EXPECT_EQ(preheat.cached_blocks, entries.size());
  EXPECT_EQ(source_->reads(), 0u);
  EXPECT_EQ(forms_cached(), after_reads);
  EXPECT_EQ(cache->resident_bytes(), resident);
  for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold);
}

// A block point reads know as compressed asks for its decoded form first; when
// that form has left the cache and only a frame is held (as a warm-up or a scan
// leaves it), the read still comes from that frame, agrees with the model and
// turns the frame into the decoded block, as the first reads did.
TEST_P(LazyBlockReadTest, KnownCompressedBlocksStillReadTheFramesLeftForThem) {
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(cache);
  ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
  const LazyTableState& state = reader.table_rows().lazy()->state;
  const auto& entries = state.index_entries();
  const auto key_of = [&](TableBlockCacheKind kind, size_t b) {
    return *data_block_cache_key(TableCacheTableId("c"), kind, entries[b].block_offset(),
                                 entries[b].block_frame_len(), b);
  };
  std::vector<bool> compressed(entries.size());
  for (size_t b = 0; b < entries.size(); ++b) {
    compressed[b] = state.block_cache->point_hashes->seen_compressed(b);
    const TableBlockCacheKey decoded = key_of(TableBlockCacheKind::DataBlockDecoded, b);
    EXPECT_EQ(cache->remove_hashed(decoded, table_block_cache_key_hash(decoded)), compressed[b]) << b;
  }
  ASSERT_EQ(std::ranges::count(compressed, true) > 0, GetParam().zstd);
  ASSERT_TRUE(reader.warm_data_blocks_from_encoded(table_->bytes).has_value());
  source_->reset_counts();
  for (int pass = 0; pass < 2; ++pass) ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
  EXPECT_EQ(source_->reads(), 0u);
  for (size_t b = 0; b < entries.size(); ++b) {
    EXPECT_EQ(cache->contains_quiet(key_of(TableBlockCacheKind::DataBlockDecoded, b)), compressed[b]) << b;
    EXPECT_EQ(cache->contains_quiet(key_of(TableBlockCacheKind::DataBlockFrame, b)), !compressed[b]) << b;
  }
  for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold);
}

// The key hashes a cached reader keeps for point reads are the keys' own
// hashes, for every form of every block, whether asked for before or after the
// reads that keep them, and a block past the index is hashed as asked.
// A compressed block kept decoded takes the bytes the cache charges it, up to
// the buffer pool's size step, and no room guessed above them: room the charge
// leaves out is memory the cache's capacity never bounds. Values of about a
// kilobyte fill blocks with few entries, where a guess by the payload's size
// overshoots the most.
TEST(LazyBlockReadCharges, DecodedBlocksHoldWhatTheCacheCharges) {
  const test::TableModel model = test::random_table_model(21, 300, 1200);
  test::TestTableOptions options;
  options.codec = ft::TableBlockCodec::Zstd;
  const test::TestTable table =
      test::build_test_table(TableIdentity::create("t").value(), test::table_rows_of(model.rows), options);
  auto source = std::make_shared<test::BytesTableSource>(table.bytes);
  auto cache = TableBlockCache::create(64 << 20).value();
  const uint64_t held_before = backend::BlockBufferPool::process().stats().in_use_bytes;
  const ImmutableTableReader reader = ImmutableTableReader::with_block_cache(
      ImmutableTableReader::open_source(TableIdentity::create("c").value(), source, false, true).value(), cache).value();
  for (const PhysicalKey& key : model.keys) {
    TablePreparedPointLookup lookup(key, std::nullopt, std::nullopt);
    auto got = reader.try_seek_prepared_point_candidate(lookup);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    ASSERT_TRUE(got->row.has_value());
  }
  const auto& entries = reader.table_rows().lazy()->state.index_entries();
  ASSERT_GT(entries.size(), 8u);
  size_t decoded = 0, values = 0;
  for (size_t b = 0; b < entries.size(); ++b) {
    for (TableBlockCacheKind kind : {TableBlockCacheKind::DataBlockDecoded, TableBlockCacheKind::DataBlockFrame}) {
      auto key = data_block_cache_key(TableCacheTableId("c"), kind, entries[b].block_offset(),
                                      entries[b].block_frame_len(), b);
      if (!cache->contains_quiet(*key)) continue;
      ++values;
      decoded += kind == TableBlockCacheKind::DataBlockDecoded ? 1 : 0;
    }
  }
  ASSERT_EQ(decoded, entries.size());
  const uint64_t held = backend::BlockBufferPool::process().stats().in_use_bytes - held_before;
  EXPECT_GE(held, cache->resident_bytes());
  EXPECT_LE(held, cache->resident_bytes() + values * backend::BlockBufferPool::kSlotStepBytes)
      << "blocks " << values << " charged " << cache->resident_bytes();
}

TEST_P(LazyBlockReadTest, KeptPointKeyHashesAreTheKeysHashes) {
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = cached_reader(cache);
  const LazyTableState& state = reader.table_rows().lazy()->state;
  ASSERT_TRUE(state.block_cache.has_value());
  ASSERT_NE(state.block_cache->point_hashes, nullptr);
  const PointBlockKeyHashes& hashes = *state.block_cache->point_hashes;
  const auto& entries = state.index_entries();
  const auto expect_kept_hashes = [&](size_t blocks) {
    for (size_t b = 0; b < blocks; ++b) {
      const uint64_t offset = b < entries.size() ? entries[b].block_offset() : 1'000'000 + b;
      const uint64_t length = b < entries.size() ? entries[b].block_frame_len() : 77;
      for (auto [kind, form] :
           {std::pair{TableBlockCacheKind::DataBlockFrame, PointBlockKeyHashes::Frame},
            std::pair{TableBlockCacheKind::DataBlockEntryOffsets, PointBlockKeyHashes::EntryOffsets},
            std::pair{TableBlockCacheKind::DataBlockDecoded, PointBlockKeyHashes::Decoded}}) {
        const TableBlockCacheKey key = *data_block_cache_key(TableCacheTableId("c"), kind, offset, length, b);
        ASSERT_EQ(hashes.hash(key, b, form), table_block_cache_key_hash(key)) << b;
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(expect_kept_hashes(entries.size() / 2));
  for (int pass = 0; pass < 2; ++pass) ASSERT_NO_FATAL_FAILURE(expect_point_reads_match_model(reader));
  ASSERT_NO_FATAL_FAILURE(expect_kept_hashes(entries.size() + 2));
}

// Point blocks in a seeded random order through a cache that holds a block or
// two, so reads keep missing after their blocks are known, against the whole
// block read of an uncached reader: same payload and offsets whether the block
// came from the source or the cache, the search words a hot read finds already
// on the read that cached them, and a block taken as plain (or as compressed)
// once its first read found its frame stored so, and only then.
TEST_P(LazyBlockReadTest, PointBlocksAgreeWithTheUncachedBlockRead) {
  auto cache = TableBlockCache::create(3 * table_->bytes.size() / 16 + 64).value();
  const ImmutableTableReader reader = cached_reader(cache);
  const LazyTableState& state = reader.table_rows().lazy()->state;
  const PointBlockKeyHashes& hashes = *state.block_cache->point_hashes;
  const ImmutableTableReader uncached =
      ImmutableTableReader::open_source(TableIdentity::create("u").value(), source_, false, true).value();
  const auto& entries = state.index_entries();
  const auto same = [](format::ByteSpan a, format::ByteSpan b) { return std::ranges::equal(a, b); };
  std::vector<bool> read(entries.size(), false);
  std::mt19937 random(GetParam().seed);
  for (size_t i = 0; i < 4 * entries.size(); ++i) {
    const size_t b = random() % entries.size();
    SCOPED_TRACE(b);
    const bool stored_plain =
        table_->bytes[entries[b].block_offset() + 1] == static_cast<uint8_t>(ft::TableBlockCodec::None);
    EXPECT_EQ(hashes.seen_plain(b), read[b] && stored_plain);
    EXPECT_EQ(hashes.seen_compressed(b), read[b] && !stored_plain);
    auto first = state.read_point_block(b);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    read[b] = true;
    EXPECT_EQ(hashes.seen_plain(b), stored_plain);
    EXPECT_EQ(hashes.seen_compressed(b), !stored_plain);
    auto hot = state.read_point_block(b);
    ASSERT_TRUE(hot.has_value()) << hot.error().to_string();
    auto want = uncached.table_rows().lazy()->state.read_data_block(b, /*verify=*/true);
    ASSERT_TRUE(want.has_value()) << want.error().to_string();
    for (const LazyPointBlock* got : {&*first, &*hot}) {
      EXPECT_TRUE(same(got->payload, want->view.payload()));
      EXPECT_TRUE(same(got->entry_offsets, want->view.entry_offsets()));
    }
    EXPECT_TRUE(same(first->search_words, hot->search_words));
  }
  EXPECT_FALSE(hashes.seen_plain(entries.size()));
  EXPECT_FALSE(hashes.seen_compressed(entries.size()));
  for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LazyBlockReadTest,
                         ::testing::Values(Shape{11, 40, 1, false}, Shape{12, 40, 2, true}, Shape{13, 60, 3, false},
                                           Shape{14, 60, 5, true}, Shape{15, 80, 16, true}));

// The model's rows in blocks of six, so damage to one block leaves most reads sound.
test::TestTable six_row_block_table(const test::TableModel& model,
                                    ft::TableBlockCodec codec = ft::TableBlockCodec::None) {
  test::TestTableOptions options;
  options.rows_per_block = 6;
  options.codec = codec;
  return test::build_test_table(TableIdentity::create("t").value(), test::table_rows_of(model.rows), options);
}

// The table's middle data block: its index and its index entry, as a lazy reader of the bytes reads them.
struct MiddleBlock {
  size_t index;
  ft::TableIndexEntry entry;
};
MiddleBlock middle_block(const test::TestTable& table) {
  const auto probe =
      ImmutableTableReader::open_source(TableIdentity::create("c").value(),
                                        std::make_shared<test::BytesTableSource>(table.bytes), false, true)
          .value();
  const auto& entries = probe.table_rows().lazy()->state.index_entries();
  return MiddleBlock{entries.size() / 2, entries[entries.size() / 2]};
}

// A lazy reader named "c" over `bytes`, in front of `cache`.
ImmutableTableReader lazy_reader_of_bytes(format::Bytes bytes, const std::shared_ptr<TableBlockCache>& cache) {
  return ImmutableTableReader::with_block_cache(
             ImmutableTableReader::open_source(TableIdentity::create("c").value(),
                                               std::make_shared<test::BytesTableSource>(std::move(bytes)), false, true)
                 .value(),
             cache)
      .value();
}

// A lazy reader of the table's bytes, named "c", in front of `cache`.
ImmutableTableReader lazy_reader_with_cache(const test::TestTable& table,
                                            const std::shared_ptr<TableBlockCache>& cache) {
  return lazy_reader_of_bytes(table.bytes, cache);
}

void put_u32(format::Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One way of damaging a block's bytes, named for the trace.
struct Damage {
  const char* name;
  std::function<void(format::Bytes&)> apply;
};

// A walk from the first row of a six-row-block table damaged in block `block` shows the rows
// before it as the model holds them and is then refused with exactly `refusal`; a cursor standing
// in a sound block and sought into the damaged one is refused the same way.
void expect_walk_and_seek_refused(const ImmutableTableReader& reader, const test::TableModel& model, size_t block,
                                  const std::string& refusal) {
  ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true);
  auto walked = cursor.seek_to_first();
  std::vector<StorageRow> rows;
  while (walked && cursor.is_valid() && rows.size() <= model.rows.size()) {
    rows.push_back(cursor.current()->row());
    walked = cursor.advance();
  }
  ASSERT_FALSE(walked) << "the walk passed the damaged block";
  EXPECT_EQ(walked.error().to_string(), refusal);
  EXPECT_EQ(rows, std::vector<StorageRow>(model.rows.begin(), model.rows.begin() + block * 6));
  ImmutableTableCursor sought = reader.table_rows().cursor(std::nullopt, /*fill_cache=*/true);
  ASSERT_TRUE(sought.seek(TableInternalKeyBytes::from_row(model.rows.front()).span()).has_value());
  ASSERT_TRUE(sought.is_valid());
  auto into = sought.seek(TableInternalKeyBytes::from_row(model.rows[block * 6]).span());
  ASSERT_FALSE(into) << "the seek read the damaged block";
  EXPECT_EQ(into.error().to_string(), refusal);
}

// Every point read of the model's keys either gives the modelled answer or,
// for the keys in the damaged block, exactly `refusal`; at least one is refused.
void expect_point_reads_refused_or_as_modelled(const ImmutableTableReader& reader, const test::TableModel& model,
                                               const std::string& refusal) {
  size_t refused = 0;
  for (const StorageRow& row : model.rows) {
    TablePreparedPointLookup lookup(row.physical_key, std::nullopt, std::nullopt);
    auto got = reader.try_seek_prepared_point_candidate(lookup);
    if (!got) {
      EXPECT_EQ(got.error().to_string(), refusal);
      ++refused;
      continue;
    }
    auto want = model.point(row.physical_key, std::nullopt, std::nullopt);
    ASSERT_EQ(got->row.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got->row->row(), *want);
    }
  }
  EXPECT_GT(refused, 0u);
}

// Offsets cached beside a plain frame are trusted for their shape only: with
// every entry after the first shifted by a byte, a point read into that block
// either answers as the model does (it touched only sound entries) or is
// refused as malformed, and some read is refused.
TEST(LazyPointReadTest, DamagedCachedOffsetsAreRefusedAtTheEntryTouched) {
  const test::TableModel model = test::random_table_model(21, 60);
  const test::TestTable table = six_row_block_table(model);
  auto cache = TableBlockCache::create(64 << 20).value();
  const ImmutableTableReader reader = lazy_reader_with_cache(table, cache);
  const auto& entries = reader.table_rows().lazy()->state.index_entries();
  const size_t b = entries.size() / 2;
  const ft::TableIndexEntry& entry = entries[b];
  const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
  const ft::TableBlockFrame decoded = ft::decode_table_block_frame_as(frame, ft::TableBlockType::Data).value();
  std::vector<uint32_t> offsets = ft::build_data_block_entry_offsets(decoded.payload()).value();
  for (size_t i = 1; i < offsets.size(); ++i) offsets[i] += 1;
  auto key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame, entry.block_offset(),
                                  entry.block_frame_len(), b)
                 .value();
  ASSERT_TRUE(cache->insert(key, std::make_shared<const backend::BlockBytes>(format::Bytes(frame.begin(), frame.end())))
                  .has_value());
  auto attached =
      cache->attach_companion_hashed(key, table_block_cache_key_hash(key),
                                     std::make_shared<const backend::BlockBytes>(ft::entry_offsets_bytes(offsets)));
  ASSERT_TRUE(attached.has_value());
  ASSERT_EQ(attached->kind, TableBlockCacheInsertKind::Inserted);
  // A shifted offset lands on a key length's high bytes and the key's first byte.
  const std::string refusal =
      TableRuntimeError::decode_format(format::FormatError::invalid_length("internal_key_len")).to_string();
  expect_point_reads_refused_or_as_modelled(reader, model, refusal);
}

// A cached plain frame is read in place only when its head is exactly what the
// trusted decode accepts for its index entry; each damaged head refuses the
// point reads into its block with the verdict of that decode.
TEST(LazyPointReadTest, DamagedCachedFrameHeadsAreRefusedAsTheDecodeRefusesThem) {
  const test::TableModel model = test::random_table_model(22, 60);
  const test::TestTable table = six_row_block_table(model);
  struct Damage {
    const char* what;
    size_t at;  // byte of the head to set, or SIZE_MAX to append a byte
    uint8_t value;
  };
  const Damage damages[] = {
      {"index block type", 0, 2},
      {"flags", 2, 1},
      {"encoded length past the frame", 4, 0xff},
      {"decoded length unequal", 8, 0xff},
      {"a trailing byte", SIZE_MAX, 0},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    auto cache = TableBlockCache::create(64 << 20).value();
    const ImmutableTableReader reader = lazy_reader_with_cache(table, cache);
    const auto& entries = reader.table_rows().lazy()->state.index_entries();
    const size_t b = entries.size() / 2;
    const ft::TableIndexEntry& entry = entries[b];
    const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
    format::Bytes damaged(frame.begin(), frame.end());
    if (damage.at == SIZE_MAX) {
      damaged.push_back(damage.value);
    } else {
      damaged[damage.at] = damage.value;
    }
    // The verdict of the trusted decode, then of its exact length check.
    auto decoded = ft::decode_table_block_frame_trusted(damaged, ft::TableBlockType::Data);
    const format::FormatError verdict =
        !decoded ? decoded.error()
                 : format::FormatError::trailing_data("immutable_table", damaged.size() - frame.size());
    const std::string refusal = TableRuntimeError::decode_format(verdict).to_string();
    const auto key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame,
                                          entry.block_offset(), entry.block_frame_len(), b)
                         .value();
    ASSERT_TRUE(cache->insert(key, std::make_shared<const backend::BlockBytes>(std::move(damaged))).has_value());
    expect_point_reads_refused_or_as_modelled(reader, model, refusal);
  }
}

// A block read from the source is checked before anything of it is used or
// cached, whatever cache it goes to: damage under the frame's CRC is refused
// as the frame decode refuses it, and damage framed with a fresh CRC as the
// block's own check refuses it.
TEST(LazyPointReadTest, DamagedBlockFromTheSourceIsRefusedWithTheChecksOwnError) {
  const test::TableModel model = test::random_table_model(23, 60);
  const test::TestTable table = six_row_block_table(model);
  const auto [b, entry] = middle_block(table);
  const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
  const format::Bytes payload = ft::decode_table_block_frame_as(frame, ft::TableBlockType::Data).value().take_payload();

  struct Damage {
    const char* name;
    size_t at;     // payload byte to overwrite
    uint8_t byte;  // its new value
    bool reframe;  // a fresh CRC over the damaged payload
  };
  const Damage damages[] = {
      {"payload byte under the crc", 9, static_cast<uint8_t>(payload[9] ^ 0x40), false},
      {"first key byte, reframed", 8, 0xFF, true},
      {"first key length, reframed", 7, 0x7F, true},
      {"entry count, reframed", 0, static_cast<uint8_t>(payload[0] ^ 0x01), true},
  };
  for (const Damage& d : damages) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (cached ? ", cached" : ""));
      format::Bytes damaged_payload = payload;
      damaged_payload[d.at] = d.byte;
      format::Bytes bytes = table.bytes;
      format::Bytes damaged_frame(frame.begin(), frame.end());
      damaged_frame[ft::kBlockFrameHeadLen + d.at] = d.byte;
      if (d.reframe) {
        damaged_frame =
            ft::encode_table_block_frame(damaged_payload, ft::TableBlockCodec::None, ft::TableBlockType::Data).value();
      }
      ASSERT_EQ(damaged_frame.size(), frame.size());
      std::copy(damaged_frame.begin(), damaged_frame.end(), bytes.begin() + entry.block_offset());
      // What the straightforward path says of the damaged block: every damage here is refused.
      std::optional<std::string> refusal;
      auto decoded = ft::decode_table_block_frame_as(damaged_frame, ft::TableBlockType::Data);
      if (!decoded) {
        refusal = TableRuntimeError::decode_format(decoded.error()).to_string();
      } else if (auto offsets = ft::DataBlockView::validate(entry, decoded->payload()); !offsets) {
        refusal = TableRuntimeError::decode_format(offsets.error()).to_string();
      }
      ASSERT_TRUE(refusal.has_value());

      auto cache = TableBlockCache::create(64 << 20).value();
      ImmutableTableReader reader =
          ImmutableTableReader::open_source(TableIdentity::create("c").value(),
                                            std::make_shared<test::BytesTableSource>(std::move(bytes)), false, true)
              .value();
      if (cached) reader = ImmutableTableReader::with_block_cache(reader, cache).value();
      expect_point_reads_refused_or_as_modelled(reader, model, *refusal);
      const auto key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame,
                                            entry.block_offset(), entry.block_frame_len(), b)
                           .value();
      EXPECT_FALSE(cache->contains_quiet(key));
    }
  }
}

// A compressed block is decoded into a buffer of the reader's own: each fault
// of its frame, whether fresh from the source (a new CRC over the damage) or
// already in the cache, is refused by point reads and by a cursor's walk with
// the verdict of the owned frame decode, and leaves no decoded block cached.
TEST(LazyPointReadTest, DamagedCompressedBlockIsRefusedAsTheFrameDecodeRefusesIt) {
  const test::TableModel model = test::random_table_model(24, 60);
  const test::TestTable table = six_row_block_table(model, ft::TableBlockCodec::Zstd);
  const auto [b, entry] = middle_block(table);
  const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
  ASSERT_EQ(frame[1], static_cast<uint8_t>(ft::TableBlockCodec::Zstd));
  const uint32_t decoded_len = format::load_u32_le(frame.data() + 8);

  const Damage damages[] = {
      {"decoded length one more", [&](format::Bytes& f) { put_u32(f, 8, decoded_len + 1); }},
      {"decoded length one less", [&](format::Bytes& f) { put_u32(f, 8, decoded_len - 1); }},
      {"stored bytes scrambled",
       [](format::Bytes& f) {
         for (size_t i = 12; i + 4 < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 31);
       }},
  };
  for (const Damage& d : damages) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (cached ? ", cached" : ", from the source"));
      format::Bytes damaged(frame.begin(), frame.end());
      d.apply(damaged);
      const size_t covered = damaged.size() - 4;
      put_u32(damaged, covered, format::crc32(format::ByteSpan(damaged).first(covered)));
      auto decoded = ft::decode_table_block_frame_as(damaged, ft::TableBlockType::Data);
      ASSERT_FALSE(decoded);
      const std::string refusal = TableRuntimeError::decode_format(decoded.error()).to_string();

      auto cache = TableBlockCache::create(64 << 20).value();
      const auto frame_key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockFrame,
                                                  entry.block_offset(), entry.block_frame_len(), b)
                                 .value();
      const auto decoded_key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockDecoded,
                                                    entry.block_offset(), entry.block_frame_len(), b)
                                   .value();
      format::Bytes bytes = table.bytes;
      if (cached) {
        ASSERT_TRUE(cache->insert(frame_key, std::make_shared<const backend::BlockBytes>(damaged)).has_value());
      } else {
        std::copy(damaged.begin(), damaged.end(), bytes.begin() + entry.block_offset());
      }
      const ImmutableTableReader reader = lazy_reader_of_bytes(std::move(bytes), cache);
      expect_point_reads_refused_or_as_modelled(reader, model, refusal);
      expect_walk_and_seek_refused(reader, model, b, refusal);
      EXPECT_FALSE(cache->contains_quiet(decoded_key));
    }
  }
}


// A compressed block whose frame is sound (its CRC, its lengths, its zstd
// stream) but whose payload is not, read from the source: the payload walk
// refuses it, a walk and a seek into it report exactly that walk's error, no
// decoded block is cached, and the rows of the other blocks still read as the
// model holds them. The damaged payload is compressed again and padded to the
// frame's stored length with a skippable zstd frame, so the index entry's
// frame length still matches and only the payload's checks stand in the way.
TEST(LazyPointReadTest, DamagedPayloadOfACompressedBlockIsRefusedAsThePayloadWalkRefusesIt) {
  const test::TableModel model = test::random_table_model(25, 60);
  const test::TestTable table = six_row_block_table(model, ft::TableBlockCodec::Zstd);
  const auto [b, entry] = middle_block(table);
  const format::ByteSpan frame = format::ByteSpan(table.bytes).subspan(entry.block_offset(), entry.block_frame_len());
  ASSERT_EQ(frame[1], static_cast<uint8_t>(ft::TableBlockCodec::Zstd));
  const ft::TableBlockFrame sound = ft::decode_table_block_frame_as(frame, ft::TableBlockType::Data).value();
  const format::Bytes payload(sound.payload().begin(), sound.payload().end());
  const std::vector<uint32_t> offsets = ft::build_data_block_entry_offsets(payload).value();
  ASSERT_GE(offsets.size(), 4u);

  const Damage damages[] = {
      {"second and third entries swapped",
       [&](format::Bytes& p) {
         const format::Bytes second(p.begin() + offsets[1], p.begin() + offsets[2]);
         const format::Bytes third(p.begin() + offsets[2], p.begin() + offsets[3]);
         std::copy(third.begin(), third.end(), p.begin() + offsets[1]);
         std::copy(second.begin(), second.end(), p.begin() + offsets[1] + third.size());
       }},
      {"entry count one less", [&](format::Bytes& p) { put_u32(p, 0, static_cast<uint32_t>(offsets.size() - 1)); }},
      {"third key's length past the block", [&](format::Bytes& p) { put_u32(p, offsets[2], 1u << 20); }},
      {"last key's final byte raised", [&](format::Bytes& p) {
         const uint32_t at = offsets.back();
         const uint32_t key_len = format::load_u32_le(p.data() + at);
         ++p[at + 4 + key_len - 9];
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    format::Bytes damaged = payload;
    d.apply(damaged);
    auto walked_alone = ft::DataBlockView::validate_with_search_words(entry, damaged);
    ASSERT_FALSE(walked_alone) << "the damage left a sound payload";
    const std::string refusal = TableRuntimeError::decode_format(walked_alone.error()).to_string();

    // The damaged payload in a frame of the original length: compressed harder than the table's
    // writer does, then a skippable frame to fill.
    const size_t stored_len = frame.size() - ft::kBlockFrameOverhead;
    format::Bytes recompressed(ZSTD_compressBound(damaged.size()));
    const size_t new_stored_len =
        ZSTD_compress(recompressed.data(), recompressed.size(), damaged.data(), damaged.size(), ZSTD_maxCLevel());
    ASSERT_FALSE(ZSTD_isError(new_stored_len));
    ASSERT_LE(new_stored_len + 8, stored_len) << "no room for the padding frame";
    format::Bytes reframed(frame.begin(), frame.end());
    std::copy(recompressed.begin(), recompressed.begin() + new_stored_len, reframed.begin() + ft::kBlockFrameHeadLen);
    const size_t pad_at = ft::kBlockFrameHeadLen + new_stored_len;
    put_u32(reframed, pad_at, 0x184D2A50u);
    put_u32(reframed, pad_at + 4, static_cast<uint32_t>(stored_len - new_stored_len - 8));
    std::fill(reframed.begin() + pad_at + 8, reframed.end() - 4, uint8_t{0});
    const size_t covered = reframed.size() - 4;
    put_u32(reframed, covered, format::crc32(format::ByteSpan(reframed).first(covered)));
    auto reread = ft::decode_table_block_frame_as(reframed, ft::TableBlockType::Data);
    ASSERT_TRUE(reread) << reread.error().to_string();
    ASSERT_TRUE(std::ranges::equal(reread->payload(), damaged)) << "the frame does not hold the damaged payload";

    format::Bytes bytes = table.bytes;
    std::copy(reframed.begin(), reframed.end(), bytes.begin() + entry.block_offset());
    auto cache = TableBlockCache::create(64 << 20).value();
    const ImmutableTableReader reader = lazy_reader_of_bytes(std::move(bytes), cache);
    expect_point_reads_refused_or_as_modelled(reader, model, refusal);
    expect_walk_and_seek_refused(reader, model, b, refusal);
    const auto decoded_key = data_block_cache_key(TableCacheTableId("c"), TableBlockCacheKind::DataBlockDecoded,
                                                  entry.block_offset(), entry.block_frame_len(), b)
                                 .value();
    EXPECT_FALSE(cache->contains_quiet(decoded_key));
  }
}

}  // namespace
}  // namespace lazy_block_read_test
}  // namespace morvex::storage::table
