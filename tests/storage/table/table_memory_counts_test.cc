// The row count and byte estimate a memtable answers without its lock, checked
// against a model and against the facts read under the lock, through seeded
// inserts, refused duplicates, flush-byte charges and batch rollbacks.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures/rows.h"
#include "storage/table/mutable_table.h"

namespace morvex::storage::table {
namespace table_memory_counts_test {
namespace {

TableRow random_row(std::mt19937_64& random) {
  const std::string user = "k" + std::to_string(random() % 40);
  const uint64_t version = 1 + random() % 12;
  return TableRow(test::row(test::pkey(user), version, std::string(random() % 64, 'v'), 1000 + version));
}

// The lock-free answers agree with the model and with the locked facts.
void expect_counts(const MutableTable& table, uint64_t rows, uint64_t bytes) {
  EXPECT_EQ(table.len(), rows);
  EXPECT_EQ(table.approximate_size_bytes(), bytes);
  const TableMemoryFacts facts = table.facts();
  EXPECT_EQ(facts.row_count, rows);
  EXPECT_EQ(facts.approximate_bytes, bytes);
}

TEST(TableMemoryCountsTest, SeededInsertsRollbacksAndChargesMatchModel) {
  for (const uint64_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    MutableTable table;
    std::map<std::vector<uint8_t>, uint64_t> model;  // internal key -> charge
    uint64_t bytes = 0;
    for (int step = 0; step < 300; ++step) {
      const uint64_t op = random() % 10;
      if (op < 6) {
        TableRow row = random_row(random);
        const std::vector<uint8_t> key = row.internal_key().to_vector();
        const uint64_t charge = row.approximate_bytes();
        const bool fresh = !model.contains(key);
        EXPECT_EQ(table.insert_table_row(std::move(row)).has_value(), fresh);
        if (fresh) {
          model.emplace(key, charge);
          bytes += charge;
        }
      } else if (op < 7) {
        const uint64_t charge = random() % 500;
        table.count_flush_bytes(charge);
        bytes += charge;
      } else {
        // A batch whose fresh rows are rolled back; a view taken inside keeps its counts.
        const TableMemoryMark mark = table.rollback_mark();
        std::vector<TableInternalKeyBytes> inserted;
        for (uint64_t i = 0, n = 1 + random() % 5; i < n; ++i) {
          TableRow row = random_row(random);
          TableInternalKeyBytes key = row.internal_key();
          if (table.insert_table_row(std::move(row))) inserted.push_back(std::move(key));
        }
        const MutableTable inside = table.capture_view();
        const uint64_t inside_rows = inside.len();
        const uint64_t inside_bytes = inside.approximate_size_bytes();
        table.rollback_appended_rows(mark, inserted);
        EXPECT_EQ(inside.len(), inside_rows);
        EXPECT_EQ(inside.approximate_size_bytes(), inside_bytes);
        EXPECT_EQ(inside_rows, model.size() + inserted.size());
      }
      expect_counts(table, model.size(), bytes);
    }
    // A clone with facts keeps the counts of its capture; the frozen table its own.
    const MutableTable clone = table.clone_with_facts();
    const FrozenTable frozen = FrozenTable::freeze(table);
    TableRow fresh(test::row(test::pkey("fresh"), 99, "v", 2000));
    const uint64_t fresh_charge = fresh.approximate_bytes();
    ASSERT_TRUE(table.insert_table_row(std::move(fresh)));
    EXPECT_EQ(clone.len(), model.size());
    EXPECT_EQ(frozen.len(), model.size());
    EXPECT_EQ(frozen.approximate_size_bytes(), bytes);
    expect_counts(table, model.size() + 1, bytes + fresh_charge);
  }
}

}  // namespace
}  // namespace table_memory_counts_test
}  // namespace morvex::storage::table
