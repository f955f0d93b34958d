// Crash recovery of the seeded branch over real directories: each test
// writes a directory through the durable services as an earlier run would
// have left it (checkpoint snapshot, table manifest, WAL, quarantine
// inventory), damages it where the case asks, assembles a shell over it and
// recovers under strict and lossy policies.
#include "storage/lifecycle/durable/recovery_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_placements.h"
#include "storage/format/snapshot_rows.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/layout.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/recovery/recovery_faults.h"
#include "storage/lifecycle/recovery/recovery_wal.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/service/quarantine_service.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle::recovery {
namespace recovery_runtime_test {
namespace {

using durable::LifecycleDurableLocalShell;
using durable::LifecycleRecoveryRuntime;
using format::snapshot::SnapshotSection;
using format::snapshot_timeline::SnapshotTimelineBranchGroup;
using format::snapshot_timeline::SnapshotTimelineEntry;

// Builds a directory through one shell, then drives a recovery over it and checks the outcome, the
// faults and the state left in the shell. Tests that look at restored rows, timeline or catalog
// keep the reopened shell and pass it to `recover_shell`; tests that need only the outcome call
// `recover`, whose shell ends with the call. The directory on disk is what the writing and the
// recovering shell share, so whatever a test damages must be damaged between the two. The last
// test needs no directory and checks request validation alone.
const core::BranchId kSeed = StorageSeededBranch::default_branch_id();
const core::BranchId kOther = test::branch(0x22);

// Every field follows from the branch and the two arguments, so equal arguments give equal rows
// and tests can compare whole rows: `seed_row(2, 3)` has key k002, value v3 and timestamp 1003.
// The buffer fits any 32-bit int, the longest text being k-2147483648, 12 characters and a
// terminator.
StorageRow seed_row(int key, uint64_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "k%03d", key);
  return StorageRow{
      PhysicalKey::create(kSeed, SpaceName::intern("default"), StorageSpaceId(0x20), test::bytes_of(text)).value(),
      test::bytes_of("v" + std::to_string(version)),
      core::CommitVersion(version),
      core::Timestamp(1000 + version),
      core::Timestamp(0),
      false};
}

// The single row's key number is the version itself, so the record for version 3 carries exactly
// `seed_row(3, 3)`. A table or checkpoint built from such rows therefore repeats what the log
// holds. The version is narrowed to int for the key and must fit one.
format::wal::WalRecord seed_record(uint64_t version) {
  auto payload = format::wal::WalCommitPayload::create({seed_row(static_cast<int>(version), version)}).value();
  return format::wal::WalRecord::create(core::CommitVersion(version), kSeed, core::Timestamp(1000 + version),
                                        std::move(payload))
      .value();
}

class RecoveryRuntimeTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir tmp;
  // Must stay declared after `tmp`, because members are initialised in declaration order. `shell`
  // and `segment_file` read it on each call, so a test can point it at a subdirectory to get a
  // separate store.
  std::filesystem::path root = tmp.path();

  // Lossy mode sets the config permission and the plan's fallback flag together. The default limit
  // of 64 equals the one a default plan yields in the request test below.
  static StorageOpenPlan plan(bool lossy, size_t max_faults = 64) {
    StorageOpenPlan plan;
    plan.storage_mode = StorageMode::DurableLocalStandard;
    plan.config.max_recovery_faults = max_faults;
    if (lossy) {
      plan.config.allow_lossy_recovery = true;
      plan.lossy_recovery_fallback = true;
    }
    return plan;
  }

