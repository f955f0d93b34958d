// Tables written by the builder and read back by every kind of reader (eager
// from bytes, eager from rows, lazy, lazy with a small block cache) answer
// exactly like a simple in-memory model: point reads for every key and
// version bound, exact lookups, all versions of a key, and full and bounded
// scans, on seeded random multi-block tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fixtures/table_build.h"
#include "fixtures/table_cursor_rows.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/format/key_codec.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace immutable_table_reader_model_test {
namespace {

using test::TableModel;

struct Variant {
  uint32_t seed;
  size_t keys;
  size_t rows_per_block;
  bool filter;
  bool zstd;
};

TableIdentity identity(std::string text) { return TableIdentity::create(std::move(text)).value(); }

// Written by the table builder, as flushes and compactions write tables.
test::TestTable build(const TableModel& model, const Variant& v) {
  ImmutableTableBuilder builder;
  builder.filter_bits_per_key = v.filter ? std::optional<size_t>(10) : std::nullopt;
  builder.rows_per_block = v.rows_per_block;
  builder.target_data_block_size = 1 << 20;
  builder.codec = v.zstd ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
  auto rows = test::table_rows_of(model.rows);
  auto artifact = builder.build_from_rows(identity("t-" + std::to_string(v.seed)), rows);
  EXPECT_TRUE(artifact.has_value()) << artifact.error().to_string();
  return test::TestTable{std::move(artifact->bytes), std::move(artifact->facts), std::move(artifact->rows)};
}

void expect_reader_matches_model(const ImmutableTableReader& reader, const TableModel& model, uint32_t seed) {
  // Point reads: every key at every interesting version bound, with and without a timestamp bound.
  for (const PhysicalKey& key : model.keys) {
    std::vector<std::optional<uint64_t>> bounds{std::nullopt, 0};
    for (const StorageRow& r : model.versions(key)) {
      bounds.push_back(r.commit_version.get());
      bounds.push_back(r.commit_version.get() - 1);
    }
    for (auto version : bounds) {
      for (std::optional<uint64_t> ts : {std::optional<uint64_t>(), std::optional<uint64_t>(1200)}) {
        // Without the key a found row decodes its own; with it, it takes a copy.
        for (const PhysicalKey* given : {static_cast<const PhysicalKey*>(nullptr), &key}) {
          TablePreparedPointLookup lookup(key, version ? std::optional(core::CommitVersion(*version)) : std::nullopt,
                                          ts ? std::optional(core::Timestamp(*ts)) : std::nullopt);
          auto got = reader.try_seek_prepared_point_candidate(lookup, given);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          auto want = model.point(key, version, ts);
          ASSERT_EQ(got->row.has_value(), want.has_value()) << "seed " << seed;
          if (want) {
            EXPECT_EQ(got->row->row(), *want);
          }
          EXPECT_EQ(lookup.probe_count(), 1u);
        }
      }
    }
    auto versions = reader.try_physical_key_rows(key);
    ASSERT_TRUE(versions.has_value());
    std::vector<StorageRow> got;
    for (const TableRow& r : *versions) got.push_back(r.row());
    EXPECT_EQ(got, model.versions(key));
  }
  for (const PhysicalKey& key : model.absent_keys) {
    TablePreparedPointLookup lookup(key, std::nullopt, std::nullopt);
    auto got = reader.try_seek_prepared_point_candidate(lookup);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->row.has_value());
    auto versions = reader.try_physical_key_rows(key);
    ASSERT_TRUE(versions.has_value());
    EXPECT_TRUE(versions->empty());
  }
  // Exact lookups of every row, and of keys next to them that are absent.
  for (const StorageRow& r : model.rows) {
    auto key = TableInternalKeyBytes::from_row(r);
    auto got = reader.try_get_exact(key.span());
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->row(), r);
    auto missing = format::encode_internal_key(r.physical_key, core::CommitVersion(r.commit_version.get() + 100));
    auto none = reader.try_get_exact(missing);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
  // Full scans: the bare cursor and the bounded one with an empty prefix.
  ImmutableTableCursor bare = reader.table_rows().cursor(std::nullopt, true);
  ASSERT_TRUE(bare.seek_to_first().has_value());
  EXPECT_EQ(morvex::test::cursor_rows(bare), model.rows);
  auto full = reader.bounded_cursor(TableKeyBounds::prefix({}));
  ASSERT_TRUE(full->seek_to_first().has_value());
  EXPECT_EQ(morvex::test::cursor_rows(*full), model.rows);

