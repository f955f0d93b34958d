// Checkpoints of a real branch catalog into real database-manifest and
// snapshot objects (local filesystem and memory backends) with a real WAL in
// a temp directory: what the snapshot holds when read back, what the manifest
// records, which WAL segments the follow-up deletes, and every status and
// error a checkpoint can end with.
#include "storage/lifecycle/checkpoint/checkpoint_durable.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/service_backends.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_fork.h"
#include "storage/format/snapshot_rows.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/service/snapshot_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {
namespace {

using backend::PublishError;
using backend::PublishFailureKind;
using test::catalog::r;
using test::catalog::v;
using Status = LifecycleCheckpointStatus;

// Branch ids are single bytes expanded by test::branch. Requests built by the fixture name
// kSeeded, and the flushed-through commit comes from that branch's tables; kOther serves as a
// second branch whose rows must follow its own.
constexpr uint8_t kSeeded = 0x11;
constexpr uint8_t kOther = 0x33;
// Taken from the WAL fixtures so that the manifest, the WAL and the snapshot loads in these tests
// agree on one database id.
const service::DatabaseId kDatabase = morvex::testing::kWalDatabaseId;

// Both ends are included: span(4, 6) gives {4, 5, 6}. A first above last gives an empty list.
std::vector<uint64_t> span(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t version = first; version <= last; ++version) out.push_back(version);
  return out;
}

// The bool parameter picks the backend for manifests and snapshots: true is the local filesystem,
// false is memory. The WAL lives in a temp directory in both runs, so the segment and byte checks
// mean the same under either.
class CheckpointDurableTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The manifest has to exist before any checkpoint, and its codec must equal the "identity" in
    // services; the refusal test changes the latter to show that a mismatch fails.
    ASSERT_TRUE(manifests.create_initial(kDatabase, "identity").has_value());
    ASSERT_TRUE(catalog.create_branch(test::branch(kSeeded), 1, std::nullopt).has_value());
    // Without this mark the branch gives no timeline group, and the snapshots would lack the
    // second section that several tests decode.
    seeded().mark_complete_from_birth();
  }

  // The 1 repeats the number given to create_branch, and the lookup must use the same one. value()
  // throws for a branch that was never added, so call add_branch before asking for any owner other
  // than kSeeded.
  branch::BranchLocalState& branch_state(uint8_t owner) { return *catalog.branch_state_mut(test::branch(owner), 1).value(); }
  branch::BranchLocalState& seeded() { return branch_state(kSeeded); }
  void add_branch(uint8_t owner) {
    ASSERT_TRUE(catalog.create_branch(test::branch(owner), 1, std::nullopt).has_value());
    branch_state(owner).mark_complete_from_birth();
  }

  // One WAL segment per list; the last one stays active.
  void write_wal(const std::vector<std::vector<uint64_t>>& segments) {
    // Rotation comes before each list except the first, so n lists leave n segments. Lists {1..3},
    // {4..6}, {7, 8} become segments 1, 2 and 3 with segment 3 active, which is why truncation
    // never takes the last list.
    for (size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(wal.rotate_segment().has_value());
      }
      for (const uint64_t version : segments[i]) {
        ASSERT_TRUE(wal.append_commit_record(morvex::testing::wal_record(version, 256)).has_value());
      }
    }
    ASSERT_TRUE(wal.force_durable().has_value());
  }
  // Meant for comparing two moments, not for an exact size. The iterator throws if the "wal"
  // directory does not exist yet, so take the total after write_wal.
  uint64_t wal_bytes_on_disk() const {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(wal_dir.path() / "wal")) total += entry.file_size();
    return total;
  }

  // Both follow-ups are off unless a test asks for them, so a plain request shows publication
  // alone. The header value 77 has no other role than to be found again as created_at when the
  // snapshot is loaded.
  LifecycleCheckpointRequest request(uint64_t snapshot_id, bool truncate = false) const {
    return LifecycleCheckpointRequest{.extra_sections = {},
                                      .branch_id = test::branch(kSeeded),
                                      .snapshot_id = snapshot_id,
                                      .snapshot_header_value = 77,
                                      .persist_flush_watermark = false,
                                      .truncate_wal = truncate,
                                      .skip_budget_check = false};
  }
  // The coverage test is built from the fixture's catalog at each call, so tables recorded with
  // record_durable beforehand count as durable, and it is applied to all branches alike. A nullopt
  // visible version is passed on as it is, meaning that nothing is visible.
  LifecycleResult<LifecycleCheckpointOutcome> checkpoint_all(std::optional<uint64_t> visible,
                                                             const LifecycleCheckpointRequest& req) {
    return checkpoint_durable_runtime_with_budget(
        catalog, services, *guards, visible ? std::optional(v(*visible)) : std::nullopt, req, test::branch(kSeeded),
        ledger, covered_by_durable_table_catalog(tables));
  }
  // What makes a table covered is its identity being in the catalog. The numeric facts are all 1,
  // so a boundary of 2 expected by a test cannot come from them; it has to be read from the
  // table's own rows.
  void record_durable(const std::string& identity) {
    ASSERT_TRUE(tables
                    .record_table_with_provenance(
                        identity,
                        service::TableObjectFacts{ObjectName::create("tables/x/l0001/" + identity).value(), 1, 1, 1,
                                                  1, 1},
                        format::table_manifest::TableManifestTableProvenance::flushed())
                    .has_value());
  }

  // A new service reads the stored object again, so the tests compare decoded bytes and not
  // something the checkpoint kept in memory. A failed load is recorded and yields an empty
  // container instead of throwing from value().
  service::SnapshotContainer load_snapshot(uint64_t id) const {
    auto loaded = service::SnapshotService(env.handle).load_required_for_codec(id, kDatabase, "identity");
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    return loaded.value_or(service::SnapshotContainer{});
  }
  size_t snapshot_count() const { return service::SnapshotService(env.handle).list_snapshots().value().size(); }
  // Checked after successes and failures alike: a quiesce left behind would make the next
  // checkpoint on the same guards fail.
  bool quiescing() const { return guards->is_quiescing().value(); }

  // Declaration order matters from here down, since members are built in this order and destroyed
  // in reverse. The services need env.handle, the WAL needs wal_fs and its wrapper, and wal_dir
  // must outlive them all so that the directory is removed after the WAL is closed.
  morvex::testing::ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::DatabaseManifestService manifests{env.handle};
  service::CheckpointService checkpoints{env.handle};
  morvex::testing::ScopedTempDir wal_dir;
  backend::LocalFsBackend wal_fs{wal_dir.path().string()};
  // The wrapper lets a test make WAL deletes or listings fail without disturbing manifests and
  // snapshots, whose failures are injected through env.fault instead.
  morvex::testing::CountingBackend wal_backend{wal_fs};
  // Built by a lambda called on the spot because the config has to be adjusted before open, and a
  // member initialiser takes a single expression.
  service::WalService wal = [&] {
    service::WalServiceConfig config;
    config.append_buffer_bytes = 0;
    return service::WalService::open(backend::BackendHandle::borrowed(wal_backend), kDatabase, 1,
                                     service::WalDurabilityPolicy::Standard, config)
        .value();
  }();
  // Not const on purpose of use: the codec id is swapped and restored by a test in the middle of
  // its run.
  CheckpointDurableServices services{manifests, checkpoints, wal, "identity", kDatabase};
  LifecycleBranchCatalog catalog{test::branch_config()};
  std::shared_ptr<commit::CommitBranchGuardSet> guards = commit::CommitBranchGuardSet::create();
  StorageBudgetLedger ledger = StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value();
  // Starts empty, so a table made by maker is uncovered, and its rows are copied into the
  // snapshot, until record_durable names it.
  LifecycleDurableTableCatalog tables;
  test::catalog::TableMaker maker;
};

