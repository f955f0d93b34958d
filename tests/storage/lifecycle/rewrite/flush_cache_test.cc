// The in-memory flush: one table per frozen memtable, held in memory, the
// budget checks, and installs that find the memtable the build read.
#include "storage/lifecycle/rewrite/flush_cache.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_fixture.h"

namespace morvex::storage::lifecycle {
namespace flush_cache_test {
namespace {

using test::freeze;
using test::keys_from;
using test::rows_at;

FlushFrozenRequest request_for(const branch::BranchLocalState& state) {
  return flush_drain_request_for_branch(state.branch_id()).value().flush_request(0).value();
}

TEST(FlushCacheTest, WholeMemtableBecomesOneInMemoryTable) {
  branch::BranchLocalState state = test::flush_state();
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1", rows_at(1, {"k001a"}), uint64_t{512} << 20));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  auto oldest = rows_at(2, keys_from(0, 5));
  freeze(state, oldest);
  freeze(state, rows_at(3, {"k000"}));

  auto outcome = flush_cache_branch_with_budget(state, request_for(state), nullptr, std::nullopt);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_TRUE(outcome->install_report.has_value()) << debug_string(*outcome);
  EXPECT_EQ(outcome->frozen_index, 1u);
  EXPECT_EQ(outcome->rows, 6u);
  ASSERT_EQ(outcome->tables.size(), 1u);
  EXPECT_FALSE(outcome->tables[0].object.has_value());
  EXPECT_FALSE(outcome->tables[0].object_facts.has_value());
  ASSERT_EQ(state.levels()[0].size(), 1u);
  const branch::BranchOwnedTable& table = state.levels()[0][0];
  EXPECT_EQ(table.reader().residency(), table::kReaderResidencyEager);
  auto rows = table.reader().rows().value();
  ASSERT_EQ(rows.size(), oldest.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].row(), oldest[i]);
  ASSERT_EQ(state.frozen().size(), 1u);

  // Same contents, same request: the same identity.
  branch::BranchLocalState twin = test::flush_state();
  freeze(twin, oldest);
  auto again = flush_cache_branch_with_budget(twin, request_for(twin), nullptr, std::nullopt).value();
  EXPECT_EQ(again.tables[0].table_identity, outcome->tables[0].table_identity);

