// The in-memory runtime's open and commit path: what an open builds and
// refuses, the checks before the commit executor, the four commit gates with
// their refusals, and the inline flush after a commit that rotated the
// active memtable.
#include "storage/lifecycle/cache/cache_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fixtures/fault_backend.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/table/table_content_fingerprint.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::commit::CommitRuntimeError;
using storage::lifecycle::LifecycleLowerLayer;
using storage::lifecycle::LifecycleState;
using storage::lifecycle::StorageBudgetPool;
using storage::lifecycle::StorageMode;

// Opens a runtime that is expected to be refused and returns the refusal. The defaults describe an
// ordinary open, so each caller passes only the argument it wants rejected. It uses EXPECT rather
// than ASSERT because gtest's fatal assertions need a function returning void, and this one
// returns a value.
LifecycleError open_error(StorageOpenPlan plan, const storage::backend::Backend& backend,
                          storage::commit::CommitRuntimeConfig commit_config =
                              storage::commit::CommitRuntimeConfig::storage_api_default(),
                          storage::lifecycle::StorageSeededBranch seeded = {}) {
  auto opened = LifecycleCacheRuntime::open(std::move(plan), backend, api_branch_limits(), commit_config,
                                            storage::commit::CommitTimestampSource(1), seeded);
  EXPECT_FALSE(opened.has_value());
  // If the open succeeds after all, the EXPECT has already failed the test; the placeholder error
  // only gives the caller something to inspect instead of reading an error that does not exist.
  return opened ? LifecycleError::invalid_config("test", "opened") : opened.error();
}

// The commit layer's error a LowerLayer {CommitRuntime} error wraps.
const CommitRuntimeError& commit_source(const LifecycleError& error) {
  // The wrapper is checked here once, so the tests need only look at the wrapped commit error. The
  // result is a reference, not a copy, so callers read it while the result holding the error is
  // still in scope.
  EXPECT_EQ(error.kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(error.layer(), LifecycleLowerLayer::CommitRuntime);
  EXPECT_EQ(error.reason(), "commit runtime failed");
  const CommitRuntimeError* source = error.source_as<CommitRuntimeError>();
  EXPECT_NE(source, nullptr) << error.debug_string();
  // The fallback is static because the function returns a reference, which a plain local would
  // leave dangling. It keeps a missing source from turning into a null dereference after the
  // EXPECT above has recorded it.
  static const CommitRuntimeError none = CommitRuntimeError::invalid_batch("no source");
  return source ? *source : none;
}

TEST(CacheRuntimeOpen, PublishesTheSeededBranchAtVersionZero) {
  LifecycleCacheRuntime runtime = open_runtime();
  EXPECT_EQ(runtime.lifecycle_state().state(), LifecycleState::Open);
  EXPECT_EQ(runtime.seeded_branch_id(), seeded());
  // No commit has run yet, so visibility starts at 0 and the first commit becomes version 1, which
  // the commit tests below rely on.
  EXPECT_EQ(runtime.published_visible_version()->load(), 0u);
  EXPECT_FALSE(runtime.open_outcome().durable());
  EXPECT_EQ(runtime.open_outcome().storage_mode(), StorageMode::Cache);
  EXPECT_TRUE(runtime.open_outcome().budget.has_value());
  EXPECT_TRUE(runtime.open_outcome().capability.has_value());

  const auto branches = runtime.catalog().list_branches(true);
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0].branch_id, seeded());
  EXPECT_EQ(branches[0].generation, 1u);
  // The limits come from the budget: the 4 KiB active pool caps the rotation size.
  const auto* state = runtime.catalog().branch_state(seeded()).value();
  EXPECT_EQ(state->config().active_rotation_bytes, 4096u);
  EXPECT_EQ(state->config().max_frozen_tables, 32u);

  const auto view = published(runtime, seeded());
  ASSERT_NE(view, nullptr);
  // Reading a key that was never written shows that the published view can be used, not merely
  // that the pointer is set.
  EXPECT_EQ(value_in(*view, seeded(), "k", 0), std::nullopt);
  ASSERT_TRUE(runtime.read_view_for_branch(seeded()).has_value());
  // Compared with the runtime's own plan instead of a literal, so the check holds whatever queue
  // depth the fixture's plan carries.
  EXPECT_EQ(runtime.executor().max_queue_depth(), runtime.plan().config.max_maintenance_queue_depth);
  EXPECT_EQ(runtime.executor().compaction_lane_cap(), 1u);
}

