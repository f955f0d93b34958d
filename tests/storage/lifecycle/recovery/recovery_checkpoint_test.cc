// Checkpoint rows and timelines at recovery: the checks a snapshot must pass
// before its rows are decoded, the split between the seeded branch and the
// others, the seeded install and timeline, the delta against manifest
// tables, and the rebuild of a timeline from stored timeline rows.
#include "storage/lifecycle/recovery/recovery_checkpoint.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_point_read.h"
#include "storage/commit/commit_timeline.h"
#include "storage/format/snapshot_rows.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/budget/storage_budget.h"

namespace morvex::storage::lifecycle::recovery {
namespace recovery_checkpoint_test {
namespace {

using format::snapshot::SnapshotContainer;
using format::snapshot::SnapshotSection;
using format::snapshot_timeline::SnapshotTimelineBranchGroup;
using format::snapshot_timeline::SnapshotTimelineEntry;

// Fill bytes that tell two branches apart. empty_state and seed_row use kSeed by default, so a row
// or timeline group built with kOther belongs to a branch other than the one being recovered into.
constexpr uint8_t kSeed = 0x11;
constexpr uint8_t kOther = 0x22;

branch::BranchLocalState empty_state(uint8_t fill = kSeed) {
  return branch::BranchLocalState::create(test::branch(fill), test::branch_config()).value();
}

// The default is the identity that the install helper hands to the code under test, and the
// install test later recognises its tables by the prefix of that text. Tests that build several
// states pass short names of their own.
table::TableIdentity identity(std::string_view text = kCheckpointTableIdentity) {
  return table::TableIdentity::create(std::string(text)).value();
}

// The value follows the version but the timestamp does not: seed_row("a", 3) holds "v3" at 1000,
// and seed_row("a", 6) holds "v6" at 1000 too. A test that looks at timestamps has to pass one.
StorageRow seed_row(std::string_view key, uint64_t version, uint64_t timestamp = 1000) {
  return test::row(test::pkey(key, "default", 0x20, kSeed), version, "v" + std::to_string(version), timestamp);
}
// Here the timestamp does move with the version, so other_row("x", 2) is stamped 1002.
StorageRow other_row(std::string_view key, uint64_t version) {
  return test::row(test::pkey(key, "default", 0x20, kOther), version, "o", 1000 + version);
}

SnapshotSection rows_section(const std::vector<StorageRow>& rows) {
  return format::snapshot_rows::encode_snapshot_row_section(rows).value();
}

SnapshotSection timeline_section(std::vector<SnapshotTimelineBranchGroup> groups) {
  return format::snapshot_timeline::encode_snapshot_timeline_section(groups).value();
}

// Version v is stamped 1000 + v, so {3, 5} becomes entries at 1003 and 1005. List the versions in
// ascending order, because the order given is the order of the entries.
SnapshotTimelineBranchGroup group(uint8_t fill, std::vector<uint64_t> versions) {
  SnapshotTimelineBranchGroup out{test::branch(fill), {}};
  for (uint64_t v : versions) {
    out.entries.push_back(SnapshotTimelineEntry{std::nullopt, core::CommitVersion(v), core::Timestamp(1000 + v)});
  }
  return out;
}

// Nothing is compared here, so a test can pair a watermark with sections that go beyond it. The id
// is fixed at 7, and the install test expects to find that number again in the recovered
// checkpoint.
SnapshotContainer snapshot(uint64_t watermark, std::vector<SnapshotSection> sections) {
  SnapshotContainer container;
  container.codec_id = "identity";
  container.snapshot_id = 7;
  container.snapshot_watermark = watermark;
  container.sections = std::move(sections);
  return container;
}

StorageBudgetLedger ledger() { return StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value(); }

// The budget, the starting state and the table identity stay the same for each call, so a refusal
// can be traced to the container, the manifest watermark or the section limit.
LifecycleResult<SeededCheckpointInstall> install(const SnapshotContainer& container, uint64_t manifest_watermark,
                                                 uint64_t max_sections = 4096) {
  const StorageBudgetLedger budget = ledger();
  return install_seeded_checkpoint(container, manifest_watermark, max_sections, budget, empty_state(), identity());
}

// Reads tables only, level by level, and never the active memtable. A row found here was therefore
// installed as part of a table. Within one table the rows come in cursor order, which is why
// callers compare against a list in key order.
std::vector<StorageRow> own_rows(const branch::BranchLocalState& state) {
  std::vector<StorageRow> rows;
  for (const auto& level : state.levels()) {
    for (const auto& owned : level) {
      auto cursor = owned.reader().table_rows().cursor(std::nullopt, false);
      EXPECT_TRUE(cursor.seek_to_first());
      while (cursor.is_valid()) {
        // The row goes into the vector before the cursor moves on, so the result does not depend
        // on the cursor's position afterwards.
        rows.push_back(cursor.current()->row());
        EXPECT_TRUE(cursor.advance());
      }
    }
  }
  return rows;
}

TEST(RecoveryCheckpointTest, InstallsSeededRowsAndTimelineAndKeepsTheRestForCompletion) {
  // Rows of a branch that no longer exists stay with the other branches.
  const std::vector<StorageRow> rows = {seed_row("a", 3), other_row("x", 2), seed_row("b", 5, 1900),
                                        other_row("y", 5)};
  // Section type 9 is neither the row section (type 1) nor the timeline section (type 3). Its
  // three bytes must not make the install fail. The watermark of 5 equals the highest version
  // among the rows and groups.
  auto result = install(snapshot(5, {rows_section(rows), timeline_section({group(kSeed, {3, 5}), group(kOther, {2, 5})}),
                                     SnapshotSection{9, {1, 2, 3}}}),
                        5);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  const LifecycleRecoveredCheckpoint& checkpoint = result->checkpoint;
  EXPECT_TRUE(checkpoint.manifest_listed_snapshot);
  EXPECT_TRUE(checkpoint.installed);
  EXPECT_EQ(checkpoint.snapshot_id, 7u);
  EXPECT_EQ(checkpoint.snapshot_watermark, 5u);
  // The split keeps the snapshot's order: the other branch's rows sat at positions 1 and 3 and
  // come back in that order, without being installed.
  EXPECT_EQ(checkpoint.other_branch_rows, (std::vector<StorageRow>{rows[1], rows[3]}));
  // Both groups are handed on, the seeded branch's included, although that one has also been used
  // for the installed timeline.
  ASSERT_EQ(checkpoint.timeline_groups.size(), 2u);
  ASSERT_TRUE(checkpoint.seeded_install.has_value());
  EXPECT_EQ(checkpoint.seeded_install->installed_rows, 2u);
  // The maximum is taken over timestamps, not versions: a@3 is stamped 1000 and b@5 is stamped
  // 1900, so 1900 is expected.
  EXPECT_EQ(checkpoint.seeded_install->max_timestamp, core::Timestamp(1900));

  ASSERT_TRUE(result->state.has_value());
  // Only the seeded branch's rows may reach the tables. Finding a row of kOther here would mean
  // that the split leaked.
  EXPECT_EQ(own_rows(*result->state), (std::vector<StorageRow>{rows[0], rows[2]}));
  for (const auto& level : result->state->levels()) {
    for (const auto& owned : level) EXPECT_TRUE(owned.identity().starts_with("lifecycle-checkpoint"));
  }
  const auto& timeline = result->state->timeline();
  EXPECT_TRUE(timeline->complete());
  // The bound of 100 lies far above the watermark, so nothing is cut off and the two entries are
  // the whole timeline. Versions 3 and 5 come from the kSeed group; version 2 appears only in the
  // kOther group and must be absent.
  auto entries = timeline->snapshot_entries(core::CommitVersion(100)).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].commit_version, core::CommitVersion(3));
  EXPECT_EQ(entries[1].commit_version, core::CommitVersion(5));
}

// An empty snapshot is a success and not a refusal. The result still carries a state, so a caller
// can go on with it, but that state holds no rows.
TEST(RecoveryCheckpointTest, SnapshotWithoutSectionsGivesNothing) {
  auto result = install(snapshot(4, {}), 4);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_TRUE(result->checkpoint.other_branch_rows.empty());
  EXPECT_TRUE(result->checkpoint.timeline_groups.empty());
  ASSERT_TRUE(result->state.has_value());
  EXPECT_TRUE(result->state->is_empty());
}

TEST(RecoveryCheckpointTest, RefusesSnapshotsThatContradictTheManifestOrTheirWatermark) {
  // Each case carries one contradiction, so its expected message does not depend on the order of
  // the checks. Both the code and the message are compared: contradictions use
  // corruption.lifecycle.recovery, while bytes that cannot be decoded use
  // corruption.lifecycle.recovery_corruption.
  struct Case {
    const char* name;
    SnapshotContainer container;
    uint64_t manifest_watermark;
    uint64_t max_sections;
    std::string_view code;
    std::string_view message;
  };
  // The numbers sit one step beyond the bound: watermark 6 against 5, two sections against a limit
  // of 1, version 6 under watermark 5. The watermark applies to rows of other branches as well,
  // even though those are not installed here.
  const std::vector<Case> cases = {
      {"watermark one above the manifest's", snapshot(6, {}), 5, 4096, "corruption.lifecycle.recovery",
       "snapshot watermark does not match database manifest"},
      {"more sections than the limit", snapshot(5, {SnapshotSection{9, {}}, SnapshotSection{9, {}}}), 5, 1,
       "corruption.lifecycle.recovery", "snapshot section count exceeds lifecycle recovery limit"},
      {"row above the watermark", snapshot(5, {rows_section({seed_row("a", 6)})}), 5, 4096,
       "corruption.lifecycle.recovery", "checkpoint row commit version exceeds snapshot watermark"},
      {"another branch's row above the watermark", snapshot(5, {rows_section({other_row("a", 6)})}), 5, 4096,
       "corruption.lifecycle.recovery", "checkpoint row commit version exceeds snapshot watermark"},
      {"timeline group ending above the watermark", snapshot(5, {timeline_section({group(kOther, {2, 6})})}), 5,
       4096, "corruption.lifecycle.recovery", "timeline section entry exceeds snapshot watermark"},
      {"undecodable row section", snapshot(5, {SnapshotSection{1, {1, 2, 3}}}), 5, 4096,
       "corruption.lifecycle.recovery_corruption", "snapshot section failed to decode during recovery"},
      {"undecodable timeline section", snapshot(5, {SnapshotSection{3, {9, 0, 0}}}), 5, 4096,
       "corruption.lifecycle.recovery_corruption", "snapshot section failed to decode during recovery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = install(c.container, c.manifest_watermark, c.max_sections);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().reason(), c.message);
  }
}

// The bound is inclusive: version 5 passes under watermark 5, where the cases above show version 6
// being refused.
TEST(RecoveryCheckpointTest, VersionsAtTheWatermarkAreAcceptedAndOnlyAGroupsLastEntryIsCompared) {
  auto result = install(snapshot(5, {rows_section({seed_row("a", 5)}), timeline_section({group(kSeed, {5})})}), 5);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->checkpoint.seeded_install->installed_rows, 1u);

  // The decoder insists on ascending versions, so a group that passes with
  // its last entry at the watermark has every entry at or below it.
  auto groups = decode_timeline_groups(std::vector<SnapshotSection>{timeline_section({group(kSeed, {1, 2, 5})})}, 5);
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->front().entries.size(), 3u);
}