  // Only assembles the shell; no recovery runs here, so a test can use the result to write a
  // directory as well as to recover one. The check is an EXPECT because gtest's ASSERT macros work
  // only in functions returning void.
  LifecycleDurableLocalShell shell(bool lossy = false, size_t max_faults = 64) {
    auto request = durable::LifecycleDurableLocalOpenRequest::for_plan(plan(lossy, max_faults), 4096);
    auto backend = backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(root.string()));
    auto assembled = LifecycleDurableLocalShell::assemble(std::move(request), std::move(backend), 1);
    EXPECT_TRUE(assembled.has_value()) << assembled.error().to_string();
    return std::move(assembled).value();
  }

  LifecycleResult<LifecycleRecoveryOutcome> recover(bool lossy = false, size_t max_faults = 64) {
    LifecycleDurableLocalShell opened = shell(lossy, max_faults);
    return recover_shell(opened);
  }

  // The request is derived from the shell, so mode and limits come from the plan it was opened
  // with. A failure to build the request returns early as the same kind of result, and callers
  // can't tell it from a refusal by `recover` except by its code and reason.
  static LifecycleResult<LifecycleRecoveryOutcome> recover_shell(LifecycleDurableLocalShell& opened) {
    MORVEX_ASSIGN_OR_RETURN(LifecycleRecoveryRequest request, LifecycleRecoveryRuntime::request_for(opened));
    return LifecycleRecoveryRuntime(opened).recover(request);
  }

  // Appends the records as a commit path would and returns where each frame starts.
  static std::vector<uint64_t> append(LifecycleDurableLocalShell& opened, std::vector<uint64_t> versions) {
    // One offset per version, in argument order. Truncating the segment at the last offset removes
    // the last frame whole, while truncating a little past it leaves a partial frame.
    std::vector<uint64_t> offsets;
    for (uint64_t v : versions) {
      auto appended = opened.wal().append_commit_record(seed_record(v));
      EXPECT_TRUE(appended.has_value()) << appended.error().to_string();
      offsets.push_back(appended->offset);
    }
    // One force after the loop covers the whole batch, before a caller cuts the file or reopens
    // the directory.
    EXPECT_TRUE(opened.wal().force_durable().has_value());
    return offsets;
  }

  // The snapshot gets a row section and then a timeline section; `groups` may be empty. An ASSERT
  // in this helper returns from the helper only, so the calling test runs on after a failure here.
  static void publish_snapshot(LifecycleDurableLocalShell& opened, uint64_t id, uint64_t watermark,
                               const std::vector<StorageRow>& rows, std::vector<SnapshotTimelineBranchGroup> groups,
                               std::optional<uint64_t> flushed) {
    service::SnapshotCreateRequest request;
    request.codec_id = "identity";
    request.snapshot_id = id;
    request.snapshot_watermark = watermark;
    request.created_at = core::Timestamp(5);
    request.database_id = durable::kDurableDatabaseId;
    request.sections.push_back(format::snapshot_rows::encode_snapshot_row_section(rows).value());
    request.sections.push_back(format::snapshot_timeline::encode_snapshot_timeline_section(groups).value());
    auto published = opened.services().snapshots.publish_create(std::move(request));
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
    // The database manifest is updated last, once the snapshot object is published, so a failed
    // publication never leaves a manifest naming it.
    set_snapshot_facts(opened, id, watermark, flushed);
  }

  // The facts exactly as given, a flushed-through id under the snapshot
  // watermark included (the runtime no longer writes one, earlier ones did).
  static void set_snapshot_facts(LifecycleDurableLocalShell& opened, uint64_t id, uint64_t watermark,
                                 std::optional<uint64_t> flushed) {
    // Load, change, publish: manifest fields other than these three carry over. An empty `flushed`
    // clears a flush watermark written earlier, so a test that wants one must pass it here or
    // persist it afterwards.
    auto manifest = opened.services().database_manifests.load_required();
    ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
    manifest->snapshot_id = id;
    manifest->snapshot_watermark = watermark;
    manifest->flushed_through_commit_id = flushed;
    auto written = opened.services().database_manifests.publish_current(*manifest);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // A flushed table of the seeded branch holding `rows`, named by a published table manifest.
  static void publish_table_manifest(LifecycleDurableLocalShell& opened, std::vector<StorageRow> rows) {
    // Works in dependency order: build the table, publish its object, record it in a catalog,
    // place it in a branch state, then publish the manifest from state and catalog. The manifest
    // comes last because it names the object.
    const auto& services = opened.services();
    table::ImmutableTableBuilder builder{10, 4, 1024, format::table::TableBlockCodec::None};
    auto built = builder.build_from_storage_rows(table::TableIdentity::create("flushed-1").value(), std::move(rows));
    ASSERT_TRUE(built.has_value());
    auto published = publish_rewrite_artifact(kSeed, 0, services.table_objects, services.table_objects,
                                              std::move(built).value(), std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
    // A catalog local to this helper, holding just this table. The id recorded here is the one the
    // table was built under, and the one a reopened shell's catalog is later asked for.
    LifecycleDurableTableCatalog catalog;
    ASSERT_TRUE(catalog.record_table_with_provenance("flushed-1", published->object_facts,
                                                     format::table_manifest::TableManifestTableProvenance::flushed()));
    branch::BranchLocalState state = opened.seeded_state().adopt_copy();
    branch::BranchPlacements(state).append_own_table(0, std::move(published->table));
    // The row facts are refreshed after the table is appended and before the manifest is written
    // from this state, so that they take in the new table's rows.
    branch::BranchPlacements(state).refresh_observed_row_facts();
    auto written = publish_table_manifest_for_branch_with_budget(state, services.table_manifests, catalog, nullptr);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // The default is segment 1, where the handful of small records these tests append ends up. The
  // path is resolved against the current `root`.
  std::filesystem::path segment_file(uint64_t id = 1) const {
    return morvex::testing::object_file(root, morvex::testing::wal_segment_name(id));
  }

  // Collects rows from the tables in the branch's levels, by level, then table, then cursor order.
  // Memtable rows are not included, which lets a test tell installed table rows from rows appended
  // afterwards.
  static std::vector<StorageRow> own_rows(const branch::BranchLocalState& state) {
    std::vector<StorageRow> rows;
    for (const auto& level : state.levels()) {
      for (const auto& owned : level) {
        auto cursor = owned.reader().table_rows().cursor(std::nullopt, false);
        EXPECT_TRUE(cursor.seek_to_first());
        while (cursor.is_valid()) {
          rows.push_back(cursor.current()->row());
          EXPECT_TRUE(cursor.advance());
        }
      }
    }
    return rows;
  }
};

// Keeps order and duplicates, so two faults of the same kind show up as two entries.
std::vector<uint8_t> fault_kinds(const RecoveryHealth& health) {
  std::vector<uint8_t> kinds;
  for (const RecoveryFault& fault : health.faults()) kinds.push_back(fault.kind);
  return kinds;
}

TEST_F(RecoveryRuntimeTest, FreshDirectoryRecoversHealthyFromNothing) {
  auto outcome = recover();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->health.is_healthy());
  EXPECT_EQ(outcome->wal.replay_floor, 0u);
  EXPECT_EQ(outcome->wal.records_visited, 0u);
  EXPECT_FALSE(outcome->wal.torn_tail.has_value());
  EXPECT_EQ(outcome->checkpoint, LifecycleRecoveredCheckpoint{});
  EXPECT_FALSE(outcome->table_manifest.has_value());
  EXPECT_FALSE(outcome->quarantine_inventory.exists);
  // The outcome names the inventory object even though none exists, so `exists` is the field to
  // test, not an empty name.
  EXPECT_EQ(outcome->quarantine_inventory.inventory, service::inventory_object(kSeed).value().text());
  EXPECT_FALSE(outcome->last_commit_timestamp.has_value());
}

TEST_F(RecoveryRuntimeTest, WalAboveAnEmptyCheckpointIsVisitedOnceAndSetsTheLatestTimestamp) {
  {
    // The inner scope ends the writing shell before a second one is assembled over the same
    // directory.
    LifecycleDurableLocalShell first = shell();
    append(first, {1, 2, 3});
  }
  LifecycleDurableLocalShell reopened = shell();
  auto outcome = recover_shell(reopened);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->health.is_healthy());
  EXPECT_EQ(outcome->wal.records_visited, 3u);
  EXPECT_EQ(outcome->wal.top_version, 3u);
  // No contiguous end is reported when no delta base is missing; the top version is then simply
  // the highest one seen, here 3.
  EXPECT_FALSE(outcome->wal.contiguous_end.has_value());
  EXPECT_EQ(outcome->last_commit_timestamp, core::Timestamp(1003));
  // Recovery leaves the records to completion.
  EXPECT_TRUE(reopened.seeded_state().is_empty());
  EXPECT_EQ(reopened.lifecycle_state().state(), LifecycleState::Recovering);
}

