// The open's WAL replay into the whole branch catalog, over WAL segments and
// table objects stored as real files.
#include "storage/lifecycle/recovery/open_wal_replay.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/local_fs_backend.h"
#include "fixtures/wal_fixtures.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/durable/runtime_fixture.h"
#include "storage/lifecycle/recovery/open_lossy_prefix.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_wal_replay_test {
namespace {

using test::branch;

core::CommitVersion v(uint64_t value) { return core::CommitVersion(value); }

// `reset` creates all of these except kStranger, which stays unknown to the catalog.
constexpr uint8_t kSeed = 0x11, kOther = 0x22, kDeleted = 0x33, kCreatedLate = 0x44, kStranger = 0x55;

// Builds a commit of one row per key. Each value is the key, "@" and the version, so a read shows
// which commit won: "a" written at 3 and at 8 reads "a@8". The owner goes into the row keys as
// well as the record, so the two agree.
format::wal::WalRecord record(uint64_t version, uint8_t owner, std::vector<std::string> keys) {
  std::vector<StorageRow> rows;
  for (const auto& key : keys) {
    rows.push_back(test::row(test::pkey(key, "default", 0x20, owner), version, key + "@" + std::to_string(version),
                             1000 + version));
  }
  auto payload = format::wal::WalCommitPayload::create(std::move(rows)).value();
  return format::wal::WalRecord::create(v(version), branch(owner), core::Timestamp(1000 + version), std::move(payload))
      .value();
}

// Each test logs records with `append`, runs `replay` on a hand-made recovery outcome and looks at
// the branches with `read`. Catalog, trackers and log live in the fixture, so a second `replay` in
// a test sees what the first one left behind.
class OpenWalReplayTest : public ::testing::Test {
 protected:
  // The default of 1 MiB is far above what the small tests write, so their rows stay in the active
  // memtable. The flush tests pass a much lower threshold.
  explicit OpenWalReplayTest(uint64_t rotation_bytes = 1 << 20) : rotation_bytes_(rotation_bytes) {}

  void SetUp() override { reset(); }

  // A fresh directory with the branches every test starts from and an empty WAL.
  void reset() {
    // The log and the parts were opened over the old handle and directory, so they are dropped
    // before either is replaced.
    wal_.reset();
    parts_store_.reset();
    dir_ = std::make_unique<morvex::testing::ScopedTempDir>();
    handle_.emplace(backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(dir_->path().string())));
    // `config_` is read here, so a test that changes it must call `reset` afterwards for the
    // change to count.
    parts_store_.emplace(test::durable::open_parts(*handle_, config_, LifecycleAdmissionMode::Legacy,
                                                   test::branch_config(4, 4, rotation_bytes_)));
    // Both go back to their initial state, since versions left by an earlier case would hide what
    // the next replay raises. The gate and the commit configuration are kept.
    visible_ = commit::VisibleVersionTracker();
    allocator_ = commit::CommitFactAllocator();
    ASSERT_TRUE(parts().catalog.create_branch(branch(kSeed), 1, std::nullopt).has_value());
    ASSERT_TRUE(parts().catalog.create_branch(branch(kOther), 3, std::nullopt).has_value());
    // Created at 6: records of this branch at or below 6 belong to an earlier incarnation and are
    // skipped.
    ASSERT_TRUE(parts().catalog.create_branch(branch(kCreatedLate), 2, v(6)).has_value());
    ASSERT_TRUE(parts().catalog.create_branch(branch(kDeleted), 1, std::nullopt).has_value());
    // The deletion at 20 is the highest version the catalog knows. That is why tests whose records
    // end far lower still expect visibility to reach 20.
    ASSERT_TRUE(parts().catalog.delete_branch(branch(kDeleted), 1, v(20)).has_value());
    auto wal = service::WalService::open(*handle_, morvex::testing::kWalDatabaseId, 1,
                                         service::WalDurabilityPolicy::Standard, service::WalServiceConfig{});
    ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
    wal_.emplace(std::move(*wal));
  }

  void append(const format::wal::WalRecord& r) {
    auto appended = wal_->append_commit_record(r);
    ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
    // Forced after each record, so the replay finds it in the log whatever the durability policy
    // would have put off.
    auto durable = wal_->force_durable();
    ASSERT_TRUE(durable.has_value()) << durable.error().to_string();
  }

