/*
 * Tests promotion of branch "f" into "default", first within one process and then across a process
 * that is killed midway. The in-process tests hold a store, a control plane and a service side by
 * side, so they can read control rows and plant damaged rows that the service would not write. The
 * kill tests fill a directory, close it and run this binary again, filtered to the child test,
 * which dies by SIGKILL after a chosen step. The parent then reopens the directory, checks which
 * of two states it finds, and promotes again from there.
 */
#include "engine/branch/branch_promote.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/branch/branch_identity.h"
#include "engine/branch/branch_service.h"
#include "engine/branch/branch_workflow_fixture.h"
#include "engine/control/control_bootstrap.h"
#include "engine/control/control_records.h"
#include "engine/data/kv/kv_service.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_exec.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::branch {
namespace {

using namespace branch::testing;
using persistence::RowAddress;
using persistence::RowClass;

// The environment carries the directory and the step to the child, because exec replaces the
// process and keeps none of the parent's variables in memory.
constexpr const char* kPromoteChildDirVariable = "MORVEX_PROMOTE_CHILD_DIR";
constexpr const char* kPromoteChildStepVariable = "MORVEX_PROMOTE_CHILD_STEP";

// Returns null when the open fails and drops the error, so callers have to test the pointer before
// use.
std::unique_ptr<persistence::StoragePersistence> open_store(const persistence::PersistenceTarget& target) {
  persistence::PersistenceOpenSettings settings;
  // 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
  settings.memory_budget_bytes = uint64_t{64} << 20;
  auto opened = persistence::StoragePersistence::open_with_budget(target, settings);
  return opened.has_value() ? std::move(opened).value() : nullptr;
}

// Control rows live under the control storage branch, not under the branch they describe. The
// record of "default" is found by its key, with this id in the address.
RowAddress control_row(std::vector<uint8_t> key) {
  return RowAddress{std::move(key), control_storage_branch_id(), RowClass::BranchControl};
}

// Gives 0 both when the bounds can't be read and when the branch has no version yet.
uint64_t newest_version(persistence::StoragePersistence& store, const core::BranchId& branch) {
  auto bounds = store.runtime().timeline_bounds(branch);
  return bounds.has_value() ? bounds->latest_version.value_or(0) : 0;
}

// Bridge-level fixture: the control rows stay readable beside the service.
class PromotionStoreTest : public ::testing::Test {
 protected:
  // The order is fixed: the plane is loaded from the store, and the service is built from both.
  // The plane is moved to its final place on the heap before the service is given it.
  void SetUp() override {
    store_ = open_store(persistence::PersistenceTarget::cache());
    ASSERT_NE(store_, nullptr);
    ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store_, true, std::nullopt));
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane));
    service_ = std::make_unique<BranchService>(*store_, *plane_);
    // The fork happens while "default" has no user rows, so keys written to "f" later are changes
    // of the source alone.
    ASSERT_OK(service_->fork_current(name("default"), name("f")));
  }

  data::kv::KvService kv(const std::string& branch) {
    return data::kv::KvService(data::DataServiceView(*store_, *plane_, name(branch), space("default")));
  }

  // `count` new keys on the source, in as few commits as the storage allows.
  void write_source_keys(int count) {
    std::vector<std::pair<KvKey, data::kv::KvValue>> batch;
    for (int i = 0; i < count; ++i) {
      batch.emplace_back(KvKey::from_text("key" + std::to_string(i)).value(), bytes("v"));
      // Commits at 4,096 rows or at the last key: 4,097 keys give one commit of 4,096 and one of
      // 1. std::exchange leaves a truly empty vector for the next round, which a plain move
      // doesn't promise.
      if (batch.size() == 4'096 || i + 1 == count) ASSERT_OK(kv("f").put_batch(std::exchange(batch, {})));
    }
  }

  // Members are destroyed in reverse order, so the service goes before the plane and the store it
  // was built from. Keep this order when adding members.
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
  std::unique_ptr<BranchService> service_;
};

