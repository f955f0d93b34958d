// A durable flush writes each commit's timeline pair beside the commit's rows:
// every version gets exactly one pair, in table order, a pair already held is
// not written twice, and rows that disagree on a commit are refused.
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "fixtures/rows.h"
#include "storage/commit/commit_timeline.h"
#include "storage/lifecycle/rewrite/plain_flush_rows.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/mutable_table.h"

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

// A sealed memtable holding `rows`.
table::FrozenTable frozen_of(const std::vector<StorageRow>& rows) {
  table::MutableTable memtable;
  for (const StorageRow& row : rows) EXPECT_TRUE(memtable.insert_table_row(table::TableRow(row)).has_value());
  return table::FrozenTable::freeze(memtable);
}

std::vector<StorageRow> pair_of(uint64_t version, uint64_t timestamp) {
  return commit::commit_timeline_rows(test::branch(0x11), core::CommitVersion(version), core::Timestamp(timestamp))
      .value();
}

TEST(FlushTimelineRowsTest, EachCommitGetsOnePairInTableOrder) {
  const table::FrozenTable frozen = frozen_of(
      {test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 3, "y", 300), test::row(pkey("a"), 5, "z", 500)});
  const std::vector<const table::TableRow*> held = frozen.lend_rows();
  auto merged = lent_rows_with_commit_timelines(held);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  ASSERT_EQ(merged->size(), 7u);
  for (size_t i = 1; i < merged->size(); ++i) {
    EXPECT_TRUE(table::compare_key_bytes(merged->internal_key(i - 1), merged->internal_key(i)) < 0);
  }
  std::vector<StorageRow> timeline;
  for (size_t i = 0; i < merged->size(); ++i) {
    const StorageRow row = table::owned_storage_row((*merged)[i]);
    if (row.physical_key.storage_space() == StorageSpaceId::timeline()) timeline.push_back(row);
  }
  std::vector<StorageRow> expected = pair_of(3, 300);
  for (StorageRow& row : pair_of(5, 500)) expected.push_back(std::move(row));
  const auto expected_sorted = shared_in_table_order(expected);
  ASSERT_EQ(timeline.size(), expected_sorted.size());
  for (size_t i = 0; i < timeline.size(); ++i) EXPECT_EQ(timeline[i], expected_sorted[i]->row());
  // The memtable's own rows are lent in place, not copied; only the pairs are made.
  size_t lent_in_place = 0;
  for (size_t i = 0; i < merged->size(); ++i) {
    if (merged->held(i) == nullptr) continue;
    EXPECT_TRUE(std::ranges::find(held, merged->held(i)) != held.end()) << i;
    ++lent_in_place;
  }
  EXPECT_EQ(lent_in_place, held.size());
}

namespace flush_timeline_rows_test {

// The merge done the plain way, without refusals: one pair per version
// (first stamp seen), all pairs sorted together, then merged with the rows,
// skipping a pair row the rows already hold.
std::vector<StorageRow> plainly_merged(const std::vector<table::SharedTableRow>& rows) {
  std::map<uint64_t, std::pair<core::BranchId, core::Timestamp>> commits;
  for (const auto& row : rows) {
    if (row->row().physical_key.storage_space() == StorageSpaceId::timeline()) continue;
    commits.try_emplace(row->row().commit_version.get(), row->row().physical_key.branch_id(), row->row().timestamp);
  }
  std::vector<StorageRow> pairs;
  for (const auto& [version, stamp] : commits) {
    std::vector<StorageRow> pair =
        commit::commit_timeline_rows(stamp.first, core::CommitVersion(version), stamp.second).value();
    for (StorageRow& row : pair) pairs.push_back(std::move(row));
  }
  std::vector<table::SharedTableRow> derived = shared_in_table_order(std::move(pairs));
  std::vector<StorageRow> out;
  size_t d = 0;
  auto less = [](const table::SharedTableRow& a, const table::SharedTableRow& b) {
    return table::compare_key_bytes(a->internal_key().span(), b->internal_key().span()) < 0;
  };
  for (const auto& row : rows) {
    while (d < derived.size() && less(derived[d], row)) out.push_back(derived[d++]->row());
    if (d < derived.size() && !less(row, derived[d])) ++d;
    out.push_back(row->row());
  }
  while (d < derived.size()) out.push_back(derived[d++]->row());
  return out;
}

}  // namespace flush_timeline_rows_test