TEST(RecoveryCheckpointTest, BudgetIsCheckedBeforeAnyRowIsDecoded) {
  StorageRuntimeBudget small = StorageRuntimeBudget::default_budget();
  // The pool has 16 bytes and the section below has 64, so the decode cannot be paid for. The
  // watermarks agree and one section is within the limit, which leaves the budget as the check
  // that answers.
  small.generated_artifact_bytes = 16;
  auto budget = StorageBudgetLedger::create(small);
  ASSERT_TRUE(budget.has_value()) << budget.error().to_string();
  // An undecodable section larger than the pool: the budget refusal comes first.
  const SnapshotContainer container = snapshot(5, {SnapshotSection{1, format::Bytes(64, 0xff)}});
  auto result = install_seeded_checkpoint(container, 5, 4096, *budget, empty_state(), identity());
  ASSERT_FALSE(result.has_value());
  // Had the decoder run first, the bytes would have produced the corruption code for undecodable
  // sections. The resource_exhausted code is thus the proof of the order.
  EXPECT_EQ(result.error().code(), "resource_exhausted.lifecycle.storage_budget");
  EXPECT_EQ(result.error().reason(), "checkpoint recovery decode exceeds storage budget");
  EXPECT_EQ(result.error().pool(), StorageBudgetPool::GeneratedArtifact);
}

