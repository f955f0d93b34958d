// The changed-key walk of a durable runtime: over a fork and its source, with
// puts and deletes on both sides and flushes, compactions and a
// materialization between them, each side's walk from the fork version hands
// over exactly the keys that side wrote after it (with their newest row, a
// deletion as a tombstone) in key order, and nothing of what the fork shares.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/changed_key_walk.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace storage_runtime_changes_test {

// Each case opens a fresh durable runtime, commits to a source branch, forks it, and lets both
// branches write on, with the case's maintenance run in between. The version visible just before
// the fork is the starting point for most of the walks, so rows at or below it must stay out of
// their results. A wrapper class commits ranges of numbered keys, runs maintenance and collects a
// walk into a map. Small builders make the expected maps from the same numbering, so results
// compare by plain equality.
constexpr uint8_t kChangesSpace = 0x20;

core::BranchId source_branch() { return lifecycle::StorageSeededBranch::default_branch_id(); }
core::BranchId fork_branch() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0xC4);
  return core::BranchId(bytes);
}

std::vector<uint8_t> key_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What a walk handed over: key -> value, none for a deletion.
using Walked = std::map<std::string, std::optional<std::string>>;

// Owns one open runtime. Its helpers assert inside themselves, and a fatal assertion returns only
// from the helper, so the test wraps these calls in ASSERT_NO_FATAL_FAILURE to stop at the first
// failure.
class ChangesRuntime {
 public:
  explicit ChangesRuntime(const std::string& path) {
    auto opened = open_durable_local_owned_with_options(
        path, testing::inline_background_options(StorageOpenMode::DurableLocalAlways));
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so a
    // failed open is recorded here and leaves the optional empty.
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    if (opened) runtime_.emplace(std::move(opened->runtime));
  }

  StorageRuntime& runtime() { return *runtime_; }

