/*
 * Tests branch creation, forking, deletion and crash recovery at two levels. The first tests go
 * through an opened Database and compare its answers with in-memory maps that record what each
 * branch should hold. The manifest tests put a BranchService straight on a store and a control
 * plane, so they can plant raw rows and inspect what a fork leaves behind. The kill tests fork the
 * process, re-run this same binary as a child that performs one operation and kills itself, then
 * reopen the directory in the parent. Each stage there must release the directory before the next
 * opens it.
 */
#include "engine/branch/branch_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "engine/api/database.h"
#include "engine/branch/branch_identity.h"
#include "engine/control/branch_intents.h"
#include "engine/control/control_bootstrap.h"
#include "engine/control/control_records.h"
#include "engine/data/vector/vector_index_manifest.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_exec.h"

namespace morvex::engine::branch {
namespace {

using api::Database;
using api::DatabaseOpenSettings;
using data::kv::KvKey;
using data::kv::ProductSpace;

// These two environment variables carry the directory and the step name across the exec into the
// child process. RunThenDie skips itself when either is unset, which is what happens in an
// ordinary run of the whole binary.
constexpr const char* kChildDirVariable = "MORVEX_BRANCH_SERVICE_CHILD_DIR";
constexpr const char* kChildStepVariable = "MORVEX_BRANCH_SERVICE_CHILD_STEP";

using test::name;
using test::space;
using test::key;

DatabaseOpenSettings small() {
  DatabaseOpenSettings settings;
  // 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB. The uint64_t operand keeps the
  // shift in 64-bit arithmetic if the number is raised later.
  settings.memory_budget_bytes = uint64_t{64} << 20;
  return settings;
}

using test::expect_error;

// Keeps the order of the summaries, so a comparison with a literal vector checks the listing order
// as well as the names.
std::vector<std::string> names_of(const std::vector<BranchSummary>& summaries) {
  std::vector<std::string> names;
  for (const auto& summary : summaries) names.push_back(summary.name.as_str());
  return names;
}

using Model = std::map<std::string, std::vector<uint8_t>>;

// Every live key and value of a branch's default space at its latest state.
Model read_all(Database& db, const BranchName& branch) {
  // Returns a value, so it can't use the ASSERT macros, which need a void function. Each EXPECT is
  // therefore followed by an explicit early return that keeps a failed result from being
  // dereferenced; the caller then sees an empty or partial model beside the recorded failure.
  Model rows;
  auto kv = db.kv(branch, space("default"));
  EXPECT_TRUE(kv.has_value());
  if (!kv) return rows;
  // With neither bound given, the scan covers the whole space.
  auto scanned = kv->scan(std::nullopt, std::nullopt);
  EXPECT_TRUE(scanned.has_value()) << scanned.error().debug_string();
  if (!scanned) return rows;
  // Key bytes become a std::string so that they compare directly with the textual keys, such as
  // "k7", that the tests put in their models.
  for (auto& row : *scanned) rows.emplace(std::string(row.key.bytes().begin(), row.key.bytes().end()), row.value);
  return rows;
}

TEST(BranchServiceTest, LifecycleAndRefusals) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK_AND_ASSIGN(auto a, branches.create(name("a")));
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(a.status, BranchStatus::Active);
  // The id follows from the name alone, which is why the recreated branch further down gets the
  // same id and differs by generation.
  EXPECT_EQ(a.branch_id, branch_identity_for_name(name("a")).branch_id);
  ASSERT_OK_AND_ASSIGN(auto got, branches.get(name("a")));
  EXPECT_EQ(got, a);
  // A new branch has its required spaces and takes writes.
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("a"), space("default")));
  ASSERT_OK(kv.put(key("k"), {1}));

  const auto already = "already_exists.engine.branch";
  expect_error(branches.create(name("a")), already, "branch `a` already exists");
  // Source and target are both "a", which exists, so the refusal concerns the target name being
  // taken.
  expect_error(branches.fork_current(name("a"), name("a")), already, "branch `a` already exists");
  expect_error(branches.fork_current(name("x"), name("y")), "not_found.engine.branch",
               "source branch `x` does not exist");
  expect_error(branches.get(name("x")), "not_found.engine.branch", "branch `x` does not exist");
  // The UUID text of "a"'s derived identity spells the same storage branch.
  const std::string alias = core::to_string(branch_identity_for_name(name("a")).storage_branch_id);
  // The alias is a different name from "a", so comparing names would let it through. The refusal
  // has to come from comparing derived storage identities, since two catalog entries must not
  // share one storage branch.
  expect_error(branches.create(name(alias)), already,
               "branch `" + alias + "` derives the same storage identity as existing branch `a`");

  const auto refused = "invalid_argument.engine.branch_delete";
  // Two branches are active here, so this refusal can't be the last-active rule. The same call is
  // repeated below with only "default" left and must still give this message, which fixes the
  // order of the two checks.
  expect_error(branches.remove(name("default")), refused, "default branch cannot be deleted");
  ASSERT_OK_AND_ASSIGN(auto deleted, branches.remove(name("a")));
  EXPECT_EQ(deleted.branch.status, BranchStatus::Deleted);
  EXPECT_TRUE(deleted.branch.deleted_version.has_value());
  // After the delete, the service, the key-value handle and the space listing must all report the
  // name as missing, although the catalog keeps a deleted record for it.
  expect_error(branches.get(name("a")), "not_found.engine.branch", "branch `a` does not exist");
  expect_error(db->kv(name("a"), space("default")), "not_found.engine.branch", "branch `a` does not exist");
  expect_error(db->spaces(name("a")), "not_found.engine.branch", "branch `a` does not exist");
  // Only "default" is left: every delete is the last one, existing name or not.
  expect_error(branches.remove(name("a")), refused, "delete would remove the last active branch");
  // "a" is deleted and "nope" was never made, yet both get the last-active message. That check
  // therefore runs before the name is looked up; once "a" is active again, the final line of this
  // test gets not_found for "nope".
  expect_error(branches.remove(name("nope")), refused, "delete would remove the last active branch");
  expect_error(branches.remove(name("default")), refused, "default branch cannot be deleted");
  // A deleted branch still holds its storage identity against an alias.
  expect_error(branches.create(name(alias)), already,
               "branch `" + alias + "` derives the same storage identity as existing branch `a`");

  ASSERT_OK_AND_ASSIGN(auto again, branches.create(name("a")));
  // The deleted record was generation 1, so reusing the name gives 2. The storage identity is the
  // same as before, so the empty read below shows that the old row "k" does not resurface.
  EXPECT_EQ(again.generation, 2u);
  EXPECT_EQ(again.branch_id, a.branch_id);
  EXPECT_EQ(read_all(*db, name("a")), Model{});
  ASSERT_OK_AND_ASSIGN(auto listed, branches.list());
  EXPECT_EQ(names_of(listed), (std::vector<std::string>{"a", "default"}));
  expect_error(branches.remove(name("nope")), "not_found.engine.branch", "branch `nope` does not exist");
}