// The comparison goes one way, and it is by key together with version. Rows that are staged but
// absent from the checkpoint are not reported.
TEST(RecoveryCheckpointTest, DeltaRowsAreTheCheckpointRowsTheStagedTablesLack) {
  const StorageRow a3 = seed_row("a", 3), b4 = seed_row("b", 4), c5 = seed_row("c", 5);
  const StorageRow b2 = seed_row("b", 2);
  // Installing an empty list must also yield a state, since the cases with no checkpoint tables or
  // no staged rows go through this same path.
  auto state_with = [](std::vector<StorageRow> rows, std::string_view name) {
    return install_checkpoint_rows(empty_state(), identity(name), std::move(rows)).value().state.value();
  };
  struct Case {
    const char* name;
    std::vector<StorageRow> checkpoint;
    std::vector<StorageRow> staged;
    std::vector<StorageRow> delta;
  };
  // In the fourth case the stage holds b at version 2 and the checkpoint holds b at version 4. The
  // older row does not stand in for the newer one, so b4 is in the delta, followed by c5, while a3
  // matches and drops out.
  const std::vector<Case> cases = {
      {"checkpoint without tables, empty stage", {}, {}, {}},
      {"checkpoint without tables, staged rows", {}, {a3}, {}},
      {"same internal keys", {a3, b4}, {a3, b4}, {}},
      {"same key at another version is a delta row", {a3, b4, c5}, {a3, b2}, {b4, c5}},
      {"nothing staged", {a3, c5}, {}, {a3, c5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const branch::BranchLocalState checkpoint = state_with(c.checkpoint, "checkpoint");
    const branch::BranchLocalState staged = state_with(c.staged, "staged");
    auto delta = checkpoint_delta_rows(checkpoint, staged);
    ASSERT_TRUE(delta.has_value()) << delta.error().to_string();
    EXPECT_EQ(*delta, c.delta);
  }
}

// The stored timeline rows of one commit of the seeded branch.
std::vector<StorageRow> timeline_rows(uint64_t version, uint64_t timestamp, uint64_t version_row_timestamp) {
  auto key = [](std::vector<uint8_t> user_key) {
    return PhysicalKey::create(test::branch(kSeed), SpaceName::intern("timeline"), StorageSpaceId::timeline(),
                               std::move(user_key))
        .value();
  };
  // Most significant byte first: the shift runs from 56 down to 0, so 1004 becomes six zero bytes
  // followed by 3 and 236.
  auto be = [](uint64_t v) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return out;
  };
  // The two rows mirror each other: this key names the version and its value gives the timestamp,
  // while the next row's key names both and its value gives the version.
  StorageRow by_version{key(commit::version_timeline_key(core::CommitVersion(version))), be(version_row_timestamp),
                        core::CommitVersion(version), core::Timestamp(timestamp), core::Timestamp(0), false};
  StorageRow by_time{key(commit::timestamp_timeline_key(core::Timestamp(timestamp), core::CommitVersion(version))),
                     be(version), core::CommitVersion(version), core::Timestamp(timestamp), core::Timestamp(0), false};
  return {by_version, by_time};
}

TEST(RecoveryCheckpointTest, TimelineIsRebuiltFromStoredTimelineRowsOnlyWhenIncomplete) {
  branch::BranchLocalState state = empty_state();
  // Both index rows of a commit go into one append, so the state never holds half of a commit.
  for (uint64_t v : {2, 4}) ASSERT_TRUE(state.append_committed_rows_atomically(timeline_rows(v, 1000 + v, 1000 + v)));
  // The appends taught the timeline their versions but did not make it complete.
  ASSERT_FALSE(state.timeline()->complete());
  ASSERT_TRUE(ensure_branch_timeline_complete(state).has_value());
  ASSERT_TRUE(state.timeline()->complete());
  auto entries = state.timeline()->snapshot_entries(core::CommitVersion(10)).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].commit_version, core::CommitVersion(4));
  EXPECT_EQ(entries[1].commit_timestamp, core::Timestamp(1004));

  // Rows whose two indexes disagree are a corrupt timeline ...
  branch::BranchLocalState broken = empty_state();
  ASSERT_TRUE(broken.append_committed_rows_atomically(timeline_rows(3, 1003, 1999)));
  auto refused = ensure_branch_timeline_complete(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "corruption.lifecycle.timeline");
  // ... but a complete timeline is trusted without reading any row.
  broken.timeline()->seed_from_scan({});
  ASSERT_TRUE(broken.timeline()->complete());
  EXPECT_TRUE(ensure_branch_timeline_complete(broken).has_value());
}