// Each case below breaks a later stage of the open while leaving the earlier ones valid, so the
// kind of error returned tells which stage refused.
TEST(CacheRuntimeOpen, RefusesPlansBackendsAndConfigurationsInOrder) {
  storage::backend::MemoryBackend memory;

  // The plan's own validation runs first, whatever the mode.
  StorageOpenPlan bad_plan = plan_with(small_budget());
  // This plan is wrong twice: a zero queue depth and a durable mode. The error names the queue
  // depth, which shows that the plan's validation runs before the check for cache mode.
  bad_plan.config.max_maintenance_queue_depth = 0;
  bad_plan.storage_mode = StorageMode::DurableLocalStandard;
  const LifecycleError invalid = open_error(bad_plan, memory);
  EXPECT_EQ(invalid.kind(), LifecycleError::Kind::InvalidConfig);
  EXPECT_EQ(invalid.field(), "max_maintenance_queue_depth");

  StorageOpenPlan durable = plan_with(small_budget());
  durable.storage_mode = StorageMode::DurableLocalAlways;
  // The plan must be valid in itself; otherwise the refusal could come from plan validation again
  // and say nothing about the mode check.
  ASSERT_TRUE(durable.validate().has_value());
  const LifecycleError mode = open_error(durable, memory);
  EXPECT_EQ(mode.kind(), LifecycleError::Kind::InvalidOpenPlan);
  EXPECT_EQ(mode.reason(), "cache lifecycle runtime requires cache storage mode");

  testing::FaultBackend bare;
  // With an empty capability set the backend offers nothing, while the plan is the ordinary one,
  // so the mismatch can only come from comparing the two.
  bare.set_capabilities(storage::backend::BackendCapabilities{});
  const LifecycleError capability = open_error(plan_with(small_budget()), bare);
  EXPECT_EQ(capability.kind(), LifecycleError::Kind::CapabilityMismatch);
  EXPECT_FALSE(capability.missing_capabilities().empty());

  storage::commit::CommitRuntimeConfig commit_config;
  // A zero mutation limit is rejected by the commit layer, so the error arrives wrapped and
  // commit_source has to unwrap it.
  commit_config.max_mutations_per_batch = 0;
  const LifecycleError config = open_error(plan_with(small_budget()), memory, commit_config);
  EXPECT_EQ(commit_source(config).kind(), CommitRuntimeError::Kind::InvalidConfig);

  storage::lifecycle::StorageSeededBranch no_generation;
  no_generation.generation = 0;
  // storage_api_default() is a static function, so calling it through commit_config yields the
  // default configuration and not the one whose limit was set to 0 above. The seeded generation of
  // 0 is then the only thing left to refuse.
  const LifecycleError generation =
      open_error(plan_with(small_budget()), memory, commit_config.storage_api_default(), no_generation);
  EXPECT_EQ(generation.kind(), LifecycleError::Kind::BranchGenerationMismatch) << generation.debug_string();
}

TEST(CacheRuntimeCommit, CommitsAreReadableThroughThePublishedViewWithoutRepublishing) {
  LifecycleCacheRuntime runtime = open_runtime();
  // Taken before any commit and kept until the end, so that the view published afterwards can be
  // compared with it by identity.
  const auto before = published(runtime, seeded());
  EXPECT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1"), put(seeded(), "b", "2")}), 1u);
  EXPECT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "3"), del(seeded(), "b")}), 2u);
  EXPECT_EQ(runtime.published_visible_version()->load(), 2u);

  // An ordinary commit publishes no new view; the old one sees the rows by version.
  const auto after = published(runtime, seeded());
  // Compares the view objects themselves, not their contents: the two commits must have left the
  // very same view in place.
  EXPECT_EQ(after.get(), before.get());
  // One view answers for both versions. At version 1, a is "1" and b is "2"; at version 2, a is
  // "3" and b is gone because of the delete. The older rows must survive the overwrite.
  EXPECT_EQ(value_in(*after, seeded(), "a", 1), "1");
  EXPECT_EQ(value_in(*after, seeded(), "b", 1), "2");
  EXPECT_EQ(value_in(*after, seeded(), "a", 2), "3");
  EXPECT_EQ(value_in(*after, seeded(), "b", 2), std::nullopt);

  const auto fresh = runtime.read_view_for_branch(seeded());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(value_in(*fresh, seeded(), "a", 2), "3");
  // Confirms that neither commit left a frozen table behind, so the unchanged view above is the
  // behaviour of a commit without rotation.
  EXPECT_EQ(runtime.catalog().branch_state(seeded()).value()->frozen().size(), 0u);
}

