// The table-object sweep on a running durable runtime over real files: the
// background selector, its off-lock stage and its finish (32 objects per step,
// the reservations held in between, the follow-up purge and retention tasks,
// the preheat request), the deferral while a retired read view is held, the
// counting of moves that were already done, failed, refused or not safe, the
// block-cache eviction, the quarantine lane that keeps purges out, and the
// inline runner of explicit maintenance.
#include "storage/lifecycle/durable/table_object_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "retention_fixture.h"
#include "storage/lifecycle/durable/table_retention.h"
#include "storage/table/table_block_cache_key.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using Kind = DurableBackgroundMaintenanceStep::Kind;

// Drives the phases of a sweep by hand: start picks and reserves candidates, stage moves them,
// finish settles the task with the runtime. Running them one by one lets a test look at
// reservations, queue and files in between, or alter the inputs before they are staged. The
// runtime, the seeded branch and the object helpers come from the base fixture.
class DurableTableObjectSweepTest : public DurableRetentionFixture {
 protected:
  // `count` table objects no manifest names, in name order.
  std::vector<ObjectName> write_strays(size_t count) {
    // The zero padding keeps name order equal to creation order, as long as there are at most 1000
    // strays: "stray-002" sorts before "stray-010", where "stray-2" would come after "stray-10".
    // The tests rely on it when they expect the first 32 by index.
    std::vector<ObjectName> names;
    for (size_t i = 0; i < count; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "stray-%03zu", i);
      names.push_back(write_stray_table(seed, id));
    }
    return names;
  }

  // An empty result has two sources: the call failed, which is also recorded as a test failure, or
  // there was no sweep that could be started. The caller owns the step, and with a Sweep step also
  // its reservations.
  std::optional<DurableBackgroundMaintenanceStep> start() {
    auto step = runtime->reclaim().start_next_background_quarantine_sweep();
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    if (!step) return std::nullopt;
    return std::move(*step);
  }

  // Queues a sweep and starts it; the step must be a Sweep step.
  DurableStepPayload<SweepStageInputs> start_sweep() {
    // The payload is moved out of the step, so the caller decides how long the reservations live:
    // they pass to the stage or end with the payload.
    enqueue(MaintenanceTaskRequest::quarantine());
    std::optional<DurableBackgroundMaintenanceStep> step = start();
    EXPECT_TRUE(step.has_value());
    EXPECT_EQ(step->kind(), Kind::Sweep) << debug_string(*step);
    return step->take_sweep();
  }

  // Takes the staged sweep by value, since finishing uses it up. After a failure the default
  // outcome is returned, so the checks in the calling test still have something to compare.
  MaintenanceOutcome finish(StagedTableObjectSweep staged) {
    auto finished = runtime->reclaim().finish_quarantine_sweep(std::move(staged));
    EXPECT_TRUE(finished.has_value()) << finished.error().to_string();
    return finished.has_value() ? *finished : MaintenanceOutcome{};
  }

  // Source names from the stored inventory of the seeded branch, read anew on each call. They are
  // sorted because the tests compare them with lists in name order, whatever the order of the
  // entries.
  std::vector<ObjectName> quarantined_sources() {
    const auto& facts = runtime->services().facts;
    auto loaded = runtime->services().quarantine.load_inventory(seed, facts.database_id, facts.codec_id);
    EXPECT_TRUE(loaded.has_value());
    std::vector<ObjectName> sources;
    if (loaded) {
      for (const auto& entry : loaded->inventory.entries()) sources.push_back(entry.source_object());
    }
    std::sort(sources.begin(), sources.end());
    return sources;
  }

  // True when no task runs and no candidate is reserved. Tasks waiting in the queue do not count,
  // because a sweep may rightly leave a purge or a retention behind.
  bool idle() const {
    return runtime->maintenance_executor().active().empty() && runtime->in_flight_sweep_objects()->empty();
  }
};

