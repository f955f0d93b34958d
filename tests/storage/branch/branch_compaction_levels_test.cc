// The level rules a branch's whole list of own levels must keep after a
// compaction or a recovery install.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_compaction_levels.h"

namespace morvex::storage::branch {
namespace branch_compaction_levels_test {
namespace {

using test::key_rows;
using test::owned_table;

// Tables and their key rows are made for this one fill, so the cases differ in level, key range
// and table order alone.
constexpr uint8_t kB = 0x11;

TEST(BranchCompactionLevelsTest, LevelRules) {
  // The level is stamped on the table itself, apart from the list it is later put in, which lets a
  // case disagree with its own position. Both key ends count as held: 0 to 4 and 5 to 9 are
  // disjoint, while 0 to 5 and 5 to 9 share key 5.
  auto t = [](const std::string& id, uint8_t level, int from, int to) {
    return owned_table(test::branch(kB), id, key_rows(kB, from, to, 1, 100), level);
  };
  struct Case {
    std::string name;
    // A function rather than a value, so the tables are built only when the loop reaches the case,
    // under its trace.
    std::function<BranchLevels()> levels;
    std::string reason;  // empty: accepted
  };
  // With 256 lists the last index is 255, which still fits eight bits; a 257th would need index
  // 256.
  const std::vector<Case> cases = {
      {"empty", [] { return BranchLevels(256); }, ""},
      {"too many levels", [] { return BranchLevels(257); }, "compaction level index must fit in BranchLevel"},
      {"level 0 overlaps freely", [&] { return BranchLevels{{t("a", 0, 0, 5), t("b", 0, 0, 5)}}; }, ""},
      {"sorted disjoint level 1", [&] { return BranchLevels{{}, {t("a", 1, 0, 4), t("b", 1, 5, 9)}}; }, ""},
      {"wrong list", [&] { return BranchLevels{{}, {t("a", 2, 0, 4)}}; },
       "compaction table level must match installed level"},
      {"wrong list found before order", [&] { return BranchLevels{{}, {t("a", 1, 5, 9), t("b", 1, 0, 3)}, {t("c", 0, 0, 1)}}; },
       "compaction table level must match installed level"},
      {"out of order", [&] { return BranchLevels{{}, {t("a", 1, 5, 9), t("b", 1, 0, 3)}}; },
       "compaction output leaves nonzero-level tables out of physical-key order"},
      {"touching ranges", [&] { return BranchLevels{{}, {t("a", 1, 0, 5), t("b", 1, 5, 9)}}; },
       "compaction output leaves overlapping nonzero-level physical key ranges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_compaction_levels(c.levels());
    if (c.reason.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    } else {
      // Must be fatal, because error() may only be read from a result without a value.
      ASSERT_FALSE(result.has_value());
      // The whole text is compared, so a list that breaks two rules also pins which check comes
      // first. In "wrong list found before order", level 1 is out of order, yet the misplaced
      // table in level 2 has to be reported.
      EXPECT_EQ(result.error().to_string(), "branch compaction request is invalid: " + c.reason);
    }
  }
}

}  // namespace
}  // namespace branch_compaction_levels_test
}  // namespace morvex::storage::branch