  LifecycleResult<LifecycleWalReplayOutcome> replay(const LifecycleRecoveryOutcome& recovered,
                                                    std::optional<core::CommitVersion> watermark = std::nullopt,
                                                    bool keep_rotated_frozen = false) {
    // The context points at the durable catalog and ledger of the current parts, so it is built
    // anew for each call and does not outlive a `reset`.
    LifecycleReplayDurableContext context{parts().config, parts().table_objects, parts().durable_tables, &parts().ledger,
                                          keep_rotated_frozen};
    return replay_wal_into_catalog(*wal_, context, parts().catalog, commit_config_, allocator_, visible_, gate_,
                                   recovered, StorageMode::DurableLocalStandard, watermark);
  }

  // key -> value of each key visible now in the branch.
  std::map<std::string, std::string> read(uint8_t owner, const std::vector<std::string>& keys) {
    // A key that is not visible is left out of the map, so comparing whole maps also proves that
    // the skipped keys are absent.
    std::map<std::string, std::string> out;
    auto state = parts().catalog.branch_state(branch(owner));
    EXPECT_TRUE(state.has_value());
    if (!state) return out;
    // One view serves all keys, so the result is a single state of the branch.
    auto view = (*state)->capture_read_view().value();
    for (const auto& key : keys) {
      auto found = branch::read_point(view, test::pkey(key, "default", 0x20, owner), branch::BranchReadBound::latest());
      EXPECT_TRUE(found.has_value());
      if (found && *found) out[key] = std::string((*found)->row.value.begin(), (*found)->row.value.end());
    }
    return out;
  }

  uint64_t rotation_bytes_;
  LifecycleConfig config_;  // the budget of the ledger
  // Members are destroyed in reverse order of declaration: the log, the parts and the handle go
  // before the directory that holds their files.
  std::unique_ptr<morvex::testing::ScopedTempDir> dir_;
  std::optional<backend::BackendHandle> handle_;
  std::optional<durable::DurableBranchParts> parts_store_;
  durable::DurableBranchParts& parts() { return *parts_store_; }
  std::optional<service::WalService> wal_;
  commit::CommitRuntimeConfig commit_config_;
  commit::CommitFactAllocator allocator_;
  commit::VisibleVersionTracker visible_;
  std::shared_ptr<commit::CommitUnresolvedDurableGate> gate_ = commit::CommitUnresolvedDurableGate::create();
};

TEST_F(OpenWalReplayTest, RecordsReachTheirBranchesOnceAndSettleVisibility) {
  append(record(3, kSeed, {"a", "b"}));
  append(record(4, kOther, {"a"}));
  append(record(5, kCreatedLate, {"old"}));  // at or below created_at 6: an earlier incarnation's
  append(record(7, kCreatedLate, {"new"}));
  append(record(8, kSeed, {"a"}));
  LifecycleRecoveryOutcome recovered;
  // Later than any record here, the last of which is stamped 1008, so the timestamp floor checked
  // below can only come from the recovered outcome.
  recovered.last_commit_timestamp = core::Timestamp(5000);

  auto replayed = replay(recovered);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
  EXPECT_EQ(replayed->status, LifecycleWalReplayStatus::Advanced);
  EXPECT_EQ(replayed->visible_before, v(0));
  // The catalog's deletion at 20 is above every record.
  EXPECT_EQ(replayed->visible_after, v(20));
  // Five records are logged, but kCreatedLate's commit 5 is skipped and not counted as replayed.
  // The remaining four carry 2 + 1 + 1 + 1 = 5 rows.
  EXPECT_EQ(replayed->records_replayed, 4u);
  EXPECT_EQ(replayed->records_applied, 4u);
  EXPECT_EQ(replayed->records_already_installed, 0u);
  EXPECT_EQ(replayed->rows_in_replayed_records, 5u);
  EXPECT_EQ(replayed->rows_applied, 5u);
  EXPECT_EQ(visible_.visible(), v(20));
  // Allocation has to move along with visibility, or a later commit could be given a version that
  // is already taken.
  EXPECT_EQ(allocator_.last_allocated(), v(20));
  EXPECT_EQ(allocator_.timestamp_floor(), core::Timestamp(5000));

  EXPECT_EQ(read(kSeed, {"a", "b"}), (std::map<std::string, std::string>{{"a", "a@8"}, {"b", "b@3"}}));
  EXPECT_EQ(read(kOther, {"a"}), (std::map<std::string, std::string>{{"a", "a@4"}}));
  EXPECT_EQ(read(kCreatedLate, {"old", "new"}), (std::map<std::string, std::string>{{"new", "new@7"}}));

  // The same WAL over the same branches writes nothing a second time.
  auto again = replay(recovered);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // Visibility already stands at 20 from the first run, so nothing moves.
  EXPECT_EQ(again->status, LifecycleWalReplayStatus::Unchanged);
  EXPECT_EQ(again->visible_after, v(20));
  // A record counts as replayed even if its branch already holds it. The split is in the next two
  // counters: 0 applied and 4 already installed make up the 4.
  EXPECT_EQ(again->records_replayed, 4u);
  EXPECT_EQ(again->records_applied, 0u);
  EXPECT_EQ(again->records_already_installed, 4u);
  EXPECT_EQ(again->rows_applied, 0u);
}