  // Bounded scans over random physical ranges and prefixes, with and without cache fill.
  std::mt19937_64 rng(seed * 7 + 1);
  auto any_key = [&]() -> const PhysicalKey& { return morvex::test::random_model_key(model, rng); };
  auto bound = [&]() { return morvex::test::random_model_bound(model, rng); };
  const auto scope = format::encode_physical_key(test::pkey("", "default", 0x20));
  const std::vector<uint8_t> scope_prefix(scope.begin(), scope.end() - 2);
  for (int i = 0; i < 40; ++i) {
    auto lower = bound();
    auto upper = bound();
    if (lower.kind != TablePhysicalKeyBound::Kind::Unbounded && upper.kind != TablePhysicalKeyBound::Kind::Unbounded &&
        lower.key > upper.key) {
      std::swap(lower, upper);
    }
    auto bounds = i % 4 == 3 ? TableKeyBounds::prefix(scope_prefix)
                             : TableKeyBounds::physical_range(i % 2 ? scope_prefix : std::vector<uint8_t>{},
                                                              lower, upper)
                                   .value();
    auto cursor = i % 2 ? reader.bounded_cursor(bounds) : reader.bounded_cursor_without_cache_fill(bounds);
    ASSERT_TRUE(cursor->seek_to_first().has_value());
    EXPECT_EQ(morvex::test::cursor_rows(*cursor), model.scan(bounds)) << "seed " << seed << " scan " << i;
  }
  // One bounded cursor sought again and again, as a scan's cursors are: each seek lands below,
  // inside or past the range, after a walk that was left standing inside it or ran past it, and
  // shows from there exactly the rows of the bounds at or after the target. A cursor that kept
  // what it learnt of the lower end across a seek would show the rows below it after a seek back.
  for (int i = 0; i < 12; ++i) {
    auto lower = bound();
    auto upper = bound();
    if (lower.kind != TablePhysicalKeyBound::Kind::Unbounded && upper.kind != TablePhysicalKeyBound::Kind::Unbounded &&
        lower.key > upper.key) {
      std::swap(lower, upper);
    }
    auto bounds = TableKeyBounds::physical_range(i % 3 ? scope_prefix : std::vector<uint8_t>{}, lower, upper).value();
    const std::vector<StorageRow> in_bounds = model.scan(bounds);
    auto cursor = i % 2 ? reader.bounded_cursor(bounds) : reader.bounded_cursor_without_cache_fill(bounds);
    for (int s = 0; s < 16; ++s) {
      const auto target = TableInternalKeyBytes::from_parts(any_key(), core::CommitVersion(rng() % 45));
      ASSERT_TRUE(cursor->seek(target.span()).has_value());
      std::vector<StorageRow> want;
      for (const StorageRow& r : in_bounds)
        if (TableInternalKeyBytes::from_row(r) >= target) want.push_back(r);
      // Most walks stop after a few rows; every fourth reads on to the end of the bounds.
      const size_t take = s % 4 == 3 ? SIZE_MAX : 1 + rng() % 3;
      if (want.size() > take) want.erase(want.begin() + static_cast<std::ptrdiff_t>(take), want.end());
      EXPECT_EQ(morvex::test::cursor_rows(*cursor, take), want)
          << "seed " << seed << " bounds " << i << " seek " << s << " " << debug_string(bounds);
    }
  }
  // Seeks of a bare cursor land on the first row at or after the key.
  for (int i = 0; i < 20; ++i) {
    const PhysicalKey& key = any_key();
    auto target = TableInternalKeyBytes::from_parts(key, core::CommitVersion(rng() % 45));
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, i % 2 == 0);
    ASSERT_TRUE(cursor.seek(target.span()).has_value());
    std::vector<StorageRow> want;
    for (const StorageRow& r : model.rows)
      if (TableInternalKeyBytes::from_row(r) >= target) want.push_back(r);
    EXPECT_EQ(morvex::test::cursor_rows(cursor), want);
  }
}

class ReaderModelTest : public ::testing::TestWithParam<Variant> {};

TEST_P(ReaderModelTest, EveryReaderKindAnswersLikeTheModel) {
  const Variant v = GetParam();
  TableModel model = test::random_table_model(v.seed, v.keys);
  test::TestTable artifact = build(model, v);
  ASSERT_GT(artifact.facts.data_block_count(), 3u);

  auto eager = ImmutableTableReader::open_bytes(identity("e"), artifact.bytes, false, false);
  ASSERT_TRUE(eager.has_value()) << eager.error().to_string();
  EXPECT_EQ(eager->residency(), 0);
  EXPECT_EQ(eager->resident_row_count(), model.rows.size());
  expect_reader_matches_model(*eager, model, v.seed);

  auto from_rows = ImmutableTableReader::from_validated_rows(artifact.facts, artifact.bytes, artifact.rows, true, false);
  ASSERT_TRUE(from_rows.has_value()) << from_rows.error().to_string();
  expect_reader_matches_model(*from_rows, model, v.seed);

  auto source = std::make_shared<test::BytesTableSource>(artifact.bytes);
  auto lazy = ImmutableTableReader::open_source(identity("l"), source, false, true);
  ASSERT_TRUE(lazy.has_value()) << lazy.error().to_string();
  EXPECT_EQ(lazy->residency(), 2);
  EXPECT_EQ(ImmutableTableReader::open_source(artifact.facts.identity(), source, false, true)->facts(), artifact.facts);
  EXPECT_EQ(ImmutableTableReader::open_bytes(artifact.facts.identity(), artifact.bytes, false, false)->facts(),
            artifact.facts);
  expect_reader_matches_model(*lazy, model, v.seed);

  // A cache far smaller than the table keeps evicting while the reads run.
  auto cache = TableBlockCache::create(4096).value();
  auto cached = ImmutableTableReader::with_block_cache(
      ImmutableTableReader::open_source(identity("c"), source, false, true).value(), cache);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->feature_flags() & kReaderFeatureBlockCache, kReaderFeatureBlockCache);
  expect_reader_matches_model(*cached, model, v.seed);
  expect_reader_matches_model(*cached, model, v.seed);  // now partly from the cache

  // A lazy reader that materialises answers from its stored rows.
  auto materialising = ImmutableTableReader::open_source(identity("m"), source, false, false).value();
  auto rows = materialising.rows();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), model.rows.size());
  expect_reader_matches_model(materialising, model, v.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReaderModelTest,
                         ::testing::Values(Variant{1, 30, 3, true, false}, Variant{2, 40, 4, false, false},
                                           Variant{3, 30, 5, true, true}, Variant{4, 20, 1, false, true},
                                           Variant{5, 50, 7, true, false}));

}  // namespace
}  // namespace immutable_table_reader_model_test
}  // namespace morvex::storage::table
