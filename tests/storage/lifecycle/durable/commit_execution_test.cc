// The durable commit path over a real WAL in a temp dir: admission refusals
// in their order, single and group commits that land in the branch and the
// log, and failures after the WAL append that leave an unresolved record in
// the gate, which then refuses every mutating commit.
#include "storage/lifecycle/durable/commit_execution.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "runtime_fixture.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/durable/branch_operations.h"

namespace morvex::storage::lifecycle::durable {
namespace durable_commit_execution_test {
namespace {

using commit::CommitBatch;
using commit::CommitRuntimeError;
using service::WalDurabilityPolicy;
using test::catalog::id;
using test::catalog::v;
using test::durable::open_parts;
using test::durable::RecordingRuntime;

// Fill bytes that id() turns into branch ids. SetUp creates kA at generation 1 and kB at
// generation 6; 0x77, used in some tests, has no branch behind it.
constexpr uint8_t kA = 0x11;
constexpr uint8_t kB = 0x22;
const std::vector<std::string> kKeys = {"a", "b", "c", "d", "e"};

// One put in one batch. The fill byte goes into both the branch id and the key, so put(kA, "a")
// and put(kB, "a") write to different branches. The value bytes are copied, so a temporary string
// may be passed.
CommitBatch put(uint8_t fill, std::string_view key, storage::commit::CommitDurability durability = storage::commit::CommitDurability::Standard, std::string_view value = "v") {
  CommitBatch batch;
  batch.branch_id = id(fill);
  batch.durability = durability;
  batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, fill),
                                              std::vector<uint8_t>(value.begin(), value.end())});
  return batch;
}

// The admitted generation, 0 for a refusal.
uint64_t generation_of(const LifecycleResult<uint64_t>& admitted) {
  // A function that returns a value cannot use the ASSERT macros, hence the fallback. The branches
  // here have generations 1 and 6, so a 0 also fails the caller's comparison.
  EXPECT_TRUE(admitted.has_value()) << admitted.error().to_string();
  return admitted.value_or(0);
}

// The commit-runtime error a lifecycle error wraps, when it wraps one.
const CommitRuntimeError* commit_source(const LifecycleError& error) {
  // The pointer is taken out of the error, so callers keep the result alive or use the pointer
  // within the same expression.
  return error.source_as<CommitRuntimeError>();
}