TEST(CacheRuntimeCommit, ChecksRegistryGenerationAndDurabilityBeforeTheGates) {
  LifecycleCacheRuntime runtime = open_runtime();

  // The seeded branch has generation 1 and the commit is pinned to 7. In the error, the expected
  // generation is the branch's and the actual one is the caller's, which is easy to read the wrong
  // way round.
  auto mismatch = runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "1")}), 7);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), LifecycleError::Kind::BranchGenerationMismatch);
  EXPECT_EQ(mismatch.error().branch_id(), seeded());
  EXPECT_EQ(mismatch.error().expected_generation(), 1u);
  EXPECT_EQ(mismatch.error().actual_generation(), 7u);
  // The same batch passes once the pinned generation matches. This is the only commit that
  // succeeds in this test, and it accounts for the visible version of 1 checked at the end.
  ASSERT_TRUE(runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "1")}), 1).has_value());

  // Passing no generation skips the pin, so an unregistered branch is reported by the commit layer
  // as not found, and not as a generation mismatch.
  auto unknown = runtime.execute_cache_commit(batch(branch(0x09), {put(branch(0x09), "a", "1")}), std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(commit_source(unknown.error()).kind(), CommitRuntimeError::Kind::BranchNotFound);
  EXPECT_EQ(commit_source(unknown.error()).branch_id(), branch(0x09));

  // With a quiesce held every gate would refuse: the durability check and the
  // read-only diagnostic path come before the gates.
  auto quiesce = runtime.commit_state().guards->try_begin_quiesce();
  ASSERT_TRUE(quiesce.has_value());
  auto durable = batch(seeded(), {put(seeded(), "a", "2")});
  durable.durability = storage::commit::CommitDurability::Standard;
  auto refused = runtime.execute_cache_commit(durable, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(commit_source(refused.error()).kind(), CommitRuntimeError::Kind::DurabilityUnavailable);
  EXPECT_EQ(commit_source(refused.error()).reason(), "cache commit executor requires cache durability mode");

  // An empty diagnostic batch that also asks for Always durability. If the durability check
  // applied to it, the error would be DurabilityUnavailable as above; InvalidBatch shows that it
  // went past that check and the gates and was turned down by the executor.
  auto diagnostic = batch(seeded(), {});
  diagnostic.read_only_diagnostic = true;
  diagnostic.durability = storage::commit::CommitDurability::Always;
  auto executor_refusal = runtime.execute_cache_commit(diagnostic, std::nullopt);
  ASSERT_FALSE(executor_refusal.has_value());
  EXPECT_EQ(commit_source(executor_refusal.error()).kind(), CommitRuntimeError::Kind::InvalidBatch);
  EXPECT_EQ(commit_source(executor_refusal.error()).reason(), "cache commit executor requires mutating batch");
  EXPECT_EQ(runtime.published_visible_version()->load(), 1u);
}

TEST(CacheRuntimeCommit, GuardGatesRefuseWithTheirReasonsAndLeaveNoAdmissionRecord) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1")}), 1u);
  // The successful commit leaves an admission record. That makes its absence after the next
  // refusal meaningful: the record was cleared, not simply never written.
  ASSERT_TRUE(runtime.last_write_admission().has_value());

  {
    // The block limits the guard's lifetime. It has to be gone before the quiesce case below, so
    // that each refusal has a single cause.
    auto guard = runtime.commit_state().guards->try_acquire_branch(seeded());
    ASSERT_TRUE(guard.has_value());
    auto refused = runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "2")}), std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(commit_source(refused.error()).reason(), "branch commit guard is already active");
    EXPECT_FALSE(runtime.last_write_admission().has_value());
  }
  {
    auto quiesce = runtime.commit_state().guards->try_begin_quiesce();
    ASSERT_TRUE(quiesce.has_value());
    auto refused = runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "2")}), std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(commit_source(refused.error()).reason(), "commit quiesce is active");
  }

  // An unresolved commit blocks every later commit, before the guard gate.
  storage::commit::CommitFacts facts;
  facts.branch_id = seeded();
  facts.commit_version = core::CommitVersion(9);
  facts.timestamp = core::Timestamp(9);
  const auto record = storage::commit::CommitUnresolvedDurable::applied_not_visible(
                          facts, storage::commit::CommitDurability::NotDurable, "test record")
                          .value();
  ASSERT_TRUE(runtime.commit_state().gate->record_unresolved(record).has_value());
  // The branch guard is requested as well, so that two gates have grounds to refuse. The reason
  // that comes back tells which of them is asked first.
  auto guard = runtime.commit_state().guards->try_acquire_branch(seeded());
  auto refused = runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "2")}), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(commit_source(refused.error()).reason(), "durable commit must be replayed or reconciled first");

  const auto view = published(runtime, seeded());
  // Reads at version 5, past the visible version 1, on purpose: a row that a refused commit had
  // left behind at versions 2 to 5 would show up here instead of "1".
  EXPECT_EQ(value_in(*view, seeded(), "a", 5), "1");
  EXPECT_EQ(runtime.published_visible_version()->load(), 1u);
}

