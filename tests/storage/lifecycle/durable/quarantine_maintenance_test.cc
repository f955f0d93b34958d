// Quarantine purge and repair on an opened durable directory: which branch a
// purge task empties, the health verdict that gates deletion, a purge whose
// inventory moved on between its load and its deletion, the background
// stage and finish of a purge, a run that finds the quarantine lane busy
// (also with a real background sweep in flight), and repair runs over one
// branch or the whole family.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fixtures/fault_backend.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/durable_quarantine_repair.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_object_sweep.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using format::Bytes;
using test::durable_open::other_branch;

// Shared by the recovery faults built below, so the health cases differ in severity and named
// branch but not in fault kind.
constexpr uint8_t kFaultKind = 9;

// A table object of `branch` written through `backend` and moved into that
// branch's quarantine; returns the quarantine copy's name.
ObjectName quarantine_new_object(const service::QuarantineService& quarantine, const backend::BackendHandle& backend,
                                 const core::BranchId& branch, const service::QuarantineDatabaseId& database_id,
                                 const std::string& codec, std::string_view id) {
  // The source object must exist before the move is requested. Checks here are EXPECT_ because the
  // function returns a value, which the fatal ASSERT_ macros do not allow.
  const ObjectName source = ObjectLayout::table_object(core::to_string(branch), 2, id).value();
  EXPECT_TRUE(backend.write_object(source, Bytes(16, 0x5A)).has_value());
  auto request = LifecycleQuarantineRequest::from_source_object(codec, source, branch, database_id, 11, {});
  EXPECT_TRUE(request.has_value());
  const LifecycleQuarantineOutcome moved = quarantine_object(quarantine, *request);
  EXPECT_EQ(moved.status, LifecycleQuarantineStatus::Quarantined);
  // The copy's name is rebuilt from the branch and the id derived from the source name, so a
  // caller can look for the copy in storage without reading the inventory.
  return service::quarantine_object_name(branch, quarantine_object_id(source).value()).value();
}

// Opens a standard durable runtime over a new directory for each test and gives it helpers to fill
// a quarantine, queue tasks and look at the result. Tests mostly go through the runtime's reclaim
// interface, which takes tasks from the maintenance queue and reports their outcome. State is
// checked in separate places that have to agree: the copies in storage, the branch's inventory,
// the executor's queued and active tasks, and the runtime's recovery health.
class DurableQuarantineMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::durable_open::open_runtime_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // Database id and codec come from the runtime's own facts, the same ones listed() loads the
  // inventory with.
  ObjectName quarantined(const core::BranchId& branch, std::string_view id) {
    const LifecycleDurableLocalServices& services = runtime->services();
    return quarantine_new_object(services.quarantine, services.backend, branch, services.facts.database_id,
                                 services.facts.codec_id, id);
  }
  // Goes through value(), so a failed existence check is not mistaken for an absent object.
  bool exists(const ObjectName& name) { return runtime->services().quarantine.object_exists(name).value(); }
  // Counts inventory entries, not stored objects. The two can differ: a copy written straight to
  // the backend exists but is not listed.
  size_t listed(const core::BranchId& branch) {
    const LifecycleDurableLocalServices& services = runtime->services();
    return services.quarantine.load_inventory(branch, services.facts.database_id, services.facts.codec_id)
        ->inventory.entries()
        .size();
  }
  // Returns 0 when the queue refuses the request; the failed EXPECT_ has already marked the test
  // by then.
  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }
  bool queued(uint64_t id) {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.id == id) return true;
    }
    return false;
  }
  // Moves a queued task to the active ones without doing its work. The task occupies its lane
  // until it is finished, so a caller has to finish it before expecting another quarantine task to
  // run.
  MaintenanceTask start(uint64_t id) {
    auto started = runtime->maintenance_queue().start_next_maintenance_task(task_with_id(id));
    EXPECT_TRUE(started.has_value() && started->has_value());
    return started.has_value() && started->has_value() ? **started : MaintenanceTask{};
  }

  // Declared before the runtime so that it is destroyed after it. The runtime is optional because
  // it exists only once SetUp() has opened the directory.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