// A promotion is one commit: 4,096 planned row mutations land together;
// 4,097 are refused whole, with no data, no merge parent and no intent left.
TEST_F(PromotionStoreTest, OneCommitUpToTheStorageBound) {
  write_source_keys(4'096);
  ASSERT_OK_AND_ASSIGN(auto plan, plan_promotion(*store_, plane_->active_record(name("f")).value(),
                                                 plane_->active_record(name("default")).value(),
                                                 PromotionStrategy::Strict));
  // One mutation for each key: the plan adds no rows of its own that would use up the bound.
  EXPECT_EQ(plan.mutations.size(), 4'096u);
  // Read before the promotion, so that the version it reports can be shown to be newer than
  // anything on the target.
  const uint64_t before = newest_version(*store_, plane_->active_record(name("default"))->storage_branch_id);
  ASSERT_OK_AND_ASSIGN(auto outcome, service_->promote(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_EQ(outcome.applied.size(), 4'096u);
  ASSERT_OK_AND_ASSIGN(auto count, kv("default").count(std::nullopt));
  EXPECT_EQ(count, 4'096u);
  ASSERT_TRUE(outcome.target_version.has_value());
  EXPECT_GT(outcome.target_version->get(), before);
  // Every promoted key carries the promotion commit's version.
  ASSERT_OK_AND_ASSIGN(auto first, kv("default").get_versioned(KvKey::from_text("key0").value()));
  ASSERT_OK_AND_ASSIGN(auto last, kv("default").get_versioned(KvKey::from_text("key4095").value()));
  EXPECT_EQ(first->version, *outcome.target_version);
  EXPECT_EQ(last->version, *outcome.target_version);
}

TEST_F(PromotionStoreTest, AboveTheBoundNothingIsWritten) {
  write_source_keys(4'097);
  // A copy taken before the attempt; the checks below compare both the plane's record and the
  // stored row with it.
  const auto target_before = plane_->active_record(name("default")).value();
  auto refused = service_->promote(name("f"), name("default"), PromotionStrategy::Strict);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.persistence");
  ASSERT_OK_AND_ASSIGN(auto count, kv("default").count(std::nullopt));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(plane_->active_record(name("default")).value(), target_before);
  EXPECT_FALSE(target_before.merge_parent.has_value());
  ASSERT_OK(plane_->require_healthy());
  // An intent leaves two traces: a pending row for the target, which must be absent here, and an
  // index row, which stays but must list nothing.
  ASSERT_OK_AND_ASSIGN(auto pending, store_->read(control_row(persistence::branch_pending_key("default")), std::nullopt));
  EXPECT_FALSE(pending.has_value());
  ASSERT_OK_AND_ASSIGN(auto index, store_->read(control_row(persistence::branch_pending_index_key()), std::nullopt));
  ASSERT_OK_AND_ASSIGN(auto empty, control::encode_name_index(control::kPendingIndexFamily, {}));
  // Compared as bytes with an encoded empty index, so a missing index row would fail the check
  // too.
  EXPECT_EQ(index, std::optional(empty));
  // The stored catalog record is the one from before, too.
  ASSERT_OK_AND_ASSIGN(auto stored, store_->read(control_row(persistence::branch_catalog_key("default")), std::nullopt));
  EXPECT_EQ(stored, std::optional(control::encode_branch_record(target_before)));
}

// A damaged row fails the whole comparison with its model's code; the
// preview and promotion never read event rows, so they go on.
TEST_F(PromotionStoreTest, DamagedRowsFailTheComparisonWhole) {
  write_source_keys(3);
  const auto f = plane_->active_record(name("f")).value();
  std::vector<uint8_t> short_sequence = persistence::encode_event_key(space("default"), 1);
  // Cuts one byte off the sequence at the end of the key. The space part stays whole, so the
  // length of the sequence is the only thing wrong.
  short_sequence.pop_back();
  // Committed straight to the store, past the event service, because the point is a key that the
  // encoder doesn't produce.
  ASSERT_OK(store_->commit(persistence::CommitPlan{
      f.generation, {persistence::RowPut{RowAddress{short_sequence, f.storage_branch_id, RowClass::Event}, bytes("x")}},
      f.storage_branch_id}));
  auto compared = service_->compare(name("default"), name("f"), std::nullopt);
  ASSERT_FALSE(compared.has_value());
  EXPECT_EQ(compared.error().code(), "data_loss.engine.event_key");
  EXPECT_EQ(compared.error().message(), "stored event row key has an invalid sequence length");
  ASSERT_OK_AND_ASSIGN(auto preview, service_->preview(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_TRUE(preview.conflicts.empty());
  ASSERT_OK_AND_ASSIGN(auto outcome, service_->promote(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_EQ(outcome.applied.size(), 3u);

  // A KV row whose key ends at the space frame is an empty key, not data loss.
  ASSERT_OK(store_->commit(persistence::CommitPlan{
      f.generation,
      {persistence::RowPut{RowAddress{persistence::encode_user_key(persistence::RowTag::Kv, "default", {}),
                                      f.storage_branch_id, RowClass::Kv},
                           bytes("v")}},
      f.storage_branch_id}));
  // This damage is in a family that promotion does read, so here the preview itself is refused,
  // unlike with the event row above.
  auto refused = service_->preview(name("f"), name("default"), PromotionStrategy::Strict);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.kv_key");
  EXPECT_EQ(refused.error().message(), "KV key must not be empty");
}

// --- interrupted promotions on a directory ---

// Child half of the kill tests: promotes "f" into "default" on the parent's
// directory, whole or up to one step of the intent protocol, then dies.
TEST(BranchPromoteChild, RunThenDie) {
  const char* path = std::getenv(kPromoteChildDirVariable);
  const char* step_text = std::getenv(kPromoteChildStepVariable);
  if (path == nullptr || step_text == nullptr) GTEST_SKIP() << "runs only as the child of a kill test";
  const std::string step = step_text;
  auto store = open_store(persistence::PersistenceTarget::directory(path));
  // Failures leave with their own exit codes, 3 to 8, which the parent prints when the child was
  // not killed. _Exit skips destructors and exit handlers, so nothing is tidied up on the way out.
  if (!store) std::_Exit(3);
  auto loaded = control::bootstrap_or_load(*store, false, std::nullopt);
  if (!loaded) std::_Exit(4);
  control::ControlPlane plane = std::move(loaded).value();
  // This step runs the real service call and dies right after it. SIGKILL can't be caught, so
  // control doesn't go on to the manual steps below, which serve the other two parameters.
  if (step == "promote") {
    BranchService service(*store, plane);
    if (!service.promote(name("f"), name("default"), PromotionStrategy::SourceWins)) std::_Exit(5);
    ::raise(SIGKILL);
  }
  const auto source = plane.active_record(name("f")).value();
  const auto target = plane.active_record(name("default")).value();
  // Planned before the intent is written, so a plan that fails leaves nothing behind in the
  // directory.
  auto plan = plan_promotion(*store, source, target, PromotionStrategy::SourceWins);
  if (!plan) std::_Exit(6);
  // Starts as a copy of the target's record and changes only the merge parent, so the fork parent
  // and the other fields carry over.
  BranchCatalogRecord pending = target;
  // The data commit has not happened yet, so merged_version holds the target's newest version so
  // far and the timestamp is empty. If the data lands, the next open has to replace both with
  // those of the data commit, which the parent checks for "data_committed".
  pending.merge_parent = BranchMergeParentRecord{
      .source_name = source.name,
      .source_branch_id = source.branch_id,
      .source_generation = source.generation,
      .merged_version = core::CommitVersion(newest_version(*store, target.storage_branch_id)),
      .merged_timestamp = std::nullopt,
      .source_merged_version = core::CommitVersion(newest_version(*store, source.storage_branch_id))};
  // The intent must be stored before the data. In the reverse order, a kill between the two would
  // leave promoted rows with no record of where they came from. The "intent_written" step goes
  // from here straight to the kill.
  if (!plane.begin_branch_operation(*store, pending, control::PendingOperationKind::Promotion)) std::_Exit(7);
  if (step == "data_committed") {
    // Synced, so that the kill cannot be what loses it.
    auto committed = store->commit(persistence::CommitPlan{target.generation, std::move(plan->mutations),
                                                           target.storage_branch_id,
                                                           persistence::CommitDurability::Synced});
    if (!committed) std::_Exit(8);
  }
  ::raise(SIGKILL);
}

// The parameter names the step after which the child dies.
class PromotionKillTest : public ::testing::TestWithParam<const char*> {};

// The next open leaves the target as it was when the data commit did not
// land, and records the merge parent of the commit that did; either way no
// intent is left and the pair promotes on from there.
TEST_P(PromotionKillTest, NextOpenCompletesOrAbandons) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  const std::string step = GetParam();
  BranchCatalogRecord target_before = BranchCatalogRecord::root(name("x"), 1);
  uint64_t source_newest = 0;
  {
    // The scope ends the parent's use of the directory before the child opens it.
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small_settings()));
    ModelWriter writer(*db);
    writer.kv_put("default", "default", "shared", "base");
    // "shared" exists before the fork, so the later write on "f" is a change and not an addition.
    // On "f" three things change: "shared", "new" and "doc". "own" is written to the target after
    // the fork, and promotion must leave it alone.
    writer.fork("default", "f");
    writer.kv_put("f", "default", "shared", "source");
    writer.kv_put("f", "default", "new", "n");
    writer.json_set("f", "default", "doc");
    writer.kv_put("default", "default", "own", "t");
    // Read after the last write to "default", so it is the record that an abandoned promotion has
    // to leave in place.
    target_before = db->control_plane().catalog().at(name("default"));
    source_newest = writer.last_version("f");
    ASSERT_OK(db->close());
  }
  // The variables are set only in the child, so the parent's environment stays clear and its own
  // run of the child test is skipped.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kPromoteChildDirVariable, path.c_str(), 1);
    ::setenv(kPromoteChildStepVariable, step.c_str(), 1);
    morvex::testing::exec_self_with_filter("BranchPromoteChild.RunThenDie");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that exits by itself got stuck before its step; the printed code tells where, for
  // example 7 for an intent that could not be written.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  // This open settles the interrupted promotion, so the checks that follow need no further call to
  // trigger it.
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small_settings()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  const auto& record = db->control_plane().catalog().at(name("default"));
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("default"), space("default")));
  ASSERT_OK_AND_ASSIGN(auto promoted_key, kv.get_versioned(KvKey::from_text("new").value()));
  // A whole promotion killed under standard durability may lose its
  // unsynced commits; what survives must still be one of the two states.
  const bool landed = promoted_key.has_value();
  // "intent_written" can't have data, as its child dies before the commit. For "promote" the
  // presence of "new" decides which state to expect, and a missing key must go with an untouched
  // record.
  if (step == std::string("intent_written") || (step == std::string("promote") && !landed)) {
    EXPECT_EQ(record, target_before);
    EXPECT_FALSE(promoted_key.has_value());
  } else {
    // The data landed (synced, or whole before the kill): the merge parent names its commit.
    ASSERT_TRUE(promoted_key.has_value());
    ASSERT_TRUE(record.merge_parent.has_value());
    EXPECT_EQ(record.merge_parent->source_name, name("f"));
    EXPECT_EQ(record.merge_parent->source_merged_version, core::CommitVersion(source_newest));
    // Here recovery finished the record, so version and timestamp must be exactly those of the
    // commit that wrote "new".
    if (step == std::string("data_committed")) {
      EXPECT_EQ(record.merge_parent->merged_version, promoted_key->version);
      EXPECT_EQ(record.merge_parent->merged_timestamp, std::optional(promoted_key->timestamp));
    } else {
      // After a whole promotion, the recorded version only has to be no older than the commit that
      // wrote the key.
      EXPECT_GE(record.merge_parent->merged_version, promoted_key->version);
    }
    ASSERT_OK_AND_ASSIGN(auto shared, kv.get_versioned(KvKey::from_text("shared").value()));
    EXPECT_EQ(shared->value, bytes("source"));
    EXPECT_EQ(record.parent, target_before.parent);
  }
  // Healthy, no intent: the pair previews and promotes from the recorded base.
  ASSERT_OK_AND_ASSIGN(auto preview, branches.preview(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_TRUE(preview.conflicts.empty());
  ASSERT_OK_AND_ASSIGN(auto outcome, branches.promote(name("f"), name("default"), PromotionStrategy::Strict));
  // If the data landed, the source has nothing new since the recorded merge, so 0 are applied. If
  // not, "shared", "new" and "doc" are still waiting, which makes 3. Strict finds no conflict
  // either way, as "own" is a key the source doesn't touch.
  EXPECT_EQ(outcome.applied.size(), landed ? 0u : 3u);
  ASSERT_OK_AND_ASSIGN(auto own, kv.get_versioned(KvKey::from_text("own").value()));
  EXPECT_TRUE(own.has_value());
}

// The values must match the strings that the child compares. Any other text would act like
// "intent_written", since the child has no check for unknown steps.
INSTANTIATE_TEST_SUITE_P(Steps, PromotionKillTest, ::testing::Values("intent_written", "data_committed", "promote"));

}  // namespace
}  // namespace morvex::engine::branch