// The generator turns the parameter into a readable suffix, so a failing run ends in /LocalFs or
// /Memory instead of /0 or /1.
INSTANTIATE_TEST_SUITE_P(Backends, CheckpointDurableTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// The whole road: rows of two branches outside the durable tables are
// published, read back identical, recorded in the manifest with the flush
// boundary the durable table proves, and the WAL segments below the snapshot
// leave the disk while replay above it is untouched.
TEST_P(CheckpointDurableTest, PublishesTheRowsNoDurableTableHoldsAndTruncatesTheWal) {
  // Versions 1 and 2 are held by a recorded table, so they must be missing from the snapshot and
  // must set the flush boundary to 2.
  const std::string durable = maker.add(seeded(), 1, {r(kSeeded, "a", 1), r(kSeeded, "b", 2)});
  record_durable(durable);
  // This table is never recorded as durable, so its row at 3 has to be copied just like a memtable
  // row.
  maker.add(seeded(), 0, {r(kSeeded, "c", 3)});
  test::catalog::append(seeded(), {r(kSeeded, "d", 4)});
  // Two rows in one append at version 5 are one commit: they count as two rows in the snapshot but
  // as a single timeline entry. The deletion of c must be copied too, or a reader would find c at
  // version 3 alive again.
  test::catalog::append(seeded(), {r(kSeeded, "a", 5, "again"), test::catalog::gone(kSeeded, "c", 5)});
  test::catalog::append(seeded(), {r(kSeeded, "e", 8)});  // above the visible version
  add_branch(kOther);
  // Version 6 equals the visible version used below, which shows that the upper bound is
  // inclusive.
  test::catalog::append(branch_state(kOther), {r(kOther, "x", 6)});
  // The cut falls exactly at the visible version: segment 2 ends at 6 and segment 3 begins at 7,
  // so two whole segments lie at or below the snapshot.
  write_wal({span(1, 3), span(4, 6), span(7, 8)});
  const uint64_t wal_before = wal_bytes_on_disk();

  auto outcome = checkpoint_all(6, request(1, true));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::Completed) << debug_string(*outcome);
  EXPECT_EQ(outcome->snapshot_watermark, v(6));
  EXPECT_EQ(outcome->snapshot_id, 1u);
  EXPECT_EQ(outcome->snapshot_object, ObjectName::create("snapshots/0000000000000001").value());
  EXPECT_EQ(outcome->active_wal_segment, 3u);
  // Five rows: c at 3, d at 4, a and the deletion of c at 5, and x at 6. The rows at 1 and 2 are
  // in the durable table, and e at 8 is above the visible version.
  EXPECT_EQ(outcome->row_count, 5u);
  EXPECT_EQ(outcome->branch_id, test::branch(kSeeded));
  EXPECT_EQ(outcome->failure, std::nullopt);
  EXPECT_EQ(outcome->health, std::nullopt);
  // No watermark follow-up was requested, so its result is absent, even though the manifest
  // publication itself records a flushed-through commit, checked further down.
  EXPECT_EQ(outcome->flush_watermark, std::nullopt);
  EXPECT_FALSE(quiescing());

  // Read back: the rows in table order, branch by branch, and both timelines.
  const service::SnapshotContainer snapshot = load_snapshot(1);
  EXPECT_EQ(snapshot.snapshot_watermark, 6u);
  EXPECT_EQ(snapshot.created_at, core::Timestamp(77));
  // Section 0 holds the rows and section 1 the timelines; the decoding below relies on that order.
  ASSERT_EQ(snapshot.sections.size(), 2u);
  std::vector<StorageRow> expected = {r(kSeeded, "c", 3), test::catalog::gone(kSeeded, "c", 5), r(kSeeded, "d", 4),
                                      r(kSeeded, "a", 5, "again")};
  // Sorting is per branch. The other branch's row is appended afterwards and not sorted in,
  // because the payload finishes one branch before it starts the next.
  sort_rows_in_table_order(expected);
  expected.push_back(r(kOther, "x", 6));
  EXPECT_EQ(format::snapshot_rows::decode_snapshot_row_payload(snapshot.sections[0].payload).value(), expected);
  auto groups =
      format::snapshot_timeline::decode_snapshot_timeline_payload(snapshot.sections[1].payload, snapshot.sections[1].kind)
          .value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], timeline_group_for_branch(seeded(), v(6)).value());
  EXPECT_EQ(groups[0].entries.size(), 2u);  // versions 4 and 5
  EXPECT_EQ(groups[1].branch_id, test::branch(kOther));

  const service::DatabaseManifest manifest = manifests.load_required().value();
  EXPECT_EQ(manifest.snapshot_id, 1u);
  EXPECT_EQ(manifest.snapshot_watermark, 6u);
  EXPECT_EQ(manifest.active_wal_segment, 3u);
  // The snapshot reaches 6, but the durable table proves only its own newest version, 2. The two
  // marks are separate, and copying rows into a snapshot does not by itself raise this one.
  EXPECT_EQ(manifest.flushed_through_commit_id, 2u);

  // Segments 1 and 2 hold only versions up to 6; the active one stays.
  ASSERT_TRUE(outcome->wal_truncation.has_value());
  EXPECT_EQ(outcome->wal_truncation->deleted_count, 2u);
  EXPECT_EQ(outcome->wal_truncation->retention_watermark, 6u);
  // The counts above are the service's own report; the directory size confirms that files really
  // went away.
  EXPECT_LT(wal_bytes_on_disk(), wal_before);
  std::vector<uint64_t> replayed;
  // The visit starts after 6, exclusive. Finding exactly 7 and 8 shows that truncation took
  // nothing that recovery from this snapshot would still have to replay.
  ASSERT_TRUE(wal.visit_records_after(6, [&](service::WalRecord&& record) {
                   replayed.push_back(record.commit_version().get());
                   return service::WalVisitControl::Continue;
                 }).has_value());
  EXPECT_EQ(replayed, span(7, 8));

  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  EXPECT_TRUE(converted.is_completed());
  EXPECT_EQ(converted.kind, MaintenanceTaskKind::Checkpoint);
  EXPECT_EQ(converted.objects, std::vector<std::string>{"snapshots/0000000000000001"});
  EXPECT_EQ(converted.object_count, 1u);
  EXPECT_EQ(next_snapshot_id_after_checkpoint(*outcome).value(), 2u);

  // A second checkpoint under the same id is refused before anything is written.
  auto again = checkpoint_all(8, request(1));
  // The visible version had moved on to 8, so there was something new to publish; the repeated id
  // alone causes the refusal. The manifest already names snapshot 1, and a new id has to be above
  // it.
  EXPECT_EQ(again.error().to_string(), "checkpoint publication failed: checkpoint snapshot id must advance");
  EXPECT_EQ(snapshot_count(), 1u);
  EXPECT_FALSE(quiescing());
}