TEST_F(DurableQuarantineMaintenanceTest, PurgeTaskEmptiesTheQuarantineItsScopeNames) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  const ObjectName in_seed = quarantined(seed, "a");
  const ObjectName in_other = quarantined(other_branch(), "b");

  // Quarantine scope: the seed branch's quarantine, and only that.
  MaintenanceTaskRequest seed_purge = MaintenanceTaskRequest::purge_quarantine(seed);
  seed_purge.scope = MaintenanceTaskScope::quarantine();
  auto ran = runtime->reclaim().run_purge_maintenance_task(enqueue(seed_purge));
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_TRUE((*ran)->is_completed()) << debug_string(**ran);
  EXPECT_EQ((*ran)->kind, MaintenanceTaskKind::Purge);
  EXPECT_FALSE(exists(in_seed));
  EXPECT_EQ(listed(seed), 0u);
  // The other branch's copy and entry both survive, so a quarantine scope does not mean every
  // branch's quarantine.
  EXPECT_TRUE(exists(in_other));
  EXPECT_EQ(listed(other_branch()), 1u);

  // Branch scope: the named branch's.
  ran =
      runtime->reclaim().run_purge_maintenance_task(enqueue(MaintenanceTaskRequest::purge_quarantine(other_branch())));
  ASSERT_TRUE(ran.has_value() && ran->has_value());
  EXPECT_TRUE((*ran)->is_completed());
  EXPECT_FALSE(exists(in_other));
  EXPECT_EQ(listed(other_branch()), 0u);
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  EXPECT_TRUE(runtime->recovery_health().is_healthy());
}

// Calls the purge function directly with hand-made tasks, past the queue. Wrong scope and wrong
// kind are both errors rather than deferred outcomes, and the copy must survive both.
TEST_F(DurableQuarantineMaintenanceTest, PurgeOfATaskOfAnotherKindOrScopeFailsAndDeletesNothing) {
  const ObjectName kept = quarantined(seed, "a");
  auto context = runtime->reclaim().purge_context();
  ASSERT_TRUE(context.has_value()) << context.error().to_string();
  MaintenanceTaskRequest global = MaintenanceTaskRequest::purge_quarantine(seed);
  global.scope = MaintenanceTaskScope::global();
  struct Case {
    MaintenanceTaskRequest request;
    std::string_view reason;
  };
  for (const Case& c : {Case{global, "purge task scope is invalid"},
                        Case{MaintenanceTaskRequest::repair_quarantine(seed), "purge request requires purge task"}}) {
    SCOPED_TRACE(c.reason);
    auto purged = purge_quarantine_for_task(MaintenanceTask{c.request, 7}, *context);
    ASSERT_FALSE(purged.has_value());
    EXPECT_EQ(purged.error().code(), "failed_precondition.lifecycle.maintenance_task");
    EXPECT_EQ(purged.error().reason(), c.reason);
  }
  EXPECT_TRUE(exists(kept));
}