// Declaration order matters: each member is built from the ones above it, and destruction runs
// backwards, so the commit parts and branches go before the backend and the temp dir they work on.
class DurableCommitExecutionTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs{dir.path().string()};
  morvex::testing::CountingBackend counting{fs};
  // The handle borrows the counting wrapper and not fs itself, so a test can make appends fail
  // through the wrapper's hook. The wrapper has to outlive the handle.
  backend::BackendHandle handle = backend::BackendHandle::borrowed(counting);
  DurableBranchParts branches = open_parts(handle);
  RecordingRuntime runtime{branches};
  // Optional because opening the WAL can fail and because open_wal replaces the parts when a test
  // wants another policy.
  std::optional<DurableCommitParts> commits;

  // The generations differ on purpose in value: an expectation of 5 is stale against kB's 6, and
  // the number admission returns tells which branch it looked at.
  void SetUp() override {
    ASSERT_TRUE(create_branch(branches, id(kA), 1, std::nullopt).has_value());
    ASSERT_TRUE(create_branch(branches, id(kB), 6, std::nullopt).has_value());
    open_wal(WalDurabilityPolicy::Standard);
  }

  // Drops the old commit parts before it opens a WAL again on the same backend, so two services
  // never hold the log together. The new parts start with v(0) visible. The tests that call this
  // do so before their first commit.
  void open_wal(WalDurabilityPolicy policy, uint64_t append_buffer_bytes = 0) {
    commits.reset();
    service::WalServiceConfig config;
    config.append_buffer_bytes = append_buffer_bytes;
    auto wal = service::WalService::open(handle, morvex::testing::kWalDatabaseId, 1, policy, config);
    ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
    commits.emplace(std::move(*wal), commit::CommitRuntimeConfig{}, commit::CommitFactAllocator(), v(0));
  }

  // An expected generation of 0 leaves the generation unchecked; a nonzero one must equal the
  // branch's own or the commit is refused.
  LifecycleResult<commit::CommitOutcome> single(CommitBatch batch, uint64_t expected = 0) {
    return execute_durable_commit(branches, *commits, runtime, std::move(batch), expected);
  }

  // The estimate is handed through as it is; nullopt leaves the commit path to work out its own
  // figure.
  LifecycleResult<commit::CommitOutcome> single_with_estimate(CommitBatch batch, std::optional<uint64_t> estimate) {
    return execute_durable_commit(branches, *commits, runtime, std::move(batch), 0, estimate);
  }

  // A whole group: begin, the deferred applies on threads of their own,
  // their return, then finish with what the covering sync did.
  std::vector<DurableGroupMemberResult> group(std::vector<CommitBatch> batches,
                                              std::function<DurableGroupSyncOutcome(DurableGroupBegin&)> sync = {}) {
    // Members carry expected generation 0, so no group run through this helper can fail on a stale
    // generation.
    std::vector<DurableGroupMember> members;
    for (auto& batch : batches) members.push_back({std::move(batch), 0});
    // After begin the admitted records are in the log while their rows still wait to be applied.
    // Taking the work checks the touched branches out of the catalog, and they stay out until
    // finish_deferred_apply_work returns them.
    DurableGroupBegin begin = execute_durable_commit_group_begin(branches, *commits, runtime, std::move(members));
    auto work = take_deferred_apply_work(branches, begin);
    // One slot per work item, sized before the threads start. Each thread writes only its own
    // element, so no lock is needed and the results keep the order of the work.
    std::vector<std::optional<DurableGroupApplyDone>> slots(work.size());
    {
      // The jthreads join when this scope closes. Without the scope the loop below could read a
      // slot that its thread has not filled yet.
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < work.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. apply() consumes its work item.
        threads.emplace_back([&, i] { slots[i].emplace(std::move(work[i]).apply()); });
      }
    }
    std::vector<DurableGroupApplyDone> dones;
    for (auto& slot : slots) dones.push_back(std::move(*slot));
    // Reads the first version out of begin while begin is still whole; it is moved into the finish
    // call below. The result is true when an apply did not go through, and finish needs to know
    // that.
    const bool incomplete =
        finish_deferred_apply_work(branches, *commits, std::move(dones), begin.participation.first_version);
    // The callback runs after the applies have been returned and before finish, which is where a
    // test can sync or break the log. It gets begin by reference to reach the sync ticket. Without
    // a callback the group counts as needing no sync.
    DurableGroupSyncOutcome outcome = sync ? sync(begin) : DurableGroupSyncOutcome::not_needed();
    return execute_durable_commit_group_finish_with_apply_outcome(branches, *commits, runtime, std::move(begin),
                                                                  std::move(outcome), incomplete);
  }

  // Maps each key to its version and value. A key written twice appears once: after writes at
  // versions 1 and 3 the entry holds version 3.
  std::map<std::string, std::pair<uint64_t, std::string>> visible(uint8_t fill) {
    auto state = branches.catalog.branch_state(id(fill));
    EXPECT_TRUE(state.has_value());
    if (!state) return {};
    return test::catalog::visible(**state, kKeys);
  }

  // Versions of every commit record in the log, in log order.
  std::vector<uint64_t> logged_versions() {
    std::vector<uint64_t> out;
    auto visited = commits->wal.visit_records_after(0, [&](format::wal::WalRecord&& record) {
      out.push_back(record.commit_version().get());
      return service::WalVisitControl::Continue;
    });
    EXPECT_TRUE(visited.has_value());
    return out;
  }

  // The gate's answer has two layers: the outer one says whether the gate could be asked, the
  // inner one whether a record is held. An empty string with no test failure therefore means that
  // nothing is unresolved.
  std::string unresolved_reason() {
    auto held = commits->gate->unresolved();
    EXPECT_TRUE(held.has_value());
    if (!held || !*held) return "";
    return std::string((*held)->reason);
  }

  // Every further mutating commit is refused by the gate; a read-only one is admitted.
  void expect_mutating_commits_refused() {
    // The single commit goes to kA and the group below to kB, which shows that one unresolved
    // record blocks both branches and not just the one it came from.
    auto refused = single(put(kA, "e"));
    ASSERT_FALSE(refused.has_value());
    // The lifecycle error's text names only the layer that failed. The gate's own reason has to be
    // read from the wrapped source.
    EXPECT_EQ(refused.error().to_string(), "lifecycle lower layer commit-runtime failed: commit runtime failed");
    ASSERT_NE(commit_source(refused.error()), nullptr);
    EXPECT_EQ(commit_source(refused.error())->reason(), "durable commit must be replayed or reconciled first");
    CommitBatch read_only;
    read_only.branch_id = id(kA);
    read_only.read_only_diagnostic = true;
    // Admission alone is asked here; the batch has no mutations and is not executed. The answer is
    // kA's generation, 1.
    EXPECT_EQ(generation_of(admit_durable_commit(branches, *commits, runtime, read_only, 0, false)), 1u);
    // The helper runs its whole sequence although begin turns the group down. The refusal comes
    // back as the member's result, not as an error of the group call.
    auto grouped = group({put(kB, "e")});
    ASSERT_EQ(grouped.size(), 1u);
    ASSERT_FALSE(grouped[0].result.has_value());
    EXPECT_EQ(commit_source(grouped[0].result.error())->reason(),
              "durable commit must be replayed or reconciled first");
  }
};

