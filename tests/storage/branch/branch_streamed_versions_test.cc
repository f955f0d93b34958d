// Streamed commit versions: any order and repeats in, each distinct version
// out once, ascending, clipped to the asked interval, up to the largest version,
// whether they fold into runs or are kept as a bitmap.
#include "storage/branch/branch_streamed_versions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvex::storage::branch {
namespace {

TEST(StreamedCommitVersionsTest, AppendsEachHeldVersionOnceInTheInterval) {
  struct Case {
    std::vector<uint64_t> versions;
    uint64_t lower, upper;
    std::vector<uint64_t> expected;
  };
  constexpr uint64_t kTop = UINT64_MAX;
  const Case cases[] = {
      {{3, 1, 2, 2, 7, 5, 6}, 0, 100, {1, 2, 3, 5, 6, 7}},
      {{3, 1, 2, 2, 7, 5, 6}, 2, 5, {2, 3, 5}},
      {{3, 1, 2, 2, 7, 5, 6}, 4, 4, {}},
      {{3, 1, 2, 2, 7, 5, 6}, 8, 9, {}},
      {{kTop, kTop - 1, kTop}, kTop - 1, kTop, {kTop - 1, kTop}},
      {{kTop}, 0, kTop, {kTop}},
      // Scattered, as a compaction output's rows in key order hold them: kept as a bitmap.
      {{70, 3, 200, 64, 3, 131, 1, 127, 66, 190}, 0, kTop, {1, 3, 64, 66, 70, 127, 131, 190, 200}},
      {{70, 3, 200, 64, 3, 131, 1, 127, 66, 190}, 64, 127, {64, 66, 70, 127}},
      {{70, 3, 200, 64, 3, 131, 1, 127, 66, 190}, 65, 65, {}},
      {{70, 3, 200, 64, 3, 131, 1, 127, 66, 190}, 128, 199, {131, 190}},
      {{kTop, 9, kTop - 1, 5}, 0, kTop, {5, 9, kTop - 1, kTop}},
  };
  for (const Case& c : cases) {
    auto versions = StreamedCommitVersions::of_versions(c.versions);
    std::vector<uint64_t> out;
    versions->append_in(c.lower, c.upper, out);
    EXPECT_EQ(out, c.expected) << c.lower << ".." << c.upper;
    EXPECT_EQ(versions->smallest(), *std::min_element(c.versions.begin(), c.versions.end()));
    EXPECT_EQ(versions->largest(), *std::max_element(c.versions.begin(), c.versions.end()));
  }
  EXPECT_TRUE(StreamedCommitVersions::of_versions({})->empty());
}

// Scattered versions cost about a bit each, not a run each: the compaction
// keeps them beside its outputs only while they are small.
TEST(StreamedCommitVersionsTest, ScatteredVersionsHoldAboutABitEach) {
  std::vector<uint64_t> odd;
  for (uint64_t v = 1; v < 100'000; v += 2) odd.push_back(v);
  std::reverse(odd.begin(), odd.end());
  auto versions = StreamedCommitVersions::of_versions(odd);
  EXPECT_LE(versions->held_bytes(), 100'000 / 8 + 8);
  std::vector<uint64_t> out;
  versions->append_in(0, UINT64_MAX, out);
  EXPECT_EQ(out.size(), odd.size());
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  EXPECT_EQ(out.front(), 1u);
  EXPECT_EQ(out.back(), 99'999u);
}

}  // namespace
}  // namespace morvex::storage::branch