TEST_F(DurableQuarantineMaintenanceTest, RecoveryHealthDecidesWhetherAPurgeMayDelete) {
  const RecoveryFault names_other{"lost", other_branch(), kFaultKind};
  const RecoveryFault names_seed{"lost", seed, kFaultKind};
  const RecoveryFault names_none{"debt", std::nullopt, kFaultKind};
  struct Case {
    std::string name;
    RecoveryHealth health;
    bool deletes;
  };
  // Only severity 2 looks at which branch a fault names. There, one fault naming the purged branch
  // is enough to refuse, even when it is second in the list, while a fault naming another branch
  // or none does not block. Severities 1 and 0 and the failed state refuse even though none of
  // their faults names the purged branch.
  const std::vector<Case> cases = {
      {"healthy", RecoveryHealth::healthy(), true},
      {"severity 2, fault of another branch", RecoveryHealth::degraded(2, {names_other}), true},
      {"severity 2, no branch named", RecoveryHealth::degraded(2, {names_none}), true},
      {"severity 2, fault of the purged branch", RecoveryHealth::degraded(2, {names_other, names_seed}), false},
      {"severity 1, no fault of the branch", RecoveryHealth::degraded(1, {names_other}), false},
      {"severity 0", RecoveryHealth::degraded(0, {names_none}), false},
      {"failed", RecoveryHealth::single_fault(names_other), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict is checked on its own first and then through a whole purge, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(purge_health_allows(c.health, seed), c.deletes);
    // Gives each case its own object id: the lengths of the other names are 35, 27, 38, 34, 10 and
    // 6, which yields x35, x27 and so on. A renamed or added case needs a length not yet taken, or
    // its id repeats.
    const ObjectName copy = quarantined(seed, c.name == "healthy" ? "h" : "x" + std::to_string(c.name.size()));
    auto context = runtime->reclaim().purge_context();
    ASSERT_TRUE(context.has_value());
    // Replaces the health the context carries, so the verdict depends on the case and not on the
    // state of the opened runtime.
    context->recovery_health = c.health;
    auto purged = purge_quarantine_for_task(MaintenanceTask{MaintenanceTaskRequest::purge_quarantine(seed), 1}, *context);
    ASSERT_TRUE(purged.has_value()) << purged.error().to_string();
    EXPECT_EQ(exists(copy), !c.deletes);
    if (c.deletes) {
      EXPECT_TRUE(purged->is_completed()) << debug_string(*purged);
    } else {
      // A refusal is a successful call with a deferred outcome: the error side stays empty and the
      // reason says why nothing was deleted.
      EXPECT_TRUE(purged->is_deferred());
      EXPECT_EQ(purged->reason, std::optional<std::string_view>("purge proof is incomplete"));
      // Clean the quarantine for the next case.
      context->recovery_health = RecoveryHealth::healthy();
      ASSERT_TRUE(purge_quarantine_for_task(MaintenanceTask{MaintenanceTaskRequest::purge_quarantine(seed), 1}, *context)
                      .has_value());
      // The same copy goes once the health is healthy, which shows that health alone held the
      // deletion back.
      EXPECT_FALSE(exists(copy));
    }
  }
}

TEST_F(DurableQuarantineMaintenanceTest, RunRecordsThePurgeOutcomeHealthInTheRuntime) {
  // A degraded runtime whose fault names the seed branch: the purge is refused
  // and reports its debt, which never makes the runtime healthier.
  const RecoveryHealth degraded = RecoveryHealth::degraded(2, {RecoveryFault{"lost", seed, kFaultKind}});
  // Recorded before the purge is queued and run, since the run judges deletion by the runtime's
  // health.
  runtime->maintenance_queue().record_recovery_health(degraded);
  const ObjectName copy = quarantined(seed, "a");
  auto ran = runtime->reclaim().run_purge_maintenance_task(enqueue(MaintenanceTaskRequest::purge_quarantine(seed)));
  ASSERT_TRUE(ran.has_value() && ran->has_value());
  EXPECT_TRUE((*ran)->is_deferred());
  EXPECT_TRUE(exists(copy));
  // Compares the whole value and not just the tag: the refused purge leaves the severity and the
  // list of faults as they were.
  EXPECT_EQ(runtime->recovery_health(), degraded);
}

// A backend over a real directory whose read of one object can run a step
// first: a purge's second look at the inventory sees it rewritten.
TEST(DurablePurgeRace, InventoryRewrittenBetweenLoadAndDeletionDeletesNothing) {
  morvex::testing::ScopedTempDir dir;
  auto local = std::make_shared<backend::LocalFsBackend>(dir.path().string());
  auto fault = std::make_shared<morvex::testing::FaultBackend>(local);
  // Both handles reach the same directory, but only reads made through the fault backend trigger
  // the hook. Setup, the concurrent rewrite and the final checks use the direct handle, so they
  // neither count as inventory reads nor call the hook again from inside it.
  const backend::BackendHandle direct = backend::BackendHandle::shared(local);
  const service::QuarantineService quarantine(backend::BackendHandle::shared(fault));
  const service::QuarantineService quarantine_direct(direct);
  const core::BranchId branch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000c1").value();
  const service::QuarantineDatabaseId database_id = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1};
  const std::string codec = "identity";
  const ObjectName first = quarantine_new_object(quarantine_direct, direct, branch, database_id, codec, "a");

  const ObjectName inventory = service::inventory_object(branch).value();
  // Read 1 sees only copy "a" and forms the proof. Read 2 first adds "b", then returns an
  // inventory of two entries, which no longer matches the proof.
  std::atomic<int> inventory_reads{0};
  std::optional<ObjectName> second;
  fault->on_read = [&](const ObjectName& name) -> std::optional<Result<Bytes, backend::BackendError>> {
    // The purge loads once for its proof, and purge_quarantine loads again.
    if (name == inventory && ++inventory_reads == 2) {
      second = quarantine_new_object(quarantine_direct, direct, branch, database_id, codec, "b");
    }
    // An empty optional lets the read go on to the real backend, so the second load returns the
    // inventory as just rewritten.
    return std::nullopt;
  };
  // Built by hand because there is no runtime here. It carries the service over the fault backend,
  // so both of the purge's loads pass through the hook.
  const DurablePurgeContext context{.quarantine = quarantine,
                                    .database_id = database_id,
                                    .codec_id = LifecycleCodecId::create(codec).value(),
                                    .seed_branch_id = branch,
                                    .recovery_health = RecoveryHealth::healthy()};
  auto purged =
      purge_quarantine_for_task(MaintenanceTask{MaintenanceTaskRequest::purge_quarantine(branch), 3}, context);
  ASSERT_TRUE(purged.has_value()) << purged.error().to_string();
  // Losing the race defers the purge instead of failing it. Deleting under the old proof could
  // remove a copy, or drop an entry, that the proof never covered.
  EXPECT_TRUE(purged->is_deferred());
  EXPECT_EQ(purged->reason, std::optional<std::string_view>("quarantine inventory advanced past the purge proof"));
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(quarantine_direct.object_exists(first).value());
  EXPECT_TRUE(quarantine_direct.object_exists(*second).value());
  EXPECT_EQ(quarantine_direct.load_inventory(branch, database_id, codec)->inventory.entries().size(), 2u);

  // An inventory that cannot be read fails the purge with the service error as source.
  fault->on_read = [&](const ObjectName& name) -> std::optional<Result<Bytes, backend::BackendError>> {
    if (name != inventory) return std::nullopt;
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::Unavailable, "disk gone"));
  };
  auto unreadable =
      purge_quarantine_for_task(MaintenanceTask{MaintenanceTaskRequest::purge_quarantine(branch), 4}, context);
  // Unlike the moved-on inventory above, an unreadable one is an error, because there is no proof
  // to judge at all.
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code(), "failed_precondition.lifecycle.service");
  EXPECT_EQ(unreadable.error().reason(), "quarantine service failed");
  EXPECT_TRUE(quarantine_direct.object_exists(first).value());
}