// Conditions are set up one at a time and undone before the next, so each refusal has one cause.
// Closing the lifecycle cannot be taken back here and therefore comes last.
TEST_F(DurableCommitExecutionTest, AdmissionRefusesInItsOrder) {
  struct Case {
    const char* what;
    CommitBatch batch;
    uint64_t expected;
    std::string message;
    std::string source_reason;
  };
  CommitBatch missing = put(0x77, "a");
  CommitBatch cache = put(kA, "a", storage::commit::CommitDurability::NotDurable);
  // The three messages are the same, because they describe only the wrapping error. An empty
  // source_reason means the loop checks no reason; those two cases are told apart by kind further
  // down.
  const std::vector<Case> cases = {
      {"unknown branch", missing, 0, "lifecycle lower layer commit-runtime failed: commit runtime failed", ""},
      {"stale generation", put(kB, "a"), 5, "lifecycle lower layer commit-runtime failed: commit runtime failed", ""},
      {"cache batch", cache, 0, "lifecycle lower layer commit-runtime failed: commit runtime failed",
       "durable commit executor requires durable mode"},
  };
  for (const auto& c : cases) {
    auto admitted = admit_durable_commit(branches, *commits, runtime, c.batch, c.expected, false);
    ASSERT_FALSE(admitted.has_value()) << c.what;
    EXPECT_EQ(admitted.error().to_string(), c.message) << c.what;
    if (!c.source_reason.empty()) {
      EXPECT_EQ(commit_source(admitted.error())->reason(), c.source_reason) << c.what;
    }
  }
  auto stale = admit_durable_commit(branches, *commits, runtime, put(kB, "a"), 5, false);
  const CommitRuntimeError* mismatch = commit_source(stale.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->kind(), CommitRuntimeError::Kind::BranchGenerationMismatch);
  // The error names the two numbers from the catalog's side: the branch's 6 is the expected one
  // and the caller's 5 the actual one, although the caller passed 5 as its expectation.
  EXPECT_EQ(mismatch->to_string(),
            CommitRuntimeError::branch_generation_mismatch(id(kB), 6, 5).to_string());  // expected 6, actual 5
  // The result is a temporary, so the source pointer is used before the statement ends.
  EXPECT_EQ(commit_source(admit_durable_commit(branches, *commits, runtime, missing, 0, false).error())->kind(),
            CommitRuntimeError::Kind::BranchNotFound);

  // Expected generation 0 is no expectation.
  EXPECT_EQ(generation_of(admit_durable_commit(branches, *commits, runtime, put(kB, "a"), 0, false)), 6u);
  // A matching expectation passes as well. The repeated admissions of the same batch show that
  // admission by itself commits nothing and keeps no guard.
  EXPECT_EQ(generation_of(admit_durable_commit(branches, *commits, runtime, put(kB, "a"), 6, true)), 6u);

  // A commit holding the branch's guard.
  {
    // The guard is given back at the end of this block; kA has to be free again for the health
    // checks below.
    auto held = branches.guards->try_acquire_branch(id(kA));
    ASSERT_TRUE(held.has_value());
    auto guarded = admit_durable_commit(branches, *commits, runtime, put(kA, "a"), 0, false);
    ASSERT_FALSE(guarded.has_value());
    EXPECT_EQ(commit_source(guarded.error())->reason(), "branch commit guard is already active");
  }

  // Health: a maintenance debt passes, anything worse refuses.
  branches.recovery_health = telemetry_health_debt("some debt").value();
  EXPECT_TRUE(admit_durable_commit(branches, *commits, runtime, put(kA, "a"), 0, false).has_value());
  // This degraded health, with a fault about a lost table, is refused where the telemetry debt
  // above passed.
  branches.recovery_health = RecoveryHealth::degraded(1, {RecoveryFault{"lost table", std::nullopt, 3}});
  auto unhealthy = admit_durable_commit(branches, *commits, runtime, put(kA, "a"), 0, false);
  ASSERT_FALSE(unhealthy.has_value());
  // Health is refused as storage pressure and not as a wrapped commit-runtime error, so kind,
  // reason and severity are read from the lifecycle error itself. It is marked not retryable.
  EXPECT_EQ(unhealthy.error().kind(), LifecycleError::Kind::StoragePressureRejected);
  EXPECT_EQ(unhealthy.error().reason(), kRecoveryHealthBlocksCommit);
  EXPECT_EQ(unhealthy.error().severity(), LifecycleStoragePressureSeverity::BlockMutatingAdmission);
  EXPECT_FALSE(unhealthy.error().retryable());
  // None of the admissions so far, passed or refused, has left a write admission on record.
  EXPECT_FALSE(branches.write_admission.last_write_admission().has_value());
  // Healthy again, so that the next refusal can come only from the lifecycle state.
  branches.recovery_health = RecoveryHealth::healthy();

  // Outside Open nothing is admitted.
  ASSERT_TRUE(branches.lifecycle.transition(LifecycleEvent::close()).has_value());
  auto closed = admit_durable_commit(branches, *commits, runtime, put(kA, "a"), 0, false);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().to_string(),
            "invalid lifecycle state: operation is not admitted in current lifecycle state");
}

