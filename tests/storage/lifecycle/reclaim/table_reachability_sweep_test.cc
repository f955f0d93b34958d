/*
 * Runs the table object sweep against a real local backend and checks which table objects it moves
 * into quarantine and which it leaves. A sweep gathers what manifests, runtime pins and in-flight
 * reservations still reach, takes the remaining listed objects as candidates, claims them, reads
 * the pins again and moves those still unpinned. Builds take part in the same protocol: they
 * reserve an output before writing it, then verify and install it under the runtime lock. The
 * tests cut in at chosen points through backend fault hooks and a hook on the pin read, and one
 * races a builder thread against repeated sweeps. The last tests replace the simple pin set with
 * real branch states, a table catalog and a view publisher.
 */
#include "storage/lifecycle/reclaim/table_reachability_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "fixtures/branch_tables.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/lifecycle/reclaim/quarantine_purge.h"
#include "storage/lifecycle/reclaim/quarantine_repair.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"

namespace morvex::storage::lifecycle {
namespace table_reachability_sweep_test {
namespace {

using namespace format::table_manifest;
using backend::BackendError;
using backend::BackendErrorKind;
using format::Bytes;
using morvex::testing::ServiceBackend;
using QS = LifecycleQuarantineStatus;

// Only the last of the 16 bytes varies, so ids with different tags are distinct and otherwise
// zero.
core::BranchId branch(uint8_t tag) {
  std::array<uint8_t, 16> b{};
  b[15] = tag;
  return core::BranchId(b);
}

const core::BranchId kMain = branch(1);
const core::BranchId kChild = branch(2);
const service::QuarantineDatabaseId kDb = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1};

// The owner is part of the object name, so the same id under kMain and kChild names two different
// objects.
ObjectName table(const core::BranchId& owner, std::string_view id) {
  return ObjectLayout::table_object(core::to_string(owner), 1, id).value();
}

// Builds one manifest reference per object, all with the same facts and bounds, since these tests
// tell tables apart by object name. The identity is the object name with each slash turned into a
// dot, and the ordinal is the position in the list, from 0.
std::vector<TableManifestTableRef> refs(const std::vector<ObjectName>& objects) {
  std::vector<TableManifestTableRef> out;
  for (const ObjectName& object : objects) {
    std::string identity = object.text();
    std::replace(identity.begin(), identity.end(), '/', '.');
    auto bounds = TableManifestTableBounds::create(Bytes{'a'}, Bytes{'b'}, Bytes{'a', 1}, Bytes{'b', 2}).value();
    out.push_back(TableManifestTableRef::create(identity, object, static_cast<uint32_t>(out.size()),
                                                TableManifestTableFacts{100, 10, 2, {3, 9}, {}}, bounds, {})
                      .value());
  }
  return out;
}

// A runtime reduced to what a sweep touches: its lock, the two registries,
// the objects its branch states hold and whether a retired view is alive.
struct MiniRuntime {
  std::mutex lock;
  // Both registries are shared pointers because the sweep's runtime and the reservation guards
  // hold them alongside the test.
  std::shared_ptr<InFlightTableOutputs> in_flight = std::make_shared<InFlightTableOutputs>();
  std::shared_ptr<InFlightTableOutputs> claims = std::make_shared<InFlightTableOutputs>();
  std::set<ObjectName> installed;  // guarded by `lock`
  bool retired_view_alive = false;
  RecoveryHealth health;
  std::function<void()> on_pins;  // runs under the lock after each pin read
  // When set, these stand in for `installed` and `retired_view_alive`.
  std::function<std::vector<ObjectName>()> runtime_pins;
  std::function<bool()> retired_view;