TEST_F(DurableTableObjectSweepTest, ThirtyThreeUnreachableMoveThirtyTwoAndQueueThePurgeAndTheNextRetention) {
  // Gives the branch a published table, so the sweep has something reachable beside the strays
  // that it must leave alone.
  commit_and_flush(seed, "live");
  const std::vector<ObjectName> live = published_objects(seed);
  // One more than a single step takes, so the split shows: 33 found, 32 in this step, 1 remaining.
  const std::vector<ObjectName> strays = write_strays(33);

  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  ASSERT_EQ(inputs->candidates.size(), 32u);
  EXPECT_EQ(inputs->remaining, 1u);
  EXPECT_EQ(inputs->branch_id, seed);
  EXPECT_EQ(inputs->quarantine_timestamp, runtime->reclaim().quarantine_timestamp());
  // From the start to the finish every candidate is reserved, and the task holds its lane.
  EXPECT_EQ(runtime->in_flight_sweep_objects()->snapshot(), inputs->candidates);
  EXPECT_EQ(runtime->maintenance_executor().active().size(), 1u);
  // No candidate may be a published table: the selection has to leave out what the manifests still
  // name.
  for (const ObjectName& candidate : inputs->candidates) {
    EXPECT_TRUE(std::find(live.begin(), live.end(), candidate) == live.end());
  }

  // Staging consumes the inputs, and the reservations travel on inside the staged value. If they
  // ended here, other work could take the same objects between the moves and the finish.
  StagedTableObjectSweep staged = std::move(*inputs).stage();
  EXPECT_FALSE(runtime->in_flight_sweep_objects()->empty());
  const MaintenanceOutcome outcome = finish(std::move(staged));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.kind, MaintenanceTaskKind::Quarantine);
  EXPECT_EQ(outcome.unit_count, 32u);
  EXPECT_EQ(outcome.failed_unit_count, 0u);
  EXPECT_EQ(outcome.object_count, 32u);
  // The outcome lists the moved objects by name in candidate order, here "stray-000" to
  // "stray-031".
  const std::vector<std::string> expected_notes = [&] {
    std::vector<std::string> notes;
    for (size_t i = 0; i < 32; ++i) notes.push_back(strays[i].text());
    return notes;
  }();
  EXPECT_EQ(outcome.objects, expected_notes);

  EXPECT_TRUE(idle());
  for (size_t i = 0; i < 32; ++i) EXPECT_FALSE(object_exists(strays[i])) << strays[i].text();
  EXPECT_TRUE(object_exists(strays[32]));
  for (const ObjectName& table : live) EXPECT_TRUE(object_exists(table));
  EXPECT_EQ(quarantined_sources(), std::vector<ObjectName>(strays.begin(), strays.begin() + 32));

  // The flags are gathered with |= over the whole queue, since the order of the two tasks does not
  // matter. Whole requests are compared, so a task of the right kind for another branch would not
  // do.
  bool purge = false;
  bool retention = false;
  for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
    purge |= task.request == MaintenanceTaskRequest::purge_quarantine(seed);
    retention |= task.request == MaintenanceTaskRequest::table_object_retention(seed);
  }
  EXPECT_TRUE(purge);
  EXPECT_TRUE(retention);
  // The finish only asks for a preheat. Pending without active means that nothing has begun to run
  // it yet.
  EXPECT_TRUE(runtime->cache_preheat().pending());
  EXPECT_FALSE(runtime->cache_preheat().active());

  // The next retention finds the last one; its sweep moves it.
  ASSERT_TRUE(runtime->reclaim().run_next_retention_maintenance().has_value());
  // No sweep is queued by the test here: the retention that just ran found the remaining stray and
  // queued the sweep itself.
  std::optional<DurableBackgroundMaintenanceStep> next = start();
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->kind(), Kind::Sweep);
  auto last = next->take_sweep();
  EXPECT_EQ(last->candidates, std::vector<ObjectName>{strays[32]});
  EXPECT_EQ(last->remaining, 0u);
  EXPECT_EQ(finish(std::move(*last).stage()).unit_count, 1u);
  EXPECT_FALSE(object_exists(strays[32]));
}