// The group leader hands admission the estimate it made for the throttle:
// admission judges the frozen budget by that figure, and makes its own only
// when none is given.
TEST_F(DurableCommitExecutionTest, AdmissionJudgesTheFrozenBudgetByTheEstimateItIsGiven) {
  // The explicit length 3 keeps the NUL byte and the y in the key; a plain C string would end
  // after the k. The 40-byte value lives until the end of this statement, which is long enough
  // because put copies it.
  const CommitBatch batch = put(kA, std::string_view("k\0y", 3), storage::commit::CommitDurability::Standard, std::string(40, 'x'));
  const auto own = budget::estimate_commit_batch_active_bytes(batch);
  ASSERT_TRUE(own.has_value());
  struct Case {
    const char* what;
    std::optional<uint64_t> given;
    bool admitted;
  };
  // Half the uint64_t range is far past the budget, yet another figure below it can still be added
  // without wrapping round to something small.
  const std::vector<Case> cases = {
      {"none given: admission makes it", std::nullopt, true},
      {"the leader's own figure", *own, true},
      {"a figure past the frozen budget", std::numeric_limits<uint64_t>::max() / 2, false},
  };
  // The figure is tried twice, first on admission alone and then through a real commit, to show
  // that the commit path hands it on unchanged. The two admitted cases do commit, so the batch is
  // copied and the same key is written again at a new version.
  for (const auto& c : cases) {
    auto admitted = admit_durable_commit(branches, *commits, runtime, batch, 0, false, c.given);
    ASSERT_EQ(admitted.has_value(), c.admitted) << c.what;
    if (!c.admitted) {
      EXPECT_EQ(admitted.error().kind(), LifecycleError::Kind::StoragePressureRejected) << c.what;
      EXPECT_EQ(admitted.error().reason(), "incoming commit would exceed frozen mutable storage budget after rotation")
          << c.what;
    }
    auto committed = single_with_estimate(batch, c.given);
    EXPECT_EQ(committed.has_value(), c.admitted) << c.what;
  }
}

