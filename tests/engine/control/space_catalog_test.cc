/*
 * Asks the space catalog for the row mutations that register or remove spaces, commits them, and
 * reads the catalog back. The catalog functions that return mutations write nothing themselves:
 * their result reflects the rows stored at the time of the call, so each batch must be committed
 * before the next is computed. Each space has an index entry and a catalog row, and the tests
 * break that pairing with `put_row` and `delete_row` to see which reader notices. The fixture
 * gives each test a newly bootstrapped store and the root record of `default`.
 */
#include "engine/control/space_catalog.h"

#include <gtest/gtest.h>

#include "engine/control/control_fixture.h"
#include "fixtures/engine_values.h"

namespace morvex::engine::control {
namespace {

using namespace testing;
using branch::BranchCatalogRecord;

using test::space;

class SpaceCatalogTest : public ::testing::Test {
 protected:
  // Bootstrapping writes the required space rows, so the catalog starts with `default` in it. The
  // plane it returns is dropped, as these tests work from the store and a branch record alone.
  void SetUp() override {
    store_ = open_store(PersistenceTarget::cache());
    ASSERT_OK(bootstrap_or_load(*store_, true, std::nullopt));
    record_ = BranchCatalogRecord::root(branch_name("default"), 1);
  }
  // Passes the record's generation, where `put_row` passes none, so registrations are committed
  // against the branch as `record_` describes it.
  void commit(std::vector<RowMutation> mutations) {
    ASSERT_OK(store_->commit(persistence::CommitPlan{record_.generation, std::move(mutations),
                                                     record_.storage_branch_id}));
  }
  // `record_` supplies the storage branch, so rows of other branches cannot be reached through
  // this helper.
  RowAddress space_row(std::vector<uint8_t> key) {
    return RowAddress{std::move(key), record_.storage_branch_id, RowClass::SpaceControl};
  }

