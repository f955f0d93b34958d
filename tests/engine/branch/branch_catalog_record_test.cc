/*
 * Checks how catalog records are built, listed and summarized, using in-memory values with no
 * store or service open. Root and forked records are inspected directly, while the listing reads a
 * BranchCatalog keyed by name and the summary is made from a single record.
 */
#include "engine/branch/branch_catalog_record.h"

#include <gtest/gtest.h>

#include "engine/branch/branch_identity.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::branch {
namespace {

using test::name;

TEST(BranchCatalogRecordTest, RootOfDefaultAndOtherNames) {
  auto record = BranchCatalogRecord::root(name("default"), 1);
  EXPECT_EQ(record.branch_id, core::BranchId{});
  EXPECT_EQ(record.storage_branch_id, default_storage_branch_id());
  EXPECT_EQ(record.generation, 1u);
  EXPECT_TRUE(record.active());
  EXPECT_EQ(record.state_revision, 0u);
  EXPECT_FALSE(record.parent || record.merge_parent || record.created_version || record.deleted_version);

  // Outside the default branch, one ID serves as both branch ID and storage ID. The default branch
  // instead pairs a value-initialized BranchId with the default storage ID.
  auto other = BranchCatalogRecord::root(name("feature-x"), 3);
  EXPECT_EQ(other.branch_id, other.storage_branch_id);
  EXPECT_EQ(other.generation, 3u);

  BranchParentRecord parent{name("default"), core::BranchId{}, 1, core::CommitVersion(7), core::Timestamp(9)};
  auto forked = BranchCatalogRecord::forked(name("child"), 1, parent);
  ASSERT_TRUE(forked.parent.has_value());
  EXPECT_EQ(*forked.parent, parent);
}

TEST(BranchCatalogRecordTest, ListingSkipsDeletedRecordsInByteOrder) {
  BranchCatalog catalog;
  EXPECT_TRUE(list_active_branches(catalog).empty());
  for (const char* text : {"b", "A", "c"}) catalog.emplace(name(text), BranchCatalogRecord::root(name(text), 1));
  // Deletion only changes the status and the record stays in the map, so the listing has to
  // filter. In byte order A precedes b, so it would come first if it were listed.
  catalog.at(name("A")).status = BranchStatus::Deleted;
  auto active = list_active_branches(catalog);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].name.as_str(), "b");
  EXPECT_EQ(active[1].name.as_str(), "c");
  for (auto& [key, record] : catalog) record.status = BranchStatus::Deleted;
  EXPECT_TRUE(list_active_branches(catalog).empty());
}

TEST(BranchCatalogRecordTest, SummaryDropsStorageIdentityAndSourceMergedVersion) {
  auto record = BranchCatalogRecord::root(name("target"), 2);
  // The merged version is 11 and the source's is 10, so a summary that copied the wrong one would
  // show 10 and fail.
  record.merge_parent = BranchMergeParentRecord{name("source"), core::BranchId{}, 4, core::CommitVersion(11),
                                                core::Timestamp(12), core::CommitVersion(10)};
  auto summary = BranchSummary::from_catalog(record);
  EXPECT_EQ(summary.name, record.name);
  EXPECT_EQ(summary.generation, 2u);
  ASSERT_TRUE(summary.merge_parent.has_value());
  EXPECT_EQ(summary.merge_parent->merged_version, core::CommitVersion(11));
  EXPECT_EQ(summary.merge_parent->merged_timestamp, core::Timestamp(12));
  EXPECT_EQ(summary.merge_parent->source_generation, 4u);
}

}  // namespace
}  // namespace morvex::engine::branch
