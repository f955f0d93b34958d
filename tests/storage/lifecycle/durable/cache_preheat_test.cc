// Cache preheat on an opened durable directory: when the selector lets a
// step run (request, resumable cursor, policy, memory, table-writing work),
// the chunk walk over real table files into the real block cache with its
// byte budget and resume cursor, the dead-entry purge, and the locked finish.
#include "storage/lifecycle/durable/cache_preheat.h"

#include <gtest/gtest.h>

#include "fixtures/durable_runtime_seam.h"
#include "selection_fixture.h"
#include "storage/lifecycle/durable/admission_checks.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_selection::DurableSelectionTest;

TEST(CachePreheatMemoryRule, OtherMemoryAtFourFifthsOfTheBudgetHoldsBack) {
  struct Case {
    uint64_t used, resident, budget;
    bool held;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  for (const Case& c : {
           Case{800, 0, 1000, true},     // exactly four fifths
           Case{799, 0, 1000, false},    // one byte less
           Case{900, 100, 1000, true},   // the cache itself does not count
           Case{899, 100, 1000, false},
           Case{5000, 0, 0, false},      // no budget: never held back
           Case{100, 100, 120, false},   // nothing used beside the cache
           Case{50, 100, 10, false},     // the cache is all that is used
           Case{max, 0, max, true},      // budget x 4 saturates
           Case{max / 5 * 4 - 1, 0, max / 2, true},
       }) {
    EXPECT_EQ(cache_preheat_held_back_by_memory(c.used, c.resident, c.budget), c.held)
        << c.used << " " << c.resident << " " << c.budget;
  }
}

class DurableCachePreheatTest : public DurableSelectionTest {
 public:
  void customize(LifecycleDurableLocalOpenRequest& request) override {
    // Small data blocks, so that one table holds several.
    request.plan.config.data_block_bytes = 512;
    request.plan.config.cache_preheat_policy = policy;
  }

  DurableBackgroundStepResult select() { return runtime->background().start_next_background_cache_preheat(); }

  // `tables` flushed tables of 40 rows each on the seed branch.
  void tables(int count) {
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < 4; ++j) commit(seed, 10);  // a WAL record must fit the test's small segments
      flush(seed);
    }
  }

  std::unique_ptr<PreheatStageInputs, void (*)(PreheatStageInputs*)> take(DurableBackgroundStepResult step) {
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    EXPECT_TRUE(step->has_value());
    EXPECT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Preheat);
    return (*step)->take_preheat();
  }

  const std::shared_ptr<table::TableBlockCache>& cache() const {
    return runtime->branch_parts().table_objects.block_cache();
  }

  CachePreheatPolicy policy = CachePreheatPolicy::Automatic;
};

TEST_F(DurableCachePreheatTest, AWholePassWarmsEveryTableAndCompletes) {
  tables(3);
  ASSERT_TRUE(cache());
  // Start from a cold cache (compactions and reads may have left blocks).
  cache()->retain_tables({});
  ASSERT_EQ(cache()->resident_bytes(), 0u);

  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto inputs = take(select());
  EXPECT_FALSE(runtime->cache_preheat().pending());
  EXPECT_EQ(runtime->cache_preheat().bytes(), 0u);
  ASSERT_EQ(inputs->branches.size(), 1u);
  EXPECT_EQ(inputs->byte_budget, kCachePreheatChunkBytes);
  EXPECT_FALSE(inputs->cursor.has_value());
  ASSERT_EQ(runtime->maintenance_executor().active().size(), 1u);
  EXPECT_EQ(runtime->maintenance_executor().active()[0].request.kind, MaintenanceTaskKind::CachePreheat);

  // A second turn while the chunk is in flight has nothing to start.
  auto again = select();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());

  PreheatStaged staged = PreheatStageInputs::stage(std::move(*inputs));
  EXPECT_FALSE(staged.error.has_value());
  EXPECT_FALSE(staged.cursor.has_value());
  EXPECT_FALSE(staged.saturated);
  EXPECT_GT(staged.inserted_blocks, 3u);
  EXPECT_GT(staged.warmed_bytes, 0u);
  EXPECT_EQ(cache()->resident_bytes(), staged.warmed_bytes);

  auto finished = runtime->background().finish_cache_preheat(std::move(staged));
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_TRUE(finished->is_completed());
  EXPECT_EQ(finished->reason, "cache preheat pass complete");
  EXPECT_FALSE(finished->reason_class.has_value());
  EXPECT_FALSE(runtime->cache_preheat().cursor().has_value());
  EXPECT_FALSE(runtime->cache_preheat().active());
  EXPECT_EQ(runtime->cache_preheat().bytes(), cache()->resident_bytes());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());

  // Nothing requested and nothing to resume: no step.
  auto idle = select();
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
}

