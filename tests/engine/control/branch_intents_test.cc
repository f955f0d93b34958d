/*
 * Checks that a branch creation, deletion or promotion cut off partway is settled at the next
 * load. Each test stages an intent, with or without the storage step that follows it, drops the
 * store, and then loads the control plane from the same directory. What storage holds decides the
 * outcome: a creation is undone, while a deletion or promotion is completed if its storage step
 * landed and dropped if not. One test repeats the creation case with a child process that is
 * really killed. A pending entry that is missing or damaged makes the load fail.
 */
#include "engine/control/branch_intents.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/control/control_fixture.h"
#include "engine/control/space_catalog.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_exec.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::control {
namespace {

using namespace testing;
using branch::BranchCatalogRecord;

// Set by the parent just before it re-executes the test binary, and read by the child test to find
// the database directory.
constexpr const char* kChildDirVariable = "MORVEX_INTENT_CHILD_DIR";

// A durable database seeded with "default" and an active branch "feature",
// reopened for each stage so every repair is checked after a real reopen.
class BranchIntentsTest : public ::testing::Test {
 protected:
  // Builds "feature" by hand from storage branch, space rows, index and catalog record. All of
  // these must be in place before the first load, which checks the catalog against storage. The
  // local store closes on return, so each test starts with its own open.
  void SetUp() override {
    path_ = (dir_.path() / "db").string();
    auto store = open_store(PersistenceTarget::directory(path_));
    ASSERT_TRUE(store);
    ASSERT_OK(bootstrap_or_load(*store, true, std::nullopt));
    // Done before anything else is written, so the newly created database itself is durable when
    // the tests reopen it.
    ASSERT_OK(store->force_creation_durability());
    feature_ = BranchCatalogRecord::root(branch_name("feature"), 1);
    ASSERT_OK(store->ensure_branch_created(feature_.storage_branch_id, 1));
    ASSERT_OK(seed_required_space_rows(*store, feature_));
    write_catalog(*store, {branch_name("default"), branch_name("feature")});
    put_row(*store, control_row(RowClass::BranchControl, persistence::branch_catalog_key("feature")),
            encode_branch_record(feature_));
  }

  // Replaces the whole index row, so the caller must pass every name that should remain, "default"
  // included.
  static void write_catalog(StoragePersistence& store, std::vector<branch::BranchName> names) {
    put_row(store, control_row(RowClass::BranchControl, persistence::branch_index_key()),
            encode_name_index(kBranchIndexFamily, names).value());
  }

  // Opens the same directory again. Tests keep an earlier store in an inner block so that it is
  // destroyed before this runs.
  std::unique_ptr<StoragePersistence> reopen() { return open_store(PersistenceTarget::directory(path_)); }

  // Loads after a reopen and checks that no intent is left behind.
  ControlPlane load_clean() {
    auto store = reopen();
    // The false says the database already exists, so the call takes the loading path, where
    // leftover intents are settled.
    auto loaded = bootstrap_or_load(*store, false, std::nullopt);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().debug_string();
    // The index must still exist and decode to an empty list; a missing row would not count as
    // clean.
    auto pending = decode_name_index(
        read_value(*store, control_row(RowClass::BranchControl, persistence::branch_pending_index_key())),
        kPendingIndexFamily, kPendingIndexLabel);
    EXPECT_TRUE(pending.has_value() && pending->empty());
    for (const char* name : {"feature", "fresh", "default"}) {
      // Two levels are checked: the read itself must succeed, and the optional inside it must be
      // empty. A failed read is therefore not mistaken for an absent intent.
      auto intent = store->read(control_row(RowClass::BranchControl, persistence::branch_pending_key(name)),
                                std::nullopt);
      EXPECT_TRUE(intent.has_value() && !intent->has_value()) << name;
    }
    // A failed load has already been reported above. GoogleTest's ASSERT macros cannot be used in
    // a function that returns a value, so a placeholder plane is returned and the caller's own
    // checks fail on it without touching a missing result.
    return loaded.has_value() ? std::move(loaded).value() : ControlPlane(branch_name("x"), {});
  }