TEST(CacheRuntimeCommit, AdmissionGateRecordsItsDecisionWithMeasuredFactsOnly) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_EQ(commit(runtime, seeded(), {put(seeded(), "a", "1"), put(seeded(), "b", "2")}), 1u);
  const auto& admission = runtime.last_write_admission();
  ASSERT_TRUE(admission.has_value());
  // Measured before this commit's rows went in: the first commit's two rows.
  EXPECT_EQ(admission->pressure.active_rows, 0u);
  // Asking again after the commit gives a different answer from the record: the gate saw 0 active
  // rows, and now there are 2.
  const auto pressure = runtime.storage_pressure_for_branch(seeded());
  EXPECT_EQ(pressure.branch_id, seeded());
  EXPECT_EQ(pressure.active_rows, 2u);
  EXPECT_GT(pressure.active_bytes, 0u);
  // Memory in use is not pressure by itself. The active bytes are above zero, yet the task,
  // permille, severity and reason all stay at their empty values.
  EXPECT_FALSE(pressure.task.has_value());
  EXPECT_EQ(pressure.pressure_permille, 0u);
  EXPECT_EQ(pressure.severity, storage::lifecycle::LifecycleStoragePressureSeverity::None);
  EXPECT_EQ(pressure.reason, storage::lifecycle::LifecycleStoragePressureReason::None);
  EXPECT_TRUE(runtime.commit_state().admission_marks.empty());
}

// Opens a runtime whose budget total is `total`, commits `first`, then tries `second`.
storage::lifecycle::LifecycleResult<storage::commit::CommitOutcome> commit_second_under_total(
    uint64_t total, const storage::commit::CommitBatch& first, const storage::commit::CommitBatch& second,
    std::optional<storage::lifecycle::LifecycleWriteAdmission>* admission = nullptr) {
  // A new runtime is opened on each call, so the first commit always starts from the same memory
  // use and only the total differs between calls.
  LifecycleCacheRuntime runtime = open_runtime(tight_budget(total));
  EXPECT_TRUE(runtime.execute_cache_commit(first, std::nullopt).has_value());
  auto result = runtime.execute_cache_commit(second, std::nullopt);
  // The record is copied out here because the runtime that holds it is destroyed when this
  // function returns.
  if (admission) *admission = runtime.last_write_admission();
  return result;
}