// Three ways to have nothing to publish: no visible version, version 0, and version 3 when the
// only row is at 4. None of them is an error.
TEST_P(CheckpointDurableTest, NothingVisibleIsAnEmptyOutcomeThatWritesNothing) {
  test::catalog::append(seeded(), {r(kSeeded, "a", 4)});
  for (const std::optional<uint64_t> visible : {std::optional<uint64_t>(), std::optional<uint64_t>(0),
                                                std::optional<uint64_t>(3)}) {
    auto outcome = checkpoint_all(visible, request(5, true));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // Comparing the whole outcome also proves that the id 5 and the truncation asked for in the
    // request left no trace in it.
    EXPECT_EQ(*outcome, LifecycleCheckpointOutcome::unpublished(test::branch(kSeeded), Status::NoVisibleRows));
    EXPECT_FALSE(quiescing());
  }
  EXPECT_EQ(snapshot_count(), 0u);
  EXPECT_EQ(manifests.load_required().value().snapshot_id, std::nullopt);

  const MaintenanceOutcome converted =
      LifecycleCheckpointOutcome::unpublished(test::branch(kSeeded), Status::NoVisibleRows).maintenance_outcome();
  // Deferred and not failed: the task had nothing to do yet, so the caller should not count this
  // as a fault.
  EXPECT_TRUE(converted.is_deferred());
  EXPECT_EQ(converted.reason, "checkpoint has no visible rows to publish");
  EXPECT_EQ(converted.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_TRUE(converted.objects.empty());
}

// Rows only in durable tables still move the recovery point: a snapshot
// with an empty row section; a branch whose timeline is not complete adds no
// timeline section.
TEST_P(CheckpointDurableTest, ADurableBaseAloneStillPublishesAnEmptyRowSection) {
  // A state whose timeline was never seeded nor marked complete.
  auto state = branch::BranchLocalState::create(test::branch(kSeeded), test::branch_config()).value();
  // The table straddles the visible version 5: its row at 2 counts, its row at 9 does not. There
  // is no memtable row, so nothing is left to copy.
  record_durable(maker.add(state, 1, {r(kSeeded, "a", 2), r(kSeeded, "b", 9)}));
  // A separate catalog is needed because the fixture's own already holds this branch with its
  // timeline marked complete.
  LifecycleBranchCatalog fresh{test::branch_config()};
  LifecycleBranchDescriptor descriptor;
  descriptor.branch_id = test::branch(kSeeded);
  ASSERT_TRUE(fresh.install_new_branch_state(descriptor, std::move(state)).has_value());

  auto outcome = checkpoint_durable_runtime_with_budget(fresh, services, *guards, v(5), request(3), test::branch(kSeeded),
                                                        ledger, covered_by_durable_table_catalog(tables));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Compare the test above, where zero rows gave NoVisibleRows. Here the row count is also zero,
  // but a covered table with a row at or below 5 gives the checkpoint a base worth recording.
  EXPECT_EQ(outcome->status, Status::Completed);
  EXPECT_EQ(outcome->row_count, 0u);
  const service::SnapshotContainer snapshot = load_snapshot(3);
  // One section, not two: an incomplete timeline is left out altogether rather than written as an
  // empty one, which a reader could take for a full history.
  ASSERT_EQ(snapshot.sections.size(), 1u);
  EXPECT_TRUE(format::snapshot_rows::decode_snapshot_row_payload(snapshot.sections[0].payload).value().empty());
  // The straddling table proves only its row at 2.
  EXPECT_EQ(manifests.load_required().value().flushed_through_commit_id, 2u);
}

// The check looks at the whole catalog, not just the branch named in the request, and answers
// before guards, rows or services come into play.
TEST_P(CheckpointDurableTest, StructuralDeferralsComeBeforeAnyWork) {
  // A non-seeded branch with a level table does not defer; the inherited
  // layer of its fork does.
  add_branch(0x21);
  maker.add(branch_state(0x21), 1, {r(0x21, "a", 1)});
  EXPECT_EQ(checkpoint_structural_deferral(catalog).value(), std::nullopt);
  // The parent needs a table at or below version 1 for the fork to inherit; a layer over that
  // table is what makes the child defer.
  auto fork = branch::BranchForkSource(branch_state(0x21)).fork_into_empty_child_at_version(test::branch(0x22), v(1));
  ASSERT_TRUE(fork.has_value()) << fork.error().to_string();
  LifecycleBranchDescriptor child;
  child.branch_id = test::branch(0x22);
  // The deferral starts once the child is installed in the catalog. The fork's state is moved in,
  // so fork->child must not be used afterwards.
  ASSERT_TRUE(catalog.install_new_branch_state(child, std::move(fork->child)).has_value());
  EXPECT_EQ(checkpoint_structural_deferral(catalog).value(), Status::DeferredInheritedLayers);

  // Held commits do not matter: the deferral is answered before the quiesce.
  auto held = guards->try_acquire_branch(test::branch(kSeeded)).value();
  auto outcome = checkpoint_all(1, request(1));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The outcome carries the requested branch, although the inherited layer belongs to branch 0x22.
  // The reason does not name the branch that caused it.
  EXPECT_EQ(*outcome, LifecycleCheckpointOutcome::unpublished(test::branch(kSeeded), Status::DeferredInheritedLayers));
  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  EXPECT_EQ(converted.reason, "checkpoint deferred: branch holds unmaterialized inherited layers");
  // Retryable because the obstacle can go away: once the inherited layers are materialized, the
  // same request can succeed.
  EXPECT_TRUE(converted.retryable);
  EXPECT_EQ(snapshot_count(), 0u);
}

// A second branch with its own durable tables: each branch's covered tables
// are judged by that branch's test, only uncovered rows go into the
// snapshot, and the flushed-through commit comes from the seeded branch's
// tables alone (recovery checks it against them), though the other branch's
// durable table holds a later commit.
TEST_P(CheckpointDurableTest, NonSeededDurableBaseIsADeltaAndLeavesTheSeededBoundary) {
  record_durable(maker.add(seeded(), 1, {r(kSeeded, "a", 1), r(kSeeded, "b", 2)}));
  test::catalog::append(seeded(), {r(kSeeded, "c", 5)});
  add_branch(kOther);
  // Version 4 here is later than the seeded branch's newest durable version, 2. That gap is what
  // lets the final check tell whose tables set the boundary.
  const std::string other_durable = maker.add(branch_state(kOther), 1, {r(kOther, "x", 3), r(kOther, "y", 4)});
  record_durable(other_durable);
  const std::string other_pending = maker.add(branch_state(kOther), 0, {r(kOther, "z", 6)});
  // An older x at 3 sits in the durable table. Rows are kept per version, so the one at 7 is still
  // uncovered and must be copied.
  test::catalog::append(branch_state(kOther), {r(kOther, "x", 7, "again")});

  // The seeded branch's test covers nothing of the other branch: its
  // pending table would stay out of the snapshot if tests were shared.
  const CheckpointCoveredTableTestFor covered_for = [&](const core::BranchId& branch_id) -> CheckpointCoveredTableTest {
    // The return type is spelled out because the two returns have different types. The inner
    // lambda copies the identity, since the test it returns is used after this call has ended.
    if (branch_id == test::branch(kSeeded)) return covered_by_durable_table_catalog(tables);
    return [other_durable](const table::TableIdentity& identity) { return identity.str() == other_durable; };
  };
  auto outcome = checkpoint_durable_runtime_with_budget(catalog, services, *guards, v(7), request(1),
                                                        test::branch(kSeeded), ledger, covered_for);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::Completed) << debug_string(*outcome);
  const service::SnapshotContainer snapshot = load_snapshot(1);
  std::vector<StorageRow> other_rows = {r(kOther, "z", 6), r(kOther, "x", 7, "again")};
  sort_rows_in_table_order(other_rows);
  std::vector<StorageRow> expected = {r(kSeeded, "c", 5)};
  expected.insert(expected.end(), other_rows.begin(), other_rows.end());
  EXPECT_EQ(format::snapshot_rows::decode_snapshot_row_payload(snapshot.sections[0].payload).value(), expected);
  const service::DatabaseManifest manifest = manifests.load_required().value();
  EXPECT_EQ(manifest.snapshot_watermark, 7u);
  // Neither 4, from the other branch's durable table, nor 7, the snapshot's watermark: the seeded
  // branch's table ends at 2.
  EXPECT_EQ(manifest.flushed_through_commit_id, 2u);
}