TEST_F(OpenWalReplayTest, FloorAndLimitBoundWhatIsReplayed) {
  append(record(2, kSeed, {"below-floor"}));
  append(record(3, kSeed, {"kept"}));
  append(record(5, kOther, {"kept"}));
  append(record(30, kSeed, {"beyond-limit"}));
  LifecycleRecoveryOutcome recovered;
  // The floor is exclusive: the record at 2 is skipped and the one at 3 is replayed.
  recovered.wal.replay_floor = 2;
  // The limit is inclusive: the record at 5 is replayed, and the one at 30, beyond the contiguous
  // part, is not.
  recovered.wal.contiguous_end = 5;
  recovered.wal.highest_version = 30;

  auto replayed = replay(recovered);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
  EXPECT_EQ(replayed->records_replayed, 2u);
  // The skipped record above the limit raises nothing; created_at 6 of another branch does.
  EXPECT_EQ(replayed->visible_after, v(20));
  // The skipped record stays in the log: no later commit may take its version.
  EXPECT_EQ(allocator_.last_allocated(), v(30));
  // All three keys are asked for, so the missing two show that neither skipped record left a row.
  EXPECT_EQ(read(kSeed, {"below-floor", "kept", "beyond-limit"}),
            (std::map<std::string, std::string>{{"kept", "kept@3"}}));
}

TEST_F(OpenWalReplayTest, WithoutRecordsVisibilityComesFromWatermarkStatesAndCatalog) {
  struct Case {
    uint64_t visible_before;
    std::optional<uint64_t> watermark;
    uint64_t expected_after;
    LifecycleWalReplayStatus status;
  };
  // The catalog knows version 20 (a deletion) and 6 (a creation).
  const std::vector<Case> cases = {
      {0, std::nullopt, 20, LifecycleWalReplayStatus::Advanced},
      {0, 31, 31, LifecycleWalReplayStatus::Advanced},
      {40, 31, 40, LifecycleWalReplayStatus::Unchanged},
  };
  // The result is the highest of the visibility before, the watermark and the catalog's 20. With 0
  // and no watermark that is 20, with 0 and 31 it is 31, and with 40 and 31 it stays 40, because
  // replay never lowers visibility.
  for (const auto& c : cases) {
    // Replacing the two trackers is enough between these cases: no records are logged, so no case
    // leaves rows behind.
    visible_ = commit::VisibleVersionTracker(v(c.visible_before));
    allocator_ = commit::CommitFactAllocator();
    LifecycleRecoveryOutcome recovered;
    auto replayed = replay(recovered, c.watermark ? std::optional(v(*c.watermark)) : std::nullopt);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
    EXPECT_EQ(replayed->status, c.status);
    EXPECT_EQ(replayed->visible_before, v(c.visible_before));
    EXPECT_EQ(replayed->visible_after, v(c.expected_after));
    EXPECT_EQ(visible_.visible(), v(c.expected_after));
    // The allocator starts fresh in each case and learns only of the catalog and the watermark. In
    // the last case it therefore stands at 31 while visibility is at 40.
    EXPECT_EQ(allocator_.last_allocated(), v(std::max<uint64_t>(20, c.watermark.value_or(0))));
    // With neither a record nor a recovered commit timestamp there is nothing to take a floor
    // from, and the floor stays unset.
    EXPECT_FALSE(allocator_.timestamp_floor().has_value());
  }
}