  // The callbacks capture this and read the fields when called, so a test can change pins, health
  // or the retired flag between sweeps. The MiniRuntime must outlive the value returned.
  TableObjectSweepRuntime runtime() {
    return TableObjectSweepRuntime{lock, in_flight, claims,
                                   [this] {
                                     // The pins are copied before on_pins runs. An install made by
                                     // that hook is therefore missing from this read and first
                                     // appears in the next one, which is how a test places an
                                     // install between two reads.
                                     std::vector<ObjectName> pins =
                                         runtime_pins ? runtime_pins()
                                                      : std::vector<ObjectName>(installed.begin(), installed.end());
                                     if (on_pins) on_pins();
                                     return pins;
                                   },
                                   [this] { return retired_view ? retired_view() : retired_view_alive; },
                                   [this] { return health; }};
  }
};

// Fixture with real manifest, object and quarantine services over one local backend. The services
// are built from env, so env comes first among the members.
class TableObjectSweepTest : public ::testing::Test {
 protected:
  ServiceBackend env = morvex::testing::local_service_backend();
  service::TableManifestService manifests{env.handle};
  service::TableObjectService objects{env.handle};
  service::QuarantineService quarantine{env.handle};
  TableObjectSweepServices services{manifests, objects, quarantine, "identity", kDb};
  MiniRuntime mini;
  // Grows with every published manifest, whichever branch it belongs to, so a replacement carries
  // a higher number than the manifest it replaces.
  uint64_t sequence = 1;