// The refusals share one fixture and mostly ask for id 1, which also shows that a refused attempt
// does not use up its id: the last step publishes under it.
TEST_P(CheckpointDurableTest, RefusalsBeforePublicationLeaveNothingBehind) {
  test::catalog::append(seeded(), {r(kSeeded, "a", 2)});

  // Id 0 is refused before the quiesce is even asked for.
  auto quiesce = guards->try_begin_quiesce().value();
  // The test itself holds the quiesce at this point. If the id were checked later, this call would
  // return the commit-runtime error seen below instead of the config error.
  auto zero = checkpoint_all(2, request(0));
  EXPECT_EQ(zero.error().to_string(),
            "invalid lifecycle config checkpoint_snapshot_id: checkpoint snapshot id must be nonzero");
  EXPECT_EQ(checkpoint_durable_branch_with_budget(seeded(), services, *guards, v(2), request(0), ledger,
                                                  covered_by_durable_table_catalog(tables))
                .error(),
            zero.error());
  // With a valid id the call gets as far as the quiesce, which cannot be begun a second time while
  // the first is held.
  auto refused = checkpoint_all(2, request(1));
  EXPECT_EQ(refused.error().to_string(), "lifecycle lower layer commit-runtime failed: commit runtime failed");
  EXPECT_NE(refused.error().source_as<commit::CommitRuntimeError>(), nullptr);
  // Must come before the remaining steps, or each of them would stop at the quiesce and never
  // reach the failure it is meant to show.
  quiesce.release();

  // A collection failure releases the quiesce and publishes nothing.
  test::catalog::append(seeded(), {r(kSeeded, "b", 3)});
  // The same key at the same version is now in the memtable and in an uncovered table, which is a
  // duplicate at version 3. The later steps use visible version 2, so the duplicate stays out of
  // their reach.
  maker.add(seeded(), 0, {r(kSeeded, "b", 3)});
  auto duplicate = checkpoint_all(3, request(1));
  EXPECT_EQ(duplicate.error().to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  EXPECT_FALSE(quiescing());

  // An unreadable manifest.
  env.fault->on_read = [](const ObjectName& name) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    // Returning nullopt lets the read go through, so only the current manifest is unreadable.
    if (name.text() != "manifest/current") return std::nullopt;
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::PermissionDenied, "denied"));
  };
  auto unread = checkpoint_all(2, request(1));
  EXPECT_EQ(unread.error().to_string(), "lifecycle lower layer service failed: database manifest service failed");
  env.fault->on_read = nullptr;

  // A codec the manifest does not have fails inside the service, before the snapshot.
  services.codec_id = "zstd";
  auto codec = checkpoint_all(2, request(1));
  EXPECT_EQ(codec.error().to_string(), "lifecycle lower layer service failed: checkpoint service failed");
  EXPECT_NE(codec.error().source_as<service::CheckpointServiceError>(), nullptr);
  services.codec_id = "identity";

  // The budget is asked, not charged; skipping it publishes.
  StorageRuntimeBudget small = StorageRuntimeBudget::default_budget();
  small.generated_artifact_bytes = 8;
  // Its own ledger, so the tight limit does not touch the fixture's default one.
  const StorageBudgetLedger tight = StorageBudgetLedger::create(small).value();
  auto over = checkpoint_durable_runtime_with_budget(catalog, services, *guards, v(2), request(1), test::branch(kSeeded),
                                                     tight, covered_by_durable_table_catalog(tables));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(over.error().pool(), StorageBudgetPool::GeneratedArtifact);
  EXPECT_EQ(over.error().reason(), "checkpoint artifact exceeds storage budget");
  EXPECT_GT(over.error().requested_bytes(), 8u);
  EXPECT_EQ(over.error().requested_count(), 0u);
  // Sums up all refusals so far: no snapshot object exists and the manifest names none.
  EXPECT_EQ(snapshot_count(), 0u);
  EXPECT_EQ(manifests.load_required().value().snapshot_id, std::nullopt);

  LifecycleCheckpointRequest skip = request(1);
  skip.skip_budget_check = true;
  auto published = checkpoint_durable_runtime_with_budget(catalog, services, *guards, v(2), skip,
                                                          test::branch(kSeeded), tight,
                                                          covered_by_durable_table_catalog(tables));
  ASSERT_TRUE(published.has_value()) << published.error().to_string();
  EXPECT_EQ(published->status, Status::Completed);
  // Equal to the usage of a newly created ledger, after one refusal and one publication: neither
  // of them reserved anything.
  EXPECT_EQ(tight.usage(), StorageBudgetLedger::create(small).value().usage());
}