TEST(FlushTimelineRowsTest, MatchesThePlainMergeOnSeededCommits) {
  // Commits of two branches, several rows each at scattered keys, times
  // that do not follow versions, and some pairs already in the memtable.
  // The last seeds write one key per commit in version order, as a
  // sequential fill does, so the commits arrive already sorted.
  for (uint32_t seed = 1; seed <= 9; ++seed) {
    const bool sequential = seed > 6;
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    std::vector<StorageRow> input;
    for (uint64_t version = 1; version <= 80; ++version) {
      if (pick(4) == 0) continue;
      const uint8_t branch_fill = !sequential && pick(3) == 0 ? 0x22 : 0x11;
      const uint64_t timestamp = 1000 + pick(seed % 2 == 0 ? 40 : 4000);
      std::set<uint64_t> keys;
      const size_t count = sequential ? 1 : 1 + pick(3);
      while (keys.size() < count) keys.insert(sequential ? 100 + version : pick(40));
      for (uint64_t k : keys) {
        const auto key = pkey("key" + std::to_string(k), "default", 0x20, branch_fill);
        input.push_back(pick(5) == 0 ? morvex::test::tombstone(key, version, timestamp)
                                     : morvex::test::row(key, version, "v" + std::to_string(version), timestamp));
      }
      if (pick(5) == 0) {
        std::vector<StorageRow> pair =
            commit::commit_timeline_rows(morvex::test::branch(branch_fill), core::CommitVersion(version),
                                         core::Timestamp(timestamp))
                .value();
        for (StorageRow& row : pair) input.push_back(std::move(row));
      }
    }
    const table::FrozenTable frozen = frozen_of(input);
    auto merged = lent_rows_with_commit_timelines(frozen.lend_rows());
    ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
    const std::vector<StorageRow> expected =
        flush_timeline_rows_test::plainly_merged(shared_in_table_order(std::move(input)));
    ASSERT_EQ(merged->size(), expected.size()) << seed;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(table::owned_storage_row((*merged)[i]), expected[i]) << seed << " " << i;
      ASSERT_TRUE(std::ranges::equal(merged->internal_key(i), table::TableRow(expected[i]).internal_key().span()))
          << seed << " " << i;
    }
  }
}

namespace flush_timeline_rows_test {

// A sealed memtable of seeded commits: batches of one to three rows, some
// deletion markers, several versions of a few hot keys, timeline pairs the
// memtable already holds, and (in the sequential seeds) one key per commit
// in version order, as a sequential fill writes them.
table::FrozenTable seeded_frozen_memtable(uint32_t seed) {
  const bool sequential = seed > 4;
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  table::MutableTable memtable;
  for (uint64_t version = 1; version <= 120; ++version) {
    const uint8_t branch_fill = !sequential && pick(4) == 0 ? 0x22 : 0x11;
    const uint64_t timestamp = 5000 + pick(seed % 2 == 0 ? 30 : 9000);
    std::set<uint64_t> keys;
    const size_t count = sequential ? 1 : 1 + pick(3);
    while (keys.size() < count) keys.insert(sequential ? 1000 + version : pick(12));
    for (uint64_t k : keys) {
      const auto key = pkey("key" + std::to_string(k), "default", 0x20, branch_fill);
      StorageRow row = pick(4) == 0 ? morvex::test::tombstone(key, version, timestamp)
                                    : morvex::test::row(key, version, std::string(pick(40), 'v'), timestamp);
      EXPECT_TRUE(memtable.insert_table_row(table::TableRow(std::move(row))).has_value());
    }
    if (pick(6) == 0) {
      std::vector<StorageRow> pair =
          commit::commit_timeline_rows(morvex::test::branch(branch_fill), core::CommitVersion(version),
                                       core::Timestamp(timestamp))
              .value();
      for (StorageRow& row : pair) EXPECT_TRUE(memtable.insert_table_row(table::TableRow(std::move(row))).has_value());
    }
  }
  return table::FrozenTable::freeze(memtable);
}

// A table of the rows with three rows per block, so that versions of one
// key and commits' pairs fall on both sides of block boundaries.
std::vector<uint8_t> table_bytes(const std::function<void(table::ImmutableTableStreamingBuilder&)>& append_rows) {
  table::ImmutableTableBuilder builder;
  builder.rows_per_block = 3;
  builder.filter_bits_per_key = 10;
  builder.keep_rows = false;
  auto streaming = builder.begin_streaming(table::TableIdentity::create("t").value());
  EXPECT_TRUE(streaming.has_value());
  append_rows(*streaming);
  auto built = std::move(*streaming).finish();
  EXPECT_TRUE(built.has_value()) << built.error().to_string();
  return built.has_value() ? built->bytes : std::vector<uint8_t>();
}

}  // namespace flush_timeline_rows_test