TEST_F(DurableTableObjectSweepTest, NothingUnreachableCompletesAtOnce) {
  commit_and_flush(seed, "live");
  enqueue(MaintenanceTaskRequest::quarantine());
  // Uses start() and not start_sweep(), because with no candidates there is nothing to stage: the
  // selector ends the task itself and returns a Completed step with the outcome. No reservation,
  // purge or preheat may come of it.
  std::optional<DurableBackgroundMaintenanceStep> step = start();
  ASSERT_TRUE(step.has_value());
  ASSERT_EQ(step->kind(), Kind::Completed);
  EXPECT_TRUE(step->outcome().is_completed());
  EXPECT_EQ(step->outcome().reason, std::optional<std::string_view>("no unreachable table objects"));
  EXPECT_EQ(step->outcome().kind, MaintenanceTaskKind::Quarantine);
  EXPECT_TRUE(idle());
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_FALSE(runtime->cache_preheat().pending());

  // No sweep queued: no step at all.
  auto none = runtime->reclaim().start_next_background_quarantine_sweep();
  ASSERT_TRUE(none.has_value());
  // An empty queue is not an error: the call succeeds and holds an empty optional, in contrast to
  // the Completed step above.
  EXPECT_FALSE(none->has_value());
}

TEST_F(DurableTableObjectSweepTest, RetiredReadViewDefersUntilItIsDropped) {
  const std::vector<ObjectName> strays = write_strays(2);
  // The order matters: the view is loaded while it is the current one, and the republish then puts
  // another in its place. Only this makes the view in hand a retired one that a reader still uses.
  branch::SharedBranchReadView held = branch::load_from_registry(*runtime->branch_views(), seed);
  ASSERT_NE(held, nullptr);
  runtime->republish_all_branch_snapshots();

  enqueue(MaintenanceTaskRequest::quarantine());
  std::optional<DurableBackgroundMaintenanceStep> step = start();
  ASSERT_TRUE(step.has_value());
  // The step's kind says that no off-lock stage follows, not how the task ended. The outcome
  // inside is a deferral, with nothing moved and nothing reserved.
  ASSERT_EQ(step->kind(), Kind::Completed);
  EXPECT_TRUE(step->outcome().is_deferred());
  EXPECT_EQ(step->outcome().reason,
            std::optional<std::string_view>("table-object sweep deferred: retired read view still held"));
  EXPECT_EQ(step->outcome().reason_class, std::optional(MaintenanceReasonClass::Deferral));
  EXPECT_TRUE(idle());
  for (const ObjectName& stray : strays) EXPECT_TRUE(object_exists(stray));

  // Lets go of the retired view, which was the only obstacle: the next sweep finds the same two
  // strays and moves them.
  held.reset();
  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  EXPECT_EQ(inputs->candidates, strays);
  EXPECT_EQ(finish(std::move(*inputs).stage()).unit_count, 2u);
  for (const ObjectName& stray : strays) EXPECT_FALSE(object_exists(stray));
}

TEST_F(DurableTableObjectSweepTest, MovesAlreadyDoneCountAsMovedWithoutListing) {
  const std::vector<ObjectName> strays = write_strays(2);
  // The sweep starts before the objects are moved away, so both are still among its candidates.
  // Started afterwards, it would not find them at all.
  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  // Moved by someone else before the stage reaches them: each move finds its
  // entry, its copy and no source.
  for (const ObjectName& stray : strays) ASSERT_TRUE(quarantine(seed, stray).removed_source());
  const MaintenanceOutcome outcome = finish(std::move(*inputs).stage());
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  // Both moves count as done, since the wanted state is there, but the list of objects stays empty
  // because this sweep moved neither. The purge is still queued: the copies lie in quarantine
  // whoever put them there.
  EXPECT_EQ(outcome.unit_count, 2u);
  EXPECT_TRUE(outcome.objects.empty());
  EXPECT_EQ(outcome.object_count, 0u);
  EXPECT_TRUE(queued(MaintenanceTaskKind::Purge));
}