// Once the snapshot object exists the checkpoint reports, never fails: the
// orphan is named, the follow-ups are skipped and the next id passes it.
TEST_P(CheckpointDurableTest, ManifestFailuresAfterTheSnapshotAreOutcomes) {
  test::catalog::append(seeded(), {r(kSeeded, "a", 2)});
  // Segment 1 ends at version 2, the visible version below, so a truncation would be entitled to
  // delete it. That gives the final check on its file a meaning.
  write_wal({span(1, 2), {3}});
  struct Case {
    PublishFailureKind failure;
    Status status;
    std::string_view reason;
  };
  const Case cases[] = {
      {PublishFailureKind::FailedBeforeVisibility, Status::ManifestUpdateFailed,
       "checkpoint snapshot published before manifest update failed"},
      {PublishFailureKind::VisibilityUnknown, Status::ManifestVisibilityUncertain,
       "checkpoint final manifest visibility is uncertain"},
  };
  uint64_t id = 4;
  for (const Case& c : cases) {
    // The hook holds a reference to this local, so it must not run after the iteration; the next
    // pass installs a new one.
    bool snapshot_written = false;
    env.fault->on_publish = [&](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                                const morvex::testing::FaultBackend&)
        -> std::optional<Result<backend::PublishOutcome, PublishError>> {
      if (name.text().starts_with("snapshots/")) snapshot_written = true;
      // Manifest writes before the snapshot object go through; only those after it fail. Failing
      // earlier ones would be a refusal with nothing published, not the orphan case wanted here.
      if (name.text() != "manifest/current" || !snapshot_written) return std::nullopt;
      return std::unexpected(
          PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"), c.failure));
    };
    auto outcome = checkpoint_all(2, request(id, true));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // Object names pad the id to 16 digits. Fifteen zeros plus the id fit only while the id has
    // one digit, as 4 and 5 do.
    const std::string object = "snapshots/000000000000000" + std::to_string(id);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->snapshot_id, id);
    EXPECT_EQ(outcome->snapshot_object->text(), object);
    EXPECT_EQ(outcome->snapshot_watermark, v(2));
    EXPECT_EQ(outcome->row_count, 1u);
    // The rest of the outcome describes the snapshot that was written, but no active segment is
    // given because the manifest update that records it was not confirmed.
    EXPECT_EQ(outcome->active_wal_segment, std::nullopt);
    EXPECT_EQ(outcome->failure, LifecycleError::checkpoint_snapshot_orphaned(object, c.reason));
    EXPECT_EQ(outcome->failure->code(), "ambiguous_commit.lifecycle.checkpoint_snapshot");
    EXPECT_EQ(outcome->health, RecoveryHealth::degraded(2, {RecoveryFault{c.reason, std::nullopt, 9}}));
    EXPECT_EQ(outcome->wal_truncation, std::nullopt);  // the follow-ups did not run

    const MaintenanceOutcome converted = outcome->maintenance_outcome();
    EXPECT_TRUE(converted.is_failed());
    EXPECT_EQ(converted.reason, c.reason);
    EXPECT_EQ(converted.source_error, outcome->failure);
    EXPECT_EQ(converted.objects, std::vector<std::string>{object});
    EXPECT_EQ(converted.fault_count, 1u);
    // The orphan still occupies its id, so the next attempt must skip it: after 4 the loop goes on
    // with 5, although the manifest never recorded 4.
    EXPECT_EQ(next_snapshot_id_after_checkpoint(*outcome).value(), id + 1);
    ++id;
  }
  // One orphan per case; neither failure path removes the object it wrote.
  EXPECT_EQ(snapshot_count(), 2u);
  env.fault->on_publish = nullptr;
  EXPECT_TRUE(std::filesystem::exists(morvex::testing::object_file(wal_dir.path(), morvex::testing::wal_segment_name(1))));
}