  // Opens the directory itself, so tests call it after their own stores have gone out of scope. A
  // failed lookup is reported and then read as false.
  bool storage_branch_exists(const core::BranchId& id) {
    auto store = reopen();
    auto exists = store->branch_exists(id);
    EXPECT_TRUE(exists.has_value());
    return exists.value_or(false);
  }

  morvex::testing::ScopedTempDir dir_;
  std::string path_;
  // Holds a placeholder until SetUp assigns the real "feature" record.
  BranchCatalogRecord feature_ = BranchCatalogRecord::root(branch_name("x"), 1);
};

// With only the intent written there is nothing in storage to remove, so recovery just has to
// forget the name.
TEST_F(BranchIntentsTest, CreationInterruptedBeforeStorageIsDropped) {
  auto fresh = BranchCatalogRecord::root(branch_name("fresh"), 1);
  {
    auto store = reopen();
    ASSERT_OK(write_branch_operation_intent(*store, fresh, PendingOperationKind::Creation));
  }
  ControlPlane plane = load_clean();
  EXPECT_FALSE(plane.catalog().contains(branch_name("fresh")));
  // The two are "default" and "feature"; the dropped creation must not disturb branches that were
  // already there.
  EXPECT_EQ(plane.list_branches().size(), 2u);
  EXPECT_FALSE(storage_branch_exists(fresh.storage_branch_id));
}

// Storage and space rows exist, but the catalog never listed the branch. Recovery rolls back
// instead of finishing, so the storage branch must go too.
TEST_F(BranchIntentsTest, CreationInterruptedAfterStorageIsUndone) {
  auto fresh = BranchCatalogRecord::root(branch_name("fresh"), 1);
  {
    auto store = reopen();
    ASSERT_OK(write_branch_operation_intent(*store, fresh, PendingOperationKind::Creation));
    ASSERT_OK(store->ensure_branch_created(fresh.storage_branch_id, 1));
    ASSERT_OK(seed_required_space_rows(*store, fresh));
  }
  ControlPlane plane = load_clean();
  EXPECT_FALSE(plane.catalog().contains(branch_name("fresh")));
  EXPECT_FALSE(storage_branch_exists(fresh.storage_branch_id));
}

// The storage branch is still present, so the deletion never took effect and the record must come
// back exactly as it was.
TEST_F(BranchIntentsTest, DeletionInterruptedBeforeStorageKeepsTheBranch) {
  {
    auto store = reopen();
    ASSERT_OK(write_branch_operation_intent(*store, feature_, PendingOperationKind::Deletion));
  }
  ControlPlane plane = load_clean();
  ASSERT_TRUE(plane.active_record(branch_name("feature")).has_value());
  EXPECT_EQ(*plane.active_record(branch_name("feature")), feature_);
  EXPECT_TRUE(storage_branch_exists(feature_.storage_branch_id));
}

TEST_F(BranchIntentsTest, DeletionInterruptedAfterStorageIsCompleted) {
  auto pending = feature_;
  // Only the intent carries this version; the catalog row still holds the old record. Finding 99
  // after the load shows that the completed record was taken from the intent.
  pending.deleted_version = core::CommitVersion(99);
  {
    auto store = reopen();
    ASSERT_OK(write_branch_operation_intent(*store, pending, PendingOperationKind::Deletion));
    // Removes the storage but leaves the catalog row untouched, which is the state between the two
    // halves of a deletion.
    ASSERT_OK(store->branch_action(feature_.storage_branch_id, storage::api::StorageBranchAction::remove(), 1));
  }
  ControlPlane plane = load_clean();
  EXPECT_FALSE(plane.active_record(branch_name("feature")).has_value());
  auto expected = pending;
  expected.status = branch::BranchStatus::Deleted;
  // The intent was written with the status unchanged, so recovery has to set Deleted itself while
  // keeping the other fields. The entry stays in the catalog, though list_branches no longer
  // counts it.
  EXPECT_EQ(plane.catalog().at(branch_name("feature")), expected);
  EXPECT_EQ(plane.list_branches().size(), 1u);
}

// Writes a promotion intent into "feature" and, when `landed`, the promotion's
// data commit; returns that commit's summary.
storage::api::CommitSummary stage_promotion(StoragePersistence& store, const BranchCatalogRecord& target,
                                            bool landed) {
  // Stays default-constructed when nothing is landed; only the landed case has a summary worth
  // comparing.
  storage::api::CommitSummary data_commit;
  // Must be read before the data commit. The intent records the target's latest version at this
  // point, or 0 for an empty timeline, so a later commit can be told apart from the older history.
  auto bounds = store.runtime().timeline_bounds(target.storage_branch_id);
  EXPECT_TRUE(bounds.has_value());
  auto pending = target;
  pending.merge_parent = branch::BranchMergeParentRecord{
      branch_name("default"), core::BranchId{}, 1,
      core::CommitVersion(bounds.has_value() ? bounds->latest_version.value_or(0) : 0), std::nullopt,
      core::CommitVersion(3)};
  EXPECT_OK(write_branch_operation_intent(store, pending, PendingOperationKind::Promotion));
  if (landed) {
    // The key is KV key "x" in a space named "d": two tag bytes, the length 00 01, then the name
    // and the key.
    auto committed = store.commit(persistence::CommitPlan{
        1, {persistence::RowPut{RowAddress{{0x01, 'k', 0, 1, 'd', 'x'}, target.storage_branch_id, RowClass::Kv}, {'1'}}},
        target.storage_branch_id});
    EXPECT_TRUE(committed.has_value()) << committed.error().debug_string();
    if (committed) data_commit = *committed;
  }
  return data_commit;
}

// Nothing was committed after the version noted in the intent, so there is no promotion to record
// and merge_parent must not leak into the loaded record.
TEST_F(BranchIntentsTest, PromotionInterruptedBeforeItsCommitLeavesTheRecord) {
  {
    auto store = reopen();
    stage_promotion(*store, feature_, false);
  }
  ControlPlane plane = load_clean();
  ASSERT_TRUE(plane.active_record(branch_name("feature")).has_value());
  EXPECT_EQ(*plane.active_record(branch_name("feature")), feature_);
}

// The intent could not know the version or time of a commit that came after it, so both must be
// recovered from storage.
TEST_F(BranchIntentsTest, PromotionInterruptedAfterItsCommitIsCompletedFromTheTimeline) {
  storage::api::CommitSummary data_commit;
  {
    auto store = reopen();
    data_commit = stage_promotion(*store, feature_, true);
  }
  ControlPlane plane = load_clean();
  auto record = plane.active_record(branch_name("feature"));
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(record->merge_parent.has_value());
  // The intent held the earlier version and no timestamp; the loaded record must hold the values
  // of the data commit itself.
  EXPECT_EQ(record->merge_parent->merged_version, data_commit.version);
  EXPECT_EQ(record->merge_parent->merged_timestamp, data_commit.timestamp);
  // The source version and name are not derivable from the target's timeline, so they must survive
  // from the intent unchanged.
  EXPECT_EQ(record->merge_parent->source_merged_version, core::CommitVersion(3));
  EXPECT_EQ(record->merge_parent->source_name.as_str(), "default");
}

TEST_F(BranchIntentsTest, PendingNameWithoutItsRecordFailsTheOpen) {
  {
    auto store = reopen();
    // The name is put in the pending index with no intent row behind it. Skipping it silently
    // would hide lost data, so the load has to refuse.
    std::vector<branch::BranchName> listed = {branch_name("ghost")};
    put_row(*store, control_row(RowClass::BranchControl, persistence::branch_pending_index_key()),
            encode_name_index(kPendingIndexFamily, listed).value());
  }
  auto store = reopen();
  auto loaded = bootstrap_or_load(*store, false, std::nullopt);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), "data_loss.engine.control_plane_missing");
  EXPECT_EQ(loaded.error().message(), "required control-plane row is missing");
  // A damaged pending record is refused the same way, and stays.
  put_row(*store, control_row(RowClass::BranchControl, persistence::branch_pending_key("ghost")), {'x'});
  auto damaged = bootstrap_or_load(*store, false, std::nullopt);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code(), "data_loss.engine.control_plane");
  // The refused load must not delete or rewrite the row; its single byte reads back as stored.
  EXPECT_EQ(read_value(*store, control_row(RowClass::BranchControl, persistence::branch_pending_key("ghost"))),
            std::vector<uint8_t>{'x'});
}