TEST_F(DurableTableObjectSweepTest, AFailedMoveIsCountedAndTheOthersStillMove) {
  // Three strays, the first of them blocked: one failed unit and two moved ones show that the
  // stage goes on past the failure.
  const std::vector<ObjectName> strays = write_strays(3);
  // A copy already sits where the first object's copy goes, listed nowhere:
  // its move cannot complete.
  write_object(
      ObjectLayout::quarantine_object(core::to_string(seed), quarantine_object_id(strays[0]).value()).value(),
      "an unlisted copy");
  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  const MaintenanceOutcome outcome = finish(std::move(*inputs).stage());
  // A single move that fails does not fail the task. It is counted apart from the moved ones, its
  // source stays where it was, and the purge is queued for the two copies that were made.
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.unit_count, 2u);
  EXPECT_EQ(outcome.failed_unit_count, 1u);
  EXPECT_EQ(outcome.objects, (std::vector<std::string>{strays[1].text(), strays[2].text()}));
  EXPECT_TRUE(object_exists(strays[0]));
  EXPECT_FALSE(object_exists(strays[1]));
  EXPECT_TRUE(queued(MaintenanceTaskKind::Purge));
  // The failed move's health debt reached the runtime.
  EXPECT_FALSE(runtime->recovery_health().is_healthy());
}

TEST_F(DurableTableObjectSweepTest, ARefusedRequestStopsTheStageAndFailsTheTask) {
  const std::vector<ObjectName> strays = write_strays(1);
  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  // A quarantine object is never a sweep's source: its request is refused.
  inputs->candidates.push_back(ObjectLayout::quarantine_object(core::to_string(seed), "object-x").value());
  // Stands behind the refused name in the list, so the order is one good stray, the refused
  // object, another good stray. Whether the last one is still there tells if the stage stopped.
  const ObjectName after = write_stray_table(seed, "after");
  inputs->candidates.push_back(after);

  StagedTableObjectSweep staged = std::move(*inputs).stage();
  ASSERT_TRUE(staged.moves.error.has_value());
  // The first stray had been moved before the refusal, and the staged value keeps that count
  // beside the error.
  EXPECT_EQ(staged.moves.moved_count, 1u);
  auto finished = runtime->reclaim().finish_quarantine_sweep(std::move(staged));
  // The finish itself succeeds: the refusal is delivered as a failed outcome with its source
  // error, not as an error of the call, so the task is still settled and its lane given back.
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_TRUE(finished->is_failed()) << debug_string(*finished);
  ASSERT_TRUE(finished->source_error.has_value());
  EXPECT_EQ(finished->source_error->code(), "invalid_argument.lifecycle.config");
  EXPECT_TRUE(finished->objects.empty());
  // What moved before the refusal stays moved; nothing after it was looked at.
  EXPECT_FALSE(object_exists(strays[0]));
  EXPECT_TRUE(object_exists(after));
  // No purge is queued by a failed task, although one object did reach quarantine before the
  // refusal.
  EXPECT_FALSE(queued(MaintenanceTaskKind::Purge));
  EXPECT_TRUE(idle());
}

// Moves are allowed at degraded level 2 and withheld at levels 0 and 1 and after a failure. The
// moving case stands last, because the purge it queues would still be waiting in any case after
// it.
TEST_F(DurableTableObjectSweepTest, HealthThatIsNotSafeMovesNothingAndQueuesNoPurge) {
  const RecoveryFault fault{"fault", std::nullopt, 1};
  const struct {
    std::string name;
    RecoveryHealth health;
    bool moves;
  } cases[] = {
      {"degraded level 0", RecoveryHealth::degraded(0, {fault}), false},
      {"degraded level 1", RecoveryHealth::degraded(1, {fault}), false},
      {"failed", RecoveryHealth::single_fault(fault), false},
      {"degraded level 2", RecoveryHealth::degraded(2, {fault}), true},
  };
  size_t next_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectName stray = write_stray_table(seed, "case-" + std::to_string(next_id++));
    DurableStepPayload<SweepStageInputs> inputs = start_sweep();
    ASSERT_EQ(inputs->candidates, std::vector<ObjectName>{stray});
    // Set after the start, in the inputs alone. The stage decides by the health it carries and not
    // by that of the runtime, which is not touched here.
    inputs->recovery_health = c.health;
    const MaintenanceOutcome outcome = finish(std::move(*inputs).stage());
    EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
    EXPECT_EQ(outcome.unit_count, c.moves ? 1u : 0u);
    // A move withheld for health counts as a failed unit, so the task completes with 0 moved and 1
    // failed instead of looking as if there had been nothing to do.
    EXPECT_EQ(outcome.failed_unit_count, c.moves ? 0u : 1u);
    EXPECT_EQ(object_exists(stray), !c.moves);
    EXPECT_EQ(queued(MaintenanceTaskKind::Purge), c.moves);
    // The stray was not moved, so it is deleted by hand. Left in place, it would be a second
    // candidate in the next case, which expects exactly one.
    if (!c.moves) std::filesystem::remove(object_path(stray));
  }
}