TEST_F(RecoveryRuntimeTest, RecoveryIsRefusedOutsideTheRecoveringState) {
  LifecycleDurableLocalShell opened = shell();
  // Nothing on disk is damaged in this test: the shell's failed state alone makes recovery refuse.
  ASSERT_TRUE(opened.lifecycle_state().transition(LifecycleEvent::fail("test")).has_value());
  auto outcome = recover_shell(opened);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), "failed_precondition.lifecycle.state");
  EXPECT_EQ(outcome.error().reason(), "operation is not admitted in current lifecycle state");
}

TEST_F(RecoveryRuntimeTest, CheckpointRestoresTheSeededBranchAndHandsOtherBranchesOn) {
  // Key 2 is written at version 3, unlike the WAL records, where key and version agree, so the
  // later comparison shows the rows came from the snapshot.
  const std::vector<StorageRow> seeded = {seed_row(1, 1), seed_row(2, 3)};
  // Timestamp 1500 is deliberately out of line with the 1000 + version pattern, so that the latest
  // timestamp can be traced to this row's commit.
  const StorageRow other = test::row(test::pkey("x", "default", 0x20, 0x22), 2, "o", 1500);
  {
    LifecycleDurableLocalShell first = shell();
    append(first, {1, 2, 3, 4, 5});
    std::vector<SnapshotTimelineBranchGroup> groups = {
        {kSeed,
         {{std::nullopt, core::CommitVersion(1), core::Timestamp(1001)},
          {std::nullopt, core::CommitVersion(3), core::Timestamp(1003)}}},
        {kOther, {{std::nullopt, core::CommitVersion(2), core::Timestamp(1500)}}}};
    // The other branch's row sits between the two seeded ones, so recovery has to sort rows by
    // branch and can't take them as one run.
    publish_snapshot(first, 1, 3, {seeded[0], other, seeded[1]}, groups, std::nullopt);
  }
  LifecycleDurableLocalShell reopened = shell();
  auto outcome = recover_shell(reopened);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->health.is_healthy());
  EXPECT_TRUE(outcome->checkpoint.installed);
  EXPECT_EQ(outcome->checkpoint.other_branch_rows, std::vector<StorageRow>{other});
  EXPECT_EQ(outcome->checkpoint.timeline_groups.size(), 2u);
  // Records at or below the snapshot watermark are in the checkpoint.
  EXPECT_EQ(outcome->wal.replay_floor, 3u);
  // Of records 1 to 5, only 4 and 5 lie above the floor of 3.
  EXPECT_EQ(outcome->wal.records_visited, 2u);
  // The maximum over all sources, not the timestamp of the newest version: version 5 in the WAL
  // has 1005, while the other branch's version 2 has 1500.
  EXPECT_EQ(outcome->last_commit_timestamp, core::Timestamp(1500));

  EXPECT_EQ(own_rows(reopened.seeded_state()), seeded);
  auto entries = reopened.seeded_state().timeline()->snapshot_entries(core::CommitVersion(10));
  ASSERT_TRUE(entries.has_value());
  // The bound of 10 lies above every commit, so the count of two shows that the other branch's
  // version 2 did not enter this timeline.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->back().commit_version, core::CommitVersion(3));
}