TEST_F(DurableCachePreheatTest, AChunkWhoseBudgetEndsInsideATableResumesThere) {
  tables(2);
  cache()->retain_tables({});
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto inputs = take(select());
  inputs->byte_budget = 1;  // one block, then stop inside the first table
  PreheatStaged first = PreheatStageInputs::stage(std::move(*inputs));
  ASSERT_FALSE(first.error.has_value());
  EXPECT_EQ(first.inserted_blocks, 1u);
  ASSERT_TRUE(first.cursor.has_value());
  EXPECT_EQ(first.cursor->branch_id, seed);
  EXPECT_EQ(first.cursor->next_block, 1u);
  const DurableCachePreheatCursor cursor = *first.cursor;
  const uint64_t first_bytes = first.warmed_bytes;

  auto finished = runtime->background().finish_cache_preheat(std::move(first));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->reason, "cache preheat chunk complete, more pending");
  EXPECT_EQ(runtime->cache_preheat().cursor(), cursor);
  EXPECT_EQ(runtime->cache_preheat().bytes(), first_bytes);

  // The next turn resumes the same pass from the cursor, which it moves out.
  ASSERT_FALSE(runtime->cache_preheat().pending());
  auto resumed = take(select());
  EXPECT_EQ(resumed->cursor, cursor);
  EXPECT_FALSE(runtime->cache_preheat().cursor().has_value());
  PreheatStaged rest = PreheatStageInputs::stage(std::move(*resumed));
  ASSERT_FALSE(rest.error.has_value());
  EXPECT_FALSE(rest.cursor.has_value());
  // Nothing was read twice: the first block was skipped, not found cached.
  EXPECT_EQ(rest.cached_blocks, 0u);
  EXPECT_GT(rest.inserted_blocks, 1u);
  ASSERT_TRUE(runtime->background().finish_cache_preheat(std::move(rest)).has_value());
  EXPECT_EQ(runtime->cache_preheat().bytes(), cache()->resident_bytes());
}

TEST_F(DurableCachePreheatTest, ActiveTableWritingHoldsPreheatBackWithoutLosingTheCursor) {
  tables(1);
  const DurableCachePreheatCursor cursor{seed, "somewhere", 3};
  DurableRuntimeTestSeam::resume_cache_preheat_at(*runtime, cursor);

  // A queued, unstarted compaction does not hold preheating back.
  const uint64_t compaction = enqueue(MaintenanceTaskRequest::compaction(seed, 0));
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  {
    auto inputs = take(select());
    EXPECT_EQ(inputs->cursor, cursor);
    ASSERT_TRUE(runtime->background()
                    .finish_cache_preheat(PreheatStaged{inputs->task, std::nullopt, cursor, 0, 0, 0, 0, 0, false})
                    .has_value());
  }

  // A started one does: the request is dropped and the hold flag set.
  auto started = runtime->maintenance_queue().start_next_maintenance_task(task_with_id(compaction));
  ASSERT_TRUE(started.has_value() && started->has_value());
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto held = select();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(held->has_value());
  EXPECT_FALSE(runtime->cache_preheat().pending());
  EXPECT_TRUE(runtime->cache_preheat().active());
  EXPECT_EQ(runtime->cache_preheat().cursor(), cursor);
  // While held, the cursor alone does not resume the pass.
  ASSERT_TRUE(
      runtime->maintenance_queue().finish_started_maintenance_task(**started, MaintenanceOutcome{}).has_value());
  auto still = select();
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->has_value());
  EXPECT_EQ(runtime->cache_preheat().cursor(), cursor);
}

// A budget of 1 MiB whose generated-artifact pool can hold most of it.
class DurableCachePreheatMemoryTest : public DurableCachePreheatTest {
 public:
  static constexpr uint64_t kPool = 16 * 1024;
  static constexpr uint64_t kTotal = 1024 * 1024;

  void customize(LifecycleDurableLocalOpenRequest& request) override {
    DurableCachePreheatTest::customize(request);
    auto budget = StorageRuntimeBudget::from_parts(kTotal, kPool, kPool, kPool, kPool, kPool, kTotal - 6 * kPool, kPool,
                                                   64, 8, 64);
    ASSERT_TRUE(budget.has_value()) << budget.error().to_string();
    request.plan.config.storage_budget = *budget;
  }

  // Reserves what brings memory beside the block cache to `other` bytes, as
  // the selector will measure it.
  std::optional<StorageBudgetReservation> bring_other_memory_to(uint64_t other) {
    const StorageBudgetLedger& ledger = runtime->budget_ledger();
    refresh_runtime_memory_total(runtime->branch_catalog(), runtime->branch_parts().table_objects, ledger);
    const uint64_t now = ledger.total_used_bytes() - runtime->branch_parts().table_objects.block_cache_resident_bytes();
    EXPECT_LT(now, other);
    auto reserved = ledger.reserve(StorageBudgetPool::GeneratedArtifact, other - now, 0, "test");
    EXPECT_TRUE(reserved.has_value()) << reserved.error().to_string();
    if (!reserved.has_value()) return std::nullopt;
    return std::move(reserved).value();
  }
};

