// Damage anywhere in a small table file is reported as an error by the open
// or by a read, never answered as wrong rows and never a crash: every byte is
// flipped in turn and the table is opened eagerly and lazily and read whole.
// Also the exact errors of a lazy reader over a short, long or failing source.
#include <gtest/gtest.h>

#include <set>

#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/format/table/table_layout.h"
#include "fixtures/table_build.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {
namespace {

TableIdentity identity(std::string text) { return TableIdentity::create(std::move(text)).value(); }

test::TestTable small_table(const test::TableModel& model, bool zstd) {
  test::TestTableOptions builder;
  builder.filter_bits_per_key = 10;
  builder.rows_per_block = 3;
  builder.codec = zstd ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
  return test::build_test_table(identity("small"), test::table_rows_of(model.rows), builder);
}

// Reads everything through the reader. Returns false when some read failed;
// every answer that did come back must be the model's.
bool read_all_checked(const ImmutableTableReader& reader, const test::TableModel& model, size_t flipped) {
  bool clean = true;
  for (const PhysicalKey& key : model.keys) {
    TablePreparedPointLookup lookup(key, std::nullopt, std::nullopt);
    auto got = reader.try_seek_prepared_point_candidate(lookup);
    if (!got) {
      clean = false;
    } else {
      auto want = model.point(key, std::nullopt, std::nullopt);
      EXPECT_EQ(got->row.has_value(), want.has_value()) << "byte " << flipped;
      if (got->row && want) {
        EXPECT_EQ(got->row->row(), *want) << "byte " << flipped;
      }
    }
    auto versions = reader.try_physical_key_rows(key);
    if (!versions) {
      clean = false;
    } else {
      std::vector<StorageRow> rows;
      for (const TableRow& r : *versions) rows.push_back(r.row());
      EXPECT_EQ(rows, model.versions(key)) << "byte " << flipped;
    }
  }
  for (const StorageRow& r : model.rows) {
    auto got = reader.try_get_exact(TableInternalKeyBytes::from_row(r).span());
    if (!got) {
      clean = false;
    } else {
      EXPECT_TRUE(got->has_value() && (*got)->row() == r) << "byte " << flipped;
    }
  }
  for (bool fill : {true, false}) {
    ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, fill);
    std::vector<StorageRow> scanned;
    bool failed = !cursor.seek_to_first().has_value();
    while (!failed && cursor.is_valid()) {
      scanned.push_back(cursor.current()->row());
      failed = !cursor.advance().has_value();
    }
    if (failed) {
      clean = false;
      // What was walked before the failure is a prefix of the table.
      EXPECT_TRUE(std::equal(scanned.begin(), scanned.end(), model.rows.begin())) << "byte " << flipped;
    } else {
      EXPECT_EQ(scanned, model.rows) << "byte " << flipped;
    }
  }
  return clean;
}

class ReaderCorruptionTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReaderCorruptionTest, EveryFlippedByteIsAnErrorNeverWrongData) {
  const test::TableModel model = test::random_table_model(11, 4, 3);
  const test::TestTable artifact = small_table(model, GetParam());
  const std::vector<uint8_t>& good = artifact.bytes;
  ASSERT_GE(artifact.facts.data_block_count(), 3u);
  const size_t n = good.size();

  std::set<size_t> lazily_unnoticed;
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0xFF;

    // The whole-file checksum makes every eager open fail.
    auto eager = ImmutableTableReader::open_bytes(identity("e"), bad, false, false);
    EXPECT_FALSE(eager.has_value()) << "byte " << i;

    // Alternate bytes read through an attached block cache, so both read paths meet every region.
    {
      const bool cached = i % 2 == 1;
      auto lazy = ImmutableTableReader::open_source(identity("l"), std::make_shared<test::BytesTableSource>(bad),
                                                    false, true);
      if (!lazy) continue;  // the open noticed
      ImmutableTableReader reader = std::move(*lazy);
      if (cached) reader = ImmutableTableReader::with_block_cache(reader, TableBlockCache::create(1 << 20).value()).value();
      if (read_all_checked(reader, model, i)) lazily_unnoticed.insert(i);
    }
  }
  // A lazy reader never verifies the whole-file checksum (it would have to
  // read the whole file), and nothing but that checksum covers the header's
  // target block size; flips there cannot change any answer.
  std::set<size_t> allowed{16, 17, 18, 19, n - 4, n - 3, n - 2, n - 1};
  for (size_t i : lazily_unnoticed) EXPECT_TRUE(allowed.contains(i)) << "unnoticed flip at byte " << i << " of " << n;
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReaderCorruptionTest, ::testing::Values(false, true));

// ---- sources that answer wrongly ----------------------------------------