TEST_F(RecoveryRuntimeTest, MissingSnapshotFailsStrictAndIsAFaultWhenLossy) {
  {
    LifecycleDurableLocalShell first = shell();
    // Only the manifest facts are written: it names snapshot 4 with watermark 9, and no such
    // object exists.
    set_snapshot_facts(first, 4, 9, std::nullopt);
  }
  auto strict = recover();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "corruption.lifecycle.recovery_corruption");
  EXPECT_EQ(strict.error().reason(), "manifest attests a snapshot but its objects are missing");

  auto lossy = recover(true);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  ASSERT_EQ(lossy->health.tag(), RecoveryHealth::Tag::Degraded);
  EXPECT_EQ(lossy->health.degradation_level(), 0);
  ASSERT_EQ(lossy->health.fault_count(), 1u);
  EXPECT_EQ(lossy->health.faults()[0], (RecoveryFault{"manifest-listed snapshot is missing", std::nullopt, 4}));
  EXPECT_TRUE(lossy->checkpoint.manifest_listed_snapshot);
  EXPECT_FALSE(lossy->checkpoint.installed);
  // The watermark of 9 counts for nothing without its snapshot. A floor of 9 would skip records
  // whose rows were never restored.
  EXPECT_EQ(lossy->wal.replay_floor, 0u);
}