TEST_F(DurableQuarantineMaintenanceTest, StagedPurgeIsFinishedUnderTheLockAndItsFailureRecorded) {
  auto none = runtime->reclaim().start_next_background_purge();
  ASSERT_TRUE(none.has_value());
  // An empty queue is a successful call with no step in it, so callers have to check both layers.
  EXPECT_FALSE(none->has_value());

  const ObjectName copy = quarantined(seed, "a");
  const uint64_t id = enqueue(MaintenanceTaskRequest::purge_quarantine(seed));
  auto step = runtime->reclaim().start_next_background_purge();
  ASSERT_TRUE(step.has_value()) << step.error().to_string();
  ASSERT_TRUE(step->has_value());
  ASSERT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Purge);
  // Started under the lock, nothing deleted yet.
  EXPECT_EQ(runtime->maintenance_executor().active().size(), 1u);
  EXPECT_TRUE(exists(copy));
  // Takes the payload out of the step, so the deletion below works from these inputs and needs
  // nothing further from the step.
  DurableStepPayload<PurgeStageInputs> inputs = (*step)->take_purge();
  EXPECT_EQ(inputs->task.id, id);
  // The deletion happens here, between start and finish. The task is still active meanwhile, which
  // keeps other quarantine work out of the lane.
  StagedQuarantinePurge staged = std::move(*inputs).purge();
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().to_string();
  EXPECT_FALSE(exists(copy));
  // Finishing takes the staged result together with its task, records the outcome and takes the
  // task off the active list.
  auto finished = runtime->reclaim().finish_quarantine_purge(std::move(staged));
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_TRUE(finished->is_completed());
  EXPECT_EQ(finished->task_id, std::optional<uint64_t>(id));
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  // Nothing is queued after a purge.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());

  // A stage that failed finishes its task failed, with the error as source,
  // and the failure's health debt reaches the runtime.
  const uint64_t failing = enqueue(MaintenanceTaskRequest::purge_quarantine(seed));
  // Pairs a task that was really started with an error made by hand. It goes through start() first
  // because finishing applies to an active task.
  StagedQuarantinePurge broken{start(failing),
                               std::unexpected(LifecycleError::maintenance_task_failed("purge task scope is invalid"))};
  auto failed = runtime->reclaim().finish_quarantine_purge(std::move(broken));
  // The call succeeds although the task failed: the failure is carried in the outcome, and an
  // error here would mean that recording it went wrong.
  ASSERT_TRUE(failed.has_value()) << failed.error().to_string();
  EXPECT_TRUE(failed->is_failed());
  EXPECT_EQ(failed->kind, MaintenanceTaskKind::Purge);
  ASSERT_TRUE(failed->source_error.has_value());
  EXPECT_EQ(failed->source_error->reason(), "purge task scope is invalid");
  EXPECT_EQ(runtime->maintenance_executor().stats().failed, 1u);
  EXPECT_FALSE(runtime->recovery_health().is_healthy());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableQuarantineMaintenanceTest, ARunWhileTheQuarantineLaneIsBusyLeavesItsTaskQueued) {
  const ObjectName copy = quarantined(seed, "a");
  // A background round has started a sweep and not finished it.
  const MaintenanceTask sweep = start(enqueue(MaintenanceTaskRequest::quarantine()));
  const uint64_t purge = enqueue(MaintenanceTaskRequest::purge_quarantine(seed));
  const uint64_t repair = enqueue(MaintenanceTaskRequest::repair_quarantine_family());

  auto purged = runtime->reclaim().run_purge_maintenance_task(purge);
  ASSERT_TRUE(purged.has_value()) << purged.error().to_string();
  // A busy lane gives an empty result, not an error, and the task keeps its place in the queue.
  // The background start and the repair below behave the same way.
  EXPECT_FALSE(purged->has_value());
  auto background = runtime->reclaim().start_next_background_purge();
  ASSERT_TRUE(background.has_value()) << background.error().to_string();
  EXPECT_FALSE(background->has_value());
  auto repaired = runtime->reclaim().run_next_quarantine_repair_maintenance();
  ASSERT_TRUE(repaired.has_value()) << repaired.error().to_string();
  EXPECT_FALSE(repaired->has_value());
  EXPECT_TRUE(queued(purge));
  EXPECT_TRUE(queued(repair));
  EXPECT_TRUE(exists(copy));

  // Finished by hand with a completed outcome, since no sweep work was done. This frees the lane,
  // and the purge then runs under the id it was queued with.
  ASSERT_TRUE(
      runtime->maintenance_queue()
          .finish_started_maintenance_task(sweep, MaintenanceOutcome::completed(MaintenanceTaskKind::Quarantine))
          .has_value());
  purged = runtime->reclaim().run_purge_maintenance_task(purge);
  ASSERT_TRUE(purged.has_value() && purged->has_value());
  EXPECT_TRUE((*purged)->is_completed());
  EXPECT_FALSE(exists(copy));
  // An id that is not queued (or not a purge) runs nothing.
  auto absent = runtime->reclaim().run_purge_maintenance_task(repair);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // Passing a repair's id to the purge run must not use the task up; it stays queued for a repair
  // run.
  EXPECT_TRUE(queued(repair));
}