// The first commit states no generation and the second states 1. Both pass, so a commit does not
// move the branch's generation.
TEST_F(DurableCommitExecutionTest, SingleCommitsReachTheLogTheBranchAndTheVisibleCell) {
  auto first = single(put(kA, "a", storage::commit::CommitDurability::Standard, "one"));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = single(put(kA, "b", storage::commit::CommitDurability::Standard, "two"), 1);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(second->facts()->commit_version, v(2));
  // The visible version is kept in two places, the visible cell and the published counter, and
  // both have to have reached 2.
  EXPECT_EQ(commits->visible.current_visible(), v(2));
  EXPECT_EQ(commits->published_visible->load(), 2u);
  EXPECT_EQ(visible(kA), (std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {1, "one"}},
                                                                                {"b", {2, "two"}}}));
  ASSERT_TRUE(commits->wal.force_durable().has_value());
  EXPECT_EQ(logged_versions(), (std::vector<uint64_t>{1, 2}));
  // Each single commit schedules its branch and evaluates WAL growth, so two commits on kA leave
  // kA listed twice. A group behaves differently.
  EXPECT_EQ(runtime.scheduled, (std::vector<core::BranchId>{id(kA), id(kA)}));
  EXPECT_EQ(runtime.wal_growth_evaluations, 2);
}

TEST_F(DurableCommitExecutionTest, AMemtableRotationRepublishesTheBranchSnapshot) {
  // A second set of branch parts with a small memtable configuration, used with the fixture's own
  // commit parts. It needs its own recording runtime and its own kA.
  DurableBranchParts small = open_parts(handle, {}, LifecycleAdmissionMode::Legacy, test::branch_config(4, 4, 64));
  RecordingRuntime small_runtime{small};
  ASSERT_TRUE(create_branch(small, id(kA), 1, std::nullopt).has_value());
  // Taken before the commit and held, so the last check can tell by pointer whether the registry
  // now has another snapshot object.
  const auto before = branch::load_from_registry(*small.snapshots.registry(), id(kA));
  ASSERT_NE(before, nullptr);
  auto committed = execute_durable_commit(small, *commits, small_runtime, put(kA, "a", storage::commit::CommitDurability::Standard, std::string(200, 'x')), 0);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  // One commit with a 200-byte value was enough to freeze a memtable, which proves that the
  // rotation took place.
  EXPECT_EQ(small.catalog.branch_state(id(kA)).value()->frozen().size(), 1u);
  EXPECT_NE(branch::load_from_registry(*small.snapshots.registry(), id(kA)), before);
}

// Versions run through the whole group, not per branch: kA gets 1, 3 and 4, and kB gets 2. Key a
// of kA is written at 1 and at 3, so applying out of order would show up as the wrong value or
// version.
TEST_F(DurableCommitExecutionTest, AGroupAppliesSameBranchMembersInOrderAndPublishesOnce) {
  auto results = group({put(kA, "a", storage::commit::CommitDurability::Standard, "first"), put(kB, "a"), put(kA, "a", storage::commit::CommitDurability::Standard, "second"), put(kA, "b")});
  ASSERT_EQ(results.size(), 4u);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].result.has_value()) << i << ": " << results[i].result.error().to_string();
    EXPECT_EQ(results[i].result->facts()->commit_version, v(i + 1));
  }
  EXPECT_EQ(commits->visible.current_visible(), v(4));
  EXPECT_EQ(commits->published_visible->load(), 4u);
  EXPECT_EQ(commits->last_appended, v(4));
  // A span left open here would mean that the group had not been closed at the gate.
  EXPECT_EQ(commits->gate->open_admission_spans(), 0u);
  EXPECT_EQ(visible(kA), (std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {3, "second"}},
                                                                                {"b", {4, "v"}}}));
  EXPECT_EQ(visible(kB), (std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {2, "v"}}}));
  // Finishing the applies put both branches back into the catalog. The single commit at the end of
  // the test needs kA there.
  EXPECT_TRUE(branches.catalog.checked_out().empty());
  // Scheduling is once per branch for a group: kA has three members but appears once, in the order
  // in which the branches first came up.
  EXPECT_EQ(runtime.scheduled, (std::vector<core::BranchId>{id(kA), id(kB)}));
  ASSERT_TRUE(commits->wal.force_durable().has_value());
  EXPECT_EQ(logged_versions(), (std::vector<uint64_t>{1, 2, 3, 4}));
  // A commit after the group sees it.
  auto after = single(put(kA, "c"));
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
  EXPECT_EQ(after->facts()->commit_version, v(5));
}