TEST(CacheRuntimeCommit, BudgetGateAdmitsUpToTheTotalExactly) {
  const auto first = batch(seeded(), {put(seeded(), "a", std::string(300, 'x'))});
  const auto second = batch(seeded(), {put(seeded(), "b", std::string(200, 'y')), del(seeded(), "c")});
  // The gate charges a batch by this estimate, not by what the rows take up once stored, so the
  // limit below is built from the same function.
  const uint64_t estimate = storage::lifecycle::budget::estimate_commit_batch_active_bytes(second).value();

  // The memory the first commit leaves behind, measured by a runtime with room.
  LifecycleCacheRuntime probe = open_runtime(tight_budget(64 << 20));
  ASSERT_TRUE(probe.execute_cache_commit(first, std::nullopt).has_value());
  // The total is refreshed after the commit and before it is read, so that `used` reflects the
  // rows the first commit put in memory.
  storage::lifecycle::CacheMemory(probe).refresh_runtime_memory_total();
  const uint64_t used = probe.ledger().total_used_bytes();
  ASSERT_GT(used, 0u);

  // The limit is inclusive. If 1000 bytes were used and the estimate were 400, a total of 1400
  // would admit the second commit and 1399 would refuse it.
  EXPECT_TRUE(commit_second_under_total(used + estimate, first, second).has_value());

  std::optional<storage::lifecycle::LifecycleWriteAdmission> admission;
  auto refused = commit_second_under_total(used + estimate - 1, first, second, &admission);
  ASSERT_FALSE(refused.has_value());
  const LifecycleError& e = refused.error();
  EXPECT_EQ(e.kind(), LifecycleError::Kind::StorageBudgetExceeded);
  // The error names the pool the new rows would enter, although the limit it reports is the total
  // for the whole database.
  EXPECT_EQ(e.pool(), StorageBudgetPool::ActiveMutable);
  EXPECT_EQ(e.requested_bytes(), estimate);
  EXPECT_EQ(e.used_bytes(), used);
  EXPECT_EQ(e.limit_bytes(), used + estimate - 1);
  // The refusal is about bytes alone, so the count fields stay at zero and no count limit is
  // given.
  EXPECT_EQ(e.requested_count(), 0u);
  EXPECT_EQ(e.used_count(), 0u);
  EXPECT_FALSE(e.limit_count().has_value());
  EXPECT_EQ(e.reason(), "commit would exceed the database memory budget");
  // Refused by the budget gate: the admission gate's decision stays recorded.
  EXPECT_TRUE(admission.has_value());
}

TEST(CacheRuntimeCommit, ARotatingCommitRepublishesAndFlushesInline) {
  LifecycleCacheRuntime runtime = open_runtime();
  const auto before = published(runtime, seeded());
  uint64_t version = 0;
  uint64_t rotated_at = 0;
  // 4 KiB of rotation size: some commit of 1 KiB values rotates.
  for (int i = 0; i < 16 && rotated_at == 0; ++i) {
    // There is one commit per turn on a new runtime, so key k0 is written at version 1 and key
    // k(i) at version i + 1. The read loop at the end depends on this.
    version = commit(runtime, seeded(), {put(seeded(), "k" + std::to_string(i), std::string(1024, 'a' + i))});
    // The flush count is read as soon as the commit returns, so a non-zero value means the flush
    // happened within the commit call. The loop stops at the first one, which keeps level 0 at a
    // single table.
    if (runtime.catalog().branch_state(seeded()).value()->memtables().flush_count() > 0) rotated_at = version;
  }
  ASSERT_NE(rotated_at, 0u);
  const auto* state = runtime.catalog().branch_state(seeded()).value();
  EXPECT_TRUE(state->frozen().empty());
  ASSERT_EQ(state->levels()[0].size(), 1u);
  // The name carries the branch, the version of the commit that rotated and a flush number, here
  // 1. It is spelled out by hand first and then compared with the production helper, so a change
  // to the helper's format is noticed.
  const std::string stem = "cache-inline-flush-" + core::to_string(seeded()) + "-v" + std::to_string(rotated_at) + "-f1";
  EXPECT_EQ(stem, storage::lifecycle::cache::inline_flush_table_name(seeded(), core::CommitVersion(rotated_at), 1));
  // Only the stem and the dash after it are fixed; the rest of the identity is left open.
  EXPECT_TRUE(state->levels()[0][0].identity().starts_with(stem + "-")) << state->levels()[0][0].identity();

  const auto after = published(runtime, seeded());
  EXPECT_NE(after.get(), before.get());
  // The commits up to rotated_at wrote k0 to k(rotated_at - 1). All of them must be readable
  // through the new view, whether their rows now sit in the flushed table or in memory.
  for (uint64_t i = 0; i < rotated_at; ++i) {
    EXPECT_EQ(value_in(*after, seeded(), "k" + std::to_string(i), rotated_at), std::string(1024, 'a' + i));
  }
}

