// The in-memory flush's tables against a plain model: tables of many shapes
// (tombstones, several versions of a key in one table, empty values, keys
// sharing long prefixes, zero bytes), read in full, by seeks forward and
// backward and by point reads under version bounds, through handles taken
// before the flush (the sealed memtable) and after it (the table), again
// after later flushes, and again once the branch state that made them is gone
// and its memory reused. An in-memory table serves its memtable's own rows,
// so any handle outliving the memtable's other owners must still read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/lifecycle/rewrite/flush_cache.h"
#include "storage/lifecycle/rewrite/flush_fixture.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/memory_table_cursor.h"

namespace morvex::storage::lifecycle {
namespace flush_cache_model_test {
namespace {

using Model = std::map<std::vector<uint8_t>, StorageRow>;  // internal key bytes -> row

std::vector<uint8_t> internal_key_of(const StorageRow& row) {
  return table::TableInternalKeyBytes::from_row(row).to_vector();
}

// User keys of the shapes the engine writes: short ones, ones sharing a
// 300-byte prefix and differing late, zero bytes, the empty key, a key that
// is a prefix of others and internal keys of 65,536 bytes differing in their
// last byte.
std::vector<std::vector<uint8_t>> user_keys(std::mt19937_64& rng) {
  std::vector<std::vector<uint8_t>> keys;
  keys.push_back({});
  keys.push_back({'p'});
  keys.push_back({'k', '1', '2', '3', '4', '5', '6', '7'});
  // Two keys of the longest internal key a table takes (65,536 bytes), apart
  // only in their last byte.
  const size_t key_overhead = internal_key_of(test::row(test::pkey(std::vector<uint8_t>{}, "default", 0x20,
                                                                   test::kFlushBranch), 1)).size();
  keys.emplace_back(65'536 - key_overhead, 'z');
  keys.push_back(keys.back());
  keys.back().back() = 'y';
  const std::string shared(300, 'x');
  for (int i = 0; i < 900; ++i) {
    std::string text;
    switch (i % 3) {
      case 0: text = "k" + std::to_string(rng() % 100000); break;
      case 1: text = shared + std::to_string(rng() % 100000); break;
      default: text = "p" + std::string(1 + rng() % 4, '\0') + std::to_string(rng() % 1000); break;
    }
    keys.emplace_back(text.begin(), text.end());
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

StorageRow model_row(const std::vector<uint8_t>& user_key, uint64_t version, std::mt19937_64& rng) {
  const PhysicalKey key = test::pkey(user_key, "default", 0x20, test::kFlushBranch);
  switch (rng() % 5) {
    case 0: return test::tombstone(key, version, 1000 + version);
    case 1: return test::row(key, version, "", 1000 + version);
    default: return test::row(key, version, std::string(rng() % 3000, static_cast<char>('a' + rng() % 26)), 1000 + version);
  }
}

// The model's rows in table order.
std::vector<StorageRow> in_order(const Model& model) {
  std::vector<StorageRow> out;
  for (const auto& [key, row] : model) out.push_back(row);
  return out;
}

// The newest version at or below `bound` of the key, or none.
std::optional<StorageRow> model_point(const Model& model, const PhysicalKey& key, uint64_t bound) {
  std::optional<StorageRow> best;
  for (const auto& [k, row] : model)
    if (row.physical_key == key && row.commit_version.get() <= bound &&
        (!best || row.commit_version > best->commit_version))
      best = row;
  return best;
}

// A walk from the first row to past the last.
void expect_walk(table::TableCursor& cursor, const std::vector<StorageRow>& rows) {
  ASSERT_TRUE(cursor.seek_to_first().has_value());
  for (const StorageRow& row : rows) {
    ASSERT_TRUE(cursor.is_valid());
    ASSERT_EQ(cursor.current()->row(), row);
    ASSERT_TRUE(cursor.advance().has_value());
  }
  EXPECT_FALSE(cursor.is_valid());
}

// Every read a table answers, checked against the model of its rows.
void expect_table_reads_as(const table::ImmutableTableReader& reader, const Model& model,
                           const std::vector<std::vector<uint8_t>>& keys, uint64_t max_version, uint64_t seed) {
  const std::vector<StorageRow> rows = in_order(model);
  auto held = reader.rows();
  ASSERT_TRUE(held.has_value());
  const table::TableRowSpan span = *held;
  ASSERT_EQ(span.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(span[i].row(), rows[i]) << "row " << i;

  // A walk, then seeks in a random order (as often backward as forward),
  // each followed by a few steps.
  table::ImmutableTableCursor cursor = reader.table_rows().cursor(std::nullopt, false);
  expect_walk(cursor, rows);
  std::mt19937_64 rng(seed);
  for (int probe = 0; probe < 200; ++probe) {
    std::vector<uint8_t> target = internal_key_of(rows[rng() % rows.size()]);
    if (rng() % 2 == 0) target.resize(target.size() - 1 - rng() % 8);  // between keys
    ASSERT_TRUE(cursor.seek(target).has_value());
    auto expected = model.lower_bound(target);
    for (int step = 0; step < 3; ++step, ++expected) {
      if (expected == model.end()) {
        ASSERT_FALSE(cursor.is_valid());
        break;
      }
      ASSERT_TRUE(cursor.is_valid());
      ASSERT_EQ(cursor.current()->row(), expected->second);
      ASSERT_TRUE(cursor.advance().has_value());
    }
  }

  // Point reads under version bounds: versions above the bound are hidden.
  for (int probe = 0; probe < 150; ++probe) {
    const PhysicalKey key = test::pkey(keys[rng() % keys.size()], "default", 0x20, test::kFlushBranch);
    const uint64_t bound = 1 + rng() % (max_version + 1);
    table::TablePreparedPointLookup lookup(key, core::CommitVersion(bound), std::nullopt);
    auto found = reader.try_seek_prepared_point_candidate(lookup);
    ASSERT_TRUE(found.has_value());
    const std::optional<StorageRow> want = model_point(model, key, bound);
    ASSERT_EQ(found->row.has_value(), want.has_value()) << "bound " << bound;
    if (want) {
      ASSERT_EQ(found->row->row(), *want);
    }
    auto versions = reader.try_physical_key_rows(key);
    ASSERT_TRUE(versions.has_value());
    size_t expected_versions = 0;
    for (const auto& [k, row] : model) expected_versions += row.physical_key == key ? 1 : 0;
    ASSERT_EQ(versions->size(), expected_versions);
  }
}

// Reads the sealed memtable the same way through its own handle.
void expect_memtable_reads_as(const table::FrozenTable& frozen, const Model& model) {
  table::MemoryTableCursor cursor(frozen);
  expect_walk(cursor, in_order(model));
}

struct HeldTable {
  Model model;
  table::FrozenTable frozen;
  std::optional<table::ImmutableTableReader> reader;
};

TEST(FlushCacheModelTest, InMemoryTablesReadAsTheirRowsThroughHandlesThatOutliveTheirMaker) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    const std::vector<std::vector<uint8_t>> keys = user_keys(rng);
    std::vector<HeldTable> held;
    uint64_t version = 1;
    {
      // Memtables rotate only when told to, whatever they hold.
      branch::BranchLocalState state =
          branch::BranchLocalState::create(test::branch(test::kFlushBranch), test::branch_config(4, 8, uint64_t{1} << 34))
              .value();
      for (int memtable = 0; memtable < 4; ++memtable) {
        // Three commits into one memtable: a key may get several versions,
        // the later ones hidden from a read bounded below them.
        Model model;
        for (int commit = 0; commit < 3; ++commit, ++version) {
          std::vector<StorageRow> batch;
          for (const auto& key : keys)
            if (rng() % 3 == 0) batch.push_back(model_row(key, version, rng));
          if (batch.empty()) batch.push_back(model_row(keys[0], version, rng));
          for (const StorageRow& row : batch) model.emplace(internal_key_of(row), row);
          ASSERT_TRUE(state.append_committed_rows_atomically(batch).has_value());
        }
        ASSERT_TRUE(state.rotate_active().is_rotated());
        held.push_back(HeldTable{std::move(model), state.frozen()[0], std::nullopt});
        // Flush the oldest frozen memtable every other round, so some
        // flushes meet tables flushed before them.
        if (memtable % 2 == 1) {
          while (!state.frozen().empty()) {
            const auto request = flush_drain_request_for_branch(state.branch_id()).value().flush_request(0).value();
            auto outcome = flush_cache_branch_with_budget(state, request, nullptr, std::nullopt);
            ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
            ASSERT_TRUE(outcome->install_report.has_value()) << debug_string(*outcome);
          }
          // Each table is matched to its memtable by its rows' extremes.
          for (const auto& level_table : state.levels()[0]) {
            const table::ImmutableTableReader& reader = level_table.reader();
            for (HeldTable& table : held) {
              if (table.reader || table.model.size() != reader.facts().row_count() ||
                  table.model.begin()->first != reader.facts().key_range().first_key() ||
                  table.model.rbegin()->first != reader.facts().key_range().last_key())
                continue;
              table.reader = reader.clone();
              break;
            }
          }
        }
        for (const HeldTable& table : held) {
          expect_memtable_reads_as(table.frozen, table.model);
          if (table.reader) expect_table_reads_as(*table.reader, table.model, keys, version, seed);
        }
      }
    }
    // The branch state is gone; the sealed memtables' handles go too, and
    // new memtables reuse the memory: only the tables still hold the rows.
    for (HeldTable& table : held) table.frozen = table::FrozenTable::freeze(table::MutableTable());
    {
      branch::BranchLocalState churn = test::flush_state(test::kFlushBranch + 1, 8);
      std::vector<StorageRow> filler;
      for (int i = 0; i < 3000; ++i)
        filler.push_back(test::row(test::pkey("churn" + std::to_string(i), "default", 0x20, test::kFlushBranch + 1),
                                   version, std::string(500, 'z')));
      ASSERT_TRUE(churn.append_committed_rows_atomically(filler).has_value());
    }
    for (const HeldTable& table : held) {
      ASSERT_TRUE(table.reader.has_value());
      expect_table_reads_as(*table.reader, table.model, keys, version, seed);
    }
  }
}

}  // namespace
}  // namespace flush_cache_model_test
}  // namespace morvex::storage::lifecycle
