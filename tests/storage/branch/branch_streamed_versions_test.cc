// Streamed commit versions: any order and repeats in, each distinct version
// out once, ascending, clipped to the asked interval, up to the largest version.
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

}  // namespace
}  // namespace morvex::storage::branch
