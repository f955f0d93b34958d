/*
 * Checks how product spaces are created, listed and deleted, using a SpaceService over an
 * in-memory store and a bootstrapped control plane. Rows are staged by direct commits or through a
 * KV service, a space is removed, and full snapshots of the branch before and after show what
 * changed. The snapshots matter most for refusals, which must leave the rows exactly as they were.
 * The fixture holds one store and one control plane, shared by the services a test builds.
 */
#include "engine/api/space_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/branch/branch_identity.h"
#include "engine/control/control_bootstrap.h"
#include "engine/data/kv/kv_service.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::api {
namespace {

using data::kv::KvKey;
using data::kv::ProductSpace;
using persistence::RowAddress;
using persistence::RowClass;
using persistence::RowTag;

using test::name;
using test::space;

using test::expect_error;

// A seeded control plane over memory; rows are written straight through the
// bridge so every family a deletion visits can be staged.
class SpaceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    persistence::PersistenceOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{64} << 20;
    auto opened = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), settings);
    ASSERT_OK(opened);
    store_ = std::move(opened).value();
    ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store_, true, std::nullopt));
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane));
    // Direct row writes and scans address the branch by its storage id, not by name, so the id is
    // looked up once here, after the control plane has been bootstrapped.
    branch_ = plane_->active_record(name("default")).value().storage_branch_id;
  }

  // Returns a new service over the shared store and control plane, so several calls in one test
  // see the same state. An unknown branch name is accepted here; the refusal comes from the
  // operation called on it.
  SpaceService service(std::string branch = "default") { return SpaceService(*store_, *plane_, name(branch)); }

  // Commits the rows as one plan without going through a service, so nothing registers their
  // space. Deletes are accepted as well as puts.
  void put_rows(std::vector<persistence::RowMutation> rows) {
    ASSERT_OK(store_->commit(persistence::CommitPlan{std::nullopt, std::move(rows), branch_}));
  }

  // The key bytes and the value {1} are the same for whichever tag is passed, so the row serves
  // for presence and counting and is not a real record of its family.
  persistence::RowPut user_row(RowTag tag, const std::string& space_name, const std::string& key) {
    std::vector<uint8_t> primitive(key.begin(), key.end());
    return persistence::RowPut{
        RowAddress{persistence::encode_user_key(tag, space_name, primitive), branch_, persistence::row_class(tag)},
        {1}};
  }

  // Every live row of the branch, all classes, by class and key.
  std::map<std::pair<int, std::vector<uint8_t>>, std::vector<uint8_t>> all_rows() {
    // The class is part of the map key, so equal key bytes in two classes stay separate entries.
    // Tombstones are left out, which lets a deleted row compare as absent, and a live row without
    // a value is stored as empty bytes.
    std::map<std::pair<int, std::vector<uint8_t>>, std::vector<uint8_t>> rows;
    for (size_t c = 0; c < persistence::kRowClassCount; ++c) {
      auto scanned = store_->scan_range(branch_, static_cast<RowClass>(c), std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt);
      EXPECT_TRUE(scanned.has_value());
      if (!scanned) continue;
      for (auto& row : *scanned) {
        if (!row.tombstone) rows.emplace(std::pair{static_cast<int>(c), row.key}, row.value.value_or(std::vector<uint8_t>{}));
      }
    }
    return rows;
  }

  // One commit of `count` KV entries in the registered space `space_name`.
  void fill_kv(const std::string& space_name, size_t count) {
    // The space is registered first so that a later delete treats it as existing. The keys run
    // from k0 to k(count - 1), so they are distinct and count equals the number of rows.
    ASSERT_OK(service().create(space(space_name)));
    data::kv::KvService kv(data::DataServiceView(*store_, *plane_, name("default"), space(space_name)));
    std::vector<std::pair<KvKey, data::kv::KvValue>> pairs;
    for (size_t i = 0; i < count; ++i) pairs.emplace_back(KvKey::from_text("k" + std::to_string(i)).value(), data::kv::KvValue{1});
    ASSERT_OK(kv.put_batch(std::move(pairs)));
  }

  std::unique_ptr<persistence::StoragePersistence> store_;
  // Declared after the store it is loaded from, so it is destroyed before it.
  std::unique_ptr<control::ControlPlane> plane_;
  core::BranchId branch_;
};