// Results keep the members' positions, but versions are given only to admitted members: positions
// 0 and 3 get versions 1 and 2, and the refused ones leave no gap.
TEST_F(DurableCommitExecutionTest, AMemberRefusedAtAdmissionLeavesTheOthersCommitted) {
  auto results = group({put(kA, "a"), put(0x77, "a"), put(kB, "a", storage::commit::CommitDurability::NotDurable), put(kB, "b")});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].result.has_value());
  EXPECT_EQ(commit_source(results[1].result.error())->kind(), CommitRuntimeError::Kind::BranchNotFound);
  EXPECT_EQ(commit_source(results[2].result.error())->reason(), "durable commit executor requires durable mode");
  ASSERT_TRUE(results[3].result.has_value());
  EXPECT_EQ(results[3].result->facts()->commit_version, v(2));
  EXPECT_EQ(commits->visible.current_visible(), v(2));
}

TEST_F(DurableCommitExecutionTest, AGroupFacingAnUnresolvedRecordIsNotBegun) {
  // The record is put straight into the gate with an invented version 9; no commit or WAL append
  // lies behind it, which is why the log can be checked for emptiness at the end.
  const commit::CommitFacts facts{std::nullopt, id(kA), v(9), core::Timestamp(9)};
  ASSERT_TRUE(
      commits->gate->record_unresolved(commit::CommitUnresolvedDurable::applied_not_visible(facts, storage::commit::CommitDurability::Standard, "x").value()));
  std::vector<DurableGroupMember> members;
  members.push_back({put(kA, "a"), 0});
  members.push_back({put(kB, "a"), 0});
  auto begin = execute_durable_commit_group_begin(branches, *commits, runtime, std::move(members));
  // A group turned down by the gate is failed without having begun and has no sync ticket. Finish
  // still has to be called, since it is what turns the refusal into one result per member.
  EXPECT_FALSE(begin.begun);
  EXPECT_TRUE(begin.failed);
  EXPECT_FALSE(begin.sync_ticket.has_value());
  auto results = execute_durable_commit_group_finish_with_apply_outcome(
      branches, *commits, runtime, std::move(begin), DurableGroupSyncOutcome::not_needed(), false);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& member : results) {
    ASSERT_FALSE(member.result.has_value());
    EXPECT_EQ(commit_source(member.result.error())->reason(), "durable commit must be replayed or reconciled first");
    EXPECT_FALSE(member.write_admission.has_value());
  }
  EXPECT_TRUE(logged_versions().empty());
}

// The steps of group() are written out here because the test has to interfere between taking the
// work and applying it.
TEST_F(DurableCommitExecutionTest, ADeferredApplyFailingOffTheLockLeavesADurableNotAppliedRecord) {
  std::vector<DurableGroupMember> members;
  members.push_back({put(kA, "a"), 0});
  members.push_back({put(kB, "a"), 0});
  auto begin = execute_durable_commit_group_begin(branches, *commits, runtime, std::move(members));
  auto work = take_deferred_apply_work(branches, begin);
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(branches.catalog.checked_out().size(), 2u);
  // Another writer got the same key and version into B's memtable meanwhile:
  // B's apply meets a duplicate internal key after B's record is in the log.
  for (auto& item : work) {
    // Only kB's rows are put in ahead of time, so kA's apply succeeds and kB's is rejected. One
    // rejected branch is enough to fail the whole group.
    if (item.deferred.branch_id == id(kB)) {
      ASSERT_TRUE(item.state.append_committed_rows_atomically(item.deferred.rows).has_value());
    }
  }
  std::vector<DurableGroupApplyDone> dones;
  for (auto& item : work) dones.push_back(std::move(item).apply());
  const bool incomplete = finish_deferred_apply_work(branches, *commits, std::move(dones), begin.participation.first_version);
  EXPECT_TRUE(incomplete);
  EXPECT_TRUE(branches.catalog.checked_out().empty());
  EXPECT_EQ(unresolved_reason(), kDurableRowsRejected);
  auto held = commits->gate->unresolved().value();
  // kB's record has version 2, but kA's version 1 is held back too, so the range has to start at
  // 1.
  EXPECT_EQ(held->first_version, v(1));  // widened to the group's first version
  EXPECT_FALSE(held->applied);

  auto results = execute_durable_commit_group_finish_with_apply_outcome(
      branches, *commits, runtime, std::move(begin), DurableGroupSyncOutcome::not_needed(), incomplete);
  ASSERT_EQ(results.size(), 2u);
  // kA's member fails as well although its rows went in. Its record is in the log but not visible,
  // so the outcome is reported as uncertain and not as a plain refusal.
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].result.has_value());
    const CommitRuntimeError* source = commit_source(results[i].result.error());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->kind(), CommitRuntimeError::Kind::DurabilityUncertain);
    EXPECT_EQ(source->reason(), kGroupFailedAfterAppend);
  }
  // The visible version stays at 0 even though kA's memtable holds the row, so readers do not see
  // half a group.
  EXPECT_EQ(commits->visible.current_visible(), v(0));
  EXPECT_EQ(commits->published_visible->load(), 0u);
  EXPECT_EQ(commits->gate->open_admission_spans(), 0u);
  EXPECT_TRUE(runtime.scheduled.empty());
  expect_mutating_commits_refused();
}