// One stored timeline row of the seeded branch with the given parts.
StorageRow stored_timeline_row(std::vector<uint8_t> user_key, std::vector<uint8_t> value, uint64_t version,
                               uint64_t timestamp) {
  // The key and value are stored as given and are not matched against version and timestamp, which
  // lets a case store a truncated key or a key that names another version.
  return StorageRow{PhysicalKey::create(test::branch(kSeed), SpaceName::intern("timeline"), StorageSpaceId::timeline(),
                                        std::move(user_key))
                        .value(),
                    std::move(value), core::CommitVersion(version), core::Timestamp(timestamp), core::Timestamp(0),
                    false};
}

std::vector<uint8_t> be64(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return out;
}

// The rebuild over stored rows, from a table (rows lent from its blocks, keys
// unescaped as they are read) and from the active memtable (rows held whole).
enum class StoredIn { Table, Memtable };

// The rows may come in any order; the cases below alternate between the two indexes.
branch::BranchLocalState state_holding(const std::vector<StorageRow>& rows, StoredIn where) {
  if (where == StoredIn::Table) {
    branch::BranchLocalState state =
        install_checkpoint_rows(empty_state(), identity("timeline"), rows).value().state.value();
    // A complete timeline would make ensure_branch_timeline_complete return without looking at the
    // stored rows, so it has to be marked incomplete before the rebuild can be tested.
    state.timeline()->mark_incomplete();
    return state;
  }
  branch::BranchLocalState state = empty_state();
  for (const StorageRow& row : rows) EXPECT_TRUE(state.append_committed_rows_atomically(std::vector{row}).has_value());
  state.timeline()->mark_incomplete();
  return state;
}