// Parent and children keep writing after each fork; every child reads
// exactly the parent's state at its fork point, and its own writes after.
TEST(BranchServiceTest, ForksReadTheParentAtTheirPointWhileBothSidesWrite) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  // A fixed seed makes the sequence of keys and choices the same on each run, so a failure can be
  // reproduced.
  std::mt19937_64 random(26);
  Model parent;
  std::map<uint64_t, Model> at_version;
  std::map<uint64_t, Model> at_timestamp;
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("default"), space("default")));
  for (int round = 0; round < 60; ++round) {
    const std::string k = "k" + std::to_string(random() % 20);
    // The remove is chosen only for a key the model holds, because the commit of the result is
    // dereferenced below. The random draw comes first in the condition, so it is consumed in each
    // round whichever way the choice goes.
    if (random() % 4 == 0 && parent.contains(k)) {
      ASSERT_OK_AND_ASSIGN(auto removed, kv.remove(key(k)));
      parent.erase(k);
      // Stores a full copy of the model under the number of the commit that produced it. Because
      // std::map sorts by key, walking at_version walks the states in commit order.
      at_version[removed.commit->version.get()] = parent;
      at_timestamp[removed.commit->timestamp.get()] = parent;
    } else {
      std::vector<uint8_t> value = {static_cast<uint8_t>(round)};
      ASSERT_OK_AND_ASSIGN(auto put, kv.put(key(k), value));
      parent[k] = value;
      at_version[put.commit.version.get()] = parent;
      at_timestamp[put.commit.timestamp.get()] = parent;
    }
  }
  // Advancing 20 entries from the start picks the 21st recorded state, and 40 picks the 41st. The
  // maps need at least that many distinct keys, so lowering the 60 rounds means lowering these
  // offsets too.
  const auto version_point = std::next(at_version.begin(), 20);
  const auto timestamp_point = std::next(at_timestamp.begin(), 40);
  ASSERT_OK_AND_ASSIGN(auto by_version, branches.fork_at_version(name("default"), name("v"),
                                                                 core::CommitVersion(version_point->first)));
  ASSERT_OK_AND_ASSIGN(auto by_time, branches.fork_at_timestamp(name("default"), name("t"),
                                                                core::Timestamp(timestamp_point->first)));
  ASSERT_OK_AND_ASSIGN(auto current, branches.fork_current(name("default"), name("c")));
  ASSERT_TRUE(by_version.parent.has_value());
  EXPECT_EQ(by_version.parent->name, name("default"));
  EXPECT_EQ(by_version.parent->fork_version.get(), version_point->first);
  ASSERT_TRUE(by_time.parent.has_value() && by_time.parent->fork_timestamp.has_value());
  ASSERT_TRUE(current.parent.has_value());
  // Nothing has been written to "default" since the loop, so a fork of the current state must be
  // pinned to the highest version recorded, the last key of the map.
  EXPECT_EQ(current.parent->fork_version.get(), at_version.rbegin()->first);

  // One expected state per branch, starting from what each should have inherited. "default" and
  // "c" begin equal and part ways with the writes below.
  std::map<std::string, Model> models = {{"default", parent},
                                         {"v", version_point->second},
                                         {"t", timestamp_point->second},
                                         {"c", parent}};
  // Both sides keep writing; each must see only its own.
  for (int round = 0; round < 40; ++round) {
    for (auto& [branch, model] : models) {
      // The parent's history used k0 to k19. Drawing from 25 adds k20 to k24, so the branches
      // overwrite and delete inherited keys and also create keys no ancestor state had.
      const std::string k = "k" + std::to_string(random() % 25);
      ASSERT_OK_AND_ASSIGN(auto writer, db->kv(name(branch), space("default")));
      if (random() % 3 == 0) {
        // Here the key may be absent. The remove must still succeed, and erasing a missing key
        // from the model does nothing.
        ASSERT_OK(writer.remove(key(k)));
        model.erase(k);
      } else {
        // The second byte is the first letter of the branch name, and 'd', 'v', 't' and 'c' all
        // differ. In round 5, "v" writes {5, 'v'} and "t" writes {5, 't'}, so a value that leaked
        // between branches would show up even under the same key.
        std::vector<uint8_t> value = {static_cast<uint8_t>(round), static_cast<uint8_t>(branch[0])};
        ASSERT_OK(writer.put(key(k), value));
        model[k] = value;
      }
    }
  }
  // The comparison waits until all rounds are done, so a late write in one branch that disturbed
  // an earlier one elsewhere is caught too.
  for (const auto& [branch, model] : models) EXPECT_EQ(read_all(*db, name(branch)), model) << branch;
  // The fork's own as-of reads reach back into the inherited history.
  ASSERT_OK_AND_ASSIGN(auto child, db->kv(name("v"), space("default")));
  ASSERT_OK_AND_ASSIGN(auto old, child.count_with_selector(
                                     std::nullopt, storage::api::StorageReadBound::version(
                                                       core::CommitVersion(version_point->first))));
  // "v" has taken its own writes since the fork, but a count bounded at the fork version must
  // ignore them and equal the parent's size at that commit.
  EXPECT_EQ(old, version_point->second.size());
  // Deleting a child leaves its parent's rows untouched.
  ASSERT_OK(branches.remove(name("c")));
  EXPECT_EQ(read_all(*db, name("default")), models["default"]);
}