TEST_F(RecoveryRuntimeTest, FlushWatermarkLostWithTheSnapshotIsASecondFaultUpToTheLimit) {
  {
    LifecycleDurableLocalShell first = shell();
    // Same as the previous case but with a flush watermark of 7, and no table manifest to back it.
    set_snapshot_facts(first, 4, 9, 7);
  }
  auto lossy = recover(true);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  ASSERT_EQ(lossy->health.fault_count(), 2u);
  EXPECT_EQ(lossy->health.faults()[1].reason, "manifest flush watermark lost with missing snapshot");
  EXPECT_EQ(fault_kinds(lossy->health), (std::vector<uint8_t>{4, 4}));

  // With a limit of 1 the first fault fits and the second exceeds it, so even a lossy recovery
  // ends in an error.
  auto limited = recover(true, 1);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().code(), "corruption.lifecycle.recovery");
  EXPECT_EQ(limited.error().reason(), "recovery fault limit exceeded");
}

TEST_F(RecoveryRuntimeTest, TornWalTailIsRepairedInBothModesAndCountsAsDataLossWhenLossy) {
  for (bool lossy : {false, true}) {
    SCOPED_TRACE(lossy ? "lossy" : "strict");
    // Each mode gets its own directory, because recovery repairs the segment in place and a second
    // run over it would find no torn tail.
    root = tmp.path() / (lossy ? "lossy" : "strict");
    std::filesystem::create_directories(root);
    uint64_t last_offset = 0;
    {
      LifecycleDurableLocalShell first = shell();
      last_offset = append(first, {1, 2, 3}).back();
    }
    const auto whole = std::filesystem::file_size(segment_file());
    // Cutting 5 bytes leaves the third frame begun but incomplete; the first two stay whole.
    std::filesystem::resize_file(segment_file(), whole - 5);

    LifecycleDurableLocalShell reopened = shell(lossy);
    auto outcome = recover_shell(reopened);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->wal.records_visited, 2u);
    ASSERT_TRUE(outcome->wal.torn_tail.has_value());
    EXPECT_EQ(outcome->wal.torn_tail->valid_end_offset, last_offset);
    ASSERT_TRUE(outcome->wal.tail_repair.has_value());
    // The repair truncates the file to where the third frame started, so the partial bytes are
    // gone from disk as well as from the outcome.
    EXPECT_EQ(std::filesystem::file_size(segment_file()), last_offset);
    if (lossy) {
      ASSERT_EQ(outcome->health.tag(), RecoveryHealth::Tag::Degraded);
      EXPECT_EQ(outcome->health.degradation_level(), 0);
      EXPECT_EQ(outcome->health.faults()[0],
                (RecoveryFault{"partial WAL tail repaired with data loss", std::nullopt, 12}));
    } else {
      // Strict mode makes the same repair but reports it only through `torn_tail` and
      // `tail_repair`, leaving health untouched.
      EXPECT_TRUE(outcome->health.is_healthy());
    }
  }
}

