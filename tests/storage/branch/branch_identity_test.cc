/*
 * Exercises the branch id that each physical key carries. require_row_branch accepts a row only
 * for the branch in its key and returns the key, version and timestamp. The rewrite functions put
 * a key or a row under another branch id: the key rewrite does not check the current branch, while
 * the row rewrite refuses a row that is not under the expected one.
 */
#include "storage/branch/branch_identity.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::branch {
namespace {

using test::branch;
using test::pkey;

TEST(BranchIdentityTest, RequireRowBranchCopiesTheKeyIdentity) {
  StorageRow r = test::row(pkey("k", "default", 0x20, 0x11), 7, "value", 900, 1234);
  auto identity = require_row_branch(branch(0x11), r);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->physical_key, r.physical_key);
  EXPECT_EQ(identity->branch_id, branch(0x11));
  EXPECT_EQ(identity->commit_version, core::CommitVersion(7));
  EXPECT_EQ(identity->timestamp, core::Timestamp(900));

  auto refused = require_row_branch(branch(0x22), r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), BranchRuntimeError::Kind::InvalidBranchRow);
  EXPECT_EQ(refused.error().to_string(), "branch row is invalid: physical key branch id does not match branch");
}

TEST(BranchIdentityTest, RewritePhysicalKeyChangesOnlyTheBranch) {
  // The zero byte in the middle shows that the user key is handled by length and not cut short at
  // the zero.
  PhysicalKey key = pkey(std::vector<uint8_t>{'a', 0, 'b'}, "api", 0x33, 0x11);
  auto rewritten = rewrite_physical_key_branch(key, branch(0x22));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->branch_id(), branch(0x22));
  EXPECT_EQ(rewritten->space(), "api");
  EXPECT_EQ(rewritten->storage_space(), StorageSpaceId(0x33));
  EXPECT_EQ(rewritten->user_key(), key.user_key());
  // The current branch is not checked: any key moves.
  EXPECT_EQ(rewrite_physical_key_branch(*rewritten, branch(0x11)).value(), key);
}

TEST(BranchIdentityTest, RewriteRowKeepsEveryFieldButTheBranch) {
  StorageRow r = test::row(pkey("k", "default", 0x20, 0x11), 7, "value", 900, 1234);
  auto moved = rewrite_row_branch(r, branch(0x11), branch(0x22));
  ASSERT_TRUE(moved.has_value());
  // Starts from a full copy and changes only the key, so a rewrite that loses any compared field
  // fails here.
  StorageRow expected = r;
  expected.physical_key = pkey("k", "default", 0x20, 0x22);
  EXPECT_EQ(*moved, expected);
  // Expected and target may be equal; a plain row comes back unchanged.
  EXPECT_EQ(rewrite_row_branch(r, branch(0x11), branch(0x11)).value(), r);
}

TEST(BranchIdentityTest, RewriteTombstoneDropsValueAndExpiry) {
  StorageRow t = test::tombstone(pkey("k", "default", 0x20, 0x11), 9, 950);
  // A tombstone normally has neither value nor expiry. Both are planted here to show that the
  // rewrite clears them and does not copy them along.
  t.value = test::bytes_of("leftover");
  t.expiry = core::Timestamp(77);
  auto moved = rewrite_row_branch(t, branch(0x11), branch(0x22));
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->is_tombstone);
  EXPECT_TRUE(moved->value.empty());
  EXPECT_EQ(moved->expiry, core::Timestamp(0));
  EXPECT_EQ(moved->commit_version, core::CommitVersion(9));
  EXPECT_EQ(moved->timestamp, core::Timestamp(950));
  EXPECT_EQ(moved->physical_key.branch_id(), branch(0x22));
}

TEST(BranchIdentityTest, RewriteRowOfAThirdBranchIsRefused) {
  // The row is under 0x33, which is neither the expected branch nor the target, so nothing is
  // moved.
  StorageRow r = test::row(pkey("k", "default", 0x20, 0x33), 1);
  auto refused = rewrite_row_branch(r, branch(0x11), branch(0x22));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BranchRuntimeError(branch_error::InvalidBranchRow{
                                 "physical key branch id does not match branch"}));
}

}  // namespace
}  // namespace morvex::storage::branch