TEST_F(DurableTableObjectSweepTest, StageEvictsTheMovedTablesBlocks) {
  const std::vector<ObjectName> strays = write_strays(2);
  auto cache = table::TableBlockCache::create(1 << 20);
  ASSERT_TRUE(cache.has_value());
  // Builds the key from the table id that is part of the object's name. All keys in this test
  // agree in their other fields, so the table id alone decides which blocks go.
  const auto key_of = [](const ObjectName& name) {
    const auto shape = ObjectLayout::classify_table_object(name).value();
    return table::TableBlockCacheKey{table::TableCacheTableId(std::string(shape->table_id)),
                                     table::TableBlockCacheKind::DataBlockFrame, 0, 8, std::nullopt};
  };
  // Belongs to no swept table and must survive, which shows that the eviction is by table and does
  // not empty the cache.
  const table::TableBlockCacheKey other{table::TableCacheTableId("unrelated"),
                                        table::TableBlockCacheKind::DataBlockFrame, 0, 8, std::nullopt};
  const auto block = std::make_shared<const backend::BlockBytes>(std::vector<uint8_t>(8, 1));
  for (const ObjectName& stray : strays) ASSERT_TRUE((*cache)->insert(key_of(stray), block).has_value());
  ASSERT_TRUE((*cache)->insert(other, block).has_value());

  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  // The cache is handed over with the inputs, so the eviction happens in the stage. The test keeps
  // its own reference to look into it afterwards.
  inputs->block_cache = *cache;
  EXPECT_EQ(finish(std::move(*inputs).stage()).unit_count, 2u);
  for (const ObjectName& stray : strays) EXPECT_FALSE((*cache)->contains_quiet(key_of(stray)));
  EXPECT_TRUE((*cache)->contains_quiet(other));

  // Without a cache the objects still move.
  const ObjectName uncached = write_stray_table(seed, "uncached");
  DurableStepPayload<SweepStageInputs> plain = start_sweep();
  // A null cache is a valid input and means there is nothing to evict.
  plain->block_cache = nullptr;
  EXPECT_EQ(finish(std::move(*plain).stage()).unit_count, 1u);
  EXPECT_FALSE(object_exists(uncached));
}

TEST_F(DurableTableObjectSweepTest, AStagedSweepKeepsPurgeAndOtherSweepsOut) {
  write_strays(1);
  // Queued ahead of the sweep and still not started: the sweep's selector looks only for sweeps,
  // so the older purge does not stop it.
  enqueue(MaintenanceTaskRequest::purge_quarantine(seed));
  DurableStepPayload<SweepStageInputs> inputs = start_sweep();
  // Queued behind the running sweep: neither can start until it finishes.
  enqueue(MaintenanceTaskRequest::quarantine());
  auto purge = runtime->maintenance_executor().next_startable_task_index(task_of_kind(MaintenanceTaskKind::Purge));
  // The purge is still in the queue, it just may not start while the sweep holds the lane. The
  // stage is writing to the same quarantine the purge would empty.
  EXPECT_FALSE(purge.has_value());
  auto second = runtime->reclaim().start_next_background_quarantine_sweep();
  ASSERT_TRUE(second.has_value());
  // A blocked sweep looks to the caller like no sweep at all: the call succeeds without a step.
  EXPECT_FALSE(second->has_value());

  // The finish gives up the lane, and the purge that had to wait becomes startable without being
  // queued again.
  finish(std::move(*inputs).stage());
  EXPECT_TRUE(runtime->maintenance_executor()
                  .next_startable_task_index(task_of_kind(MaintenanceTaskKind::Purge))
                  .has_value());
}