TEST(RecoveryCheckpointTest, DamagedStoredTimelinesAreRefusedWithTheFirstFault) {
  auto version_row = [](uint64_t v, uint64_t t) {
    return stored_timeline_row(commit::version_timeline_key(core::CommitVersion(v)), be64(t), v, t);
  };
  auto timestamp_row = [](uint64_t v, uint64_t t) {
    return stored_timeline_row(commit::timestamp_timeline_key(core::Timestamp(t), core::CommitVersion(v)), be64(v), v,
                               t);
  };
  // A valid key for version 4 that loses its last byte, so its length is the only thing wrong with
  // it.
  std::vector<uint8_t> short_key = commit::version_timeline_key(core::CommitVersion(4));
  short_key.pop_back();
  struct Case {
    const char* name;
    std::vector<StorageRow> rows;
    std::string reason;
  };
  // Most cases keep a sound commit, version 1 at 10, beside the damage. The first then puts
  // version 2 at both 20 and 21 in the timestamp index. The last shows the precedence: version 1
  // at 10 and 11 is a conflict, yet the one-byte value is reported, so a conflict cannot be
  // returned as soon as it is seen.
  const std::vector<Case> cases = {
      {"a version held twice by the timestamp index with another timestamp",
       {version_row(1, 10), timestamp_row(1, 10), version_row(2, 20), timestamp_row(2, 20), timestamp_row(2, 21)},
       "conflicting duplicate timestamp timeline fact"},
      {"a version-index row without its timestamp-index row",
       {version_row(1, 10), timestamp_row(1, 10), version_row(2, 20)},
       "version timeline fact is missing timestamp index"},
      {"a timestamp-index row without its version-index row",
       {version_row(1, 10), timestamp_row(1, 10), timestamp_row(2, 20)},
       "timestamp timeline fact is missing version index"},
      {"indexes that disagree", {version_row(1, 10), timestamp_row(1, 10), version_row(2, 20), timestamp_row(2, 22)},
       "timeline indexes disagree for a commit version"},
      {"a version-index key one byte short", {version_row(1, 10), timestamp_row(1, 10),
                                              stored_timeline_row(short_key, be64(40), 4, 40)},
       "version timeline key has invalid length"},
      {"a timestamp-index value of seven bytes",
       {version_row(4, 40), stored_timeline_row(commit::timestamp_timeline_key(core::Timestamp(40), core::CommitVersion(4)),
                                                std::vector<uint8_t>(7, 0), 4, 40)},
       "timeline value has invalid length"},
      {"a version-index key naming version 0",
       {stored_timeline_row(commit::version_timeline_key(core::CommitVersion(0)), be64(40), 4, 40)},
       "version timeline row version disagrees with key"},
      // The scan hands out the timestamp index first: its conflict is met
      // before the damaged version-index row, which is still the answer.
      {"a damaged row read after a conflict",
       {version_row(1, 10), timestamp_row(1, 10), timestamp_row(1, 11),
        stored_timeline_row(commit::version_timeline_key(core::CommitVersion(4)), {1}, 4, 40)},
       "timeline value has invalid length"},
  };
  for (StoredIn where : {StoredIn::Table, StoredIn::Memtable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where == StoredIn::Table ? "table: " : "memtable: ") + c.name);
      // The state is const and can still be rebuilt, because the rebuild changes the timeline
      // reached through timeline() and not the state object itself.
      const branch::BranchLocalState state = state_holding(c.rows, where);
      auto refused = ensure_branch_timeline_complete(state);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code(), "corruption.lifecycle.timeline");
      EXPECT_EQ(refused.error().reason(), c.reason);
      // A refused rebuild must leave the timeline incomplete. Otherwise the next call would accept
      // it without reading the damaged rows.
      EXPECT_FALSE(state.timeline()->complete());
    }
  }
}