TEST_F(BranchIntentsTest, BeginReplacesAnyListedName) {
  auto store = reopen();
  ASSERT_OK(write_branch_operation_intent(*store, BranchCatalogRecord::root(branch_name("fresh"), 1),
                                          PendingOperationKind::Creation));
  // Loading settles the staged creation first, and the returned plane then starts the deletion on
  // the same open store.
  ASSERT_OK_AND_ASSIGN(ControlPlane plane, bootstrap_or_load(*store, false, std::nullopt));
  ASSERT_OK(plane.begin_branch_operation(*store, feature_, PendingOperationKind::Deletion));
  ASSERT_OK_AND_ASSIGN(auto listed, decode_name_index(read_value(*store, control_row(RowClass::BranchControl,
                                                                                     persistence::branch_pending_index_key())),
                                                      kPendingIndexFamily, kPendingIndexLabel));
  // The index is compared as a whole, so "fresh" must not remain listed beside the new operation.
  EXPECT_EQ(listed, std::vector<branch::BranchName>{branch_name("feature")});
}

// The child half of the kill test: stages a creation up to its storage step
// in the directory the parent names, then dies without any clean-up. It
// commits with "always" durability: under standard durability a kill can
// lose the acknowledged intent commit while the storage branch it preceded
// survives, which no recovery can see.
TEST(BranchIntentsChild, StageCreationThenDie) {
  // In an ordinary run the variable is unset and the test skips, so it never kills the main test
  // process.
  const char* path = std::getenv(kChildDirVariable);
  if (path == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  auto store = open_store(PersistenceTarget::directory(path, true));
  auto fresh = BranchCatalogRecord::root(branch_name("fresh"), 1);
  // Each step has its own exit code, 3 to 5, so the parent's failure message tells which one
  // failed. _Exit ends the process at once, without destructors or exit handlers that might tidy
  // up the store.
  if (!write_branch_operation_intent(*store, fresh, PendingOperationKind::Creation)) std::_Exit(3);
  if (!store->ensure_branch_created(fresh.storage_branch_id, 1)) std::_Exit(4);
  if (!seed_required_space_rows(*store, fresh)) std::_Exit(5);
  ::raise(SIGKILL);
}

// Unlike the tests that close their store normally, here no destructor runs between the staged
// steps and the next open. The fixture's own store is already closed when the child starts, so the
// child can open the directory.
TEST_F(BranchIntentsTest, CreationKilledAfterStorageIsUndoneAtTheNextOpen) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kChildDirVariable, path_.c_str(), 1);
    // Replaces the forked copy with a new run of this binary limited to the child test, so the
    // child does not continue with the parent's tests.
    morvex::testing::exec_self_with_filter("BranchIntentsChild.StageCreationThenDie");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit means that the child skipped or that a staging step failed, so its exit code is
  // printed instead of going on with a half-staged directory.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  // Building the record again gives the same storage branch id the child used, which the existence
  // check below depends on.
  auto fresh = BranchCatalogRecord::root(branch_name("fresh"), 1);
  {
    // What the child left: the intent and the storage branch with its space rows.
    auto store = reopen();
    // Confirms the staged state before recovery runs. Without this, the final checks would also
    // pass if the child had written nothing.
    EXPECT_NE(read_value(*store, control_row(RowClass::BranchControl, persistence::branch_pending_key("fresh"))),
              std::vector<uint8_t>{});
    ASSERT_OK_AND_ASSIGN(bool exists, store->branch_exists(fresh.storage_branch_id));
    EXPECT_TRUE(exists);
  }
  ControlPlane plane = load_clean();
  EXPECT_FALSE(plane.catalog().contains(branch_name("fresh")));
  EXPECT_FALSE(storage_branch_exists(fresh.storage_branch_id));
  // Undoing "fresh" must leave the other branch active.
  EXPECT_TRUE(plane.active_record(branch_name("feature")).has_value());
}

}  // namespace
}  // namespace morvex::engine::control