TEST_F(DurableCommitExecutionTest, AFailedCoveringSyncLeavesAnAppliedNotVisibleRecordAndHaltsTheLog) {
  // The fixture opened the log with the Standard policy; under Always the group gets a sync
  // ticket, which this test needs.
  open_wal(WalDurabilityPolicy::Always);
  auto results = group({put(kA, "a", storage::commit::CommitDurability::Always), put(kB, "a", storage::commit::CommitDurability::Always)}, [&](DurableGroupBegin& begin) {
    EXPECT_TRUE(begin.sync_ticket.has_value());
    // The segment vanished underneath the log: the real sync fails.
    std::filesystem::remove(morvex::testing::object_file(dir.path(), begin.sync_ticket->object().text()));
    auto synced = begin.sync_ticket->sync();
    EXPECT_FALSE(synced.has_value());
    // The error may be read only when the sync failed. Should it succeed, the check above reports
    // that and the group finishes normally.
    return synced ? DurableGroupSyncOutcome::synced() : DurableGroupSyncOutcome::failed_with(synced.error());
  });
  ASSERT_EQ(results.size(), 2u);
  for (const auto& member : results) {
    ASSERT_FALSE(member.result.has_value());
    EXPECT_EQ(commit_source(member.result.error())->kind(), CommitRuntimeError::Kind::DurabilityUncertain);
  }
  EXPECT_EQ(unresolved_reason(), kCoveringSyncFailed);
  auto held = commits->gate->unresolved().value();
  // The record spans versions 1 to 2, both members. It is marked applied because the rows were in
  // place before the sync failed, unlike the record left by a rejected apply.
  EXPECT_EQ(held->first_version, v(1));
  EXPECT_EQ(held->last_version, v(2));
  EXPECT_TRUE(held->applied);
  EXPECT_EQ(commits->visible.current_visible(), v(0));
  EXPECT_TRUE(commits->wal.active_object_lost());
  expect_mutating_commits_refused();
}