TEST_F(RecoveryRuntimeTest, UnreadableQuarantineInventoryFailsStrictAndOnlyMildlyDegradesLossy) {
  {
    LifecycleDurableLocalShell first = shell();
    const format::Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'n', 'v'};
    // Written through the backend under the inventory's own name, going round the quarantine
    // service, so the object exists but can't be decoded.
    ASSERT_TRUE(first.services().backend.write_object(service::inventory_object(kSeed).value(), garbage));
  }
  auto strict = recover();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "failed_precondition.lifecycle.service");
  EXPECT_EQ(strict.error().reason(), "quarantine inventory recovery failed");

  auto lossy = recover(true);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  ASSERT_EQ(lossy->health.tag(), RecoveryHealth::Tag::Degraded);
  // Level 2 here, against level 0 for a lost snapshot or lost commits: a higher number means
  // milder damage. This fault also names the branch it belongs to.
  EXPECT_EQ(lossy->health.degradation_level(), 2);
  EXPECT_EQ(lossy->health.faults()[0], (RecoveryFault{"quarantine inventory mismatch", kSeed, 10}));
  EXPECT_FALSE(lossy->quarantine_inventory.exists);
  EXPECT_FALSE(lossy->quarantine_inventory.inventory.empty());
  EXPECT_EQ(lossy->quarantine_inventory.entry_count, 0u);
}

TEST_F(RecoveryRuntimeTest, CommitWatermarkAboveEverySourceMeansAcknowledgedCommitsAreGone) {
  uint64_t third = 0;
  {
    LifecycleDurableLocalShell first = shell();
    third = append(first, {1, 2, 3})[2];
    // The watermark now attests version 3. After the cut below the log ends at version 2, and
    // there is no checkpoint or table that could supply the third commit.
    ASSERT_TRUE(first.wal().publish_commit_watermark().has_value());
  }
  // The third commit's whole frame vanishes: no torn tail, nothing to repair.
  std::filesystem::resize_file(segment_file(), third);

  auto strict = recover();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "corruption.lifecycle.recovery_corruption");
  EXPECT_EQ(strict.error().reason(), "durable WAL commit watermark attests commits above every recoverable source");

  auto lossy = recover(true);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_EQ(lossy->health.faults()[0],
            (RecoveryFault{"durable WAL commit watermark attests unrecoverable commits", std::nullopt, 13}));
  EXPECT_EQ(lossy->health.degradation_level(), 0);
}

TEST_F(RecoveryRuntimeTest, ContiguousEndStopsAtTheFirstGapWhenTheDeltaBaseIsMissing) {
  LifecycleDurableLocalShell opened = shell();
  append(opened, {11, 12, 14});
  std::vector<RecoveryFault> faults;
  // Calls the WAL step directly, with the parameters a missing delta base would give it, on the
  // same shell that wrote the records.
  WalRecoveryParams params;
  params.max_faults = 4;
  params.replay_floor = 10;
  params.delta_base_missing = true;
  auto outcome = recover_wal(opened.wal(), params, faults);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Counting up from the floor of 10, versions 11 and 12 follow on and 13 is absent, so the run
  // ends at 12. Version 14 is still visited and reported as highest, but `top_version` stays at
  // 12.
  EXPECT_EQ(outcome->contiguous_end, 12u);
  EXPECT_EQ(outcome->highest_version, 14u);
  EXPECT_EQ(outcome->top_version, 12u);
  EXPECT_EQ(outcome->records_visited, 3u);
  // The gap itself is not recorded as a fault.
  EXPECT_TRUE(faults.empty());
}

TEST_F(RecoveryRuntimeTest, TableManifestProvesTheFlushWatermarkAndRaisesTheReplayFloor) {
  {
    LifecycleDurableLocalShell first = shell();
    append(first, {1, 2, 3, 4, 5});
    publish_table_manifest(first, {seed_row(1, 1), seed_row(2, 2), seed_row(3, 3)});
    // The tables hold versions 1 to 3, which is what backs a watermark of 3. With no snapshot
    // present, this watermark alone raises the floor, leaving records 4 and 5 to visit.
    ASSERT_TRUE(first.services().database_manifests.persist_flush_watermark(3).has_value());
  }
  LifecycleDurableLocalShell reopened = shell();
  auto outcome = recover_shell(reopened);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->health.is_healthy());
  ASSERT_TRUE(outcome->table_manifest.has_value());
  EXPECT_EQ(outcome->wal.replay_floor, 3u);
  EXPECT_EQ(outcome->wal.records_visited, 2u);
  EXPECT_EQ(own_rows(reopened.seeded_state()).size(), 3u);
  EXPECT_TRUE(reopened.table_catalog().contains("flushed-1"));
}