TEST(BranchServiceTest, FailedFinalCatalogUpdateLeavesTheControlPlaneUnavailableUntilReopen) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  {
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small()));
    ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
    // Storage has never heard of this branch, so its space rows cannot be seeded.
    auto ghost = BranchCatalogRecord::root(name("ghost"), 1);
    // Calls the last step of a branch operation directly, without the storage step that would
    // normally come before it.
    auto persisted = branches.persist_catalog_record(ghost);
    ASSERT_FALSE(persisted.has_value());
    // The original error text is appended to a fixed prefix, and later calls must repeat this
    // whole message. The ASSERT above guarantees that there is an error to read.
    const std::string message = "engine control plane is unavailable after branch operation catalog update failed: " +
                                std::string(persisted.error().message());
    const auto code = "unavailable.engine.control_plane";
    expect_error(branches.list(), code, message);
    expect_error(branches.get(name("default")), code, message);
    expect_error(branches.create(name("b")), code, message);
    expect_error(branches.fork_current(name("default"), name("b")), code, message);
    // Deleting "default" normally gets its own refusal. Getting the unavailable error instead
    // shows that the health check comes before the argument checks.
    expect_error(branches.remove(name("default")), code, message);
    expect_error(db->branches(), code, message);
    expect_error(db->spaces(name("default")), code, message);
    expect_error(db->kv(name("default"), space("default")), code, message);
    // The catalog accessor still answers while the service calls refuse, which lets the test see
    // that the failed record was not added in memory.
    EXPECT_FALSE(db->control_plane().catalog().contains(name("ghost")));
  }
  // The first database object is destroyed at the end of the block above, before the same path is
  // opened again. The unavailable state belonged to that object; a new open loads the catalog from
  // disk and finds no trace of the failed record.
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK_AND_ASSIGN(auto listed, branches.list());
  EXPECT_EQ(names_of(listed), std::vector<std::string>{"default"});
}