TEST_F(OpenWalReplayTest, DeletedBranchAcceptsRecordsUpToItsDeletionOnly) {
  append(record(19, kDeleted, {"x"}));
  // The boundary case: a record at exactly the deletion version 20 is still accepted, and skipped
  // like the one at 19.
  append(record(20, kDeleted, {"x"}));
  LifecycleRecoveryOutcome recovered;
  auto replayed = replay(recovered);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
  EXPECT_EQ(replayed->records_replayed, 0u);

  // One above the deletion, no commit of this branch can exist. The replay reads 19 and 20 again
  // and passes them over as before, so the refusal is down to this record.
  append(record(21, kDeleted, {"x"}));
  auto refused = replay(recovered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "corruption.lifecycle.recovery");
  EXPECT_EQ(refused.error().reason(), kWalDeletedBranch);
}

TEST_F(OpenWalReplayTest, RefusedLogsNameTheirCause) {
  struct Case {
    const char* name;
    std::vector<format::wal::WalRecord> records;
    std::string code;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown branch", {record(3, kStranger, {"a"})}, "corruption.lifecycle.recovery",
                   std::string(kWalUnknownBranch)});
  // One version twice, on different branches.
  cases.push_back({"same version twice", {record(3, kSeed, {"a"}), record(3, kOther, {"a"})},
                   "corruption.lifecycle.recovery", std::string(kWalNotOrdered)});
  // A skipped record of a deleted branch still takes part in the ordering.
  cases.push_back({"skipped record out of order", {record(12, kSeed, {"a"}), record(11, kDeleted, {"a"})},
                   "corruption.lifecycle.recovery", std::string(kWalNotOrdered)});
  // Skipped below created_at 6, yet ordered.
  cases.push_back({"created-at skip out of order", {record(7, kSeed, {"a"}), record(5, kCreatedLate, {"a"})},
                   "corruption.lifecycle.recovery", std::string(kWalNotOrdered)});
  // The branch already holds one of the record's two rows.
  cases.push_back({"partially installed", {record(4, kSeed, {"a", "b"})},
                   "failed_precondition.lifecycle.commit_runtime", "commit runtime failed"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty log and untouched branches; records of an earlier case would
    // otherwise cause the refusal first.
    reset();
    for (const auto& r : c.records) append(r);
    // This case needs a row in the branch before the replay, which the table of records cannot
    // express, so it is picked out by its name.
    if (std::string_view(c.name) == "partially installed") {
      auto state = parts().catalog.branch_state_mut(branch(kSeed), 1).value();
      // The row comes from the same `record` helper, so it has the key, version and value of the
      // logged one. The branch then holds "a" at 4 but not "b" at 4.
      ASSERT_TRUE(state->append_committed_row(record(4, kSeed, {"a"}).payload().rows()[0]).has_value());
    }
    auto refused = replay(LifecycleRecoveryOutcome{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), c.code) << refused.error().to_string();
    EXPECT_EQ(refused.error().reason(), c.reason);
  }
}

class OpenWalReplayFlushTest : public OpenWalReplayTest {
 protected:
  // The threshold reaches the branch configuration when `SetUp` calls `reset`, so it has to be
  // passed at construction.
  OpenWalReplayFlushTest() : OpenWalReplayTest(2048) {}
};