TEST_F(RecoveryRuntimeTest, FlushWatermarkBeyondWhatTheTablesHoldIsRefusedInBothModes) {
  {
    LifecycleDurableLocalShell first = shell();
    publish_table_manifest(first, {seed_row(1, 1), seed_row(2, 2)});
    // The tables reach version 2 only. Starting replay above 4 would pass over versions 3 and 4,
    // which no table holds, so the lossy policy does not get past this either.
    ASSERT_TRUE(first.services().database_manifests.persist_flush_watermark(4).has_value());
  }
  for (bool lossy : {false, true}) {
    auto outcome = recover(lossy);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().reason(), "manifest flush watermark requires recovered flushed table state");
  }
}

TEST_F(RecoveryRuntimeTest, MissingManifestTableFailsStrictAndIsSetAsideWhenLossy) {
  {
    LifecycleDurableLocalShell first = shell();
    publish_table_manifest(first, {seed_row(1, 1)});
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "tables")) {
    // Spares files with "manifest" in their name, so the table manifest survives and names an
    // object that is gone. The filter depends on table object file names not containing that word.
    if (entry.is_regular_file() && entry.path().filename().string().find("manifest") == std::string::npos) {
      std::filesystem::remove(entry.path());
    }
  }
  auto strict = recover();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "corruption.lifecycle.table_manifest");
  EXPECT_EQ(strict.error().reason(), "table manifest listed table object is missing");

  LifecycleDurableLocalShell reopened = shell(true);
  auto lossy = recover_shell(reopened);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_EQ(lossy->health.faults()[0], (RecoveryFault{"table manifest listed table object is missing", kSeed, 5}));
  // The manifest is dropped along with its missing table, so nothing from it reaches the seeded
  // branch.
  EXPECT_FALSE(lossy->table_manifest.has_value());
  EXPECT_TRUE(reopened.seeded_state().is_empty());
}

TEST_F(RecoveryRuntimeTest, CheckpointRowsTheManifestTablesLackAreAppendedAfterTheInstall) {
  const std::vector<StorageRow> flushed = {seed_row(1, 1), seed_row(2, 2)};
  const StorageRow later = seed_row(3, 3);
  {
    LifecycleDurableLocalShell first = shell();
    append(first, {1, 2, 3, 4});
    publish_table_manifest(first, flushed);
    // The checkpoint repeats one flushed row (identical bytes) and holds one the tables lack.
    publish_snapshot(first, 1, 3, {flushed[1], later},
                     {{kSeed, {{std::nullopt, core::CommitVersion(3), core::Timestamp(1003)}}}}, 2);
  }
  LifecycleDurableLocalShell reopened = shell();
  auto outcome = recover_shell(reopened);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->health.is_healthy());
  // The higher of the two watermarks wins: the flush reached 2 and the snapshot 3, so only record
  // 4 is visited.
  EXPECT_EQ(outcome->wal.replay_floor, 3u);
  EXPECT_EQ(outcome->wal.records_visited, 1u);
  EXPECT_EQ(own_rows(reopened.seeded_state()), flushed);
  // Of the two checkpoint rows, version 2 is already in the table and is not added again; version
  // 3 goes to the active memtable.
  EXPECT_EQ(reopened.seeded_state().memtables().active_row_count(), 1u);
  // Version 4 was visited in the WAL but not applied, so the branch still ends at 3.
  EXPECT_EQ(reopened.seeded_state().max_commit_version(), core::CommitVersion(3));
}