TEST(CacheRuntimeCommit, InlineFlushesAcrossRotationsKeepEveryRowAndCountTheEncodedTable) {
  // Many rotations, each drained inline, over puts, overwrites and deletes
  // with keys and values from a few bytes to several kilobytes: every key
  // reads back at every version as committed, each level-0 table holds the
  // rows its memtable held, and its byte count and fingerprint are those of
  // the table a keeping build encodes over those rows.
  LifecycleCacheRuntime runtime = open_runtime();
  History history;
  std::map<std::string, std::optional<std::string>> now;
  // The seed is fixed and the standard defines this generator's output, so every run performs the
  // same commits and a failure can be repeated.
  std::mt19937_64 rng(7);
  // Every fifth index gets a long key. Index 10, for example, gives "k10" followed by 1510 times
  // the letter K, while index 11 is just "k11".
  auto key_of_index = [](uint64_t i) {
    std::string key = "k" + std::to_string(i);
    if (i % 5 == 0) key += std::string(1500 + i, static_cast<char>('A' + i % 26));
    return key;
  };
  for (int c = 0; c < 60; ++c) {
    std::vector<storage::commit::CommitMutation> mutations;
    std::map<std::string, std::optional<std::string>> written;
    for (int m = 0; m < 3; ++m) {
      const std::string key = key_of_index(rng() % 25);
      // A key is used at most once per commit, which keeps the expected value unambiguous. The
      // first draw always finds `written` empty, so a batch holds one to three mutations and is
      // never empty.
      if (written.contains(key)) continue;
      if (rng() % 4 == 0) {
        mutations.push_back(del(seeded(), key));
        written[key] = std::nullopt;
      } else {
        // About half the values are 1 to 16 bytes long, the others 500 to 3499. A few of the large
        // ones are enough to pass the 4 KiB rotation size.
        const std::string value(rng() % 2 == 0 ? 1 + rng() % 16 : 500 + rng() % 3000,
                                static_cast<char>('a' + rng() % 26));
        mutations.push_back(put(seeded(), key, value));
        written[key] = value;
      }
    }
    const uint64_t version = commit(runtime, seeded(), std::move(mutations));
    ASSERT_NE(version, 0u);
    for (auto& [key, value] : written) now[key] = value;
    // Stores a full copy of the current state and not just this commit's changes, so each version
    // can be checked for keys it did not touch. Deleted keys stay in the map as nullopt and are
    // checked as absent.
    history[version] = now;
  }
  const auto& state = state_of(runtime, seeded());
  EXPECT_TRUE(state.frozen().empty());
  // Guards the test's purpose: with too few rotations the checks below would pass without having
  // covered repeated inline flushes.
  ASSERT_GE(state.memtables().flush_count(), 5u);
  // One level-0 table per flush: none was skipped and none has been merged away, so the loop below
  // visits the result of every flush.
  ASSERT_EQ(level_zero_count(runtime, seeded()), state.memtables().flush_count());
  expect_reads(runtime, seeded(), history);

  auto keeping = storage::lifecycle::flush_table_builder(std::nullopt, storage::format::table::TableBlockCodec::None);
  ASSERT_TRUE(keeping.has_value());
  for (const auto& table : state.levels()[0]) {
    const auto& reader = table.reader();
    auto rows = reader.rows();
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    ASSERT_EQ(rows->size(), reader.facts().row_count());
    std::vector<storage::table::TableRow> copied(rows->begin(), rows->end());
    // The rows are encoded again under the table's own identity, because the identity is part of
    // the facts compared next.
    auto encoded = keeping->build_from_rows(reader.facts().identity(), copied);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().to_string();
    EXPECT_EQ(reader.facts(), encoded->facts) << table.identity();
    // Measured on the actual encoded bytes, so the count kept by the inline flush is checked
    // against a real encoding and not merely against another recorded number.
    EXPECT_EQ(reader.facts().byte_count(), encoded->bytes.size());
    EXPECT_EQ(reader.fingerprint(), storage::table::table_content_fingerprint_from_bytes(encoded->bytes).value());
  }
}