  auto nothing = flush_cache_branch_with_budget(twin, request_for(twin), nullptr, std::nullopt);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->frozen_index.has_value());
  EXPECT_TRUE(nothing->tables.empty());
  EXPECT_FALSE(nothing->error.has_value());
  EXPECT_FALSE(nothing->install_report.has_value());
}

// The table is installed over the rows the build kept rather than decoded
// from its encoding; it must answer every read the decoded table answers.
TEST(FlushCacheTest, InMemoryTableAnswersAsItsOwnEncodingDecoded) {
  branch::BranchLocalState state = test::flush_state();
  // Several data blocks, values of many sizes, a second version of every
  // third key and tombstones, all in one memtable.
  const std::vector<std::string> keys = keys_from(0, 699);
  std::vector<StorageRow> first;
  for (size_t i = 0; i < keys.size(); ++i)
    first.push_back(test::row(test::pkey(keys[i], "default", 0x20, test::kFlushBranch), 2,
                              std::string(1 + (i * 37) % 1500, static_cast<char>('a' + i % 26)), 1002));
  ASSERT_TRUE(state.append_committed_rows_atomically(first).has_value());
  std::vector<StorageRow> second;
  for (size_t i = 0; i < keys.size(); i += 3) {
    const PhysicalKey key = test::pkey(keys[i], "default", 0x20, test::kFlushBranch);
    second.push_back(i % 2 == 0 ? test::tombstone(key, 3, 1003) : test::row(key, 3, "second", 1003));
  }
  freeze(state, second);
  const table::FrozenTable memtable = state.frozen()[0];

  auto outcome = flush_cache_branch_with_budget(state, request_for(state), nullptr, std::nullopt);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_TRUE(outcome->install_report.has_value()) << debug_string(*outcome);
  EXPECT_EQ(outcome->rows, first.size() + second.size());
  ASSERT_EQ(state.levels()[0].size(), 1u);
  const table::ImmutableTableReader& installed = state.levels()[0][0].reader();

  auto artifact = build_frozen_artifact(std::span(&memtable, 1), request_for(state), 0, std::nullopt,
                                        format::table::TableBlockCodec::None);
  ASSERT_TRUE(artifact.has_value()) << artifact.error().to_string();
  auto decoded = table::ImmutableTableReader::open_bytes(installed.facts().identity(), artifact->bytes, false, false);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_GT(decoded->facts().data_block_count(), 2u);
  EXPECT_EQ(installed.facts(), decoded->facts());
  EXPECT_EQ(installed.fingerprint(), decoded->fingerprint());
  EXPECT_EQ(installed.resident_row_count(), decoded->resident_row_count());
  EXPECT_EQ(installed.resident_block_count(), decoded->resident_block_count());
  const auto rows = installed.rows().value();
  const auto expected = decoded->rows().value();
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i;
  // Every key's versions, and a key that is not there.
  std::vector<std::string> probed = keys;
  probed.push_back("k999");
  for (const std::string& key : probed) {
    const PhysicalKey physical_key = test::pkey(key, "default", 0x20, test::kFlushBranch);
    ASSERT_EQ(installed.try_physical_key_rows(physical_key).value(),
              decoded->try_physical_key_rows(physical_key).value())
        << key;
  }
}

// The in-memory flush counts its table's bytes instead of writing them; what
// it reports must be what writing them gives, to the byte, over memtables
// whose sizes push on every length the count adds up.
TEST(FlushCacheTest, CountedTableFactsAreTheWrittenTables) {
  using Batches = std::vector<std::vector<StorageRow>>;
  const auto key = [](std::string user_key) { return test::pkey(user_key, "default", 0x20, test::kFlushBranch); };
  struct Case {
    const char* name;
    std::optional<uint32_t> data_block_bytes;
    Batches batches;  // each committed in turn, the last one sealing the memtable
  };
  std::vector<Case> cases;
  cases.push_back({"one empty value", std::nullopt, {{test::row(key("k"), 2, "", 1002)}}});
  {
    // Keys of some kilobytes sharing all but their last bytes: a block's end
    // keys dominate the index, and few rows fill a block.
    std::vector<StorageRow> rows;
    for (int i = 0; i < 60; ++i)
      rows.push_back(test::row(key(std::string(3000 + i % 7, 'p') + std::to_string(100 + i)), 2, "", 1002));
    cases.push_back({"long shared-prefix keys", std::nullopt, {rows}});
  }
  {
    std::vector<StorageRow> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(test::tombstone(key("t" + std::to_string(1000 + i)), 2, 1002 + i));
    cases.push_back({"tombstones only", 1024, {rows}});
  }
  {
    // Values just short of, at and past the block target, alone or together.
    std::vector<StorageRow> rows;
    for (int i = 0; i < 40; ++i)
      rows.push_back(test::row(key("v" + std::to_string(100 + i)), 2,
                               std::string(16'384 - 200 + (i * 53) % 400, static_cast<char>('a' + i % 26)), 1002));
    cases.push_back({"values across the block target", std::nullopt, {rows}});
  }
  {
    // Many blocks, cut by the row limit and by a small target, with versions
    // of every fifth key side by side and tombstones among them.
    std::vector<StorageRow> first;
    std::vector<StorageRow> second;
    for (int i = 0; i < 5000; ++i) {
      first.push_back(test::row(key("m" + std::to_string(10000 + i)), 2, std::string(i % 90, 'x'), 1002));
      if (i % 5 == 0) second.push_back(i % 2 == 0 ? test::tombstone(key("m" + std::to_string(10000 + i)), 3, 999)
                                                  : test::row(key("m" + std::to_string(10000 + i)), 3, "y", 1003));
    }
    cases.push_back({"many blocks by rows", std::nullopt, {first, second}});
    cases.push_back({"many blocks by size", 512, {first, second}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    branch::BranchLocalState state = test::flush_state();
    for (size_t b = 0; b + 1 < c.batches.size(); ++b)
      ASSERT_TRUE(state.append_committed_rows_atomically(c.batches[b]).has_value());
    freeze(state, c.batches.back());
    const table::FrozenTable memtable = state.frozen()[0];
    auto written = build_frozen_artifact(std::span(&memtable, 1), request_for(state), 0, c.data_block_bytes,
                                         format::table::TableBlockCodec::None);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    auto counted = build_frozen_artifact(std::span(&memtable, 1), request_for(state), 0, c.data_block_bytes,
                                         format::table::TableBlockCodec::None, /*keep_bytes=*/false);
    ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
    auto decoded = table::ImmutableTableReader::open_bytes(written->facts.identity(), written->bytes, false, false);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_TRUE(counted->bytes.empty());
    EXPECT_EQ(counted->facts.byte_count(), written->bytes.size());
    EXPECT_EQ(counted->facts, written->facts);
    EXPECT_EQ(counted->facts, decoded->facts());
    EXPECT_EQ(counted->summary, written->summary);
    EXPECT_EQ(counted->metadata_resident_bytes, written->metadata_resident_bytes);
    ASSERT_TRUE(counted->filter.has_value());
    EXPECT_EQ(*counted->filter, table::TableBloomFilter::build(written->rows, kFlushFilterBitsPerKey).value());
  }
}

TEST(FlushCacheTest, ReaderBudgetRefusalLeavesTheMemtableFrozen) {
  branch::BranchLocalState state = test::flush_state();
  freeze(state, rows_at(1, keys_from(0, 20)));
  StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
  budget.table_reader_bytes = 64;
  const auto ledger = StorageBudgetLedger::create(budget).value();
  auto refused = flush_cache_branch_with_budget(state, request_for(state), &ledger, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(refused.error().reason(), "flush table reader exceeds storage budget");
  EXPECT_EQ(refused.error().pool(), StorageBudgetPool::TableReader);
  EXPECT_EQ(refused.error().requested_count(), 1u);
  EXPECT_EQ(state.frozen().size(), 1u);
  EXPECT_TRUE(state.levels()[0].empty());

  FlushFrozenRequest indexed = request_for(state);
  indexed.frozen_index = 1;
  EXPECT_EQ(flush_cache_branch_with_budget(state, indexed, nullptr, std::nullopt).error().to_string(),
            "maintenance task failed: flush frozen index must exist");
}

TEST(FlushCacheTest, InstallFindsTheBuiltMemtableOrReportsTheRefusal) {
  branch::BranchLocalState state = test::flush_state();
  freeze(state, rows_at(1, keys_from(0, 2)));
  auto prepared = prepare_cache_flush_with_budget(state, request_for(state), nullptr, 4096);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  EXPECT_EQ((*prepared)->frozen_index, 0u);
  EXPECT_TRUE(state.levels()[0].empty());  // the build changes nothing

  // Two more memtables frozen meanwhile: index 0 is now another memtable.
  freeze(state, rows_at(2, {"k007"}));
  freeze(state, rows_at(3, {"k008"}));
  FlushFrozenOutcome outcome = install_prepared_cache_flush(state, std::move(**prepared));
  ASSERT_TRUE(outcome.install_report.has_value()) << debug_string(outcome);
  EXPECT_EQ(outcome.install_report->replaced_frozen_index, 2u);
  ASSERT_EQ(state.frozen().size(), 2u);
  EXPECT_EQ(state.frozen()[1].facts().commit_min, 2u);

  // A table that matches no frozen memtable is refused and nothing changes.
  branch::BranchLocalState other = test::flush_state();
  freeze(other, rows_at(9, {"k100"}));
  auto foreign = prepare_cache_flush_with_budget(other, request_for(other), nullptr, std::nullopt).value();
  FlushFrozenOutcome refused = install_prepared_cache_flush(state, std::move(*foreign));
  EXPECT_FALSE(refused.install_report.has_value());
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  EXPECT_EQ(refused.error->source_as<branch::BranchRuntimeError>()->reason(),
            "frozen replacement table rows must match a frozen table");
  EXPECT_TRUE(refused.tables.empty());
  EXPECT_EQ(refused.rows, 0u);
  EXPECT_EQ(state.frozen().size(), 2u);
  EXPECT_EQ(state.levels()[0].size(), 1u);
}

}  // namespace
}  // namespace flush_cache_test
}  // namespace morvex::storage::lifecycle