  void put(const ObjectName& name, uint8_t fill = 7) {
    ASSERT_TRUE(env.handle.write_object(name, Bytes(64, fill)).has_value());
  }
  bool exists(const ObjectName& name) { return objects.object_exists(name).value(); }
  // Own tables go into level 0, and inherited ones into a layer whose source is kMain. Empty lists
  // add no level or layer, so passing two empty lists replaces a manifest with one that references
  // no table.
  void publish_manifest(const core::BranchId& owner, std::vector<ObjectName> own, std::vector<ObjectName> inherited) {
    std::vector<TableManifestLevel> levels;
    if (!own.empty()) levels.push_back(TableManifestLevel::create(0, refs(own)).value());
    std::vector<TableManifestInheritedLayer> layers;
    if (!inherited.empty()) {
      std::vector<TableManifestLevel> parent;
      parent.push_back(TableManifestLevel::create(0, refs(inherited)).value());
      layers.push_back(TableManifestInheritedLayer::create(0, kMain, std::nullopt, 5, 0, std::move(parent)).value());
    }
    auto manifest = TableManifest::create(owner, std::nullopt, sequence++, std::move(levels), std::move(layers), {});
    ASSERT_TRUE(manifest.has_value());
    ASSERT_TRUE(manifests.publish_replace_manifest(owner, *manifest).has_value());
  }
  // The branch given here is the one whose inventory receives the entries, but candidates can
  // belong to other branches. A sweep for kMain also moves unreachable tables of kChild.
  TableObjectSweepReport sweep(const core::BranchId& branch_id = kMain) {
    auto runtime = mini.runtime();
    return run_table_object_sweep(runtime, services, branch_id, 1234);
  }
  std::vector<service::QuarantineEntry> inventory(const core::BranchId& b = kMain) {
    return quarantine.load_inventory(b, kDb, "identity").value().inventory.entries();
  }
};

TEST_F(TableObjectSweepTest, MovesOnlyWhatNothingReaches) {
  // Four objects each have a single reason to stay: a branch's own manifest, another branch's
  // inherited layer, an installed pin and a reservation. The two garbage objects have none.
  const ObjectName own = table(kMain, "own");
  const ObjectName inherited = table(kMain, "inherited");
  const ObjectName unpublished = table(kMain, "installed-not-in-a-manifest");
  const ObjectName building = table(kMain, "being-built");
  const ObjectName garbage = table(kMain, "garbage");
  const ObjectName child_garbage = table(kChild, "garbage");
  for (const auto& name : {own, inherited, unpublished, building, garbage, child_garbage}) put(name);
  publish_manifest(kMain, {own}, {});
  // The object lives under kMain but only the child's manifest names it, so a sweep that read just
  // kMain's manifest would take it.
  publish_manifest(kChild, {}, {inherited});
  mini.installed = {unpublished};
  // The guard lives until the end of the test, so the object being built is spared by the second
  // sweep as well.
  InFlightOutputsGuard reservation(mini.in_flight);
  reservation.reserve(building);

  const TableObjectSweepReport report = sweep();
  ASSERT_TRUE(report.sweep);
  EXPECT_EQ(report.sweep->quarantine_candidates(), (std::vector<ObjectName>{garbage, child_garbage}));
  ASSERT_EQ(report.quarantines.size(), 2u);
  for (const auto& moved : report.quarantines) EXPECT_EQ(moved.status, QS::Quarantined) << debug_string(moved);
  for (const auto& name : {own, inherited, unpublished, building}) EXPECT_TRUE(exists(name)) << name.text();
  EXPECT_FALSE(exists(garbage));
  EXPECT_FALSE(exists(child_garbage));
  // Both entries are in kMain's inventory, the child's object included, because the sweep ran for
  // kMain.
  EXPECT_EQ(inventory().size(), 2u);
  // Claims last only as long as the sweep. One left behind would keep refusing installs of that
  // name.
  EXPECT_TRUE(mini.claims->empty());
  const MaintenanceOutcome outcome = report.maintenance_outcome();
  EXPECT_TRUE(outcome.is_completed());
  EXPECT_EQ(outcome.kind, MaintenanceTaskKind::Quarantine);
  EXPECT_EQ(outcome.objects, (std::vector<std::string>{garbage.text(), child_garbage.text()}));
  EXPECT_EQ(outcome.unit_count, 2u);

  // The moved objects are no longer listed, so a repeated sweep completes with nothing to do and
  // does not report them again.
  const MaintenanceOutcome again = sweep().maintenance_outcome();
  EXPECT_TRUE(again.is_completed());
  EXPECT_EQ(again.reason, kSweepNothingUnreachable);
}

TEST_F(TableObjectSweepTest, HeldViewsIncompleteListingsAndBlockingHealthMoveNothing) {
  const ObjectName garbage = table(kMain, "garbage");
  put(garbage);
  // The garbage is unreachable throughout this test. Each block sets up one obstacle and clears it
  // before the next, so each reason is seen alone.
  mini.retired_view_alive = true;
  EXPECT_EQ(sweep().maintenance_outcome().reason, kSweepRetiredViewHeld);
  mini.retired_view_alive = false;

  // A manifest naming an object the listing lacks: the sweep cannot see everything.
  publish_manifest(kMain, {table(kMain, "lost")}, {});
  const MaintenanceOutcome incomplete = sweep().maintenance_outcome();
  EXPECT_TRUE(incomplete.is_deferred());
  EXPECT_EQ(incomplete.reason, "retention proof is incomplete");
  // Drops the reference to the lost table, otherwise the incomplete proof could still be what
  // defers the next sweep.
  publish_manifest(kMain, {}, {});

  mini.health = RecoveryHealth::degraded(1, {RecoveryFault{"lost rows", kMain, 4}});
  const MaintenanceOutcome blocked = sweep().maintenance_outcome();
  EXPECT_TRUE(blocked.is_deferred());
  EXPECT_EQ(blocked.reason, "recovery health blocks retention");
  // Checked once at the end for all three obstacles: the object is in place and no inventory entry
  // was started.
  EXPECT_TRUE(exists(garbage));
  EXPECT_TRUE(inventory().empty());
}

TEST_F(TableObjectSweepTest, AnInstallBeforeTheClaimSparesTheObject) {
  const ObjectName output = table(kMain, "adopted-output");
  put(output);
  int reads = 0;
  // The first pin read is the sweep's; right after it a build installs the object.
  mini.on_pins = [&] {
    if (++reads == 1) mini.installed.insert(output);
  };
  const TableObjectSweepReport report = sweep();
  EXPECT_EQ(report.sweep->quarantine_candidates(), std::vector<ObjectName>{output});
  EXPECT_EQ(report.spared, std::vector<ObjectName>{output});
  EXPECT_TRUE(report.quarantines.empty());
  EXPECT_TRUE(exists(output));
  // Sparing a candidate is a normal result and does not make the task failed or deferred.
  EXPECT_TRUE(report.maintenance_outcome().is_completed());
}

TEST_F(TableObjectSweepTest, AnInstallAfterTheClaimIsRefused) {
  const ObjectName output = table(kMain, "late-output");
  put(output);
  std::optional<LifecycleError> during, after;
  // The move has to read the source to copy it, so this hook fires after the claim and while the
  // object still exists.
  env.fault->on_read = [&](const ObjectName& name) -> std::optional<Result<Bytes, BackendError>> {
    if (name == output && !during) {
      // A build adopting the object tries to install while the move runs.
      std::lock_guard lock(mini.lock);
      auto verified = verify_output_objects_not_swept(std::vector{output}, *mini.claims, objects);
      if (!verified) during = verified.error();
    }
    return std::nullopt;
  };
  const TableObjectSweepReport report = sweep();
  ASSERT_EQ(report.quarantines.size(), 1u);
  EXPECT_EQ(report.quarantines[0].status, QS::Quarantined);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
  // The sweep has returned and the object has left its place. A late install must get the same
  // refusal now as it did during the move.
  auto verified = verify_output_objects_not_swept(std::vector{output}, *mini.claims, objects);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
}

// Races one builder against sweeps in a loop. Either side may win for a given table, so the checks
// hold for both results: what is installed exists, and what is not installed is gone.
TEST_F(TableObjectSweepTest, ConcurrentBuildsNeverLoseAnInstalledObject) {
  constexpr int kBuilds = 24;
  std::atomic<bool> done{false};
  std::vector<ObjectName> refused;
  std::jthread builder([&] {
    for (int i = 0; i < kBuilds; ++i) {
      const ObjectName name = table(kMain, "out-" + std::to_string(i));
      // Reserved before the write, so a sweep does not find an unreferenced object in between. The
      // lock below is declared later and so released first, which means the reservation ends only
      // after the install is decided.
      InFlightOutputsGuard reservation(mini.in_flight);
      reservation.reserve(name);
      EXPECT_TRUE(env.handle.write_object(name, Bytes(32, static_cast<uint8_t>(i))).has_value());
      std::this_thread::yield();
      std::lock_guard lock(mini.lock);
      // Verification and install share one critical section. If the lock were dropped between
      // them, a sweep could read the pins and claim the object after the check had passed.
      if (verify_output_objects_not_swept(std::vector{name}, *mini.claims, objects)) {
        mini.installed.insert(name);
        // Every third install retires an older table, which becomes garbage.
        if (i % 3 == 2) mini.installed.erase(table(kMain, "out-" + std::to_string(i - 1)));
      } else {
        refused.push_back(name);
      }
    }
    done = true;
  });
  auto sweep_once = [&] {
    for (const auto& moved : sweep().quarantines) EXPECT_TRUE(moved.is_quarantined()) << debug_string(moved);
  };
  while (!done) sweep_once();
  // Joining first makes the last sweep see the builder's final state. The loop's own last sweep
  // may have started before the final installs and retirements.
  builder.join();
  sweep_once();
  // Taken after the final sweep, which needs the same lock itself.
  std::lock_guard lock(mini.lock);
  for (const ObjectName& name : mini.installed) EXPECT_TRUE(exists(name)) << name.text();
  // Everything else is garbage now and the final sweeps moved it.
  for (int i = 0; i < kBuilds; ++i) {
    const ObjectName name = table(kMain, "out-" + std::to_string(i));
    if (!mini.installed.contains(name)) {
      EXPECT_FALSE(exists(name)) << name.text();
    }
  }
}

TEST_F(TableObjectSweepTest, AnInterruptedMoveIsFinishedByTheNextSweep) {
  const ObjectName garbage = table(kMain, "garbage");
  put(garbage);
  // Fails just the delete of the source, the last step of a move. The inventory entry and the
  // quarantine copy are already written by then, so the object exists in both places.
  env.fault->on_delete = [&](const ObjectName& name) -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    if (name != garbage) return std::nullopt;
    return std::unexpected(backend::DeleteError(name, BackendError(BackendErrorKind::Interrupted, "crash"),
                                                backend::DeleteFailureKind::FailedBeforeRemoval));
  };
  const TableObjectSweepReport crashed = sweep();
  ASSERT_EQ(crashed.quarantines.size(), 1u);
  EXPECT_EQ(crashed.quarantines[0].status, QS::SourceDeleteFailed);
  EXPECT_TRUE(crashed.maintenance_outcome().is_failed());
  EXPECT_TRUE(exists(garbage));
  env.fault->on_delete = nullptr;