TEST(BranchServiceTest, StorageFailureClearsTheIntent) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK_AND_ASSIGN(auto base, db->kv(name("default"), space("default")));
  // Commits something first, so the source has real history that still ends far below the version
  // asked for next.
  ASSERT_OK(base.put(key("a"), {1}));
  // A version the source never reached makes the storage fork fail.
  auto refused = branches.fork_at_version(name("default"), name("f"), core::CommitVersion(1'000'000));
  ASSERT_FALSE(refused.has_value());
  ASSERT_OK_AND_ASSIGN(auto listed, branches.list());
  EXPECT_EQ(names_of(listed), std::vector<std::string>{"default"});
  // Not even a deleted record remains for "f". This differs from TooManyManifestsRollTheForkBack,
  // where the failure comes after the storage fork and leaves an inactive record.
  EXPECT_FALSE(db->control_plane().catalog().contains(name("f")));
  // The intent is gone: the same fork at a reachable point succeeds.
  ASSERT_OK(branches.fork_current(name("default"), name("f")));
}

// --- vector index manifests carried by a fork ---

class ForkManifestTest : public ::testing::Test {
 protected:
  // Builds the store, then the control plane from it, then reads the source record through the
  // plane. A fatal failure in SetUp makes gtest skip the test body, so tests can use all three
  // members without checking them.
  void SetUp() override {
    persistence::PersistenceOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{64} << 20;
    auto opened = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), settings);
    ASSERT_OK(opened);
    store_ = std::move(opened).value();
    ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store_, true, std::nullopt));
    plane_ = std::make_unique<control::ControlPlane>(std::move(plane));
    source_ = plane_->active_record(name("default")).value();
  }

  // Builds a valid manifest whose owner is chosen by the caller. The owner goes into both the
  // manifest and its single artifact reference; passing an id other than the source's produces a
  // manifest that the source holds but does not own.
  data::vector::VectorIndexManifest manifest(const std::string& collection, const core::BranchId& owner) {
    data::vector::VectorArtifactRef ref{.artifact_id = "a-" + collection,
                                       .source_id = "s",
                                       .source_branch_id = owner,
                                       .source_generation = 1,
                                       .covered_commit_version = core::CommitVersion(1),
                                       .fork_version_cap = std::nullopt,
                                       .index_kind = data::vector::VectorArtifactKind::Flat,
                                       .vector_dimension = 4,
                                       .metric = data::vector::VectorDistanceMetric::Cosine,
                                       .vector_count = 1,
                                       .derived_bytes = 10,
                                       .checksum = 7};
    return data::vector::VectorIndexManifest{.manifest_generation = 2,
                                             .branch_id = owner,
                                             .branch_generation = source_.generation,
                                             .space = space("default"),
                                             .collection = data::vector::VectorCollectionName::create(collection).value(),
                                             .collection_generation = 1,
                                             .policy_version = 1,
                                             .artifact_refs = {ref},
                                             .active_delta_count = 0};
  }

  // The key comes from the collection argument and the value is taken as given, so the two can be
  // made to disagree. The tests use this to plant undecodable bytes and a body that names another
  // collection.
  persistence::RowPut manifest_row(const std::string& collection, std::vector<uint8_t> value) {
    return persistence::RowPut{persistence::RowAddress{persistence::vector_index_manifest_key("default", collection),
                                                       source_.storage_branch_id, persistence::RowClass::SpaceControl},
                               std::move(value)};
  }

  // Must stay void because of ASSERT_OK. The rows go to the source branch in a single commit under
  // its current generation.
  void commit(std::vector<persistence::RowMutation> rows) {
    ASSERT_OK(store_->commit(persistence::CommitPlan{source_.generation, std::move(rows), source_.storage_branch_id}));
  }

  // The manifest rows of a storage branch, key to value.
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> manifests_of(const core::BranchId& branch) {
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> rows;
    auto scanned = store_->scan_prefix_inner(branch, persistence::RowClass::SpaceControl,
                                             persistence::vector_index_manifest_prefix(), std::nullopt, std::nullopt,
                                             std::nullopt);
    EXPECT_TRUE(scanned.has_value());
    if (!scanned) return rows;
    for (auto& row : *scanned) {
      // Deleted rows and rows without a value are left out, so an empty map means the branch shows
      // no live manifest.
      if (!row.tombstone && row.value) rows.emplace(row.key, *row.value);
    }
    return rows;
  }

  // Members are destroyed in reverse order, so the plane goes before the store it was loaded from.
  // Keep this declaration order.
  std::unique_ptr<persistence::StoragePersistence> store_;
  std::unique_ptr<control::ControlPlane> plane_;
  // A placeholder until SetUp replaces it with the active record of "default".
  BranchCatalogRecord source_ = BranchCatalogRecord::root(name("x"), 1);
};

