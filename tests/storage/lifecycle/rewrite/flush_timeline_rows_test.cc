// A durable flush writes each commit's timeline pair beside the commit's rows:
// every version gets exactly one pair, in table order, a pair already held is
// not written twice, and rows that disagree on a commit are refused.
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fixtures/rows.h"
#include "storage/commit/commit_timeline.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle {
namespace {

using test::pkey;

std::vector<table::SharedTableRow> shared_in_table_order(std::vector<StorageRow> rows) {
  std::vector<table::SharedTableRow> out;
  for (StorageRow& row : rows) out.push_back(std::make_shared<const table::TableRow>(std::move(row)));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return table::compare_key_bytes(a->internal_key().span(), b->internal_key().span()) < 0;
  });
  return out;
}

std::vector<StorageRow> pair_of(uint64_t version, uint64_t timestamp) {
  return commit::commit_timeline_rows(test::branch(0x11), core::CommitVersion(version), core::Timestamp(timestamp))
      .value();
}

TEST(FlushTimelineRowsTest, EachCommitGetsOnePairInTableOrder) {
  const auto rows = shared_in_table_order({test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 3, "y", 300),
                                           test::row(pkey("a"), 5, "z", 500)});
  auto merged = rows_with_commit_timelines(rows);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  ASSERT_EQ(merged->size(), 7u);
  for (size_t i = 1; i < merged->size(); ++i) {
    EXPECT_TRUE(table::compare_key_bytes((*merged)[i - 1]->internal_key().span(),
                                         (*merged)[i]->internal_key().span()) < 0);
  }
  std::vector<StorageRow> timeline;
  for (const auto& row : *merged) {
    if (row->row().physical_key.storage_space() == StorageSpaceId::timeline()) timeline.push_back(row->row());
  }
  std::vector<StorageRow> expected = pair_of(3, 300);
  for (StorageRow& row : pair_of(5, 500)) expected.push_back(std::move(row));
  const auto expected_sorted = shared_in_table_order(expected);
  ASSERT_EQ(timeline.size(), expected_sorted.size());
  for (size_t i = 0; i < timeline.size(); ++i) EXPECT_EQ(timeline[i], expected_sorted[i]->row());
  // The memtable's own rows are shared, not copied.
  EXPECT_TRUE(std::find(merged->begin(), merged->end(), rows[0]) != merged->end());
}

TEST(FlushTimelineRowsTest, APairTheMemtableAlreadyHoldsIsKept) {
  std::vector<StorageRow> input = {test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 4, "y", 400)};
  for (StorageRow& row : pair_of(3, 300)) input.push_back(std::move(row));
  const auto rows = shared_in_table_order(input);
  auto merged = rows_with_commit_timelines(rows);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  EXPECT_EQ(merged->size(), 6u);  // only version 4's pair is new
}

TEST(FlushTimelineRowsTest, RowsThatDisagreeOnACommitAreRefused) {
  const auto rows = shared_in_table_order({test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 3, "y", 301)});
  auto merged = rows_with_commit_timelines(rows);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().reason(), "flush rows disagree on a commit's timeline");
  EXPECT_TRUE(rows_with_commit_timelines({}).value().empty());
}

TEST(FlushTimelineRowsTest, TheCountedBytesCoverEveryPair) {
  // Zero bytes in the version and timestamp are escaped in the keys: the
  // count is taken at the pair with the most of them.
  for (uint64_t value : {uint64_t{1}, uint64_t{0x0101}, uint64_t{0xffffffffffffffff}, uint64_t{1} << 56}) {
    uint64_t stored = 0;
    for (const StorageRow& row : pair_of(value, value)) {
      stored += table::TableRow(row).internal_key().size() + row.value.size() + table::kStoredRowFixedBytes;
    }
    EXPECT_LE(stored, commit_timeline_flush_bytes()) << value;
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle
