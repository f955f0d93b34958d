// An explicit flush landing while a background flush build is off the lock
// over a real directory: when the explicit flush takes memtables the build
// also wrote, the build's copies are not installed, the task does not fail,
// the health stays healthy, every row reads, and the unused outputs are
// unreachable objects the reclaim sweep moves out of the table objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_object_sweep.h"

namespace morvex::storage::lifecycle::durable {
namespace {

// Drives the three stages of one background flush by hand on a single thread, so the interleaving
// with explicit flushes is fixed instead of left to timing. The fixture opens a runtime over its
// own directory and offers a commit and a read that agree on key and value. The test then starts a
// step, builds it, lets explicit flushes and a commit in, and publishes the build. A retention
// proof and a quarantine sweep follow on the same runtime, which shows what became of the outputs
// that were not installed.
class ExplicitBackgroundFlushRaceTest : public ::testing::Test {
 protected:
  // A fresh runtime over a fresh directory.
  void open() {
    // The old runtime goes before emplace() destroys the directory it works in. The order matters
    // from the second case on, when both are still set.
    runtime.reset();
    dir.emplace();
    auto opened = test::durable_open::open_runtime_at(dir->path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // Stores "v-" plus the key, so a read can be checked against the key alone.
  void commit(std::string_view key) {
    commit::CommitBatch batch;
    batch.branch_id = seed;
    batch.durability = storage::commit::CommitDurability::Standard;
    batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                                test::bytes_of(std::string("v-") + std::string(key))});
    auto committed = runtime->commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  std::optional<std::string> read(std::string_view key) {
    auto view = runtime->read_view_for_branch(seed);
    EXPECT_TRUE(view.has_value());
    auto row = branch::read_point(*view, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                  branch::BranchReadBound::latest());
    EXPECT_TRUE(row.has_value());
    // A failed read and a missing row both give nullopt, but the failed read has already been
    // recorded as a test failure above.
    if (!row || !row->has_value()) return std::nullopt;
    const auto& value = (*row)->row.value;
    return std::string(value.begin(), value.end());
  }

  // A lookup error returns false and also fails the test, so a later "is gone" check cannot pass
  // on an error.
  bool table_object_exists(const ObjectName& name) {
    auto exists = runtime->branch_parts().table_objects.object_exists(name);
    EXPECT_TRUE(exists.has_value());
    return exists.has_value() && *exists;
  }

  const branch::BranchLocalState& seed_state() { return **runtime->branch_catalog().branch_state(seed); }

  // No frozen index is named, so the flush picks the memtable itself; the test counts on it taking
  // the oldest.
  FlushFrozenRequest explicit_flush() const {
    return FlushFrozenRequest{.frozen_index = std::nullopt,
                              .table_identity_seed = "explicit-flush",
                              .table_object_id = "explicit-flush",
                              .branch_id = seed,
                              .level = 0};
  }

  // Declared before the runtime, because members are destroyed in reverse order and the runtime
  // must go while its directory exists.
  std::optional<morvex::testing::ScopedTempDir> dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

TEST_F(ExplicitBackgroundFlushRaceTest, BackgroundBuildOfMemtablesFlushedMeanwhileInstallsOnlyWhatIsStillFrozen) {
  struct Case {
    const char* name;
    size_t taken_by_explicit;  // of the two memtables the build wrote, oldest first
    // Whether the background task should report completion: true while at least one memtable is
    // left for it to install.
    bool completed;
  };
  // With one taken, the explicit flush installs "a" and the build installs "b"; with both taken,
  // the build installs nothing. Either way two tables result.
  for (const Case& c : {Case{"one of two taken", 1, true}, Case{"both taken", 2, false}}) {
    SCOPED_TRACE(c.name);
    open();
    commit("a");
    ASSERT_TRUE(runtime->explicit_maintenance().rotate_active_for_flush(seed).has_value());
    commit("b");
    ASSERT_TRUE(runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
    auto step = runtime->background().start_next_background_flush_maintenance();
    ASSERT_TRUE(step.has_value() && step->has_value());
    // Just one rotation was asked for, so by now the memtable holding "b" has been frozen too. The
    // case numbers depend on there being two.
    ASSERT_EQ(seed_state().frozen().size(), 2u);

    // The background build runs off the lock...
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*step)->take_build()));
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    const auto& prepared = std::get<DurableBackgroundMaintenanceBuilt::Flush>(built->product).prepared;
    ASSERT_EQ(prepared.flushes.size(), 2u);
    // The names are copied now because `prepared` refers into `built`, which is moved away when
    // publishing begins.
    std::vector<ObjectName> unused;
    for (size_t i = 0; i < c.taken_by_explicit; ++i) {
      for (const ObjectName& name : prepared.flushes[i].output_object_names()) unused.push_back(name);
    }
    // ...while explicit flushes take the oldest memtables under it.
    for (size_t i = 0; i < c.taken_by_explicit; ++i) {
      auto flushed = runtime->explicit_maintenance().flush_frozen(explicit_flush());
      ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
      ASSERT_TRUE(flushed->install_report.has_value()) << debug_string(*flushed);
    }
    // Written after the build, so it belongs to none of its outputs and must survive the publish
    // in memory.
    commit("c");

    auto phase = runtime->publication().begin_publish_phase(std::move(built).value());
    ASSERT_TRUE(phase.has_value()) << phase.error().to_string();
    MaintenanceOutcome outcome;
    // Publishing may end at once with an outcome, or hand back a manifest write still to be done.
    // Both paths are accepted and lead to the same checks.
    if (auto* finished = std::get_if<MaintenanceOutcome>(&*phase)) {
      outcome = *finished;
    } else {
      PreparedPublish& publish = std::get<PreparedPublish>(*phase);
      auto written = publish.persist();
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
      // The write's result is handed on, since the finishing step is what turns the persisted
      // publish into the task's outcome.
      auto done = runtime->publication().finish_publish_phase(std::move(publish), std::move(written));
      ASSERT_TRUE(done.has_value()) << done.error().to_string();
      outcome = std::move(done).value();
    }
    EXPECT_FALSE(outcome.is_failed()) << debug_string(outcome);
    // With both memtables taken the outcome is neither failed nor completed, which is why the two
    // are checked separately.
    EXPECT_EQ(outcome.is_completed(), c.completed) << debug_string(outcome);
    EXPECT_FALSE(outcome.recovery_health.has_value()) << debug_string(outcome);
    EXPECT_TRUE(runtime->recovery_health().is_healthy());
    // Nothing may linger from the task: it has left the active list and its outputs are no longer
    // held as in flight.
    EXPECT_TRUE(runtime->maintenance_executor().active().empty());
    EXPECT_TRUE(runtime->in_flight_table_outputs()->empty());
    EXPECT_TRUE(seed_state().frozen().empty());
    EXPECT_EQ(seed_state().own_tables().table_count(), 2u);
    for (std::string_view key : {"a", "b", "c"}) EXPECT_EQ(read(key), "v-" + std::string(key));

    // The build's unused outputs are unreachable: the reclaim sweep finds
    // them and its queued quarantine step moves them out of the table objects.
    ASSERT_FALSE(unused.empty());
    // The files must exist before the sweep, or their absence afterwards would prove nothing.
    for (const ObjectName& name : unused) EXPECT_TRUE(table_object_exists(name)) << name.text();
    auto swept = runtime->explicit_maintenance().prove_retention(
        LifecycleRetentionRequest{.keep_latest_snapshots = 1, .scope = LifecycleRetentionScope::table_objects(seed)});
    ASSERT_TRUE(swept.has_value()) << swept.error().to_string();
    // Checks the decisions in both directions: a leftover must be quarantined and a table in use
    // must be retained. Whether every leftover was covered shows further down, when each one must
    // be gone.
    for (const LifecycleRetentionDecisionRecord& record : swept->decisions) {
      const bool is_unused = std::ranges::find(unused, record.object) != unused.end();
      EXPECT_EQ(record.decision, is_unused ? LifecycleRetentionDecision::Quarantine : LifecycleRetentionDecision::Retain)
          << debug_string(record);
    }
    auto sweep = runtime->reclaim().start_next_background_quarantine_sweep();
    ASSERT_TRUE(sweep.has_value() && sweep->has_value());
    ASSERT_EQ((*sweep)->kind(), DurableBackgroundMaintenanceStep::Kind::Sweep);
    StagedTableObjectSweep staged = std::move(*(*sweep)->take_sweep()).stage();
    auto moved = runtime->reclaim().finish_quarantine_sweep(std::move(staged));
    ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
    for (const ObjectName& name : unused) EXPECT_FALSE(table_object_exists(name)) << name.text();
    EXPECT_TRUE(runtime->recovery_health().is_healthy());
    // Reading again after the move shows that no table still in use went with the leftovers.
    for (std::string_view key : {"a", "b", "c"}) EXPECT_EQ(read(key), "v-" + std::string(key));
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
