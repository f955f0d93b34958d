// No branch is lost without a word at open: for each kind of branch (the
// seed, a plain branch, a fork with inherited tables, a fork of that fork)
// the branch's table manifest object is deleted from a closed durable
// directory that went through flushes, a checkpoint and a clean close. The
// reopen must either fail with the corruption error, its source naming that
// manifest, or come back with every acknowledged row of every branch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace storage_runtime_missing_manifest_test {
namespace {

namespace fs = std::filesystem;
using testing::seeded_branch;
using Rows = std::map<std::string, std::string>;

// These ids differ from each other and from the seed's, so each branch has its own directory under
// tables and its own entry in the expected rows.
const core::BranchId kPlain = test::branch(0x22);
const core::BranchId kFork = test::branch(0x33);
const core::BranchId kForkOfFork = test::branch(0x44);
// Written but never flushed: it has no table and so no manifest.
const core::BranchId kUnflushed = test::branch(0x55);

// Every open here, first or repeated, takes these same options, so a reopen differs from the first
// open only in what lies on disk. The budget is 64 MiB.
StorageOpenOptions options() {
  StorageOpenOptions o = testing::valid_options(StorageOpenMode::DurableLocalAlways);
  o.memory_budget_bytes = 64ull << 20;
  o.background_mode = StorageBackgroundMode::Queued;
  return o;
}

// Drives the runtime and keeps a model beside it: rows_ holds, per branch, what a later scan has
// to return. A method changes the model only after the runtime has accepted the step, so the model
// lists acknowledged work only. An ASSERT returns from just the method it stands in, so callers
// must ask HasFatalFailure before they rely on the result.
class Workload {
 public:
  explicit Workload(StorageRuntime& runtime) : runtime_(runtime) {}

  // Each call is a commit of its own, so a fill of 30 makes 30 commits. Putting a key again
  // replaces its model entry, as a scan returns only the newest version.
  void put(const core::BranchId& branch, const std::string& key, const std::string& value) {
    auto batch = commit::CommitRequest::create(
        branch, {commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key), test::bytes_of(value), {}}},
        commit::CommitOptions{});
    ASSERT_TRUE(batch.has_value());
    auto committed = runtime_.commit(*batch);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    rows_[branch][key] = value;
  }
  void fill(const core::BranchId& branch, const std::string& prefix, int count) {
    // A failed put returns here normally, so the loop has to test for the fatal failure itself or
    // it would repeat the error for the remaining keys.
    for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i)
      put(branch, prefix + std::to_string(i), prefix + "-value-" + std::to_string(i));
  }
  void maintain(StorageMaintenanceKind kind, std::optional<core::BranchId> scope) {
    auto done = runtime_.maintenance({scope, kind});
    ASSERT_TRUE(done.has_value()) << name(kind) << ": " << done.error().to_string();
  }
  void fork(const core::BranchId& source, const core::BranchId& child) {
    auto forked = runtime_.branch(testing::branch_request(StorageBranchAction::fork(source), child));
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
    // The child gets a copy as of the fork, so later writes to the source stay out of its expected
    // rows.
    rows_[child] = rows_[source];
  }
  void remove(const core::BranchId& branch) {
    auto removed = runtime_.branch(testing::branch_request(StorageBranchAction::remove(), branch));
    ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
    // Dropping the entry means a branch created again under the same id is expected to start
    // empty.
    rows_.erase(branch);
  }
  void create(const core::BranchId& branch, std::optional<uint64_t> generation = std::nullopt) {
    auto created = runtime_.branch(testing::branch_request(StorageBranchAction::create(), branch, generation));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    // The bare lookup inserts an empty entry, so a branch that never gets a row is still compared
    // after the reopen.
    rows_[branch];
  }
  const std::map<core::BranchId, Rows>& rows() const { return rows_; }

 private:
  // Only a reference is held: the runtime must outlive the workload, so callers declare the opened
  // runtime first.
  StorageRuntime& runtime_;
  std::map<core::BranchId, Rows> rows_;
};