// Two groups overlap: the first stops before its finish, the second runs from begin to finish, and
// then the first reports a failed sync. Version 1 is durable through the second group's sync, so
// the late failure must not leave a record.
TEST_F(DurableCommitExecutionTest, AFailedSyncAlreadyCoveredByALaterGroupIsIgnored) {
  open_wal(WalDurabilityPolicy::Always);
  std::vector<DurableGroupMember> first_members;
  first_members.push_back({put(kA, "a", storage::commit::CommitDurability::Always), 0});
  auto first = execute_durable_commit_group_begin(branches, *commits, runtime, std::move(first_members));
  ASSERT_TRUE(first.sync_ticket.has_value());
  EXPECT_EQ(first.open_admission_spans, 1u);
  std::vector<DurableGroupApplyDone> first_dones;
  for (auto& item : take_deferred_apply_work(branches, first)) first_dones.push_back(std::move(item).apply());
  ASSERT_FALSE(finish_deferred_apply_work(branches, *commits, std::move(first_dones), first.participation.first_version));

  // A later group begins while the first one's sync is outstanding, and its sync covers both.
  auto later = group({put(kB, "a", storage::commit::CommitDurability::Always)}, [&](DurableGroupBegin& begin) {
    // Two spans are open because the first group has not finished; each finish closes its own, and
    // the count is back at 0 at the end.
    EXPECT_EQ(begin.open_admission_spans, 2u);
    EXPECT_TRUE(begin.sync_ticket->sync().has_value());
    return DurableGroupSyncOutcome::synced();
  });
  ASSERT_TRUE(later[0].result.has_value()) << later[0].result.error().to_string();
  EXPECT_EQ(later[0].result->facts()->commit_version, v(2));
  EXPECT_EQ(commits->wal.unsynced_records(), 0u);

  // The error is made by hand, since the first ticket is never synced. It has to be built before
  // first is moved into the finish call, because it names the ticket's object.
  const auto stale_error = service::WalServiceError::backend(
      service::WalOperation::Sync, first.sync_ticket->object(),
      backend::BackendError(backend::BackendErrorKind::Unavailable, "transient"));
  auto results = execute_durable_commit_group_finish_with_apply_outcome(
      branches, *commits, runtime, std::move(first), DurableGroupSyncOutcome::failed_with(stale_error), false);
  ASSERT_TRUE(results[0].result.has_value()) << results[0].result.error().to_string();
  EXPECT_EQ(unresolved_reason(), "");
  EXPECT_EQ(commits->visible.current_visible(), v(2));
  EXPECT_FALSE(commits->wal.active_object_lost());
  EXPECT_EQ(commits->gate->open_admission_spans(), 0u);
}

TEST_F(DurableCommitExecutionTest, ASyncCaptureFailureLeavesAnAppliedNotVisibleRecord) {
  // With a buffer of 65536 bytes the small record can be appended without reaching the backend.
  // The write happens when the sync is captured, after the append has counted as done.
  open_wal(WalDurabilityPolicy::Always, 1 << 16);
  // Installed after the WAL is open, so opening is not affected. Returning a value from the hook
  // stands in for the real append.
  counting.on_append_object = [](const ObjectName& name, format::ByteSpan, const backend::Backend&)
      -> std::optional<Result<backend::AppendOutcome, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::Unavailable, name.text() + " offline"));
  };
  // Without append handles the log has to go through append_object, where the hook sits.
  counting.offer_append_handles = false;
  auto results = group({put(kA, "a", storage::commit::CommitDurability::Always)}, [](DurableGroupBegin& begin) {
    EXPECT_TRUE(begin.failed);
    EXPECT_FALSE(begin.sync_ticket.has_value());
    return DurableGroupSyncOutcome::not_needed();
  });
  ASSERT_FALSE(results[0].result.has_value());
  EXPECT_EQ(commit_source(results[0].result.error())->reason(), kGroupFailedAfterAppend);
  EXPECT_EQ(unresolved_reason(), kSyncCaptureFailed);
  // The backend works again from here on, so the refusals that follow come from the gate and not
  // from a failing append.
  counting.on_append_object = nullptr;
  expect_mutating_commits_refused();
}

// The flags need no backend or WAL, so this test does without the fixture. Guards are per branch:
// holding kA refuses a second kA but not kB.
TEST(DurableCommitPublishGuardTest, OneHolderPerBranch) {
  BranchPublishFlags flags;
  auto first = flags.try_acquire(id(kA));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(flags.try_acquire(id(kA)).has_value());
  auto other = flags.try_acquire(id(kB));
  EXPECT_TRUE(other.has_value());
  // Destroying the guard is enough to free the branch; no explicit release is called here.
  first.reset();
  auto again = flags.try_acquire(id(kA));
  EXPECT_TRUE(again.has_value());
  // A guard released on another thread frees the branch too.
  std::thread([g = std::move(*again)]() mutable { g.release(); }).join();
  EXPECT_TRUE(flags.try_acquire(id(kA)).has_value());
}

}  // namespace
}  // namespace durable_commit_execution_test
}  // namespace morvex::storage::lifecycle::durable