TEST_F(SpaceServiceTest, CreateListExistsAndEmptyDeletes) {
  auto spaces = service();
  ASSERT_OK_AND_ASSIGN(auto created, spaces.create(space("s")));
  EXPECT_TRUE(created.created);
  ASSERT_TRUE(created.commit.has_value());
  EXPECT_EQ(created.commit->put_count, 1u);
  EXPECT_EQ(created.commit->delete_count, 0u);
  // Creating a space again is a success that writes nothing: created is false and there is no
  // commit.
  ASSERT_OK_AND_ASSIGN(auto again, spaces.create(space("s")));
  EXPECT_FALSE(again.created);
  EXPECT_FALSE(again.commit.has_value());
  ASSERT_OK_AND_ASSIGN(auto listed, spaces.list());
  EXPECT_EQ(listed, (std::vector<ProductSpace>{space("default"), space("s")}));
  ASSERT_OK_AND_ASSIGN(bool exists, spaces.exists(space("s")));
  EXPECT_TRUE(exists);
  ASSERT_OK_AND_ASSIGN(bool missing, spaces.exists(space("t")));
  EXPECT_FALSE(missing);

  // Rows under an unregistered space's prefix are not this call's business.
  put_rows({user_row(RowTag::Kv, "t", "a")});
  // Space `t` now has a row but no catalog entry. Even a forced delete has to leave the row in
  // place and report no commit.
  const auto before = all_rows();
  ASSERT_OK_AND_ASSIGN(auto unregistered, spaces.remove(space("t"), true));
  EXPECT_EQ(unregistered, (SpaceDeleteOutcome{std::nullopt, space("t"), 0, false, true}));
  EXPECT_EQ(all_rows(), before);

  ASSERT_OK_AND_ASSIGN(auto emptied, spaces.remove(space("s"), false));
  EXPECT_TRUE(emptied.deleted);
  EXPECT_EQ(emptied.deleted_rows, 0u);
  ASSERT_TRUE(emptied.commit.has_value());
  // Both counts are 0 although the space leaves the list: the outcome's commit does not count the
  // catalog mutations that unregister it.
  EXPECT_EQ(emptied.commit->put_count, 0u);
  EXPECT_EQ(emptied.commit->delete_count, 0u);
  ASSERT_OK_AND_ASSIGN(auto after, spaces.list());
  EXPECT_EQ(after, std::vector<ProductSpace>{space("default")});
}

TEST_F(SpaceServiceTest, RefusalsComeFirstAndChangeNothing) {
  const auto code = "invalid_argument.engine.space_delete_default";
  const auto message = "default product space cannot be deleted";
  expect_error(service().remove(space("default"), true), code, message);
  // Before the branch lookup.
  expect_error(service("x").remove(space("default"), true), code, message);
  const auto missing = "branch `x` does not exist";
  expect_error(service("x").remove(space("s"), true), "not_found.engine.branch", missing);
  expect_error(service("x").list(), "not_found.engine.branch", missing);
  expect_error(service("x").exists(space("s")), "not_found.engine.branch", missing);
  expect_error(service("x").create(space("s")), "not_found.engine.branch", missing);
}