TEST_F(DurableQuarantineMaintenanceTest, NoPurgeOrRepairRunsWhileABackgroundSweepMovesObjects) {
  const ObjectName old_copy = quarantined(seed, "old");
  // A table object written straight to the backend, with no branch state behind it, which gives
  // the sweep exactly one object to move.
  const ObjectName stray = ObjectLayout::table_object(core::to_string(seed), 0, "stray").value();
  ASSERT_TRUE(runtime->services().backend.write_object(stray, Bytes(32, 1)).has_value());
  enqueue(MaintenanceTaskRequest::quarantine());
  auto step = runtime->reclaim().start_next_background_quarantine_sweep();
  ASSERT_TRUE(step.has_value() && step->has_value()) << step.error().to_string();
  ASSERT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Sweep);

  // The sweep will rewrite the seed branch's inventory off the lock: a purge
  // of it now would race that rewrite, so neither road starts one.
  const uint64_t purge = enqueue(MaintenanceTaskRequest::purge_quarantine(seed));
  enqueue(MaintenanceTaskRequest::repair_quarantine(seed));
  auto inline_purge = runtime->reclaim().run_purge_maintenance_task(purge);
  ASSERT_TRUE(inline_purge.has_value());
  EXPECT_FALSE(inline_purge->has_value());
  auto background_purge = runtime->reclaim().start_next_background_purge();
  ASSERT_TRUE(background_purge.has_value());
  EXPECT_FALSE(background_purge->has_value());
  auto repair = runtime->reclaim().run_next_quarantine_repair_maintenance();
  ASSERT_TRUE(repair.has_value());
  EXPECT_FALSE(repair->has_value());
  EXPECT_TRUE(exists(old_copy));

  // Stages the moves and then finishes the task. The stray is the one unit counted, and with the
  // old copy it brings the inventory to two entries.
  auto finished = runtime->reclaim().finish_quarantine_sweep(std::move(*(*step)->take_sweep()).stage());
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_EQ(finished->unit_count, 1u);
  EXPECT_EQ(listed(seed), 2u);

  // The lane is free: the queued purge (the sweep's follow-up merged into it)
  // deletes both copies under a proof of the inventory as the sweep left it.
  auto purge_step = runtime->reclaim().start_next_background_purge();
  ASSERT_TRUE(purge_step.has_value() && purge_step->has_value());
  auto purged = runtime->reclaim().finish_quarantine_purge(std::move(*(*purge_step)->take_purge()).purge());
  ASSERT_TRUE(purged.has_value()) << purged.error().to_string();
  EXPECT_TRUE(purged->is_completed()) << debug_string(*purged);
  // One unit for the old copy and one for the stray the sweep moved. A proof taken before the
  // sweep finished would have listed only the first.
  EXPECT_EQ(purged->unit_count, 2u);
  EXPECT_FALSE(exists(old_copy));
  EXPECT_EQ(listed(seed), 0u);
}