TEST(CacheRuntimeCommit, CommitsOfChangingSizesReadBackAndDateTheirVersions) {
  // Commits of a few rows, of one, and of more than the runtime keeps a row
  // list for, in turns, each carrying its wall-clock instant and some
  // rewriting keys of the commit before: every key reads back at every
  // version, and each version is dated with its own commit's instant.
  LifecycleCacheRuntime runtime = open_runtime();
  History history;
  std::map<std::string, std::optional<std::string>> now;
  std::vector<core::CommitVersion> versions;
  std::vector<std::optional<core::Timestamp>> instants;
  const size_t sizes[] = {3, 1, 90, 2, 70, 1, 4, 5};
  for (size_t c = 0; c < std::size(sizes); ++c) {
    std::vector<storage::commit::CommitMutation> mutations;
    std::map<std::string, std::optional<std::string>> written;
    for (size_t m = 0; m < sizes[c]; ++m) {
      // Every other commit rewrites the keys of the one before.
      const std::string key = "c" + std::to_string(c - (c % 2)) + "-" + std::to_string(m);
      // Deletes fall on rows 3, 10, 17 and so on. The commit of 90 rows thus has 13 deletes and 77
      // puts, while those with three rows or fewer have only puts.
      if (m % 7 == 3) {
        mutations.push_back(del(seeded(), key));
        written[key] = std::nullopt;
      } else {
        const std::string value = "v" + std::to_string(c) + "-" + std::to_string(m);
        mutations.push_back(put(seeded(), key, value));
        written[key] = value;
      }
    }
    auto b = batch(seeded(), std::move(mutations));
    // Each commit gets a different instant, 50000 to 50007, so a version dated with a neighbour's
    // instant would be caught.
    b.commit_instant = core::Timestamp(50'000 + c);
    auto outcome = runtime.execute_cache_commit(std::move(b), std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    ASSERT_TRUE(outcome->facts().has_value());
    const core::CommitVersion version = outcome->facts()->commit_version;
    // The keys within a commit are distinct, so puts and deletes together must add up to the
    // commit's size, with no row dropped or counted twice.
    EXPECT_EQ(outcome->mutation_counts().put_count + outcome->mutation_counts().delete_count, sizes[c]);
    versions.push_back(version);
    instants.push_back(core::Timestamp(50'000 + c));
    for (auto& [key, value] : written) now[key] = value;
    history[version.get()] = now;
  }
  expect_reads(runtime, seeded(), history);
  // Versions and instants were collected side by side, one pair per commit, so the answer can be
  // compared as a whole list in the same order.
  const auto dated = state_of(runtime, seeded()).timeline()->committed_at_for_versions(versions, std::nullopt);
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ(*dated, instants);
}

TEST(CacheRuntimeCommit, OperationsAfterOpenStateAreRefused) {
  // A runtime is only ever built Open; the state check is what every data
  // operation runs first, so a closed machine refuses them all.
  LifecycleCacheRuntime runtime = open_runtime();
  // The close event is fed straight to the state machine, which changes the lifecycle state while
  // the rest of the runtime stays as it was opened. The refusals below can therefore be put down
  // to the state alone.
  auto closing = const_cast<storage::lifecycle::LifecycleStateMachine&>(runtime.lifecycle_state())
                     .transition(storage::lifecycle::LifecycleEvent::close());
  ASSERT_TRUE(closing.has_value());
  const std::string reason = "operation is not admitted in current lifecycle state";
  // The arguments in these calls would suit an open runtime: the seeded branch has generation 1,
  // and branch 0x02 does not exist yet. The shared reason shows that the state is checked before
  // anything about the branch.
  EXPECT_EQ(runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "1")}), std::nullopt).error().reason(),
            reason);
  EXPECT_EQ(runtime.read_view_for_branch(seeded()).error().reason(), reason);
  EXPECT_EQ(runtime.create_branch(branch(0x02), 1, std::nullopt).error().reason(), reason);
  EXPECT_EQ(runtime.clear_branch(seeded(), 1).error().reason(), reason);
  EXPECT_EQ(runtime.delete_branch(seeded(), 1, std::nullopt).error().reason(), reason);
  EXPECT_EQ(runtime
                .fork_at_retained_version(seeded(), branch(0x02), 1, core::CommitVersion(0), core::CommitVersion(0),
                                          std::nullopt)
                .error()
                .reason(),
            reason);
  storage::lifecycle::FlushFrozenRequest request;
  request.branch_id = seeded();
  request.table_identity_seed = request.table_object_id = "x";
  // For the flush only the kind of error is checked, not the reason text.
  EXPECT_EQ(runtime.flush_frozen(request).error().kind(), LifecycleError::Kind::InvalidLifecycleState);
}

}  // namespace
}  // namespace morvex::test::cache_runtime