// Every family of the space and its vector index manifests go in one commit
// with the catalog rows; other spaces keep theirs.
TEST_F(SpaceServiceTest, ForcedDeleteRemovesEveryFamilyOfTheSpaceOnly) {
  auto spaces = service();
  ASSERT_OK(spaces.create(space("s")));
  ASSERT_OK(spaces.create(space("s2")));
  std::vector<persistence::RowMutation> rows;
  for (RowTag tag : persistence::kRowTagsInDeletionOrder) {
    rows.push_back(user_row(tag, "s", "x"));
    // The name `s2` starts with `s`, so a delete that matched names by bare prefix would take
    // these rows too.
    rows.push_back(user_row(tag, "s2", "x"));
  }
  rows.push_back(persistence::RowPut{
      RowAddress{persistence::vector_index_manifest_key("s", "c"), branch_, RowClass::SpaceControl}, {1}});
  rows.push_back(persistence::RowPut{
      RowAddress{persistence::vector_index_manifest_key("s2", "c"), branch_, RowClass::SpaceControl}, {1}});
  put_rows(std::move(rows));
  // A deleted row is no data.
  put_rows({user_row(RowTag::Kv, "s", "gone")});
  // Put and delete are separate commits, so the key has history but no live value. It must not add
  // to the 17 rows counted below.
  put_rows({persistence::RowDelete{user_row(RowTag::Kv, "s", "gone").address}});

  const auto before = all_rows();
  expect_error(spaces.remove(space("s"), false), "failed_precondition.engine.space_not_empty",
               "product space `s` contains visible data; retry with force=true to delete it");
  EXPECT_EQ(all_rows(), before);

  ASSERT_OK_AND_ASSIGN(auto deleted, spaces.remove(space("s"), true));
  EXPECT_TRUE(deleted.deleted);
  EXPECT_TRUE(deleted.force);
  // One row for each tag plus the one manifest. The space record also goes but is not counted,
  // which is why the snapshot shrinks by 18.
  EXPECT_EQ(deleted.deleted_rows, 17u);
  EXPECT_EQ(deleted.commit->delete_count, 17u);
  auto after = all_rows();
  // The 17 data rows and the space record went; the index was rewritten.
  EXPECT_EQ(after.size(), before.size() - 18);
  for (const auto& [where, value] : before) {
    const auto& key = where.second;
    const bool of_s = (key.size() > 4 && key[0] == 0x01 && key[2] == 0 && key[3] == 1 && key[4] == 's') ||
                      key == persistence::vector_index_manifest_key("s", "c") ||
                      key == persistence::space_catalog_key("s");
    // Only the presence of keys is compared, because the delete rewrites the value of the space
    // index while its key stays.
    if (!of_s) { EXPECT_TRUE(after.contains(where)); }
  }
  ASSERT_OK_AND_ASSIGN(auto listed, spaces.list());
  EXPECT_EQ(listed, (std::vector<ProductSpace>{space("default"), space("s2")}));
}

// The data rows and the two catalog mutations share one commit, which
// storage bounds at 4,096 mutations.
TEST_F(SpaceServiceTest, DeletionIsOneBoundedCommit) {
  auto spaces = service();
  // 4,095 rows plus 2 catalog mutations make 4,097, one over the limit, so even a forced delete is
  // refused as a whole.
  fill_kv("big", 4'095);
  const auto before = all_rows();
  expect_error(spaces.remove(space("big"), true), "invalid_argument.engine.space_delete_too_large",
               "space delete would require 4097 mutations; maximum is 4096");
  EXPECT_EQ(all_rows(), before);
  ASSERT_OK_AND_ASSIGN(bool still, spaces.exists(space("big")));
  EXPECT_TRUE(still);

  // 4,094 + 2 = 4,096 meets the limit exactly and must pass. The reported counts again leave out
  // the 2 catalog mutations.
  fill_kv("fits", 4'094);
  ASSERT_OK_AND_ASSIGN(auto deleted, spaces.remove(space("fits"), true));
  EXPECT_EQ(deleted.deleted_rows, 4'094u);
  EXPECT_EQ(deleted.commit->delete_count, 4'094u);
  data::kv::KvService kv(data::DataServiceView(*store_, *plane_, name("default"), space("fits")));
  // Counting in a space that is no longer registered gives 0 rather than an error.
  ASSERT_OK_AND_ASSIGN(uint64_t left, kv.count(std::nullopt));
  EXPECT_EQ(left, 0u);
  // The refused space is untouched by the other's deletion.
  data::kv::KvService big(data::DataServiceView(*store_, *plane_, name("default"), space("big")));
  ASSERT_OK_AND_ASSIGN(uint64_t kept, big.count(std::nullopt));
  EXPECT_EQ(kept, 4'095u);
}

}  // namespace
}  // namespace morvex::engine::api