  std::unique_ptr<StoragePersistence> store_;
  BranchCatalogRecord record_ = BranchCatalogRecord::root(branch_name("default"), 1);
};

TEST_F(SpaceCatalogTest, RegistrationKeepsTheIndexSortedAndIsIdempotent) {
  for (const char* name : {"b", "ab"}) {
    ASSERT_OK_AND_ASSIGN(auto mutations, registration_mutations(*store_, record_, space(name)));
    // One mutation is for the index and one for the new space's catalog row.
    ASSERT_EQ(mutations.size(), 2u);
    commit(std::move(mutations));
  }
  ASSERT_OK_AND_ASSIGN(auto mutations, registration_mutations(*store_, record_, space("a")));
  commit(std::move(mutations));
  ASSERT_OK_AND_ASSIGN(auto spaces, registered_spaces(*store_, record_));
  // The names went in as `b`, `ab`, `a`, and come back sorted, with `default` from the bootstrap
  // last.
  EXPECT_EQ(spaces, (std::vector<ProductSpace>{space("a"), space("ab"), space("b"), space("default")}));
  ASSERT_OK_AND_ASSIGN(auto again, registration_mutations(*store_, record_, space("ab")));
  // An empty list means there is nothing to commit, so registering a known space does not even
  // rewrite the index.
  EXPECT_TRUE(again.empty());
  ASSERT_OK_AND_ASSIGN(uint64_t count, validate_required_space_rows_and_count(*store_, record_));
  EXPECT_EQ(count, 4u);

  // An indexed space whose record is missing is refused, not re-registered.
  delete_row(*store_, space_row(persistence::space_catalog_key("ab")));
  auto missing = registration_mutations(*store_, record_, space("ab"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "required branch-local space control row is missing");
  // A record naming another space.
  put_row(*store_, space_row(persistence::space_catalog_key("ab")), encode_space_record(space("b")));
  auto mismatch = registered_spaces(*store_, record_);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code(), "data_loss.engine.space_catalog");
  EXPECT_EQ(mismatch.error().message(), "space catalog row name does not match its index entry");
}

TEST_F(SpaceCatalogTest, RegistrationAndDeletion) {
  std::vector<ProductSpace> add = {space("x"), space("y")};
  std::vector<ProductSpace> none;
  ASSERT_OK_AND_ASSIGN(auto added, registration_and_deletion_mutations(*store_, record_, add, none));
  // Two new spaces share one index write: one index row plus two catalog rows makes three.
  ASSERT_EQ(added.size(), 3u);
  commit(std::move(added));
  std::vector<ProductSpace> remove = {space("x"), space("never")};
  ASSERT_OK_AND_ASSIGN(auto removed, registration_and_deletion_mutations(*store_, record_, none, remove));
  // `never` is not in the index and adds nothing, which leaves the index rewrite first and the
  // deletion of the row for `x` second.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<persistence::RowDelete>(removed[1]));
  commit(std::move(removed));
  ASSERT_OK_AND_ASSIGN(auto spaces, registered_spaces(*store_, record_));
  EXPECT_EQ(spaces, (std::vector<ProductSpace>{space("default"), space("y")}));
  std::vector<ProductSpace> defaults = {space("default")};
  auto refused = registration_and_deletion_mutations(*store_, record_, none, defaults);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "space deletion would remove the default space");
  std::vector<ProductSpace> absent = {space("never")};
  ASSERT_OK_AND_ASSIGN(auto nothing, registration_and_deletion_mutations(*store_, record_, none, absent));
  // With nothing to remove, the index is not rewritten either.
  EXPECT_TRUE(nothing.empty());
}

TEST_F(SpaceCatalogTest, MissingRowsAndTheReservedSpace) {
  ASSERT_OK_AND_ASSIGN(auto before, read_space_index_at(*store_, record_.storage_branch_id, std::nullopt));
  EXPECT_EQ(before, std::vector<ProductSpace>{space("default")});
  // Seeding again rewrites the same three rows.
  ASSERT_OK(seed_required_space_rows(*store_, record_));
  ASSERT_OK_AND_ASSIGN(uint64_t count, validate_required_space_rows_and_count(*store_, record_));
  // The count covers indexed spaces only. The reserved space has a row of its own but is not in
  // the index, so it is not counted.
  EXPECT_EQ(count, 1u);

  std::vector<ProductSpace> without_default = {space("other")};
  // `other` has no catalog row either, yet the missing default is what gets reported.
  put_row(*store_, space_row(persistence::space_index_key()), encode_space_index(without_default).value());
  auto no_default = validate_required_space_rows_and_count(*store_, record_);
  ASSERT_FALSE(no_default.has_value());
  EXPECT_EQ(no_default.error().message(), "space catalog is missing the default space");
  // Puts an index with `default` back, so that the next refusal can come only from the reserved
  // row.
  ASSERT_OK(seed_required_space_rows(*store_, record_));

  delete_row(*store_, space_row(persistence::reserved_space_key("_system_")));
  auto no_reserved = validate_required_space_rows_and_count(*store_, record_);
  ASSERT_FALSE(no_reserved.has_value());
  EXPECT_EQ(no_reserved.error().message(), "required branch-local space control row is missing");

  delete_row(*store_, space_row(persistence::space_index_key()));
  ASSERT_OK_AND_ASSIGN(auto absent, read_space_index_at(*store_, record_.storage_branch_id, std::nullopt));
  // This low-level read gives an empty list when the index row is absent, while
  // `registered_spaces` below treats the same state as data loss. A caller of the read must handle
  // that difference itself.
  EXPECT_TRUE(absent.empty());
  auto missing = registered_spaces(*store_, record_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "required branch-local space control row is missing");

  // No storage branch was ever created for `ghost`, and the message tells this apart from a branch
  // that exists but has lost a row.
  auto ghost = BranchCatalogRecord::root(branch_name("ghost"), 1);
  auto no_branch = registered_spaces(*store_, ghost);
  ASSERT_FALSE(no_branch.has_value());
  EXPECT_EQ(no_branch.error().code(), "data_loss.engine.space_catalog");
  EXPECT_EQ(no_branch.error().message(), "branch-local space control storage branch is missing");
}

}  // namespace
}  // namespace morvex::engine::control
