// The durable one-go runners over real files: what a flush leaves in the
// stored branch table manifests (read back through a fresh service), how a
// rotation refused by the budget shapes the task's outcome, the compaction
// runner's stale-task deferral and proof hand-off, the pruning proof's
// preconditions, and the enqueue binding of materialization tasks.
#include "storage/lifecycle/durable/maintenance_runners.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "runtime_fixture.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/rewrite/materialization_request.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"

namespace morvex::storage::lifecycle::durable {
namespace maintenance_runners_test {
namespace {

using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::durable::open_parts;
using test::durable::stored_table;

// Calls the flush, compaction and materialization runners directly on prepared branch state,
// without a scheduler, and compares the tables held in memory with the manifest loaded back from
// the backend. The usual path is to create a branch, append rows or place tables, run one task,
// and check that the objects behind the branch's levels equal the objects its stored manifest
// names. The fixture's parts carry the catalog, table records, budget ledger and config that these
// steps share, so a test can change one of them between steps to provoke a refusal. The constants
// are fill bytes from which branch ids and row owners are made.
constexpr uint8_t kA = 0x11;
constexpr uint8_t kB = 0x22;
constexpr uint8_t kC = 0x33;

// Starts from the default budget and replaces just the frozen pool, so a refusal in these tests
// comes from that limit and not from another one.
LifecycleConfig config_with_frozen_pool(uint64_t frozen_bytes) {
  StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
  budget.frozen_mutable_bytes = frozen_bytes;
  auto config = LifecycleConfig().with_storage_budget(budget);
  EXPECT_TRUE(config.has_value()) << config.error().to_string();
  return *config;
}

// Produces `count` distinct keys that share one version. With 200 rows of 200 bytes the values
// alone take 40,000 bytes, which is what the small-pool tests use to exceed 16,384.
std::vector<StorageRow> rows_of(uint8_t owner, int count, uint64_t version, size_t value_bytes = 8) {
  std::vector<StorageRow> rows;
  for (int i = 0; i < count; ++i) {
    char key[16];
    // Zero padding makes text order match numeric order: k0009 sorts before k0010.
    std::snprintf(key, sizeof key, "k%04d", i);
    rows.push_back(r(owner, key, version, std::string(value_bytes, 'x')));
  }
  return rows;
}

MaintenanceTaskRequest global_flush() {
  MaintenanceTaskRequest request = MaintenanceTaskRequest::flush(id(kA));
  // The factory yields a branch-scoped request; replacing the scope is what makes the flush cover
  // the whole catalog.
  request.scope = MaintenanceTaskScope::global();
  return request;
}

// The runners are called without an executor to hand out ids, so a fixed id is enough.
MaintenanceTask task_of(MaintenanceTaskRequest request) { return MaintenanceTask{std::move(request), 1}; }

class DurableRunnersTest : public ::testing::Test {
 public:
  explicit DurableRunnersTest(LifecycleConfig config = {}) : parts(open_parts(env.handle, std::move(config))) {}

  // Must stay declared before `parts`: members are initialized in declaration order, and `parts`
  // is opened from this backend's handle.
  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  DurableBranchParts parts;
  // Passed to the compaction runners that the tests construct by hand; the flush runner is built
  // from `parts` alone.
  InFlightTableOutputs sweep;

