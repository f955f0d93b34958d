// Draining a branch's frozen memtables through the durable and in-memory
// flush steps, and the background build of a durable drain on a copy.
#include "storage/lifecycle/rewrite/flush_drain.h"

#include <gtest/gtest.h>

#include "storage/backend/publish_outcome.h"
#include "storage/lifecycle/rewrite/flush_cache.h"
#include "storage/lifecycle/rewrite/flush_fixture.h"
#include "storage/lifecycle/rewrite/flush_install.h"

namespace morvex::storage::lifecycle {
namespace flush_drain_test {
namespace {

using test::freeze;
using test::keys_from;
using test::rows_at;
using Codec = format::table::TableBlockCodec;
using Status = MaintenanceOutcomeStatus;

// The member order matters: request reads the branch id from state, and durable takes its service
// from env, so both sources must be declared ahead of their users. The empty second part of
// durable means that no work follows a flush.
class FlushDrainTest : public ::testing::Test {
 protected:
  test::FlushServiceEnv env;
  branch::BranchLocalState state = test::flush_state();
  FlushDrainRequest request = flush_drain_request_for_branch(state.branch_id()).value();
  FlushStepContext durable{durable_flush_step(env.service, env.service, nullptr, std::nullopt, Codec::None), {}};

  // Freezes one memtable per version. Version 1 gets keys from 10 to 12, version 2 from 20 to 22,
  // so the memtables share no keys and a table's commit_min tells which version it came from.
  void freeze_versions(uint64_t from, uint64_t to) {
    for (uint64_t v = from; v <= to; ++v) freeze(state, rows_at(v, keys_from(int(v) * 10, int(v) * 10 + 2)));
  }
  // Makes a single publish fail, counted from 1 at the moment the hook is set; earlier publishes
  // do not count. The counter sits behind a shared pointer because the hook outlives this function
  // and copies of it must go on counting together.
  void fail_publish(int call, bool claim_existing) {
    auto count = std::make_shared<int>(0);
    env.backend.fault->on_publish = [count, call, claim_existing](const ObjectName& name, format::ByteSpan,
                                                                  backend::PublishMode,
                                                                  const morvex::testing::FaultBackend&)
        -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
      // Returning nullopt lets the publish run as usual. Since the test is for inequality, calls
      // after the chosen one succeed again.
      if (++*count != call) return std::nullopt;
      // Two kinds of failure: a claim that the name is already taken, or a backend that was down
      // before the object became visible.
      if (claim_existing) return std::unexpected(backend::PublishError::precondition_failed(name, "exists"));
      return std::unexpected(backend::PublishError(
          name, backend::BackendError(backend::BackendErrorKind::Unavailable, "down"),
          backend::PublishFailureKind::FailedBeforeVisibility));
    };
  }
};

TEST_F(FlushDrainTest, NothingFrozenRunsNoStep) {
  int steps = 0;
  // A default outcome would also convert to a deferral, so the status could not reveal a stray
  // call; the counter does.
  FlushStepContext counting{[&](branch::BranchLocalState&, const FlushFrozenRequest&) -> LifecycleResult<FlushFrozenOutcome> {
                              ++steps;
                              return FlushFrozenOutcome{};
                            },
                            {}};
  auto drain = flush_branch_drain_with(state, request, counting);
  ASSERT_TRUE(drain.has_value());
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(drain->nothing_to_flush, 1u);
  MaintenanceOutcome outcome = drain->maintenance_outcome();
  EXPECT_EQ(outcome.status, Status::Deferred);
  EXPECT_EQ(outcome.reason, "flush drain has no frozen state to publish");
  EXPECT_EQ(outcome.task_count, 1u);

  // A request for another branch is an error of the call itself, not a failed drain. It is
  // reported even though this state has nothing frozen, so the id check is not skipped for an
  // empty branch.
  FlushDrainRequest other = flush_drain_request_for_branch(test::branch(0x22)).value();
  EXPECT_EQ(flush_branch_drain_with(state, other, counting).error().to_string(),
            "maintenance task failed: flush drain branch id must match branch state");
}

TEST_F(FlushDrainTest, DurableDrainFlushesEveryFrozenMemtableOldestFirst) {
  freeze_versions(1, 3);
  auto drain = flush_branch_drain_with(state, request, durable);
  ASSERT_TRUE(drain.has_value()) << drain.error().to_string();
  EXPECT_EQ(drain->initial_frozen_count, 3u);
  EXPECT_EQ(drain->completed, 3u);
  EXPECT_EQ(drain->remaining_frozen, 0u);
  EXPECT_EQ(drain->installed_count, 3u);
  ASSERT_EQ(drain->published_objects.size(), 3u);
  // Request numbers name the outputs in order.
  EXPECT_NE(drain->published_objects[0].find("-drain-0-"), std::string::npos);
  EXPECT_NE(drain->published_objects[2].find("-drain-2-"), std::string::npos);
  MaintenanceOutcome outcome = drain->maintenance_outcome();
  EXPECT_EQ(outcome.status, Status::Completed);
  EXPECT_FALSE(outcome.reason.has_value());
  // Flushing goes from oldest to newest and level zero keeps the newest in front, so version 3
  // ends at index 0 and version 1 at index 2.
  ASSERT_EQ(state.levels()[0].size(), 3u);
  EXPECT_EQ(state.levels()[0][0].facts().commit_min(), 3u);  // newest first
  EXPECT_EQ(state.levels()[0][2].facts().commit_min(), 1u);
}

TEST_F(FlushDrainTest, DrainStopsAtTheFlushLimitWhileMemtablesKeepFreezing) {
  freeze_versions(1, 1);
  // First version the step will freeze; the one memtable frozen above already uses version 1.
  uint64_t next = 2;
  FlushStepContext refilling{
      [&](branch::BranchLocalState& s, const FlushFrozenRequest& r) -> LifecycleResult<FlushFrozenOutcome> {
        // The flush runs before the new freeze, so the queue is refilled after each step and would
        // never run dry. What ends the loop is the limit on extra flushes, not an empty queue.
        auto flushed = flush_cache_branch_with_budget(s, r, nullptr, std::nullopt);
        freeze(s, rows_at(next, keys_from(int(next) * 10, int(next) * 10)));
        ++next;
        return flushed;
      },
      {}};
  auto drain = flush_branch_drain_with(state, request, refilling);
  ASSERT_TRUE(drain.has_value());
  EXPECT_EQ(drain->completed, 5u);  // one frozen memtable plus four more
  EXPECT_EQ(drain->extra_flushes, 4u);
  // Five flushes take versions 1 to 5, and the fifth step freezes version 6, which stays behind.
  // That leftover is counted as the one deferred task and turns five successful flushes into a
  // deferred outcome with debt.
  EXPECT_EQ(drain->remaining_frozen, 1u);
  EXPECT_EQ(drain->deferred, 1u);
  MaintenanceOutcome outcome = drain->maintenance_outcome();
  EXPECT_EQ(outcome.status, Status::Deferred);
  EXPECT_EQ(outcome.reason, "flush drain left deferred frozen state");
  ASSERT_TRUE(outcome.recovery_health.has_value());
  EXPECT_EQ(outcome.recovery_health->faults()[0].reason, "flush drain made partial progress");
}

TEST_F(FlushDrainTest, FailedSecondPublishEndsTheDrainWithPartialProgress) {
  freeze_versions(1, 2);
  fail_publish(2, false);
  auto drain = flush_branch_drain_with(state, request, durable);
  // A failing step does not make the drain return an error. It is folded into the counters, so the
  // first flush, already installed, is still reported.
  ASSERT_TRUE(drain.has_value());
  EXPECT_EQ(drain->completed, 1u);
  EXPECT_EQ(drain->failed, 1u);
  EXPECT_TRUE(drain->retryable);
  EXPECT_EQ(drain->remaining_frozen, 1u);
  MaintenanceOutcome outcome = drain->maintenance_outcome();
  EXPECT_EQ(outcome.status, Status::Failed);
  // Failed decides the status, while the memtable left frozen decides the reason.
  EXPECT_EQ(outcome.reason, "flush drain left deferred frozen state");
  EXPECT_EQ(outcome.source_error->to_string(),
            "lifecycle lower layer service failed: table object publish failed before visibility");
  ASSERT_TRUE(outcome.recovery_health.has_value());
  EXPECT_EQ(outcome.recovery_health->faults()[0].reason, "flush drain made partial progress");
}

TEST_F(FlushDrainTest, SweepRaceDefersTheDrain) {
  freeze_versions(1, 1);
  fail_publish(1, true);  // "exists", but nothing is there to open
  // The publish is told that the name exists, yet opening it finds nothing. The step reads this as
  // a sweep having removed the object and returns the race error, which the drain counts as
  // deferred.
  auto drain = flush_branch_drain_with(state, request, durable);
  ASSERT_TRUE(drain.has_value());
  EXPECT_EQ(drain->deferred, 2u);  // the race, then the memtable left frozen
  EXPECT_EQ(drain->failed, 0u);
  MaintenanceOutcome outcome = drain->maintenance_outcome();
  EXPECT_EQ(outcome.status, Status::Deferred);
  EXPECT_TRUE(outcome.retryable);
  EXPECT_EQ(outcome.source_error->kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
}

// The callback runs once a flush is installed, and the drain records what it returns in place of
// the converted outcome.
TEST_F(FlushDrainTest, WorkAfterTheFlushMayReplaceTheOutcomeOrFail) {
  freeze_versions(1, 2);
  int calls = 0;
  // Copying the context keeps the same durable step and changes the follow-up work alone.
  FlushStepContext with_after = durable;
  with_after.after_flush = [&](branch::BranchLocalState&, const FlushFrozenOutcome& flushed,
                               MaintenanceOutcome converted) -> LifecycleResult<MaintenanceOutcome> {
    ++calls;
    EXPECT_TRUE(flushed.install_report.has_value());
    // An error from the second call counts that flush as failed, although its table is already in
    // the branch. Hence completed stays at 1.
    if (calls == 2) return std::unexpected(LifecycleError::table_manifest_publication_failed("manifest"));
    return converted;
  };
  auto drain = flush_branch_drain_with(state, request, with_after);
  ASSERT_TRUE(drain.has_value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(drain->completed, 1u);
  EXPECT_EQ(drain->failed, 1u);
  EXPECT_EQ(drain->remaining_frozen, 0u);  // the flush itself was installed
  // Nothing is left frozen, so the reason is the failure one and not the leftover one seen after a
  // failed publish.
  EXPECT_EQ(drain->maintenance_outcome().reason, "flush drain failed before all frozen state was drained");
}

TEST_F(FlushDrainTest, BackgroundBuildPreparesEveryFlushOnACopyAndReservesNames) {
  freeze_versions(1, 3);
  // The registry lists output names still in flight. The build adds one name for each of the three
  // flushes and ties them to a guard inside the prepared drain.
  auto registry = std::make_shared<InFlightTableOutputs>();
  auto built = prepare_durable_flush_drain_with_budget(state, env.service, env.service, request, nullptr,
                                                       std::nullopt, Codec::Zstd, registry);
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  ASSERT_EQ(built->flushes.size(), 3u);
  EXPECT_EQ(state.frozen().size(), 3u);  // the live state is untouched
  EXPECT_TRUE(state.levels()[0].empty());
  EXPECT_EQ(registry->snapshot().size(), 3u);

  // A memtable frozen meanwhile stays; the prepared flushes find theirs by identity.
  freeze_versions(4, 4);
  // Installing by hand bypasses the drain's publish function, so the guard is not released on the
  // way. Each flush is moved from and must not be used again after this loop.
  for (auto& flush : built->flushes) {
    FlushFrozenOutcome outcome = install_prepared_durable_flush(state, std::move(flush));
    ASSERT_TRUE(outcome.install_report.has_value()) << debug_string(outcome);
  }
  ASSERT_EQ(state.frozen().size(), 1u);
  // The prepared flushes removed versions 1 to 3 and left version 4, which was frozen after the
  // build had taken its copy.
  EXPECT_EQ(state.frozen()[0].facts().commit_min, 4u);
  EXPECT_EQ(registry->snapshot().size(), 3u);  // held until the drain lets go of its guard
  built->in_flight_guard.reset();
  EXPECT_TRUE(registry->snapshot().empty());

  // A failing build ends with the error and releases what it reserved.
  fail_publish(2, false);
  // Version 4 is still frozen, so this build has two memtables to flush. The publish count starts
  // anew with the hook: the first output succeeds, the second fails, and the name reserved for the
  // first must be dropped as well.
  freeze_versions(5, 5);
  auto failed = prepare_durable_flush_drain_with_budget(state, env.service, env.service, request, nullptr,
                                                        std::nullopt, Codec::None, registry);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(registry->snapshot().empty());
}

TEST_F(FlushDrainTest, BackgroundPublishInstallsRecordsAndReleases) {
  freeze_versions(1, 2);
  auto registry = std::make_shared<InFlightTableOutputs>();
  auto built = prepare_durable_flush_drain_with_budget(state, env.service, env.service, request, nullptr,
                                                       std::nullopt, Codec::None, registry);
  ASSERT_TRUE(built.has_value());
  // This second registry stands for names a sweep has claimed and is separate from the one holding
  // the build's own reservations. Passing the build's registry here would make the drain collide
  // with itself.
  InFlightTableOutputs sweep;
  LifecycleDurableTableCatalog catalog;
  bool changed = false;
  // The context refers to the catalog and the flag, so the publish reports through them: the
  // tables it records and whether it changed anything.
  FlushDrainPublishContext context{sweep, env.service, catalog, changed};
  auto outcome = install_prepared_durable_flush_drain_with(state, std::move(*built), context);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::Completed);
  EXPECT_EQ(outcome->unit_count, 2u);
  EXPECT_TRUE(changed);
  ASSERT_EQ(catalog.tables().size(), 2u);
  for (const auto& [identity, entry] : catalog.tables()) {
    EXPECT_EQ(entry.table_provenance, TableManifestTableProvenance::flushed());
  }
  EXPECT_TRUE(state.frozen().empty());
  // The prepared drain was moved into the publish, which lets go of the guard itself; no reset is
  // needed as in the install by hand.
  EXPECT_TRUE(registry->snapshot().empty());

  // A prepared drain without flushes is accepted and gives the same deferral as a direct drain of
  // an empty branch. It still carries the request.
  PreparedDurableFlushDrain empty;
  empty.request = request;
  auto nothing = install_prepared_durable_flush_drain_with(state, std::move(empty), context);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->status, Status::Deferred);
  EXPECT_EQ(nothing->reason, "flush drain has no frozen state to publish");
}

TEST_F(FlushDrainTest, BackgroundPublishDefersWhenASweepClaimedAnOutput) {
  freeze_versions(1, 2);
  auto registry = std::make_shared<InFlightTableOutputs>();
  auto built = prepare_durable_flush_drain_with_budget(state, env.service, env.service, request, nullptr,
                                                       std::nullopt, Codec::None, registry);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->flushes.size(), 2u);
  InFlightTableOutputs sweep;
  // Claiming the first flush's output is enough to stop the whole publish. The second output is
  // unclaimed, yet its flush is not installed either, which keeps the oldest-first order.
  sweep.add(built->flushes[0].output_object_names()[0]);
  LifecycleDurableTableCatalog catalog;
  bool changed = false;
  FlushDrainPublishContext context{sweep, env.service, catalog, changed};
  auto outcome = install_prepared_durable_flush_drain_with(state, std::move(*built), context);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, Status::Deferred);
  // Two memtables stay frozen but add a single deferred task between them: 1 for the race + 1 for
  // the leftover = 2.
  EXPECT_EQ(outcome->task_count, 2u);  // the race, then the frozen state left
  EXPECT_TRUE(outcome->retryable);
  EXPECT_EQ(outcome->source_error->kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
  EXPECT_EQ(state.frozen().size(), 2u);
  EXPECT_FALSE(changed);
  // The reservations are released on the deferred path too, so a later attempt does not find stale
  // names.
  EXPECT_TRUE(registry->snapshot().empty());
}

TEST_F(FlushDrainTest, BackgroundPublishStopsOnACatalogConflict) {
  freeze_versions(1, 2);
  // No registry is passed; the build works without one and then reserves no names.
  auto built = prepare_durable_flush_drain_with_budget(state, env.service, env.service, request, nullptr,
                                                       std::nullopt, Codec::None, nullptr);
  ASSERT_TRUE(built.has_value());
  // Refers into the prepared drain, so it may be read only until the drain is moved into the
  // publish below.
  const auto& first = std::get<std::vector<PreparedFlushOutput>>(built->flushes[0].prepared)[0];
  service::TableObjectFacts other = first.object_facts;
  // One byte more gives the same table identity different object facts. Recorded ahead of the
  // publish, they make the catalog refuse the facts of the real table.
  other.byte_count += 1;
  InFlightTableOutputs sweep;
  LifecycleDurableTableCatalog catalog;
  ASSERT_TRUE(catalog.record_table_with_provenance(first.table.identity(), other,
                                                   TableManifestTableProvenance::flushed())
                  .has_value());
  bool changed = false;
  FlushDrainPublishContext context{sweep, env.service, catalog, changed};
  auto outcome = install_prepared_durable_flush_drain_with(state, std::move(*built), context);
  ASSERT_TRUE(outcome.has_value());
  // The refusal comes back as a failed outcome, not as an error of the call. It also stops the
  // drain, so the second memtable is not tried and supplies the leftover reason.
  EXPECT_EQ(outcome->status, Status::Failed);
  EXPECT_EQ(outcome->source_error->reason(), "table identity has conflicting durable object facts");
  EXPECT_EQ(state.frozen().size(), 1u);  // the first flush was installed before its recording failed
  EXPECT_EQ(outcome->reason, "flush drain left deferred frozen state");
}

}  // namespace
}  // namespace flush_drain_test
}  // namespace morvex::storage::lifecycle