TEST(RecoveryCheckpointTest, RebuiltTimelineHoldsEveryStoredCommit) {
  // Many commits with runs of one timestamp, gaps in versions and a step back in time.
  std::vector<RetainedTimelineEntry> commits;
  uint64_t timestamp = 5000;
  // The step sees i after its increment, so the gap falls before commit 9: commit 8 has version 8,
  // commit 9 has version 21 and commit 10 has version 22.
  for (uint64_t i = 1, version = 1; i <= 700; ++i, version += (i % 9 == 0 ? 13 : 1)) {
    // Timestamps start 5001, 5003, 5006, 5006. Commit 50 steps back by 7, which puts it after
    // commit 46 but before commits 47 to 49 in time. Version order and timestamp order therefore
    // differ, and a rebuild that kept timestamp order would fail.
    timestamp = i % 50 == 0 ? timestamp - 7 : timestamp + (i % 4 == 0 ? 0 : i % 11);
    commits.push_back({std::nullopt, core::CommitVersion(version), core::Timestamp(timestamp)});
  }
  std::vector<StorageRow> rows;
  for (const RetainedTimelineEntry& c : commits) {
    // Both timestamps are the same, so the indexes agree and the 700 commits give 1400 rows.
    for (StorageRow& row : timeline_rows(c.commit_version.get(), c.commit_timestamp.get(), c.commit_timestamp.get()))
      rows.push_back(std::move(row));
  }
  for (StoredIn where : {StoredIn::Table, StoredIn::Memtable}) {
    SCOPED_TRACE(where == StoredIn::Table ? "table" : "memtable");
    const branch::BranchLocalState state = state_holding(rows, where);
    auto rebuilt = ensure_branch_timeline_complete(state);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_string();
    ASSERT_TRUE(state.timeline()->complete());
    // Bounding by the last commit's version cuts nothing off, so the comparison covers the full
    // list, in version order.
    auto entries = state.timeline()->snapshot_entries(commits.back().commit_version).value();
    EXPECT_EQ(entries, commits);
  }
}

}  // namespace
}  // namespace recovery_checkpoint_test
}  // namespace morvex::storage::lifecycle::recovery