TEST_F(OpenWalReplayFlushTest, LongLogIsFlushedIntoRecordedTableObjects) {
  std::vector<std::string> keys;
  // Sixty commits of two rows each exceed the 2048-byte threshold many times over, so the replay
  // has to rotate while it is still reading the log.
  for (uint64_t version = 1; version <= 60; ++version) {
    keys.push_back("key-" + std::to_string(version));
    append(record(version, kSeed, {keys.back(), keys.back() + "-twin"}));
  }
  auto replayed = replay(LifecycleRecoveryOutcome{});
  ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
  EXPECT_EQ(replayed->records_applied, 60u);

  auto state = parts().catalog.branch_state(branch(kSeed)).value();
  EXPECT_GT(state->own_tables().table_count(), 0u);
  // Without `keep_rotated_frozen` each rotated memtable is flushed during the replay, and none is
  // left waiting at the end.
  EXPECT_TRUE(state->frozen().empty());
  // Every flushed table is stored and owed to the next table manifest.
  for (const auto& table : state->levels()[0]) {
    EXPECT_TRUE(parts().durable_tables.contains(table.identity())) << table.identity();
  }
  EXPECT_TRUE(parts().durable_tables.publish_debt());
  const auto values = read(kSeed, keys);
  // Stops the test on a missing key, since `at` below would throw.
  ASSERT_EQ(values.size(), keys.size());
  for (uint64_t version = 1; version <= 60; ++version) {
    // Each key is written by one commit only, so its value must name that same version, whether it
    // is read from a table or from memory.
    EXPECT_EQ(values.at("key-" + std::to_string(version)), "key-" + std::to_string(version) + "@" + std::to_string(version));
  }
}

// With background maintenance the replay keeps what it rotates frozen, for the flush the open
// queues, while the branch's frozen budget (bytes and count) and the frozen backlog allow; when a
// rotation does not fit, what is frozen is flushed inline first. Every row stays readable.
TEST_F(OpenWalReplayFlushTest, RotatedMemtablesStayFrozenWithinTheFrozenBudget) {
  struct Case {
    const char* name;
    bool keep;
    uint64_t frozen_pool;  // 0: the default budget's
    // An upper bound, not an exact count. How many memtables are still frozen at the end depends
    // on where the last inline flush fell.
    size_t most_frozen;
  };
  for (const Case& c : {Case{"flushed inline", false, 0, 0},
                        Case{"kept up to the frozen backlog", true, 0, kFrozenBacklogLimit},
                        Case{"kept within a small frozen pool", true, 2600, 2}}) {
    SCOPED_TRACE(c.name);
    // Put back to defaults for each case, so that a small pool does not carry over. It has to
    // happen before `reset`, which opens the parts with this configuration.
    config_ = LifecycleConfig{};
    if (c.frozen_pool != 0) config_.storage_budget.frozen_mutable_bytes = c.frozen_pool;
    reset();
    std::vector<std::string> keys;
    for (uint64_t version = 1; version <= 60; ++version) {
      keys.push_back("key-" + std::to_string(version));
      append(record(version, kSeed, {keys.back(), keys.back() + "-twin"}));
    }
    auto replayed = replay(LifecycleRecoveryOutcome{}, std::nullopt, c.keep);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
    EXPECT_EQ(replayed->records_applied, 60u);

    auto state = parts().catalog.branch_state(branch(kSeed)).value();
    EXPECT_LE(state->frozen().size(), c.most_frozen);
    // Checks both directions: nothing stays frozen when flushing inline, and something must stay
    // frozen when keeping is allowed. The upper bound alone would also accept a replay that
    // ignored the flag.
    EXPECT_EQ(state->frozen().empty(), !c.keep);
    // Zero means the default pool, so it is no limit to compare against.
    if (c.frozen_pool != 0) { EXPECT_LE(state->memtables().frozen_bytes(), c.frozen_pool); }
    EXPECT_GT(state->own_tables().table_count(), 0u);  // twenty rotations never all fit
    // In the keeping cases the rows are spread over tables, frozen memtables and the active one,
    // and a read has to combine them all.
    const auto values = read(kSeed, keys);
    ASSERT_EQ(values.size(), keys.size());
    for (uint64_t version = 1; version <= 60; ++version) {
      EXPECT_EQ(values.at("key-" + std::to_string(version)), "key-" + std::to_string(version) + "@" + std::to_string(version));
    }
  }
}