// Only the source's own, readable manifests whose key agrees with their body
// reach the child, rewritten for the child and capped at the fork version.
TEST_F(ForkManifestTest, ForkCopiesTheSourcesOwnManifests) {
  // An id unlike the source's, used as the owner of the manifest that must not be rewritten for
  // the child.
  core::BranchId::Bytes other_bytes;
  other_bytes.fill(0x44);
  const core::BranchId other(other_bytes);
  const auto own = manifest("own", source_.storage_branch_id);
  // One row for each case: a proper manifest, one owned by another branch, two bytes that are no
  // manifest, and one stored under "keyed" whose body says "elsewhere".
  commit({manifest_row("own", data::vector::encode_vector_index_manifest(own).value()),
          manifest_row("inherited", data::vector::encode_vector_index_manifest(manifest("inherited", other)).value()),
          manifest_row("corrupt", {0x01, '{'}),
          manifest_row("keyed", data::vector::encode_vector_index_manifest(manifest("elsewhere", source_.storage_branch_id))
                                    .value())});
  BranchService service(*store_, *plane_);
  ASSERT_OK_AND_ASSIGN(auto child, service.fork_current(name("default"), name("child")));
  const auto record = plane_->active_record(name("child")).value();
  // The expected bytes are built from the original manifest with the child's storage id, its
  // generation and the fork version as cap. Comparing encoded forms checks all the fields at once.
  ASSERT_OK_AND_ASSIGN(auto expected, data::vector::encode_vector_index_manifest(own.materialize_for_child_fork(
                                          record.storage_branch_id, record.generation, child.parent->fork_version)));
  const auto copied = manifests_of(record.storage_branch_id);
  // The child's own rows are the copy; what it inherits through the fork is read through it too.
  EXPECT_EQ(copied.at(persistence::vector_index_manifest_key("default", "own")), expected);
  // The foreign manifest must be byte for byte what the source shows, meaning that it was
  // inherited and not rewritten.
  EXPECT_EQ(copied.at(persistence::vector_index_manifest_key("default", "inherited")),
            manifests_of(source_.storage_branch_id).at(persistence::vector_index_manifest_key("default", "inherited")));

  // A source with none writes nothing; the fork still succeeds.
  ASSERT_OK(service.create(name("empty")));
  ASSERT_OK(service.fork_current(name("empty"), name("empty-child")));
  EXPECT_TRUE(manifests_of(plane_->active_record(name("empty-child")).value().storage_branch_id).empty());
}