TEST_F(RecoveryRuntimeTest, DeltaCheckpointWithoutItsManifestReplaysFromZeroOnlyWhenLossy) {
  {
    LifecycleDurableLocalShell first = shell();
    append(first, {1, 2, 3, 4, 5, 6});
    // Tables flushed through 3 held the early rows; their manifest is gone.
    publish_snapshot(first, 1, 5, {seed_row(4, 4), seed_row(5, 5)}, {}, 3);
  }
  // The refusal names the missing fact.
  auto strict = recover();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().code(), "corruption.lifecycle.recovery");
  EXPECT_EQ(strict.error().reason(), "delta checkpoint table-manifest base is missing");

  LifecycleDurableLocalShell reopened = shell(true);
  auto lossy = recover_shell(reopened);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_EQ(lossy->health.faults()[0],
            (RecoveryFault{"delta checkpoint table-manifest base is missing", std::nullopt, 6}));
  // Without the base, versions 1 to 3 can come only from the log, so neither watermark may raise
  // the floor. Records 1 to 6 run on from 0 without a gap, which gives the contiguous end of 6.
  EXPECT_EQ(lossy->wal.replay_floor, 0u);
  EXPECT_EQ(lossy->wal.contiguous_end, 6u);
  EXPECT_EQ(lossy->wal.top_version, 6u);
  // The delta rows are not installed on their own; versions 4 and 5 are in the log as well.
  EXPECT_TRUE(reopened.seeded_state().is_empty());
}

// Validates a default request's limits first, then breaks one field at a time on a fresh copy, so
// each refusal has a single cause.
TEST(RecoveryRequestTest, RefusesRequestsTheOpenCannotHonour) {
  StorageOpenPlan strict_plan;
  strict_plan.storage_mode = StorageMode::DurableLocalStandard;
  auto base = LifecycleRecoveryRequest::from_open_plan(strict_plan);
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  EXPECT_EQ(base->checkpoint_table_identity, "lifecycle-checkpoint");
  EXPECT_EQ(base->max_faults, 64u);
  EXPECT_EQ(base->max_snapshot_sections, 4096u);
  EXPECT_FALSE(base->lossy);

  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*change)(LifecycleRecoveryRequest&);
    std::string_view code;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"identity with a slash", [](LifecycleRecoveryRequest& r) { r.checkpoint_table_identity = "a/b"; },
       "failed_precondition.lifecycle.table_runtime", "invalid recovery table identity"},
      {"zero fault limit", [](LifecycleRecoveryRequest& r) { r.max_faults = 0; }, "invalid_argument.lifecycle.config",
       ""},
      {"zero section limit", [](LifecycleRecoveryRequest& r) { r.max_snapshot_sections = 0; },
       "invalid_argument.lifecycle.config", ""},
      {"table object references",
       [](LifecycleRecoveryRequest& r) { r.table_object_refs.push_back(ObjectLayout::wal_segment(1).value()); },
       "corruption.lifecycle.recovery", "table object recovery references require a table manifest"},
      {"lossy request under a strict plan", [](LifecycleRecoveryRequest& r) { r.lossy = true; },
       "invalid_argument.lifecycle.open_plan", "lossy recovery request requires lossy open plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleRecoveryRequest request = *base;
    c.change(request);
    auto checked = request.validate(strict_plan);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), c.code);
    // An empty expected message means the reason is not compared; the cases with a zero limit use
    // it and check the code alone.
    if (!c.message.empty()) {
      EXPECT_EQ(checked.error().reason(), c.message);
    }
  }
  // Repeats the zero fault limit to check the field name and reason, which the table above has no
  // column for.
  LifecycleRecoveryRequest zero_faults = *base;
  zero_faults.max_faults = 0;
  auto refused = zero_faults.validate(strict_plan);
  EXPECT_EQ(refused.error().field(), "max_faults");
  EXPECT_EQ(refused.error().reason(), "must be nonzero");
}

}  // namespace
}  // namespace recovery_runtime_test
}  // namespace morvex::storage::lifecycle::recovery