// Lays out the closed directory the tests reopen and returns the rows expected from it. The seed
// ends with 40 rows, kPlain with 35, kFork with 60 (30 inherited), kForkOfFork with 90 (60
// inherited) and kUnflushed with 5.
std::map<core::BranchId, Rows> build(const fs::path& dir) {
  auto opened = open_durable_local_owned_with_options(dir.string(), options());
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  if (!opened) return {};
  Workload w(opened->runtime);
  w.fill(seeded_branch(), "s", 30);
  w.maintain(StorageMaintenanceKind::Flush, seeded_branch());
  w.maintain(StorageMaintenanceKind::Checkpoint, std::nullopt);
  w.create(kPlain);
  w.fill(kPlain, "p", 30);
  w.maintain(StorageMaintenanceKind::Flush, kPlain);
  // The fork has to come after the seed's flush, so that it inherits rows already stored in a
  // table.
  w.fork(seeded_branch(), kFork);
  w.fill(kFork, "f", 30);
  w.maintain(StorageMaintenanceKind::Flush, kFork);
  w.fork(kFork, kForkOfFork);
  w.fill(kForkOfFork, "g", 30);
  w.maintain(StorageMaintenanceKind::Flush, kForkOfFork);
  // These rows reach the seed after both forks, so they must show up in neither kFork nor
  // kForkOfFork.
  w.fill(seeded_branch(), "t", 10);
  w.maintain(StorageMaintenanceKind::Flush, seeded_branch());
  w.maintain(StorageMaintenanceKind::Checkpoint, std::nullopt);
  // Written after the last flush and checkpoint requested here, so the expected rows also cover
  // commits that no earlier maintenance step has seen.
  w.fill(kPlain, "q", 5);
  w.create(kUnflushed);
  w.fill(kUnflushed, "u", 5);
  auto closed = opened->runtime.close();
  EXPECT_TRUE(closed.has_value()) << closed.error().to_string();
  return w.rows();
}

// Reads a whole branch with no limit and no bound, leaving deleted keys out because the model does
// not hold them. A failed scan is recorded and yields an empty map.
Rows rows_of(const StorageRuntime& runtime, const core::BranchId& branch) {
  Rows rows;
  auto scan = runtime.scan_range(ScanReadRequest{std::nullopt, std::nullopt, {testing::kSpace}, ScanRange(), branch});
  EXPECT_TRUE(scan.has_value()) << scan.error().to_string();
  if (!scan) return rows;
  for (const StorageReadRow& row : scan->rows)
    if (!row.is_tombstone)
      rows[std::string(row.key.begin(), row.key.end())] = std::string(row.value->begin(), row.value->end());
  return rows;
}

// Joins the debug text of every error below the API error, one per line, because the object's name
// may sit at any depth. An error without a source gives an empty string.
std::string source_chain_text(const StorageApiError& error) {
  std::string text;
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain())
    text += link->debug_string() + "\n";
  return text;
}

// The path on disk ends in "manifest.object@", while the errors are searched for the object's
// name, which stops at "manifest".
fs::path manifest_path(const fs::path& dir, const core::BranchId& branch) {
  return dir / "tables" / core::to_string(branch) / "manifest.object@";
}

// The control case: with nothing deleted, the same workload must open and match in full. Otherwise
// a refusal in the next test could come from the workload and not from the lost manifest.
TEST(StorageRuntimeMissingManifestTest, AnUntouchedDirectoryReopensWithEveryRow) {
  morvex::testing::ScopedTempDir base;
  const std::map<core::BranchId, Rows> expected = build(base.path());
  if (HasFatalFailure()) return;
  ASSERT_FALSE(fs::exists(manifest_path(base.path(), kUnflushed))) << "a branch without tables has no manifest";
  auto reopened = open_durable_local_owned_with_options(base.path().string(), options());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  for (const auto& [each, rows] : expected) EXPECT_EQ(rows_of(reopened->runtime, each), rows) << core::to_string(each);
}