  branch::BranchLocalState& state_of(uint8_t fill) {
    // Mutable access requires the branch's generation, so the current one is looked up first. The
    // branch must already have been created.
    auto descriptor = parts.catalog.lookup(id(fill));
    EXPECT_TRUE(descriptor.has_value());
    auto state = parts.catalog.branch_state_mut(id(fill), descriptor->generation);
    EXPECT_TRUE(state.has_value()) << state.error().to_string();
    return **state;
  }
  void create(uint8_t fill) {
    auto created = parts.catalog.create_branch(id(fill), 1, v(1));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    // Has to follow the creation, because state_of finds the branch through the catalog.
    state_of(fill).mark_complete_from_birth();
  }
  // The object names the stored table manifest of the branch references, as
  // a freshly opened process would read them.
  std::optional<std::set<ObjectName>> stored_manifest_objects(uint8_t fill) {
    // A new service over the same backend reads what was really stored, not anything the fixture's
    // own manifest service may remember.
    auto loaded = service::TableManifestService(env.handle).load_current(id(fill));
    EXPECT_TRUE(loaded.has_value());
    // An empty result means that no manifest is stored, or that the load failed, in which case the
    // EXPECT above has already reported it.
    if (!loaded || !*loaded) return std::nullopt;
    return *manifest_object_names(**loaded);
  }
  // Translates each table in the branch's levels to its object name through the durable table
  // records, giving a set that compares directly with stored_manifest_objects.
  std::set<ObjectName> own_objects(uint8_t fill) {
    std::set<ObjectName> out;
    for (const auto& level : state_of(fill).levels())
      for (const auto& table : level) {
        const auto* entry = parts.durable_tables.find(table.identity());
        // A table that sits in a level without a durable record is reported by identity and left
        // out, instead of dereferencing null.
        EXPECT_NE(entry, nullptr) << table.identity();
        if (entry) out.insert(entry->object_facts.object);
      }
    return out;
  }
  LifecycleResult<MaintenanceOutcome> flush(MaintenanceTaskRequest request) {
    // Builds a new runner per call, so consecutive flushes in one test share just the state kept
    // in `parts`.
    auto runner = DurableFlushMaintenanceRunner::over(parts);
    return runner.run_task(task_of(std::move(request)));
  }
};

TEST_F(DurableRunnersTest, BranchFlushPublishesAManifestNamingEveryFlushedObject) {
  create(kA);
  append(state_of(kA), rows_of(kA, 20, 2));
  // Leaves 20 rows frozen while the next 5 go to a new active memtable, so the flush has to deal
  // with both.
  ASSERT_TRUE(state_of(kA).rotate_active().is_rotated());
  append(state_of(kA), rows_of(kA, 5, 3));

  auto outcome = flush(MaintenanceTaskRequest::flush(id(kA)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_FALSE(outcome->manifest_debt);
  EXPECT_TRUE(state_of(kA).frozen().empty());
  EXPECT_EQ(state_of(kA).memtables().active_row_count(), 0u);
  // Two tables: one from the memtable frozen beforehand, one from the active memtable that the run
  // rotated itself.
  EXPECT_EQ(state_of(kA).levels()[0].size(), 2u);

  const std::set<ObjectName> own = own_objects(kA);
  // Checking the size first keeps the next comparison from passing on two empty sets.
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(stored_manifest_objects(kA), own);
  EXPECT_FALSE(parts.durable_tables.publish_debt());
  // One manifest per flushed memtable.
  EXPECT_EQ(parts.durable_tables.next_manifest_sequence(), 3u);
}

TEST_F(DurableRunnersTest, ScopeAndKindRefusals) {
  create(kA);
  struct Case {
    MaintenanceTaskRequest request;
    std::string message;
  };
  // Keeps the valid branch scope and changes just the kind, so the kind check is the one that
  // answers. The unknown-branch case relies on kB not being created here.
  MaintenanceTaskRequest compaction_in_branch_scope = MaintenanceTaskRequest::flush(id(kA));
  compaction_in_branch_scope.kind = MaintenanceTaskKind::Compaction;
  const std::vector<Case> cases = {
      {MaintenanceTaskRequest::wal_truncation(), "maintenance task failed: flush task must target a branch or global scope"},
      {MaintenanceTaskRequest::flush(id(kB)), "branch not found: " + core::to_string(id(kB))},
      {compaction_in_branch_scope, "maintenance task failed: maintenance task kind is not flush"},
  };
  for (const Case& c : cases) {
    auto outcome = flush(c.request);
    ASSERT_FALSE(outcome.has_value()) << debug_string(c.request);
    EXPECT_EQ(outcome.error().to_string(), c.message);
  }
}

// Same fixture with a frozen pool of 16 * 1024 = 16,384 bytes, small enough for one append to make
// rotation fail.
class DurableRunnersSmallFrozenPoolTest : public DurableRunnersTest {
 protected:
  DurableRunnersSmallFrozenPoolTest() : DurableRunnersTest(config_with_frozen_pool(16 * 1024)) {}
};

// The oversized branch lies between the other two, both in creation order and by fill byte, so a
// run that stopped at the first refusal would miss one of them.
TEST_F(DurableRunnersSmallFrozenPoolTest, GlobalFlushDrainsTheBranchesWhoseRotationFits) {
  create(kA);
  create(kB);
  create(kC);
  append(state_of(kA), rows_of(kA, 4, 2));
  // Far beyond the 16 KiB frozen pool, and nothing frozen to make room.
  append(state_of(kB), rows_of(kB, 200, 3, 200));
  append(state_of(kC), rows_of(kC, 4, 4));

  auto outcome = flush(global_flush());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  // Since other branches were drained, the refusal for kB is not surfaced: the outcome is
  // completed and carries no error.
  EXPECT_FALSE(outcome->source_error.has_value());
  EXPECT_EQ(state_of(kA).levels()[0].size(), 1u);
  EXPECT_EQ(state_of(kC).levels()[0].size(), 1u);
  EXPECT_EQ(state_of(kB).levels()[0].size(), 0u);
  // A refused rotation leaves the rows in the active memtable, so none of the 200 is lost.
  EXPECT_EQ(state_of(kB).memtables().active_row_count(), 200u);
  EXPECT_EQ(stored_manifest_objects(kA), own_objects(kA));
  EXPECT_EQ(stored_manifest_objects(kC), own_objects(kC));
  // A branch that flushed no table gets no manifest at all, not an empty one.
  EXPECT_EQ(stored_manifest_objects(kB), std::nullopt);
}

TEST_F(DurableRunnersSmallFrozenPoolTest, RefusedRotationWithNothingDrainedDefersWithTheRefusal) {
  create(kB);
  append(state_of(kB), rows_of(kB, 200, 3, 200));

  auto outcome = flush(MaintenanceTaskRequest::flush(id(kB)));
  // The call itself succeeds; the budget refusal travels inside the deferred outcome as its source
  // error, with no separate reason text.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_deferred()) << debug_string(*outcome);
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Flush);
  EXPECT_FALSE(outcome->reason.has_value());
  ASSERT_TRUE(outcome->source_error.has_value());
  EXPECT_EQ(outcome->source_error->kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(state_of(kB).memtables().active_row_count(), 200u);
}

TEST_F(DurableRunnersSmallFrozenPoolTest, RefusedRotationStillFlushesWhatIsFrozen) {
  create(kA);
  append(state_of(kA), rows_of(kA, 4, 2));
  // The 4 small rows fit the pool and are frozen first; the 200 large ones appended next are too
  // big to follow them.
  ASSERT_TRUE(state_of(kA).rotate_active().is_rotated());
  append(state_of(kA), rows_of(kA, 200, 3, 200));

  auto outcome = flush(MaintenanceTaskRequest::flush(id(kA)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Contrast with the test above: the same refusal counts as completed here because a frozen
  // memtable was there to drain.
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_TRUE(state_of(kA).frozen().empty());
  EXPECT_EQ(state_of(kA).levels()[0].size(), 1u);
  // The large rows stay active even though the flush emptied the pool, and they remain readable
  // there for a later attempt.
  EXPECT_EQ(state_of(kA).memtables().active_row_count(), 200u);
  EXPECT_EQ(stored_manifest_objects(kA), own_objects(kA));
}

TEST_F(DurableRunnersTest, FailedManifestPublishLeavesTheFlushInstalledWithDebt) {
  create(kA);
  append(state_of(kA), rows_of(kA, 6, 2));
  const std::string manifest = "tables/" + core::to_string(id(kA)) + "/manifest";
  // The hook sees each publish: returning nullopt lets it go through, returning an error makes it
  // fail.
  env.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                             const morvex::testing::FaultBackend&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    // Matches just names that start with "tables/" and contain "/manifest". The table object
    // itself is still published, so the failure falls between writing the table and recording it
    // in a manifest.
    if (name.text().find("/manifest") == std::string::npos || name.text().rfind("tables/", 0) != 0) return std::nullopt;
    return std::unexpected(backend::PublishError(name,
                                                 backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"),
                                                 backend::PublishFailureKind::FailedBeforeVisibility));
  };

  auto outcome = flush(MaintenanceTaskRequest::flush(id(kA)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Either form of report is accepted; what matters is that the outcome does not hide the failed
  // publish.
  EXPECT_TRUE(outcome->manifest_debt || outcome->source_error.has_value()) << debug_string(*outcome);
  ASSERT_TRUE(outcome->recovery_health.has_value());
  EXPECT_FALSE(outcome->recovery_health->is_healthy());
  // The flush is not rolled back: the table stays in level 0 although its manifest could not be
  // written.
  EXPECT_EQ(state_of(kA).levels()[0].size(), 1u);
  // The table is recorded but no manifest accounts for it: a checkpoint must hold back.
  EXPECT_TRUE(parts.durable_tables.publish_debt());
  // The injected failure happens before visibility, so no manifest can be found afterwards.
  EXPECT_EQ(stored_manifest_objects(kA), std::nullopt);
  (void)manifest;
}

TEST_F(DurableRunnersTest, StaleCompactionTaskDefers) {
  create(kA);
  // The branch has no tables, so the task finds nothing to compact when it runs. The second
  // argument is the pruning proof, absent here.
  DurableCompactionMaintenanceRunner runner({}, std::nullopt, {}, state_of(kA), parts.table_objects,
                                            parts.table_manifests, parts.durable_tables, parts.ledger, sweep);
  auto outcome = runner.run_task(task_of(MaintenanceTaskRequest::compaction(id(kA), 0)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // A task overtaken by events is an ordinary deferral, not an error.
  EXPECT_TRUE(outcome->is_deferred());
  EXPECT_EQ(outcome->reason, "compaction task no longer has a pressure candidate");
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Compaction);
}

// Level 0 holding enough stored tables to be worth compacting.
void fill_level_zero(DurableBranchParts& parts, uint8_t fill, branch::BranchLocalState& state, int tables) {
  // Every table repeats "a" and "b" and adds one key of its own, so the tables overlap and hold
  // several versions of the shared keys. For t = 3 the rows are a, b and k3, all at version 13.
  for (int t = 0; t < tables; ++t) {
    auto table = stored_table(parts, id(fill), "l0-" + std::to_string(t),
                              {r(fill, "a", 10 + t), r(fill, "b", 10 + t), r(fill, "k" + std::to_string(t), 10 + t)},
                              true);
    branch::BranchPlacements(state).insert_own_table(0, 0, std::move(table));
  }
  // The tables were placed straight into the level without going through commits, so the facts
  // derived from rows are refreshed once after the last one.
  branch::BranchPlacements(state).refresh_observed_row_facts();
}

TEST_F(DurableRunnersTest, CompactionInstallsAndPublishesItsManifest) {
  create(kA);
  // Six overlapping tables are enough for the runner to find a candidate, unlike the empty branch
  // in the stale-task test.
  fill_level_zero(parts, kA, state_of(kA), 6);
  DurableCompactionMaintenanceRunner runner({}, std::nullopt, {}, state_of(kA), parts.table_objects,
                                            parts.table_manifests, parts.durable_tables, parts.ledger, sweep);
  auto outcome = runner.run_task(task_of(MaintenanceTaskRequest::compaction(id(kA), 0)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_TRUE(state_of(kA).levels()[0].empty());
  // Level 0 is empty now, so the output must sit in a deeper level. This also stops the comparison
  // below from matching two empty sets.
  EXPECT_FALSE(own_objects(kA).empty());
  EXPECT_EQ(stored_manifest_objects(kA), own_objects(kA));
  EXPECT_FALSE(parts.durable_tables.publish_debt());
}

TEST_F(DurableRunnersTest, MaterializationRequestBindingAtEnqueue) {
  create(kA);
  // Tasks of other kinds pass unchanged, even for unknown branches.
  for (const MaintenanceTaskRequest& request :
       {MaintenanceTaskRequest::compaction(id(kB), 1), MaintenanceTaskRequest::flush(id(kB))}) {
    auto bound = durable::bind_materialization_request_in_catalog(parts.catalog, request);
    ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
    // Whole-request equality shows that binding neither altered the request nor looked up kB,
    // which does not exist.
    EXPECT_EQ(*bound, request);
  }
  MaintenanceTaskRequest wrong_scope = MaintenanceTaskRequest::materialization_layer(id(kA), 0);
  // The kind still says materialization but the scope names a whole branch, so there is no layer
  // to bind and the request is refused.
  wrong_scope.scope = MaintenanceTaskScope::branch(id(kA));
  auto refused = durable::bind_materialization_request_in_catalog(parts.catalog, wrong_scope);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "maintenance task failed: materialization task must target an inherited layer");

  auto missing = durable::bind_materialization_request_in_catalog(parts.catalog, MaintenanceTaskRequest::materialization_layer(id(kB), 0));
  ASSERT_FALSE(missing.has_value());
  // The lifecycle error wraps the commit runtime's error. Checking the cause for null first keeps
  // the next line from dereferencing a failed cast.
  ASSERT_NE(missing.error().source_as<commit::CommitRuntimeError>(), nullptr);
  EXPECT_EQ(missing.error().source_as<commit::CommitRuntimeError>()->to_string(),
            "commit branch " + core::to_string(id(kB)) + " was not found");

  // Through the executor: the refusal keeps the task out of the queue.
  auto executor = LifecycleMaintenanceExecutor::create(8, 1).value();
  // The lambda captures the fixture, so it may be used just while the test object lives; here the
  // enqueue below uses it within the same test body.
  const MaintenanceBindingStep binding{
      .budget = parts.ledger.budget(),
      .bind = [this](MaintenanceTaskRequest request) {
        return durable::bind_materialization_request_in_catalog(parts.catalog, std::move(request));
      }};
  EXPECT_FALSE(executor.enqueue_with_binding(parts.lifecycle, MaintenanceTaskRequest::materialization_layer(id(kB), 0),
                                             binding)
                   .has_value());
  EXPECT_TRUE(executor.queued().empty());
}

// An inherited layer of published tables turned into the child's own tables;
// the manifest read back names exactly what the child now owns.
TEST(DurableMaterializationRunnerTest, MaterializesABoundLayerAndPublishesTheChildManifest) {
  test::RewriteEnv env;
  const core::BranchId source = id(0x22);
  const core::BranchId child_id = id(0xBB);
  branch::BranchLevels levels(4);
  std::vector<StorageRow> rows;
  // Versions cycle through 1, 2 and 3 (k = 0 gives 1, k = 2 gives 3), so none lies above the
  // layer's version 3 and all 40 keys are visible through it.
  for (int k = 0; k < 40; ++k) rows.push_back(r(0x22, "k" + std::to_string(k), 1 + k % 3));
  levels[0].push_back(env.publish_table(source, rows, 0));
  auto layer = branch::BranchInheritedLayer::create(
                   {source, v(3), 1, branch::BranchInheritedLayerStatus::Available}, std::move(levels))
                   .value();
  auto child = branch::BranchLocalState::create(child_id, test::branch_config(4)).value();
  ASSERT_TRUE(child.attach_inherited_layers({std::move(layer)}).has_value());
  // Snapshot of what the child reads while the rows are still inherited; materialization must
  // leave this view unchanged.
  const std::vector<StorageRow> before = test::visible_rows_at(child, 3);
  ASSERT_EQ(before.size(), 40u);

  // Binding comes before the run because it fills in materialization_binding; the runner is then
  // given the bound request, not the original.
  auto bound = bind_materialization_task_for_enqueue(child, MaintenanceTaskRequest::materialization_layer(child_id, 0));
  ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
  ASSERT_TRUE(bound->materialization_binding.has_value());
  auto ledger = StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value();
  DurableMaterializationMaintenanceRunner runner(child, env.objects, env.manifests, env.catalog, ledger, env.sweep);
  auto outcome = runner.run_task(task_of(*bound));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  // The layer is gone and the same 40 rows are still visible, so they now come from the child's
  // own tables.
  EXPECT_TRUE(child.inherited().empty());
  EXPECT_EQ(test::visible_rows_at(child, 3), before);

  std::set<ObjectName> owned;
  for (const auto& level : child.levels())
    for (const auto& table : level) owned.insert(env.catalog.find(table.identity())->object_facts.object);
  // Without this, a run that wrote nothing could match an empty manifest.
  ASSERT_FALSE(owned.empty());
  auto stored = service::TableManifestService(env.env.handle).load_current(child_id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(*manifest_object_names(**stored), owned);
}

class PruningProofTest : public DurableRunnersTest {
 protected:
  // Static because it is called to build the base class argument, before this object's own part
  // exists.
  static LifecycleConfig windowed() {
    LifecycleConfig config;
    config.retained_history_versions = 5;
    return config;
  }
  PruningProofTest() : DurableRunnersTest(windowed()) {}

  // Commits at versions 1..20 with timestamps 1000 + version.
  void commit_history(uint8_t fill) {
    // One key with a row per version gives a simple history in which version n has timestamp 1000
    // + n.
    for (uint64_t version = 1; version <= 20; ++version) append(state_of(fill), {r(fill, "key", version)});
  }
};

TEST_F(PruningProofTest, ProofCarriesTheFloorItsTimestampAndTheBranchFingerprint) {
  create(kA);
  commit_history(kA);
  auto proof = build_version_pruning_for_compaction(parts, id(kA));
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->branch_id, id(kA));
  EXPECT_EQ(proof->visible_version, 20u);
  // The newest version less the window: 20 - 5 = 15. The timestamp floor belongs to that version,
  // 1000 + 15 = 1015.
  EXPECT_EQ(proof->retained_version_floor, 15u);
  EXPECT_EQ(proof->retained_timestamp_floor, 1015u);
  EXPECT_NE(proof->branch_state_fingerprint, 0u);
  EXPECT_TRUE(proof->no_readable_inherited_layers);
  EXPECT_TRUE(proof->candidate_tables_not_shared);
  EXPECT_EQ(proof->recovery_health, 1);
}

TEST_F(PruningProofTest, NoProofWhenAnyPreconditionFails) {
  struct Case {
    std::string name;
    std::function<void(PruningProofTest&, uint8_t)> arrange;
    // When set, the proof is requested for fill 0x7f, which this test does not create; the cases
    // use 0x41 to 0x46.
    bool ask_for_another_branch = false;
  };
  const std::vector<Case> cases = {
      {"no window", [](PruningProofTest& t, uint8_t) { t.parts.config.retained_history_versions.reset(); }},
      {"degraded health",
       [](PruningProofTest& t, uint8_t) {
         t.parts.recovery_health = RecoveryHealth::degraded(2, {RecoveryFault{"debt", std::nullopt, 9}});
       }},
      {"window reaches past the first commit",
       [](PruningProofTest& t, uint8_t) { t.parts.config.retained_history_versions = 20; }},
      {"unknown coverage",
       [](PruningProofTest& t, uint8_t fill) {
         branch::BranchPlacements(t.state_of(fill)).set_timestamp_coverage(branch::BranchTimestampCoverage::unknown());
       }},
      {"coverage starts after the floor",
       [](PruningProofTest& t, uint8_t fill) {
         // One past the floor's timestamp of 1015, the smallest gap that must refuse the proof.
         branch::BranchPlacements(t.state_of(fill))
             .set_timestamp_coverage(branch::BranchTimestampCoverage::retained_from(core::Timestamp(1016)));
       }},
      {"unknown branch", [](PruningProofTest&, uint8_t) {}, true},
  };
  uint8_t fill = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new branch, because a changed timestamp coverage stays with the branch it
    // was set on.
    ++fill;
    create(fill);
    commit_history(fill);
    // The proof must be available before the arrangement; otherwise the refusal below could have
    // some other cause.
    ASSERT_TRUE(build_version_pruning_for_compaction(parts, id(fill)).has_value());
    c.arrange(*this, fill);
    EXPECT_FALSE(build_version_pruning_for_compaction(parts, c.ask_for_another_branch ? id(0x7f) : id(fill)).has_value());
    // Config and recovery health belong to the shared parts, so they are restored before the next
    // case checks its baseline.
    parts.config.retained_history_versions = 5;
    parts.recovery_health = RecoveryHealth::healthy();
  }
  // Coverage that starts exactly at the floor's timestamp admits it.
  branch::BranchPlacements(state_of(fill))
      .set_timestamp_coverage(branch::BranchTimestampCoverage::retained_from(core::Timestamp(1015)));
  // Still the last case's branch, whose arrangement changed nothing. With the 1016 case this fixes
  // the boundary: coverage from 1015 is accepted, from 1016 refused.
  EXPECT_TRUE(build_version_pruning_for_compaction(parts, id(fill)).has_value());
}

TEST_F(PruningProofTest, CompactionUsesTheProofOnceAndPrunesBelowTheFloor) {
  create(kA);
  for (uint64_t version = 1; version <= 21; ++version) {
    // Each version writes "key" and one of other0, other1, other2 in turn, so the branch ends up
    // with four keys of differing age.
    append(state_of(kA), {r(kA, "key", version), r(kA, "other" + std::to_string(version % 3), version)});
    // Flushes after versions 3, 6 and so on up to 21, which yields the 7 level-0 tables asserted
    // below.
    if (version % 3 != 0) continue;
    auto flushed = flush(MaintenanceTaskRequest::flush(id(kA)));
    ASSERT_TRUE(flushed.has_value() && flushed->is_completed());
  }
  ASSERT_EQ(state_of(kA).levels()[0].size(), 7u);
  // Built after the last flush because the proof carries a fingerprint of the branch state. Its
  // floor is 21 - 5 = 16.
  auto proof = build_version_pruning_for_compaction(parts, id(kA));
  ASSERT_TRUE(proof.has_value());
  ASSERT_EQ(proof->retained_version_floor, 16u);
  const std::vector<StorageRow> before = test::all_own_rows(state_of(kA));

  DurableCompactionMaintenanceRunner runner({}, proof, {}, state_of(kA), parts.table_objects, parts.table_manifests,
                                            parts.durable_tables, parts.ledger, sweep);
  auto outcome = runner.run_task(task_of(MaintenanceTaskRequest::compaction(id(kA), 0)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  // The run used up the proof, so the runner cannot apply it to a later compaction.
  EXPECT_FALSE(runner.holds_pruning_proof());

  const std::vector<StorageRow> after = test::all_own_rows(state_of(kA));
  // Fewer rows show that pruning took place; the checks below show that it did not take too much.
  EXPECT_LT(after.size(), before.size());
  // Every version at or above the floor survives; what read at the floor still reads.
  for (const StorageRow& row : before) {
    // Rows below the floor may be dropped, so just those from version 16 on are required one by
    // one.
    if (row.commit_version.get() < 16) continue;
    EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << row.commit_version.get();
  }
  for (uint64_t at : {16u, 18u, 21u}) {
    // Reading at 16 needs key and other1 at 16, but also other0 at 15 and other2 at 14. The newest
    // row of a key must therefore survive even below the floor, or fewer than four keys would
    // show.
    EXPECT_EQ(test::visible_rows_at(state_of(kA), at).size(), 4u) << at;
  }
  // Pruning changes the contents of the output tables, yet the manifest must still name exactly
  // the objects the branch now holds.
  EXPECT_EQ(stored_manifest_objects(kA), own_objects(kA));
}

}  // namespace
}  // namespace maintenance_runners_test
}  // namespace morvex::storage::lifecycle::durable