// The steps build on one another: each checkpoint takes the next id, and each injected failure is
// cleared before the following step so that the cases stay apart.
TEST_P(CheckpointDurableTest, FollowUpsPersistTheFlushWatermarkAndReportTheirFailures) {
  test::catalog::append(seeded(), {r(kSeeded, "a", 2)});
  write_wal({{1}, {2}, {3}});

  // The flush watermark rises on the checkpoint's own proof.
  LifecycleCheckpointRequest persist = request(1);
  persist.persist_flush_watermark = true;
  auto raised = checkpoint_all(2, persist).value();
  EXPECT_EQ(raised.status, Status::Completed);
  EXPECT_EQ(raised.flush_watermark, (FlushWatermarkPersistResult{2, 2, false}));
  // No table was recorded as durable here, so the 2 comes from the checkpoint at version 2 and not
  // from a table boundary.
  EXPECT_EQ(manifests.load_required().value().flushed_through_commit_id, 2u);

  // Its failure: status 6, and the truncation is not attempted.
  int manifest_publishes = 0;
  env.fault->on_publish = [&](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                              const morvex::testing::FaultBackend&)
      -> std::optional<Result<backend::PublishOutcome, PublishError>> {
    // The counter moves only for the manifest object, because the name test comes first. Writes 1
    // and 2 belong to the publication and pass; the third is the flush watermark, and it fails.
    if (name.text() != "manifest/current" || ++manifest_publishes < 3) return std::nullopt;
    return std::unexpected(PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"),
                                        PublishFailureKind::FailedBeforeVisibility));
  };
  test::catalog::append(seeded(), {r(kSeeded, "b", 3)});
  persist.snapshot_id = 2;
  // Truncation is requested so that its missing result below proves it was skipped, not merely
  // never asked for.
  persist.truncate_wal = true;
  auto failed = checkpoint_all(3, persist).value();
  env.fault->on_publish = nullptr;
  EXPECT_EQ(failed.status, Status::FlushWatermarkFailed);
  EXPECT_EQ(failed.snapshot_id, 2u);
  // Unlike the orphan case, the active segment is present: the manifest update had succeeded
  // before the follow-up failed, and the manifest names snapshot 2.
  EXPECT_EQ(failed.active_wal_segment, 3u);
  EXPECT_EQ(failed.failure->to_string(), "checkpoint publication failed: checkpoint flush watermark persistence failed");
  EXPECT_EQ(failed.health, RecoveryHealth::degraded(2, {RecoveryFault{
                                                           "checkpoint flush watermark persistence failed",
                                                           std::nullopt, 9}}));
  EXPECT_EQ(failed.wal_truncation, std::nullopt);
  EXPECT_EQ(manifests.load_required().value().snapshot_id, 2u);
  const MaintenanceOutcome converted = failed.maintenance_outcome();
  // Reported as failed although the snapshot is published and recorded; the object is still listed
  // so that the caller knows it exists.
  EXPECT_TRUE(converted.is_failed());
  EXPECT_EQ(converted.reason, "checkpoint flush watermark persistence failed");
  EXPECT_EQ(converted.objects, std::vector<std::string>{"snapshots/0000000000000002"});

  // A single segment that cannot be deleted keeps the status, with the
  // truncation's own health.
  wal_backend.fail_delete = [&](const ObjectName& name) -> std::optional<backend::DeleteError> {
    if (name.text() != morvex::testing::wal_segment_name(1)) return std::nullopt;
    return backend::DeleteError(name, backend::BackendError(backend::BackendErrorKind::PermissionDenied, "injected"),
                                backend::DeleteFailureKind::FailedBeforeRemoval);
  };
  // The visible version is still 3: a higher id is enough, and the watermark need not advance.
  auto partly = checkpoint_all(3, request(3, true)).value();
  EXPECT_EQ(partly.status, Status::Completed);
  ASSERT_TRUE(partly.wal_truncation.has_value());
  EXPECT_EQ(partly.wal_truncation->failed_count, 1u);
  // Segments 1 and 2 are both due and segment 3 is active. Segment 1 fails and segment 2 is still
  // deleted, so one failure does not stop the pass.
  EXPECT_EQ(partly.wal_truncation->deleted_count, 1u);
  EXPECT_EQ(partly.health, partly.wal_truncation->health);
  ASSERT_TRUE(partly.health.has_value());
  EXPECT_EQ(partly.health->faults()[0].reason, "WAL truncation failed for one or more segments");
  EXPECT_TRUE(partly.maintenance_outcome().is_completed());
  wal_backend.fail_delete = nullptr;

  // The WAL service failing as a whole: still completed, with a health debt.
  wal_backend.fail_list_prefix = [](const ObjectPrefix&) -> std::optional<backend::BackendError> {
    return backend::BackendError(backend::BackendErrorKind::Unavailable, "injected");
  };
  auto unlisted = checkpoint_all(3, request(4, true)).value();
  wal_backend.fail_list_prefix = nullptr;
  EXPECT_EQ(unlisted.status, Status::Completed);
  // With the listing refused there is no per-segment report at all, unlike the previous step, so
  // the checkpoint supplies the health entry itself.
  EXPECT_EQ(unlisted.wal_truncation, std::nullopt);
  EXPECT_EQ(unlisted.health,
            RecoveryHealth::degraded(2, {RecoveryFault{"checkpoint WAL truncation failed", std::nullopt, 9}}));
  EXPECT_EQ(unlisted.maintenance_outcome().fault_count, 1u);
}