TEST(FlushTimelineRowsTest, LentRowsAreThePlainRowsOfAFrozenMemtable) {
  // The flush writes the lent rows: row for row they are the plain merge's
  // (memtable rows the very same, derived rows equal in every field), and a
  // table encoded from them is the same bytes.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const table::FrozenTable frozen = flush_timeline_rows_test::seeded_frozen_memtable(seed);
    const std::vector<const table::TableRow*> held = frozen.lend_rows();
    ASSERT_EQ(held.size(), frozen.len()) << seed;
    auto lent = lent_rows_with_commit_timelines(held);
    ASSERT_TRUE(lent.has_value()) << lent.error().to_string();
    auto plain = test::plain_flush_rows(frozen.iter());
    ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
    ASSERT_EQ(lent->size(), plain->size()) << seed;
    size_t made = 0;
    for (size_t i = 0; i < plain->size(); ++i) {
      const table::TableRow& expected = *(*plain)[i];
      ASSERT_TRUE(std::ranges::equal(lent->internal_key(i), expected.internal_key().span())) << seed << " " << i;
      ASSERT_EQ(table::owned_storage_row((*lent)[i]), expected.row()) << seed << " " << i;
      EXPECT_EQ(lent->value_size(i), expected.row().value.size());
      EXPECT_EQ(lent->commit_version(i), expected.row().commit_version);
      const bool memtable_row = std::ranges::find(held, &expected) != held.end();
      EXPECT_EQ(lent->held(i), memtable_row ? &expected : nullptr) << seed << " " << i;
      made += memtable_row ? 0 : 1;
    }
    EXPECT_EQ(made + held.size(), plain->size());
    EXPECT_GT(made, 0u);
    const auto lent_bytes = flush_timeline_rows_test::table_bytes([&](table::ImmutableTableStreamingBuilder& b) {
      for (size_t i = 0; i < lent->size(); ++i) {
        auto appended = lent->held(i) != nullptr ? b.append(*lent->held(i)) : b.append_lent((*lent)[i]);
        ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
      }
    });
    const auto plain_bytes = flush_timeline_rows_test::table_bytes([&](table::ImmutableTableStreamingBuilder& b) {
      for (const auto& row : *plain) ASSERT_TRUE(b.append(*row).has_value());
    });
    EXPECT_FALSE(plain_bytes.empty());
    EXPECT_EQ(lent_bytes, plain_bytes) << seed;
  }
}

TEST(FlushTimelineRowsTest, LentRowsRefuseWhatThePlainMergeRefuses) {
  // Rows of one commit at two times, and a commit at version 0 (which has
  // no timeline), are refused by both forms with the same error.
  const std::vector<std::vector<StorageRow>> cases = {
      {test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 3, "y", 301)},
      {test::row(pkey("a"), 0, "x", 300), test::row(pkey("b"), 2, "y", 301)},
  };
  for (const auto& rows : cases) {
    table::MutableTable memtable;
    for (const StorageRow& row : rows) ASSERT_TRUE(memtable.insert_table_row(table::TableRow(row)).has_value());
    const table::FrozenTable frozen = table::FrozenTable::freeze(memtable);
    auto plain = test::plain_flush_rows(frozen.iter());
    auto lent = lent_rows_with_commit_timelines(frozen.lend_rows());
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(lent.has_value());
    EXPECT_EQ(lent.error().to_string(), plain.error().to_string());
  }
}