TEST_F(DurableTableObjectSweepTest, DroppedStepReleasesItsReservations) {
  write_strays(2);
  {
    // The inputs go out of scope without a stage or a finish. Their destruction alone has to free
    // both objects, or no later sweep could take them. Only the reservations are checked here, not
    // the executor's active task.
    DurableStepPayload<SweepStageInputs> inputs = start_sweep();
    EXPECT_EQ(runtime->in_flight_sweep_objects()->snapshot().size(), 2u);
  }
  EXPECT_TRUE(runtime->in_flight_sweep_objects()->empty());
}

TEST_F(DurableTableObjectSweepTest, InlineRunnerMovesAtMostThirtyTwoAndReportsTheRest) {
  const std::vector<ObjectName> strays = write_strays(34);
  // The runner takes one kind of task only and refuses a flush before it looks at any object, so
  // all 34 strays are still there for the runs below.
  DurableTableObjectSweepRunner wrong({}, RecoveryHealth::healthy(), runtime->services(), seed, 5, false);
  auto refused = wrong.run_task(MaintenanceTask{MaintenanceTaskRequest::flush(seed), 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "quarantine runner requires quarantine task");

  const MaintenanceTask task{MaintenanceTaskRequest::quarantine(), 1};
  // The last argument says that a retired read view is held. The runner then defers just as the
  // background selector does, with the same reason and no move.
  DurableTableObjectSweepRunner held({}, RecoveryHealth::healthy(), runtime->services(), seed, 5, true);
  auto deferred = held.run_task(task);
  ASSERT_TRUE(deferred.has_value());
  EXPECT_TRUE(deferred->is_deferred());
  EXPECT_EQ(deferred->reason,
            std::optional<std::string_view>("table-object sweep deferred: retired read view still held"));
  EXPECT_EQ(held.moved_count(), 0u);

  // A pinned object is not unreachable.
  DurableTableObjectSweepRunner runner({strays[0]}, RecoveryHealth::healthy(), runtime->services(), seed, 5, false);
  auto ran = runner.run_task(task);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  EXPECT_TRUE(ran->is_completed());
  EXPECT_EQ(runner.moved_count(), 32u);
  EXPECT_EQ(runner.remaining_count(), 1u);
  EXPECT_EQ(ran->unit_count, 32u);
  EXPECT_TRUE(object_exists(strays[0]));
  EXPECT_FALSE(object_exists(strays[1]));
  EXPECT_TRUE(object_exists(strays[33]));

  // Takes the runtime's own pinned list, which does not name the strays. So the two that are left,
  // the one pinned before and the one beyond the limit, are both moved now.
  DurableTableObjectSweepRunner rest(runtime->reclaim().reclaim_pinned_table_objects(), RecoveryHealth::healthy(),
                                     runtime->services(), seed, 5, false);
  ASSERT_TRUE(rest.run_task(task).has_value());
  EXPECT_EQ(rest.moved_count(), 2u);
  // With every stray gone, a further run completes with the same reason as the background selector
  // gives.
  auto none = DurableTableObjectSweepRunner({}, RecoveryHealth::healthy(), runtime->services(), seed, 5, false)
                  .run_task(task);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->reason, std::optional<std::string_view>("no unreachable table objects"));
}

TEST_F(DurableTableObjectSweepTest, InlineRunnerRereadsReservationsMadeAfterItsPins) {
  const std::vector<ObjectName> strays = write_strays(2);
  // Reserved by a build after the runner's pinned list was taken.
  DurableTableObjectSweepRunner runner(runtime->reclaim().reclaim_pinned_table_objects(), RecoveryHealth::healthy(),
                                       runtime->services(), seed, 5, false, runtime->in_flight_table_outputs());
  // The runner was built first and its pinned list does not know this reservation. It also holds
  // the shared set of outputs being built and has to read it when the task runs. With the list
  // alone, it would move a table that a build is about to publish.
  InFlightOutputsGuard building(runtime->in_flight_table_outputs());
  building.reserve(strays[1]);
  auto ran = runner.run_task(MaintenanceTask{MaintenanceTaskRequest::quarantine(), 1});
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  // One of the two strays moves; the reserved one stays in place although no manifest names it
  // yet.
  EXPECT_EQ(runner.moved_count(), 1u);
  EXPECT_FALSE(object_exists(strays[0]));
  EXPECT_TRUE(object_exists(strays[1]));
}