TEST_P(CheckpointDurableTest, TheOneBranchRoadTakesOnlyItsBranch) {
  test::catalog::append(seeded(), {r(kSeeded, "a", 2)});
  add_branch(kOther);
  // Same version as the seeded row, so only the choice of branch can keep it out of the snapshot.
  test::catalog::append(branch_state(kOther), {r(kOther, "x", 2)});
  const CheckpointCoveredTableTest covered = covered_by_durable_table_catalog(tables);

  // The request names kSeeded while the state passed in is kOther's. The mismatch is an error and
  // publishes nothing, so id 1 is free for the next call.
  auto mismatch = checkpoint_durable_branch_with_budget(branch_state(kOther), services, *guards, v(2), request(1),
                                                        ledger, covered);
  EXPECT_EQ(mismatch.error().to_string(), "maintenance task failed: checkpoint branch id must match branch state");

  auto outcome = checkpoint_durable_branch_with_budget(seeded(), services, *guards, v(2), request(1), ledger, covered);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::Completed);
  EXPECT_EQ(outcome->row_count, 1u);
  EXPECT_FALSE(quiescing());
  const service::SnapshotContainer snapshot = load_snapshot(1);
  EXPECT_EQ(format::snapshot_rows::decode_snapshot_row_payload(snapshot.sections[0].payload).value(),
            std::vector<StorageRow>{r(kSeeded, "a", 2)});
  ASSERT_EQ(snapshot.sections.size(), 2u);
  auto groups =
      format::snapshot_timeline::decode_snapshot_timeline_payload(snapshot.sections[1].payload, snapshot.sections[1].kind)
          .value();
  // A single group: the other branch has a complete timeline too, but this road leaves it out
  // together with its rows.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].branch_id, test::branch(kSeeded));
}

}  // namespace
}  // namespace morvex::storage::lifecycle