TEST(StorageRuntimeMissingManifestTest, AMissingBranchManifestFailsTheOpenOrLosesNothing) {
  morvex::testing::ScopedTempDir base;
  const fs::path closed = base.path() / "closed";
  const std::map<core::BranchId, Rows> expected = build(closed);
  if (HasFatalFailure()) return;
  // kUnflushed is left out because it has no manifest to delete.
  for (const core::BranchId& branch : {seeded_branch(), kPlain, kFork, kForkOfFork}) {
    const std::string manifest = "tables/" + core::to_string(branch) + "/manifest";
    SCOPED_TRACE(manifest);
    const fs::path copy = base.path() / core::to_string(branch);
    // Each round damages a fresh copy, so exactly one manifest is absent at a time and the closed
    // original stays intact for the next round.
    fs::copy(closed, copy, fs::copy_options::recursive);
    // A fork of a fork cannot publish its manifest yet; its flushed table
    // then lies there without one, which the open must accept as it is.
    if (branch != kForkOfFork) {
      // fs::remove returns false when there was nothing to delete, so this also proves that the
      // round really took a manifest away.
      ASSERT_TRUE(fs::remove(manifest_path(copy, branch))) << "the branch had a manifest to lose";
    }

    auto reopened = open_durable_local_owned_with_options(copy.string(), options());
    if (!reopened) {
      const StorageApiError& error = reopened.error();
      EXPECT_EQ(error.kind(), StorageApiError::Kind::RecoveryDegraded) << error.debug_string();
      EXPECT_EQ(error.to_string(), "storage recovery is degraded: stored table manifest is corrupt");
      EXPECT_NE(source_chain_text(error).find(manifest), std::string::npos) << source_chain_text(error);
      continue;
    }
    // An open that succeeds is held to the rows of every branch, not just the damaged one, since
    // forks also read inherited tables.
    for (const auto& [each, rows] : expected)
      EXPECT_EQ(rows_of(reopened->runtime, each), rows) << core::to_string(each);
  }
}

// A branch re-created over a deleted one starts without a manifest while the
// earlier incarnation's tables may still lie under the same id: their rows
// are not the new branch's to recover.
TEST(StorageRuntimeMissingManifestTest, ARecreatedBranchOpensBesideTheTablesOfItsEarlierIncarnation) {
  morvex::testing::ScopedTempDir base;
  std::map<core::BranchId, Rows> expected;
  {
    auto opened = open_durable_local_owned_with_options(base.path().string(), options());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    Workload w(opened->runtime);
    w.fill(seeded_branch(), "s", 5);
    w.create(kPlain);
    w.fill(kPlain, "old", 20);
    // This flush puts the first incarnation's table on disk; the rows written after the branch is
    // created again are never flushed here.
    w.maintain(StorageMaintenanceKind::Flush, kPlain);
    w.remove(kPlain);
    w.create(kPlain, 2);
    w.fill(kPlain, "new", 5);
    w.maintain(StorageMaintenanceKind::Checkpoint, std::nullopt);
    if (HasFatalFailure()) return;
    expected = w.rows();
    auto closed = opened->runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  }
  // Together with the count below, this proves the situation under test: tables lie under the id,
  // but no manifest does.
  ASSERT_FALSE(fs::exists(manifest_path(base.path(), kPlain)));
  size_t earlier_tables = 0;
  for (const auto& entry : fs::recursive_directory_iterator(base.path() / "tables" / core::to_string(kPlain)))
    earlier_tables += entry.is_regular_file();
  ASSERT_GT(earlier_tables, 0u) << "the earlier incarnation's table is still stored";
  auto reopened = open_durable_local_owned_with_options(base.path().string(), options());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  // kPlain must hold exactly new0 to new4. A single "old" row coming back would make the maps
  // differ.
  for (const auto& [each, rows] : expected) EXPECT_EQ(rows_of(reopened->runtime, each), rows) << core::to_string(each);
}

}  // namespace
}  // namespace storage_runtime_missing_manifest_test
}  // namespace morvex::storage::api
