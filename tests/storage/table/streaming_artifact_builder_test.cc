/*
 * Pushes sorted rows one at a time into a TableStreamingArtifactBuilder and checks the tables that
 * finish() returns. The builder asks a callback to name each table, and the recording callback
 * notes the ordinal and row count it was given, so the tests can see where the cuts fell. Rows go
 * in through push() first, then finish() consumes the builder and yields the remaining table.
 * Errors from naming or building come back through whichever of the two calls triggers them.
 */
#include "storage/table/streaming_artifact_builder.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::table {
namespace streaming_artifact_builder_test {
namespace {

TableRow trow(int i) {
  char key[8];
  // Zero padding makes text order match numeric order up to 999, so rising i gives sorted rows: 2
  // becomes "k002", before "k010".
  std::snprintf(key, sizeof key, "k%03d", i);
  return TableRow(test::row(test::pkey(key), 1));
}

ImmutableTableBuilder config() {
  ImmutableTableBuilder builder;
  builder.rows_per_block = 4;
  builder.target_data_block_size = 4096;
  return builder;
}

struct Recorded {
  std::vector<size_t> ordinals;
  std::vector<size_t> sizes;
};

// The callback holds a reference, so the Recorded must outlive the builder.
TableStreamingArtifactBuilder::IdentityFor recording(Recorded& recorded) {
  return [&recorded](size_t ordinal, std::span<const TableRow> rows) -> Result<TableIdentity, TableRuntimeError> {
    recorded.ordinals.push_back(ordinal);
    recorded.sizes.push_back(rows.size());
    return TableIdentity::create("m-" + std::to_string(ordinal));
  };
}

TEST(TableStreamingArtifactBuilderTest, CutsTablesByRowCount) {
  Recorded recorded;
  TableStreamingArtifactBuilder builder(config(), 2, recording(recorded));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(builder.push(trow(i)).has_value());
  auto result = std::move(builder).finish();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(recorded.ordinals, (std::vector<size_t>{0, 1, 2}));
  // Five rows at two per table: 0-1, 2-3, then row 4 alone, cut by finish().
  EXPECT_EQ(recorded.sizes, (std::vector<size_t>{2, 2, 1}));
  ASSERT_EQ(result->artifacts.size(), 3u);
  EXPECT_EQ(result->artifact_count, 3u);
  EXPECT_EQ(result->peak_pending_rows, 2u);
  uint64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result->artifacts[i].facts.identity().str(), "m-" + std::to_string(i));
    total += result->artifacts[i].facts.byte_count();
  }
  EXPECT_EQ(result->total_bytes, total);
  EXPECT_EQ(result->artifacts[2].rows, std::vector{trow(4)});
}

TEST(TableStreamingArtifactBuilderTest, NoRowsNoTablesAndZeroLimitMeansOneRowEach) {
  Recorded none;
  auto empty = TableStreamingArtifactBuilder(config(), 3, recording(none)).finish();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->artifacts.empty());
  EXPECT_EQ(empty->total_bytes, 0u);
  EXPECT_TRUE(none.ordinals.empty());

  Recorded singles;
  TableStreamingArtifactBuilder builder(config(), 0, recording(singles));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.push(trow(i)).has_value());
  auto result = std::move(builder).finish();
  ASSERT_TRUE(result.has_value());
  // A limit of 0 acts as 1, so three rows make three tables.
  EXPECT_EQ(singles.sizes, (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(result->peak_pending_rows, 1u);
}

TEST(TableStreamingArtifactBuilderTest, IdentityAndBuildErrorsPassThrough) {
  TableStreamingArtifactBuilder refusing(config(), 1, [](size_t, std::span<const TableRow>) {
    return TableIdentity::create("bad/name");
  });
  // A full table is named only when the next row arrives, so this push succeeds and the following
  // one fails.
  ASSERT_TRUE(refusing.push(trow(0)).has_value());
  auto refused = refusing.push(trow(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "table configuration field table_identity is invalid: must be an opaque single component");

  Recorded recorded;
  TableStreamingArtifactBuilder unsorted(config(), 5, recording(recorded));
  ASSERT_TRUE(unsorted.push(trow(2)).has_value());
  // Both rows fit under the limit of 5, so the wrong order surfaces only when finish() builds the
  // table.
  ASSERT_TRUE(unsorted.push(trow(1)).has_value());
  auto finished = std::move(unsorted).finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind(), TableRuntimeError::Kind::InvalidRowOrder);
}

}  // namespace
}  // namespace streaming_artifact_builder_test
}  // namespace morvex::storage::table