  // The next sweep finds the entry and its copy, and only deletes the source. The status is
  // Resumed, not Quarantined, and the object is reported as moved.
  const TableObjectSweepReport resumed = sweep();
  ASSERT_EQ(resumed.quarantines.size(), 1u);
  EXPECT_EQ(resumed.quarantines[0].status, QS::Resumed);
  EXPECT_FALSE(exists(garbage));
  EXPECT_EQ(resumed.maintenance_outcome().objects, std::vector<std::string>{garbage.text()});
}

TEST_F(TableObjectSweepTest, AMoveCutBeforeItsCopyIsRepairedThenPurgedThenMoved) {
  const ObjectName garbage = table(kMain, "garbage");
  // The fill differs from the default of 7, so the final read can show that the quarantined bytes
  // are the original ones.
  put(garbage, 9);
  env.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode, const auto&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    // Inventory manifests pass through and other quarantine objects fail. The move thus stops
    // after recording its entry but before its copy becomes visible, and the source has not been
    // deleted.
    if (!name.text().starts_with("quarantine/") || name.text().ends_with("/manifest")) return std::nullopt;
    return std::unexpected(backend::PublishError(name, BackendError(BackendErrorKind::Interrupted, "crash"),
                                                 backend::PublishFailureKind::FailedBeforeVisibility));
  };
  EXPECT_EQ(sweep().quarantines.at(0).status, QS::ObjectPublicationFailed);
  env.fault->on_publish = nullptr;