TEST_F(DurableQuarantineMaintenanceTest, RepairReconcilesTheBranchItsScopeNamesOrTheWholeFamily) {
  // Nothing queued: nothing runs.
  auto nothing = runtime->reclaim().run_next_quarantine_repair_maintenance();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  quarantined(seed, "a");
  quarantined(other_branch(), "b");
  // A copy no inventory lists, in the other branch's quarantine.
  const ObjectName stray = service::quarantine_object_name(other_branch(), "object-stray").value();
  // Written without a quarantine request, so the copy is in storage but its branch's inventory has
  // no entry for it.
  ASSERT_TRUE(runtime->services().backend.write_object(stray, Bytes{1, 2, 3}).has_value());

  auto seed_only = runtime->reclaim().run_quarantine_repair_maintenance_task(
      enqueue(MaintenanceTaskRequest::repair_quarantine(seed)));
  ASSERT_TRUE(seed_only.has_value() && seed_only->has_value()) << debug_string(**seed_only);
  EXPECT_TRUE((*seed_only)->is_completed());
  // Only copy "a" belongs to the seed branch. The stray lies in the other branch's quarantine, so
  // this repair reports no reason and health stays healthy.
  EXPECT_EQ((*seed_only)->object_count, 1u);
  EXPECT_FALSE((*seed_only)->reason.has_value());
  EXPECT_TRUE(runtime->recovery_health().is_healthy());

  // Global and quarantine scope both reconcile the whole family here. For a purge they differ:
  // global is refused and quarantine means the seed branch.
  for (MaintenanceTaskScope scope : {MaintenanceTaskScope::global(), MaintenanceTaskScope::quarantine()}) {
    MaintenanceTaskRequest request = MaintenanceTaskRequest::repair_quarantine_family();
    request.scope = scope;
    enqueue(request);
    auto family = runtime->reclaim().run_next_quarantine_repair_maintenance();
    ASSERT_TRUE(family.has_value() && family->has_value());
    EXPECT_TRUE((*family)->is_completed());
    // Matches the two listed copies, "a" and "b", although three objects are stored. The stray
    // shows up as the reason and in the health, and the task still counts as completed.
    EXPECT_EQ((*family)->object_count, 2u);
    EXPECT_EQ((*family)->reason, std::optional<std::string_view>("quarantine reconciliation reported health debt"));
    // The difference it found reaches the runtime's health; nothing is changed in storage.
    EXPECT_EQ(runtime->recovery_health().tag(), RecoveryHealth::Tag::Degraded);
    // Repair reports the stray but leaves it in place, so the second pass of the loop meets the
    // same difference again.
    EXPECT_TRUE(exists(stray));
  }

  // Another scope fails the task; the task is gone afterwards.
  MaintenanceTaskRequest retention_scoped = MaintenanceTaskRequest::repair_quarantine_family();
  retention_scoped.scope = MaintenanceTaskScope::retention();
  const uint64_t bad = enqueue(retention_scoped);
  auto refused = runtime->reclaim().run_quarantine_repair_maintenance_task(bad);
  // A bad scope comes back as the error of the call itself, unlike a failed purge stage, whose
  // error sits inside a failed outcome. The task still leaves the queue, so it cannot be picked up
  // again.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "repair task scope is invalid");
  EXPECT_FALSE(queued(bad));
  // The scope helper checks the task's kind too, so a purge request is refused even though it
  // names a valid branch.
  EXPECT_EQ(repair_scope_of_task(MaintenanceTaskRequest::purge_quarantine(seed)).error().reason(),
            "repair request requires repair task");
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