TEST(FlushTimelineRowsTest, DerivedKeysAreThePlainEncoding) {
  // The derived rows' keys are written without the general key encoder: they
  // must be its bytes for versions and times full of zero bytes, of 0xff
  // bytes, and for branches whose ids hold zero bytes, taken in turns so
  // that the shared head of the key changes between commits.
  std::set<uint64_t> distinct = {1, 0x0100, 0x0101, 0xff, uint64_t{1} << 56, 0x00ff00ff00ff00ff, UINT64_MAX};
  std::mt19937_64 rng(17);
  while (distinct.size() < 31) {
    const uint64_t value = rng() >> (rng() % 64);
    if (value != 0) distinct.insert(value);
  }
  const std::vector<uint64_t> values(distinct.begin(), distinct.end());
  const uint8_t branch_fills[] = {0x11, 0x00, 0xff};
  std::vector<StorageRow> input;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint64_t version = values[i];
    const uint64_t timestamp = values[(i * 7 + 3) % values.size()];
    const uint8_t fill = branch_fills[i % 3];
    input.push_back(test::row(pkey("k" + std::to_string(i), "default", 0x20, fill), version, "v", timestamp));
  }
  table::MutableTable memtable;
  for (const StorageRow& row : input) ASSERT_TRUE(memtable.insert_table_row(table::TableRow(row)).has_value());
  auto merged = test::plain_flush_rows(shared_in_table_order(std::move(input)));
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  std::vector<table::TableInternalKeyBytes> derived;
  for (const table::SharedTableRow& row : *merged) {
    if (row->row().physical_key.storage_space() != StorageSpaceId::timeline()) continue;
    derived.push_back(row->internal_key());
    EXPECT_EQ(row->internal_key(), table::TableInternalKeyBytes::from_row(row->row())) << debug_string(row->row());
  }
  EXPECT_EQ(derived.size(), 2 * values.size());
  // The lent rows' keys are written by hand into the list's store: the same bytes, in the same order.
  auto lent = lent_rows_with_commit_timelines(table::FrozenTable::freeze(memtable).lend_rows());
  ASSERT_TRUE(lent.has_value()) << lent.error().to_string();
  std::vector<table::TableInternalKeyBytes> made;
  for (size_t i = 0; i < lent->size(); ++i) {
    if (lent->held(i) != nullptr) continue;
    const table::KeySpan key = lent->internal_key(i);
    made.push_back(table::TableInternalKeyBytes::from_encoded(std::vector<uint8_t>(key.begin(), key.end())));
  }
  EXPECT_EQ(made, derived);
}

TEST(FlushTimelineRowsTest, APairTheMemtableAlreadyHoldsIsKept) {
  std::vector<StorageRow> input = {test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 4, "y", 400)};
  for (StorageRow& row : pair_of(3, 300)) input.push_back(std::move(row));
  const table::FrozenTable frozen = frozen_of(input);
  auto merged = lent_rows_with_commit_timelines(frozen.lend_rows());
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  EXPECT_EQ(merged->size(), 6u);  // only version 4's pair is new
  // Version 3's pair is written from the memtable's own rows.
  size_t held = 0;
  for (size_t i = 0; i < merged->size(); ++i) held += merged->held(i) != nullptr ? 1 : 0;
  EXPECT_EQ(held, 4u);
}

TEST(FlushTimelineRowsTest, RowsThatDisagreeOnACommitAreRefused) {
  const table::FrozenTable frozen = frozen_of({test::row(pkey("a"), 3, "x", 300), test::row(pkey("b"), 3, "y", 301)});
  auto merged = lent_rows_with_commit_timelines(frozen.lend_rows());
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().reason(), "flush rows disagree on a commit's timeline");
  auto none = lent_rows_with_commit_timelines({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 0u);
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
