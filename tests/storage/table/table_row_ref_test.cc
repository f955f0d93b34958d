// Rows lent by LentTableRows: held rows and rows made into the list's own
// store, listed in any mix, read back exactly as the rows they stand for.
#include "storage/table/table_row_ref.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/rows.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {
namespace table_row_ref_test {
namespace {

struct Expected {
  TableRow row;
  bool made;
};

// Checks every accessor of `rows` against the rows they were listed from.
void expect_lists(const LentTableRows& rows, const std::vector<Expected>& expected, const std::string& label) {
  ASSERT_EQ(rows.size(), expected.size()) << label;
  for (size_t i = 0; i < expected.size(); ++i) {
    const TableRow& want = expected[i].row;
    const TableRowRef got = rows[i];
    EXPECT_EQ(rows.held(i) == nullptr, expected[i].made) << label << " row " << i;
    EXPECT_TRUE(std::ranges::equal(rows.internal_key(i), want.internal_key().span())) << label << " row " << i;
    EXPECT_TRUE(std::ranges::equal(got.internal_key, want.internal_key().span())) << label << " row " << i;
    EXPECT_EQ(rows.value_size(i), want.row().value.size()) << label << " row " << i;
    EXPECT_EQ(rows.commit_version(i), want.row().commit_version) << label << " row " << i;
    EXPECT_EQ(owned_storage_row(got), want.row()) << label << " row " << i;
  }
}

TEST(LentTableRowsTest, HeldAndMadeRowsReadBackExactly) {
  // Each case: value lengths of the rows in list order, made rows marked by a
  // negative length (made rows are live rows that never expire). The seeded
  // case makes enough rows, some with large values, to regrow the store often.
  struct Case {
    std::string name;
    std::vector<int> values;
    size_t reserve_made_bytes;
  };
  std::vector<Case> cases = {
      {"held only", {3, 0, 7}, 0},
      {"made only, empty values", {-1000, -1000}, 0},
      {"alternating, reserved", {5, -5, 0, -1, 64, -4096}, 1 << 16},
      {"alternating, unreserved", {5, -5, 0, -1, 64, -4096}, 0},
  };
  std::mt19937_64 rng(7);
  Case seeded{"seeded growth", {}, 0};
  for (int i = 0; i < 400; ++i) {
    const int len = static_cast<int>(rng() % 3 == 0 ? rng() % 5000 : rng() % 40);
    seeded.values.push_back(rng() % 2 == 0 ? len : -len - 1);
  }
  cases.push_back(seeded);

  for (const Case& c : cases) {
    std::vector<Expected> expected;
    for (size_t i = 0; i < c.values.size(); ++i) {
      const bool made = c.values[i] < 0;
      // -1000 stands for an empty made value; other negatives are -(len + 1).
      const size_t len =
          made ? (c.values[i] == -1000 ? 0 : static_cast<size_t>(-c.values[i] - 1)) : static_cast<size_t>(c.values[i]);
      const std::string key = "key" + std::to_string(i) + std::string(i % 7, 'k');
      const std::string value(len, static_cast<char>('a' + i % 26));
      StorageRow row = !made && i % 5 == 4 ? test::tombstone(test::pkey(key), 10 + i, 500 + i)
                                           : test::row(test::pkey(key), 10 + i, value, 500 + i, made ? 0 : 9000);
      expected.push_back(Expected{TableRow(std::move(row)), made});
    }
    LentTableRows rows;
    rows.reserve(expected.size(), expected.size(), c.reserve_made_bytes);
    size_t made_count = 0;
    for (const Expected& e : expected) {
      if (!e.made) {
        rows.list_held(e.row);
        continue;
      }
      const StorageRow& r = e.row.row();
      const size_t made = rows.make(e.row.internal_key().span(), r.value, r.commit_version, r.timestamp);
      EXPECT_EQ(made, made_count++) << c.name;
      EXPECT_TRUE(std::ranges::equal(rows.made_key(made), e.row.internal_key().span())) << c.name;
      rows.list_made(made);
    }
    EXPECT_EQ(rows.made_count(), made_count) << c.name;
    expect_lists(rows, expected, c.name);
  }
}

}  // namespace
}  // namespace table_row_ref_test
}  // namespace morvex::storage::table