// The whole way of a stray object: retention finds it and queues the sweep, the sweep moves it to
// quarantine and queues the purge, the purge deletes the copy. The test queues only the first task
// itself; the others must come from the step before.
TEST_F(DurableTableObjectSweepTest, RetentionSweepAndPurgeTakeAStrayObjectOutOfStorage) {
  commit_and_flush(seed, "live");
  const std::vector<ObjectName> live = published_objects(seed);
  const ObjectName stray = write_stray_table(seed, "stray");
  enqueue(MaintenanceTaskRequest::table_object_retention(seed));
  auto retained = runtime->reclaim().run_next_retention_maintenance();
  ASSERT_TRUE(retained.has_value() && retained->has_value());
  ASSERT_TRUE(queued(MaintenanceTaskKind::Quarantine));

  std::optional<DurableBackgroundMaintenanceStep> step = start();
  ASSERT_TRUE(step.has_value());
  ASSERT_EQ(step->kind(), Kind::Sweep);
  EXPECT_EQ(finish(std::move(*step->take_sweep()).stage()).unit_count, 1u);
  // The name of the copy follows from the source's name and the branch, so the test can work it
  // out without reading the inventory.
  const ObjectName copy =
      ObjectLayout::quarantine_object(core::to_string(seed), quarantine_object_id(stray).value()).value();
  EXPECT_FALSE(object_exists(stray));
  EXPECT_TRUE(object_exists(copy));

  // The purge is run by its task id, so the id is looked up in the queue the sweep's finish has
  // filled.
  std::optional<uint64_t> purge_id;
  for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
    if (task.request.kind == MaintenanceTaskKind::Purge) purge_id = task.id;
  }
  ASSERT_TRUE(purge_id.has_value());
  auto purged = runtime->reclaim().run_purge_maintenance_task(*purge_id);
  ASSERT_TRUE(purged.has_value()) << purged.error().to_string();
  ASSERT_TRUE(purged->has_value());
  EXPECT_TRUE((*purged)->is_completed()) << debug_string(**purged);
  // The purge removes the copy and its inventory entry together. An entry left without its copy
  // would show in the empty list expected next.
  EXPECT_FALSE(object_exists(copy));
  EXPECT_TRUE(quarantined_sources().empty());
  for (const ObjectName& table : live) EXPECT_TRUE(object_exists(table));
  // The branch still reads its row.
  EXPECT_TRUE(runtime->read_view_for_branch(seed).has_value());
}

// Does without the fixture, because the preheat policy has to be set in the plan before the
// runtime is opened.
TEST(DurableSweepPreheatTest, PreheatSwitchedOffIsNotRequested) {
  morvex::testing::ScopedTempDir dir;
  StorageOpenPlan plan = test::durable_open::durable_plan();
  plan.config.cache_preheat_policy = CachePreheatPolicy::Disabled;
  auto runtime = test::durable_open::open_runtime_at(dir.path(), LifecycleDurableLocalOpenRequest::for_plan(plan, 4096));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  const core::BranchId seed = runtime->seed_branch_id();
  const std::string text = "bytes";
  // Writes the stray straight through the backend. The content does not matter: no manifest names
  // the object, and that alone makes it a candidate.
  ASSERT_TRUE(runtime->services()
                  .backend
                  .write_object(ObjectLayout::table_object(core::to_string(seed), 0, "stray").value(),
                                format::ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
                  .has_value());
  ASSERT_TRUE(runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::quarantine()).has_value());
  auto step = runtime->reclaim().start_next_background_quarantine_sweep();
  ASSERT_TRUE(step.has_value() && step->has_value());
  ASSERT_EQ((*step)->kind(), Kind::Sweep);
  auto finished = runtime->reclaim().finish_quarantine_sweep(std::move(*(*step)->take_sweep()).stage());
  ASSERT_TRUE(finished.has_value());
  // An object did move, and under the fixture's settings such a finish leaves a preheat pending.
  // That nothing is pending here is therefore due to the policy and not to an idle sweep.
  EXPECT_EQ(finished->unit_count, 1u);
  EXPECT_FALSE(runtime->cache_preheat().pending());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