  // The entry has no copy: the next sweep cannot finish it and says so.
  const TableObjectSweepReport conflict = sweep();
  // The entry claims a move that has no copy to resume from. Deleting the source now would lose
  // the only data, so the sweep reports a conflict and leaves it.
  EXPECT_EQ(conflict.quarantines.at(0).status, QS::InventoryConflict);
  EXPECT_TRUE(exists(garbage));
  // Repair counts the missing copy but leaves the entry in the inventory, since the purge below
  // still finds it.
  auto repaired = repair_quarantine_inner(quarantine, LifecycleQuarantineRepairScope::family(), kDb, "identity");
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->missing_objects, 1u);

  // The purge drops the entry whose copy is absent; the object itself is untouched.
  const auto token = quarantine.load_inventory(kMain, kDb, "identity")->token;
  auto purged = purge_quarantine(quarantine, kMain, kDb, "identity",
                                 LifecyclePurgeProof{std::nullopt, {}, LifecycleProofStatus::Fresh, token});
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(purged->absent_objects.size(), 1u);
  EXPECT_TRUE(exists(garbage));

  // With the stale entry gone, the object is an ordinary candidate again and is moved from the
  // start.
  const TableObjectSweepReport moved = sweep();
  EXPECT_EQ(moved.quarantines.at(0).status, QS::Quarantined);
  EXPECT_FALSE(exists(garbage));
  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(quarantine.read_object_optional(
                    service::quarantine_object_name(kMain, entries[0].object_id()).value())
                .value(),
            Bytes(64, 9));
}