TEST_F(DurableCachePreheatMemoryTest, OtherMemoryAtFourFifthsHoldsBackAndOneByteLessRuns) {
  ASSERT_EQ(runtime->budget_ledger().budget().total_bytes, kTotal);
  const uint64_t four_fifths = kTotal * 4 / 5;
  {
    auto reserved = bring_other_memory_to(four_fifths);
    ASSERT_TRUE(reserved.has_value());
    DurableRuntimeTestSeam::request_cache_preheat(*runtime);
    auto held = select();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->has_value());
    EXPECT_TRUE(runtime->cache_preheat().active());
    EXPECT_FALSE(runtime->cache_preheat().pending());
    EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  }
  auto reserved = bring_other_memory_to(four_fifths - 1);
  ASSERT_TRUE(reserved.has_value());
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto runs = select();
  ASSERT_TRUE(runs.has_value());
  ASSERT_TRUE(runs->has_value());
  EXPECT_EQ((*runs)->kind(), DurableBackgroundMaintenanceStep::Kind::Preheat);
}

TEST_F(DurableCachePreheatTest, FinishRecordsSaturationAndFailures) {
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto inputs = take(select());
  const DurableCachePreheatCursor cursor{seed, "t", std::nullopt};
  auto saturated = runtime->background().finish_cache_preheat(
      PreheatStaged{inputs->task, std::nullopt, cursor, 10, 1, 0, 600, 0, true});
  ASSERT_TRUE(saturated.has_value());
  EXPECT_TRUE(saturated->is_completed());
  EXPECT_EQ(saturated->reason, "cache preheat stopped: shards saturated");
  EXPECT_TRUE(runtime->cache_preheat().active());
  EXPECT_EQ(runtime->cache_preheat().cursor(), cursor);
  EXPECT_EQ(runtime->cache_preheat().bytes(), 10u);

  // A new request clears the hold, as flushes and rewrites do; a failed chunk
  // drops the cursor and the hold.
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  inputs = take(select());
  EXPECT_EQ(inputs->cursor, cursor);
  PreheatStaged failed;
  failed.task = inputs->task;
  failed.error = LifecycleError::table_runtime_failed(table::TableRuntimeError::source_read("gone"));
  auto finished = runtime->background().finish_cache_preheat(std::move(failed));
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(finished->is_failed());
  ASSERT_TRUE(finished->source_error.has_value());
  EXPECT_EQ(finished->source_error->reason(), "table runtime failed");
  EXPECT_FALSE(runtime->cache_preheat().cursor().has_value());
  EXPECT_FALSE(runtime->cache_preheat().active());
}

TEST_F(DurableCachePreheatTest, PurgeDropsOnlyTablesNoBranchReads) {
  tables(1);
  // A flush does not read its fresh table back into the cache: one pass
  // warms the live table's blocks first.
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  ASSERT_TRUE(
      runtime->background().finish_cache_preheat(PreheatStageInputs::stage(std::move(*take(select())))).has_value());
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  auto inputs = take(select());
  // Blocks of a table that no branch reads any more.
  table::TableBlockCacheKey key{table::TableCacheTableId("gone"), table::TableBlockCacheKind::DataBlockFrame, 0, 4,
                                0};
  ASSERT_TRUE(
      cache()->insert(key, std::make_shared<const backend::BlockBytes>(std::vector<uint8_t>(4, 1))).has_value());
  const uint64_t live_bytes = cache()->resident_bytes() - 4;
  ASSERT_GT(live_bytes, 0u);
  EXPECT_EQ(PreheatStageInputs::purge_dead_table_entries(*inputs), 1u);
  EXPECT_FALSE(cache()->contains_quiet(key));
  EXPECT_EQ(cache()->resident_bytes(), live_bytes);

  // Without a cache there is nothing to purge.
  inputs->block_cache.reset();
  EXPECT_EQ(PreheatStageInputs::purge_dead_table_entries(*inputs), 0u);
}

class DurableCachePreheatDisabledTest : public DurableCachePreheatTest {
 public:
  DurableCachePreheatDisabledTest() { policy = CachePreheatPolicy::Disabled; }
};

TEST_F(DurableCachePreheatDisabledTest, ADisabledPolicyClearsTheRequestAndQueuesNothing) {
  DurableRuntimeTestSeam::request_cache_preheat(*runtime);
  DurableRuntimeTestSeam::resume_cache_preheat_at(*runtime, DurableCachePreheatCursor{seed, "t", 1});
  auto step = select();
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(step->has_value());
  EXPECT_FALSE(runtime->cache_preheat().pending());
  EXPECT_FALSE(runtime->cache_preheat().cursor().has_value());
  EXPECT_FALSE(runtime->cache_preheat().active());
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
