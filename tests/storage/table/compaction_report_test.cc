/*
 * Tests how accumulate folds a second compaction report into the first: counts are added, peaks
 * take the larger value, and drop reasons are merged.
 */
#include "storage/table/compaction_report.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvex::storage::table {
namespace {

TEST(TableCompactionReportTest, AccumulateAddsCountsAndMergesDropReasonsByValue) {
  TableCompactionReport a;
  a.input_count = 3;
  a.rows_read = 10;
  a.rows_written = 7;
  a.rows_dropped = 3;
  a.output_tables = 2;
  a.output_bytes = 100;
  a.output_cuts = 1;
  a.grandparent_cuts = 1;
  a.peak_block_rows = 4;
  a.drop_summary = {{2, 1}, {1, 3}};

  TableCompactionReport b;
  b.input_count = 9;
  b.rows_read = 5;
  b.rows_written = 2;
  b.rows_dropped = 3;
  b.output_tables = 3;
  b.output_bytes = std::numeric_limits<uint64_t>::max();
  b.output_cuts = 2;
  b.peak_block_rows = 2;
  b.drop_summary = {{1, 2}, {2, 3}};

  a.accumulate(b);
  // The input count stays that of the first report and is not summed.
  EXPECT_EQ(a.input_count, 3u);
  EXPECT_EQ(a.rows_read, 15u);
  EXPECT_EQ(a.rows_written, 9u);
  EXPECT_EQ(a.rows_dropped, 6u);
  EXPECT_EQ(a.output_tables, 5u);
  // One more than 1 + 2, since the break between the two reports' tables is a cut too.
  EXPECT_EQ(a.output_cuts, 4u);
  // Adding 100 to the greatest value stays there instead of wrapping to 99.
  EXPECT_EQ(a.output_bytes, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(a.grandparent_cuts, 1u);
  EXPECT_EQ(a.peak_block_rows, 4u);
  // Entries match on their second number: 3 has 1 + 2 = 3 rows, and 2 is new, so it goes last.
  EXPECT_EQ(a.drop_summary, (std::vector<TableCompactionDropSummary>{{2, 1}, {3, 3}, {1, 2}}));
}

TEST(TableCompactionReportTest, AccumulateOfEmptyReportsHasNoCuts) {
  TableCompactionReport a;
  a.accumulate(TableCompactionReport{});
  EXPECT_EQ(a.output_cuts, 0u);
  EXPECT_TRUE(a.drop_summary.empty());
}

}  // namespace
}  // namespace morvex::storage::table