struct FaultCase {
  const char* name;
  int region;  // 0 header, 1 footer, 2 index, 3 properties, 4 filter, 5 first data block
  test::SourceFault fault;
  const char* message;  // of the open (regions 0..4) or of the first point read (region 5)
};

class LazySourceFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LazySourceFaultTest, ReportsTheExactSourceReadError) {
  const FaultCase c = GetParam();
  const test::TableModel model = test::random_table_model(12, 8, 6);
  const test::TestTable artifact = small_table(model, false);
  const auto& bytes = artifact.bytes;
  const uint64_t n = bytes.size();
  auto footer = format::table::decode_table_footer(bytes).value();
  auto eager = ImmutableTableReader::open_bytes(identity("x"), bytes, false, false).value();
  const uint64_t offsets[] = {0, n - 64, footer.index_block_offset, footer.properties_block_offset,
                              footer.filter_block_offset, 64};
  auto source = std::make_shared<test::FaultyTableSource>(bytes, offsets[c.region], c.fault);
  auto lazy = ImmutableTableReader::open_source(identity("l"), source, false, true);
  if (c.region < 5) {
    ASSERT_FALSE(lazy.has_value());
    EXPECT_EQ(lazy.error().kind(), TableRuntimeError::Kind::SourceRead);
    EXPECT_EQ(lazy.error().to_string(), c.message);
    return;
  }
  ASSERT_TRUE(lazy.has_value()) << lazy.error().to_string();
  TablePreparedPointLookup lookup(model.keys.front(), std::nullopt, std::nullopt);
  auto got = lazy->try_seek_prepared_point_candidate(lookup);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), c.message);
  auto exact = lazy->try_get_exact(TableInternalKeyBytes::from_row(model.rows.front()).span());
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(exact.error().to_string(), c.message);
  ImmutableTableCursor cursor = lazy->table_rows().cursor(std::nullopt, true);
  auto first = cursor.seek_to_first();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().to_string(), c.message);
  EXPECT_FALSE(cursor.is_valid());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LazySourceFaultTest,
    ::testing::Values(
        FaultCase{"header_short", 0, test::SourceFault::Short, "failed to read table source: short table header read"},
        FaultCase{"header_long", 0, test::SourceFault::Long, "failed to read table source: long table source range read"},
        FaultCase{"header_error", 0, test::SourceFault::Error, "failed to read table source: injected source failure"},
        FaultCase{"footer_short", 1, test::SourceFault::Short, "failed to read table source: short table footer read"},
        FaultCase{"footer_long", 1, test::SourceFault::Long, "failed to read table source: long table source range read"},
        FaultCase{"index_short", 2, test::SourceFault::Short, "failed to read table source: short table index read"},
        FaultCase{"index_error", 2, test::SourceFault::Error, "failed to read table source: injected source failure"},
        FaultCase{"properties_short", 3, test::SourceFault::Short,
                  "failed to read table source: short table properties read"},
        FaultCase{"properties_long", 3, test::SourceFault::Long,
                  "failed to read table source: long table source range read"},
        FaultCase{"filter_short", 4, test::SourceFault::Short, "failed to read table source: short table filter read"},
        FaultCase{"filter_long", 4, test::SourceFault::Long, "failed to read table source: long table source range read"},
        FaultCase{"filter_error", 4, test::SourceFault::Error, "failed to read table source: injected source failure"},
        FaultCase{"block_short", 5, test::SourceFault::Short,
                  "failed to read table source: short table data block read"},
        FaultCase{"block_long", 5, test::SourceFault::Long,
                  "failed to read table source: long table source range read"},
        FaultCase{"block_error", 5, test::SourceFault::Error, "failed to read table source: injected source failure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LazySourceFaultTest, SourceShorterThanAHeaderFailsBeforeAnyRead) {
  auto source = std::make_shared<test::BytesTableSource>(std::vector<uint8_t>(63, 0));
  auto lazy = ImmutableTableReader::open_source(identity("l"), source, false, true);
  ASSERT_FALSE(lazy.has_value());
  EXPECT_EQ(lazy.error().to_string(), "table range field byte_count is invalid");
  EXPECT_EQ(source->reads(), 0u);
}

TEST(LazySourceFaultTest, SourceThatReportsMoreBytesThanItHasFailsShort) {
  const test::TableModel model = test::random_table_model(13, 6, 6);
  const test::TestTable artifact = small_table(model, false);
  // The footer is looked for 10 bytes past the real end: the read comes back short.
  auto source = std::make_shared<test::FaultyTableSource>(artifact.bytes, UINT64_MAX, test::SourceFault::Short,
                                                          artifact.bytes.size() + 10);
  auto lazy = ImmutableTableReader::open_source(identity("l"), source, false, true);
  ASSERT_FALSE(lazy.has_value());
  EXPECT_EQ(lazy.error().to_string(), "failed to read table source: short table footer read");
}

}  // namespace
}  // namespace morvex::storage::table