// The copy is one commit: above the storage's bound the fork is undone and
// the name is left as a deleted record.
TEST_F(ForkManifestTest, TooManyManifestsRollTheForkBack) {
  std::vector<persistence::RowMutation> rows;
  for (int i = 0; i < 4'097; ++i) {
    const std::string collection = "c" + std::to_string(i);
    rows.push_back(manifest_row(collection, data::vector::encode_vector_index_manifest(
                                                manifest(collection, source_.storage_branch_id))
                                                .value()));
    // When i is 4,095 the batch holds 4,096 rows and is committed, and std::exchange leaves an
    // empty vector for the next one. Row 4,096 stays over and goes in the commit after the loop.
    // The setup thus keeps within the bound, while the fork has to copy all 4,097 rows at once.
    if (rows.size() == 4'096) commit(std::exchange(rows, {}));
  }
  commit(std::move(rows));
  BranchService service(*store_, *plane_);
  auto refused = service.fork_current(name("default"), name("big"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.persistence");
  // A rollback that succeeds must leave the control plane usable, unlike a failed final catalog
  // update, which blocks it until reopen.
  ASSERT_OK(plane_->require_healthy());
  ASSERT_TRUE(plane_->catalog().contains(name("big")));
  EXPECT_FALSE(plane_->catalog().at(name("big")).active());
  // Checks storage separately from the catalog, since an inactive record alone would not show that
  // the forked storage branch was removed.
  ASSERT_OK_AND_ASSIGN(bool exists,
                       store_->branch_exists(branch_identity_for_name(name("big")).storage_branch_id));
  EXPECT_FALSE(exists);
  ASSERT_OK_AND_ASSIGN(auto listed, service.list());
  EXPECT_EQ(names_of(listed), std::vector<std::string>{"default"});
  // The name is free again, one generation up.
  ASSERT_OK_AND_ASSIGN(auto again, service.create(name("big")));
  EXPECT_EQ(again.generation, 2u);
}

// --- interrupted operations on a directory ---

std::unique_ptr<persistence::StoragePersistence> open_store(const std::string& path) {
  persistence::PersistenceOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{64} << 20;
  auto opened = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::directory(path),
                                                                  settings);
  // Reports failure as a null pointer, because the child process turns it into an exit code while
  // the parent asserts on it.
  return opened.has_value() ? std::move(opened).value() : nullptr;
}

// Child half of the kill tests: on the parent's directory, under standard
// durability, runs one branch operation, or one up to its storage action,
// then dies without any clean-up.
TEST(BranchServiceChild, RunThenDie) {
  const char* path = std::getenv(kChildDirVariable);
  const char* step_text = std::getenv(kChildStepVariable);
  if (path == nullptr || step_text == nullptr) GTEST_SKIP() << "runs only as the child of a kill test";
  const std::string step = step_text;
  auto store = open_store(path);
  // Exit codes 3, 4 and 5 tell the parent whether the store, the control state or the operation
  // failed. _Exit ends the process without running destructors or exit handlers.
  if (!store) std::_Exit(3);
  auto loaded = control::bootstrap_or_load(*store, false, std::nullopt);
  if (!loaded) std::_Exit(4);
  control::ControlPlane plane = std::move(loaded).value();
  BranchService service(*store, plane);
  namespace sapi = storage::api;
  const auto source = plane.active_record(name("default")).value();
  auto fresh = BranchCatalogRecord::root(name("fresh"), 1);
  // Stays true if no step matches, so each name in the Steps list below needs its own branch in
  // this chain.
  bool ok = true;
  if (step == "create_staged") {
    // The && keeps the order: the intent is recorded first and the storage action runs only if
    // that worked. The final catalog update is deliberately not made, so the kill lands between
    // the two.
    ok = plane.begin_branch_operation(*store, fresh, control::PendingOperationKind::Creation).has_value() &&
         store->branch_action(fresh.storage_branch_id, sapi::StorageBranchAction::create(), 1).has_value();
  } else if (step == "fork_staged") {
    ok = plane.begin_branch_operation(*store, fresh, control::PendingOperationKind::Creation).has_value() &&
         store->branch_action(fresh.storage_branch_id, sapi::StorageBranchAction::fork(source.storage_branch_id), 1)
             .has_value();
  } else if (step == "delete_staged") {
    const auto a = plane.active_record(name("a")).value();
    // Deletion acts on the existing record of "a" and passes that record's generation, where the
    // staged creations pass 1 for a new name.
    ok = plane.begin_branch_operation(*store, a, control::PendingOperationKind::Deletion).has_value() &&
         store->branch_action(a.storage_branch_id, sapi::StorageBranchAction::remove(), a.generation).has_value();
  } else if (step == "create") {
    ok = service.create(name("fresh")).has_value();
  } else if (step == "fork") {
    ok = service.fork_current(name("default"), name("fresh")).has_value();
  } else if (step == "delete") {
    ok = service.remove(name("a")).has_value();
  }
  // Has to come before the kill. Otherwise a failed operation would end in the same signal as a
  // successful one and the parent could not tell them apart.
  if (!ok) std::_Exit(5);
  ::raise(SIGKILL);
}

// The parameter is the step name handed to the child.
class BranchServiceKillTest : public ::testing::TestWithParam<const char*> {};

// Whatever point a kill interrupts, the next open shows each name either
// fully made (catalog record and storage branch) or not at all, with no
// intent left; a staged operation stopped after its storage step is undone
// (create, fork) or completed (delete) exactly.
TEST_P(BranchServiceKillTest, NextOpenCompletesOrRollsBack) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  const std::string step = GetParam();
  {
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small()));
    ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("default"), space("default")));
    ASSERT_OK(kv.put(key("x"), {1}));
    ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
    ASSERT_OK(branches.create(name("a")));
    // Closed explicitly so that the child process can open the directory by itself.
    ASSERT_OK(db->close());
  }
  pid_t child = ::fork();
  // fork returns -1 on failure, 0 in the child and the child's id in the parent. The child sets
  // the variables in its own environment only, then execs this binary with a filter that selects
  // RunThenDie.
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kChildDirVariable, path.c_str(), 1);
    ::setenv(kChildStepVariable, step.c_str(), 1);
    morvex::testing::exec_self_with_filter("BranchServiceChild.RunThenDie");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only death by signal counts. A normal exit means that the child stopped early, and the printed
  // code says where: 4, for example, means that the control state did not load.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  if (step.ends_with("_staged")) {
    // The storage action wrote and synced the log ahead of it, the unsynced
    // intent included: the kill cannot have lost it.
    auto store = open_store(path);
    // Opens the bare store and not a Database, since opening a Database would resolve the intent
    // before it could be seen. The store is released at the end of this block, ahead of the real
    // open.
    ASSERT_NE(store, nullptr);
    // The intent is keyed by the name being operated on: "a" for the delete, "fresh" for both
    // creations.
    const std::string pending_name = step == "delete_staged" ? "a" : "fresh";
    auto intent = store->read(persistence::RowAddress{persistence::branch_pending_key(pending_name),
                                                      control_storage_branch_id(),
                                                      persistence::RowClass::BranchControl},
                              std::nullopt);
    // The first check says the read worked, the second that a row was found; a missing row would
    // be a successful read with no value.
    ASSERT_OK(intent);
    EXPECT_TRUE(intent->has_value());
  }

  // This open carries out the recovery under test. The checks that follow look at its result.
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path, small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK_AND_ASSIGN(auto listed, branches.list());
  const auto names = names_of(listed);
  const bool has_fresh = std::find(names.begin(), names.end(), "fresh") != names.end();
  const bool has_a = std::find(names.begin(), names.end(), "a") != names.end();
  // The steps that ran to completion have no fixed expectation here, because either outcome is
  // allowed for them. They are covered by the loop below.
  if (step == "create_staged" || step == "fork_staged") {
    EXPECT_FALSE(has_fresh);
  }
  if (step == "delete_staged") {
    EXPECT_FALSE(has_a);
    // The delete was carried through, so the record remains but is inactive. The ASSERT protects
    // the at() lookup on the next line.
    ASSERT_TRUE(db->control_plane().catalog().contains(name("a")));
    EXPECT_FALSE(db->control_plane().catalog().at(name("a")).active());
  }
  // No half-made branch: a listed one is fully usable, an unlisted name can be made afresh.
  for (const char* branch : {"a", "fresh"}) {
    const bool listed_here = std::string(branch) == "a" ? has_a : has_fresh;
    if (listed_here) {
      ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name(branch), space("default")));
      ASSERT_OK(kv.put(key("y"), {2}));
      if (std::string(branch) == "fresh" && step == "fork") {
        // "x" was written to "default" before the child ran, so a surviving fork must show it
        // through inheritance.
        EXPECT_EQ(read_all(*db, name(branch)).count("x"), 1u);
      }
    } else {
      ASSERT_OK(branches.create(name(branch)));
      // The new branch must be empty. After "fork_staged" this also shows that the undone fork
      // left no inherited "x" behind under the reused name.
      EXPECT_EQ(read_all(*db, name(branch)), Model{});
    }
  }
}

// Three steps stop after the storage action and three run the whole service call before the kill.
INSTANTIATE_TEST_SUITE_P(Steps, BranchServiceKillTest,
                         ::testing::Values("create_staged", "fork_staged", "delete_staged", "create", "fork",
                                           "delete"));

}  // namespace
}  // namespace morvex::engine::branch