  // Keys "<prefix><i>" for i in [from, to), one commit.
  void write(const core::BranchId& branch, const std::string& prefix, int from, int to, const std::string& value,
             bool remove = false) {
    std::vector<commit::CommitMutation> mutations;
    for (int i = from; i < to; ++i) {
      // Adding 1000 keeps the numbers four digits wide, so byte order equals numeric order: i = 10
      // gives "k1010" and i = 200 gives "k1200". Without it "k200" would sort before "k25".
      auto key = key_bytes(prefix + std::to_string(1000 + i));
      if (remove) {
        mutations.push_back(commit::CommitDelete{StorageSpaceId(kChangesSpace), std::move(key)});
      } else {
        mutations.push_back(commit::CommitPut{StorageSpaceId(kChangesSpace), std::move(key), key_bytes(value),
                                              std::nullopt});
      }
    }
    auto batch = commit::CommitRequest::create(branch, std::move(mutations), commit::CommitOptions{});
    ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
    auto committed = runtime_->commit(*batch);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  void maintain(const core::BranchId& branch, StorageMaintenanceKind kind) {
    auto done = runtime_->maintenance(StorageMaintenanceRequest{branch, kind});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  // Collects the rows under the prefix that are newer than `since`, checking order and version on
  // each row as it arrives, because the returned map would hide both.
  Walked walk(const core::BranchId& branch, const std::string& prefix, uint64_t since) {
    Walked walked;
    std::string last;
    auto outcome = walk_changed_keys(
        *runtime_, 
        ChangedKeyWalkRequest{branch, {kChangesSpace}, key_bytes(prefix), core::CommitVersion(since)},
        [&](const StorageReadRowRef& row) {
          std::string key(row.key.begin(), row.key.end());
          // The strict comparison also catches a key handed over twice, which the map would
          // silently merge into one entry.
          EXPECT_LT(last, key) << "keys come in order, once each";
          last = key;
          // The bound is exclusive: a row committed exactly at `since` does not count as changed.
          EXPECT_GT(row.commit_version.get(), since);
          walked[key] = row.is_tombstone ? std::nullopt
                                         : std::optional(std::string(row.value.begin(), row.value.end()));
          return true;
        });
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    if (outcome) {
      EXPECT_EQ(*outcome, ChangedKeyWalkOutcome::Walked);
    }
    return walked;
  }

  uint64_t visible() { return runtime_->current_visible().value_or(core::CommitVersion(0)).get(); }

 private:
  std::optional<StorageRuntime> runtime_;
};

// Must number keys exactly as write() does, or equal ranges would no longer compare equal.
Walked expected(const std::string& prefix, int from, int to, std::optional<std::string> value) {
  Walked out;
  for (int i = from; i < to; ++i) out[prefix + std::to_string(1000 + i)] = value;
  return out;
}

// On a key present in both maps the right one wins, as a later write would.
Walked joined(Walked left, const Walked& right) {
  for (const auto& [key, value] : right) left[key] = value;
  return left;
}

TEST(StorageRuntimeChangesTest, EachSideHandsOverWhatItWroteAfterTheFork) {
  struct Case {
    const char* name;
    bool flush_before_fork;
    // Run on both sides between their two rounds of writes, after a flush of each.
    std::optional<StorageMaintenanceKind> after_fork;
  };
  // The first case has no maintenance step, which also skips the two flushes after the fork, so
  // its rows are never flushed by the test.
  const Case cases[] = {
      {"memtables only", false, std::nullopt},
      {"flushed source, flushes after", true, StorageMaintenanceKind::Flush},
      {"flushed source, compactions after", true, StorageMaintenanceKind::Compaction},
      {"unflushed source, materialized fork", false, StorageMaintenanceKind::Materialization},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morvex::testing::ScopedTempDir dir;
    // Declared after the directory, so the runtime is destroyed before the directory it lives in.
    ChangesRuntime db((dir.path() / "db").string());
    ASSERT_NO_FATAL_FAILURE(db.write(source_branch(), "k", 0, 300, "base"));
    ASSERT_NO_FATAL_FAILURE(db.write(source_branch(), "other", 0, 10, "base"));
    if (c.flush_before_fork) {
      ASSERT_NO_FATAL_FAILURE(db.maintain(source_branch(), StorageMaintenanceKind::Flush));
    }
    // Read before the fork and before either side's later writes, so everything committed up to
    // here is shared and everything after belongs to one side.
    const uint64_t fork_version = db.visible();
    auto forked = db.runtime().branch({std::nullopt, StorageBranchAction::fork(source_branch()), fork_branch()});
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();

    ASSERT_NO_FATAL_FAILURE(db.write(fork_branch(), "k", 10, 20, "fork"));
    // Overlaps the fork's range on 15 to 19: k1015 to k1019 get "fork" on one branch and "source"
    // on the other, and each walk must show its own value.
    ASSERT_NO_FATAL_FAILURE(db.write(source_branch(), "k", 15, 25, "source"));
    if (c.after_fork) {
      ASSERT_NO_FATAL_FAILURE(db.maintain(fork_branch(), StorageMaintenanceKind::Flush));
      ASSERT_NO_FATAL_FAILURE(db.maintain(source_branch(), StorageMaintenanceKind::Flush));
      ASSERT_NO_FATAL_FAILURE(db.maintain(fork_branch(), *c.after_fork));
      // Materialization is asked only of the fork, the branch that has inherited rows; the other
      // kinds run on both branches.
      if (*c.after_fork != StorageMaintenanceKind::Materialization) {
        ASSERT_NO_FATAL_FAILURE(db.maintain(source_branch(), *c.after_fork));
      }
    }
    // These five keys were written only by the source before the fork, so the fork's tombstones
    // cover inherited rows and must still be handed over. The value "gone" is ignored for
    // deletions.
    ASSERT_NO_FATAL_FAILURE(db.write(fork_branch(), "k", 200, 205, "gone", true));
    ASSERT_NO_FATAL_FAILURE(db.write(fork_branch(), "k", 400, 402, "new"));
    ASSERT_NO_FATAL_FAILURE(db.write(source_branch(), "other", 3, 4, "gone", true));

    EXPECT_EQ(db.walk(fork_branch(), "k", fork_version),
              joined(joined(expected("k", 10, 20, "fork"), expected("k", 200, 205, std::nullopt)),
                     expected("k", 400, 402, "new")));
    EXPECT_EQ(db.walk(source_branch(), "k", fork_version), expected("k", 15, 25, "source"));
    EXPECT_EQ(db.walk(source_branch(), "other", fork_version), expected("other", 3, 4, std::nullopt));
    // The fork wrote nothing under this prefix, so neither the ten inherited rows nor the source's
    // later deletion of other1003 may appear.
    EXPECT_EQ(db.walk(fork_branch(), "other", fork_version), Walked{});
    // From version 0 every key the branch holds counts as changed; from its
    // newest version none does.
    EXPECT_EQ(db.walk(fork_branch(), "other", 0).size(), 10u);
    EXPECT_EQ(db.walk(fork_branch(), "k", db.visible()), Walked{});
  }
}

}  // namespace storage_runtime_changes_test
}  // namespace morvex::storage::api