// What a lossy open that lost data vouches for once the log is replayed: up
// to the first commit the log or the checkpoint names that its branch does
// not hold, or that nothing covers and no branch holds.
TEST_F(OpenWalReplayTest, LossyPrefixEndsAtTheFirstCommitNoBranchHolds) {
  struct Logged {
    uint64_t version;
    uint8_t owner;
  };
  struct Case {
    std::string name;
    // Each entry is written to the log and also listed in the recovered outcome, so the prefix can
    // be checked against commits the replay did not apply.
    std::vector<Logged> log;
    // Records at or below it are not replayed: their rows were meant to be in lost tables.
    uint64_t replay_floor = 0;
    // The checkpoint's watermark and the seeded branch's commits its timeline names.
    std::optional<uint64_t> checkpoint;
    std::vector<uint64_t> seeded_timeline;
    // The last version vouched for, then the commits dropped. In the last case the seeded timeline
    // names 2, which no branch holds, so the prefix ends at 1; 5 and 6 are held but lie beyond it,
    // which makes 2 dropped.
    DurableLossyPrefix expected;
  };
  // In the second case the floor 2 keeps commits 1 and 2 out of the branches. The first miss is 1,
  // so the prefix is 0, and the replayed 3 and 4 are the two dropped. In the fourth case nothing
  // vouches for 1 and 2, with the same result. In the first case the log runs from 1 to 4 without
  // naming 3, so 3 counts as failed and the prefix reaches 4.
  for (const Case& c : std::vector<Case>{
           {"a version the log's span covers and no record names was a failed commit",
            {{1, kSeed}, {2, kOther}, {4, kSeed}}, 0, std::nullopt, {}, {4, 0}},
           {"a logged commit its branch does not hold ends it", {{1, kSeed}, {2, kOther}, {3, kSeed}, {4, kOther}}, 2,
            std::nullopt, {}, {0, 2}},
           {"a deleted branch's and an earlier incarnation's commits are not missed",
            {{1, kSeed}, {2, kDeleted}, {5, kCreatedLate}, {7, kCreatedLate}, {8, kSeed}}, 0, std::nullopt, {}, {8, 0}},
           {"below the log with no checkpoint, a version no branch holds could be a lost commit",
            {{3, kSeed}, {4, kOther}}, 0, std::nullopt, {}, {0, 2}},
           {"below the checkpoint's watermark, only the commits its timeline names are missed",
            {{5, kSeed}, {6, kOther}}, 0, 4, {2}, {1, 2}},
       }) {
    SCOPED_TRACE(c.name);
    reset();
    LifecycleRecoveryOutcome recovered;
    recovered.wal.replay_floor = c.replay_floor;
    recovered.wal.lossy_prefix = true;
    for (const Logged& logged : c.log) {
      append(record(logged.version, logged.owner, {"k" + std::to_string(logged.version)}));
      // The outcome is made by hand here, so the list of logged commits has to be filled in step
      // with the real log.
      recovered.wal.logged_commits.push_back(LoggedCommit{logged.version, branch(logged.owner)});
    }
    if (c.checkpoint) {
      recovered.checkpoint.installed = true;
      // Versions up to the watermark that the timeline does not name are not missed. With
      // watermark 4 and timeline {2}, the versions 1, 3 and 4 are no gap.
      recovered.checkpoint.snapshot_watermark = *c.checkpoint;
      format::snapshot_timeline::SnapshotTimelineBranchGroup group{branch(kSeed), {}};
      for (const uint64_t version : c.seeded_timeline) {
        // Only the timeline entry is supplied and no row is installed for it, so the seeded branch
        // does not hold the commit that its timeline names.
        group.entries.push_back({std::nullopt, v(version), core::Timestamp(1000 + version)});
      }
      recovered.checkpoint.timeline_groups.push_back(group);
    }
    auto replayed = replay(recovered);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
    // Asked after the replay, because the answer depends on which commits the branches hold by
    // then; before it, every logged commit would look missed.
    auto prefix = vouched_prefix(parts().catalog, recovered);
    ASSERT_TRUE(prefix.has_value()) << prefix.error().to_string();
    EXPECT_EQ(prefix->through, c.expected.through);
    EXPECT_EQ(prefix->commits_dropped, c.expected.commits_dropped);
  }
}

}  // namespace
}  // namespace open_wal_replay_test
}  // namespace morvex::storage::lifecycle::recovery