TEST(DurablePinnedTableObjectsTest, BranchStateTablesAndTheManifestFrontier) {
  // The row fixtures fill every byte of a branch id.
  const core::BranchId owner = morvex::test::branch(0x31);
  auto state = branch::BranchLocalState::create(owner, morvex::test::branch_config()).value();
  const ObjectName held = table(owner, "held");
  const ObjectName framed = table(owner, "in-frontier");
  // The branch state knows the table by the id held-id. The catalog record below ties that id to
  // the durable object, which is what lets the pin be an object name.
  ASSERT_TRUE(branch::BranchLevelZeroInstaller(state).install_l0_table(morvex::test::owned_table(owner, "held-id",
                                                               morvex::test::key_rows(0x31, 1, 3, 5, 5)))
                  .has_value());
  LifecycleDurableTableCatalog catalog;
  const service::TableObjectFacts facts{.object = held, .byte_count = 10, .row_count = 3, .commit_min = 5,
                                        .commit_max = 5, .data_block_count = 1};
  ASSERT_TRUE(catalog.record_table_with_provenance("held-id", facts, TableManifestTableProvenance::flushed()));
  // The frontier is confirmed for kChild and names both objects. The held table is thus pinned
  // from two sides and must still appear once in the result.
  catalog.confirm_reserved_manifest_published(kChild, std::make_shared<const std::set<ObjectName>>(
                                                          std::set<ObjectName>{framed, held}));
  const branch::BranchLocalState* states[] = {&state};
  auto pinned = durable_pinned_table_objects(states, catalog);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(*pinned, (std::vector<ObjectName>{held, framed}));
}

}  // namespace
}  // namespace table_reachability_sweep_test
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::lifecycle {
namespace table_reachability_sweep_test {
namespace {

// The real pieces a durable runtime pins with: branch states, the table
// catalog and the read-view publisher whose retired views readers may hold.
TEST_F(TableObjectSweepTest, AReaderHoldingARetiredViewKeepsItsTablesInPlace) {
  const core::BranchId owner = morvex::test::branch(0x31);
  const ObjectName held = table(owner, "held");
  put(held);
  // Two states of one branch stand for before and after a rewrite: this one contains the table,
  // the later one is empty.
  auto before = branch::BranchLocalState::create(owner, morvex::test::branch_config()).value();
  ASSERT_TRUE(branch::BranchLevelZeroInstaller(before).install_l0_table(morvex::test::owned_table(owner, "held-id",
                                                                morvex::test::key_rows(0x31, 1, 3, 5, 5)))
                  .has_value());
  LifecycleDurableTableCatalog catalog;
  ASSERT_TRUE(catalog.record_table_with_provenance(
      "held-id",
      service::TableObjectFacts{.object = held, .byte_count = 64, .row_count = 3, .commit_min = 5, .commit_max = 5,
                                .data_block_count = 1},
      TableManifestTableProvenance::flushed()));
  branch::BranchSnapshotPublisher publisher;
  publisher.publish_view(owner, std::make_shared<const branch::BranchReadView>(before.capture_read_view().value()));
  // Holding this pointer keeps the first view alive once a newer one replaces it in the registry.
  branch::SharedBranchReadView reader = branch::load_from_registry(*publisher.registry(), owner);
  ASSERT_NE(reader, nullptr);

  // A rewrite drops the table from the branch; the reader still reads it.
  auto after = branch::BranchLocalState::create(owner, morvex::test::branch_config()).value();
  // Replaces the first view, which is now retired but still alive through the reader.
  publisher.publish_view(owner, std::make_shared<const branch::BranchReadView>(after.capture_read_view().value()));
  // Captured by reference below, so pointing it at the other state changes what the next sweep
  // sees as pinned.
  const branch::BranchLocalState* live = &after;
  mini.runtime_pins = [&] { return durable_pinned_table_objects(std::span(&live, 1), catalog).value(); };
  mini.retired_view = [&] { return publisher.any_retired_alive(); };

  // The live state no longer has the table, so the pins alone would let it go. The retired view is
  // the one thing that holds the sweep back.
  EXPECT_EQ(sweep().maintenance_outcome().reason, kSweepRetiredViewHeld);
  EXPECT_TRUE(exists(held));

  // Pinned by the live state, the object stays even without a reader.
  live = &before;
  reader.reset();
  EXPECT_EQ(sweep().maintenance_outcome().reason, kSweepNothingUnreachable);
  EXPECT_TRUE(exists(held));

  // Neither a reader nor the live state holds the table any more, so it is moved. The catalog
  // still has its record, which shows that a record by itself does not pin an object.
  live = &after;
  const TableObjectSweepReport report = sweep();
  ASSERT_EQ(report.quarantines.size(), 1u);
  EXPECT_EQ(report.quarantines[0].status, QS::Quarantined);
  EXPECT_FALSE(exists(held));
}

}  // namespace
}  // namespace table_reachability_sweep_test
}  // namespace morvex::storage::lifecycle
