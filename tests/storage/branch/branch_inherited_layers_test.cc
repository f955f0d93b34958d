// The inherited layers of a branch keep their table count with every change,
// and a layer is removed by its source and fork version only.
#include "storage/branch/branch_inherited_layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"

namespace morvex::storage::branch {
namespace branch_inherited_layers_test {
namespace {

// A layer of `source` forked at `fork` over `tables` level-0 tables.
BranchInheritedLayer layer(uint8_t source, uint64_t fork, int tables) {
  // The tables argument sets both the number of tables built and the count in the descriptor, so
  // the two agree.
  BranchLevels levels(1);
  for (int i = 0; i < tables; ++i) {
    // Source 0x22 gives the identities t34-0, t34-1 and so on, since the byte is printed in
    // decimal. Key ranges step by ten, so tables of one layer do not overlap: keys 0 to 1, then 10
    // to 11.
    levels[0].push_back(test::owned_table(test::branch(source), "t" + std::to_string(source) + "-" + std::to_string(i),
                                          test::key_rows(source, i * 10, i * 10 + 1, 1, 100)));
  }
  return BranchInheritedLayer::create({test::branch(source), core::CommitVersion(fork), static_cast<uint64_t>(tables),
                                       BranchInheritedLayerStatus::Available},
                                      std::move(levels))
      .value();
}

// Lists the source bytes in layer order, so one comparison checks both which layers are left and
// how they are ordered.
std::vector<uint8_t> sources(const BranchInheritedLayers& layers) {
  std::vector<uint8_t> out;
  for (const auto& l : layers) out.push_back(l.source_branch_id().bytes()[0]);
  return out;
}

TEST(BranchInheritedLayersTest, TableCountFollowsEveryChange) {
  BranchInheritedLayers layers;
  EXPECT_TRUE(layers.empty());
  EXPECT_EQ(layers.table_count(), 0u);
  layers.push_farthest(layer(0x22, 5, 2));
  layers.push_farthest(layer(0x33, 4, 1));
  EXPECT_EQ(sources(layers), (std::vector<uint8_t>{0x22, 0x33}));
  EXPECT_EQ(layers.table_count(), 3u);
  // The count must lose the old layer's table as well as gain the new ones: 3 - 1 + 3 = 5.
  layers.replace(1, layer(0x33, 4, 3));
  EXPECT_EQ(layers.table_count(), 5u);
  EXPECT_EQ(layers.at(1).table_count(), 3u);
  // Takes away two tables, leaving 3, and moves the 0x33 layer from index 1 to index 0.
  layers.remove(0);
  EXPECT_EQ(sources(layers), std::vector<uint8_t>{0x33});
  EXPECT_EQ(layers.table_count(), 3u);
  std::vector<BranchInheritedLayer> fresh;
  fresh.push_back(layer(0x44, 2, 1));
  // Replaces the whole list, so the count becomes 1 and not 3 + 1.
  layers.assign(std::move(fresh));
  EXPECT_EQ(sources(layers), std::vector<uint8_t>{0x44});
  EXPECT_EQ(layers.table_count(), 1u);
}

TEST(BranchInheritedLayersTest, RemovesOnlyTheLayerOfTheSourceAndForkVersion) {
  BranchInheritedLayers layers;
  layers.push_farthest(layer(0x22, 5, 1));
  layers.push_farthest(layer(0x33, 4, 2));
  EXPECT_FALSE(layers.remove_source(test::branch(0x33), core::CommitVersion(5)));  // other fork version
  EXPECT_FALSE(layers.remove_source(test::branch(0x44), core::CommitVersion(4)));  // no such source
  // Each failed attempt matched only one of source and fork version, and neither removed a layer.
  EXPECT_EQ(layers.size(), 2u);
  EXPECT_TRUE(layers.remove_source(test::branch(0x33), core::CommitVersion(4)));
  EXPECT_EQ(sources(layers), std::vector<uint8_t>{0x22});
  EXPECT_EQ(layers.table_count(), 1u);
}

}  // namespace
}  // namespace branch_inherited_layers_test
}  // namespace morvex::storage::branch
