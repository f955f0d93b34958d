/*
 * Runs durable commits against a real WAL in a temp directory and checks what the log, the branch,
 * the visible version and the unresolved gate hold after success and after failure at each step. A
 * commit passes its checks, gets a version, appends its record, applies its rows and is published;
 * a group member leaves the sync and the publication to its group. DurableRuntime owns the shared
 * parts and offers the single path, the bare member call and a full group commit with a leader.
 * Helper targets, appenders, publishers and backend hooks make one chosen step fail.
 */
#include "storage/commit/commit_durable_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "commit_test_util.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::commit {
namespace commit_durable_executor_test {
namespace {

// Large enough that the small rows of these tests fit. The budget test swaps in a ledger with a
// pool of 1 to force a refusal.
constexpr uint64_t kDefaultActivePool = 64ull * 1024 * 1024;

using service::WalDurabilityPolicy;
using service::WalService;
using service::WalServiceConfig;
using test::branch;
using test::branch_config;
using test::FailingPublisher;
using test::ledger_with_active_pool;
using test::bytes_of;
using test::del;
using test::pkey;
using test::put;
using K = CommitRuntimeError::Kind;
using V = core::CommitVersion;
using WalRecord = format::wal::WalRecord;

CommitBatch durable_batch(std::vector<CommitMutation> mutations, CommitDurability durability = CommitDurability::Standard,
                          uint8_t fill = test::kBranchA) {
  // The fill sets the batch's branch only. Mutations carry their own fill, so a batch for branch
  // 0x22 has to pass it in both places.
  CommitBatch b = test::batch_of(std::move(mutations), fill);
  b.durability = durability;
  return b;
}

CommitBatch cas_batch(std::string_view key, CommitObservedVersion expected, std::string_view value, uint8_t fill,
                      CommitDurability durability = CommitDurability::Standard) {
  CommitBatch b = durable_batch({put(key, value, fill)}, durability, fill);
  // The compare-and-set fact below is checked only in a conditional batch. It names the key that
  // the batch writes, so the put goes through only if that key is still at the expected version.
  b.unconditional = false;
  b.validation_facts.cas_facts.push_back({expected, pkey(key, "api", 0x20, fill)});
  return b;
}

std::string branch_text(uint8_t fill) { return core::to_string(branch(fill)); }

// The apply target over a real branch whose batch apply can be made to fail,
// to reach the failures after the WAL append.
class FlakyApplyTarget final : public CommitBranchApplyTarget {
 public:
  FlakyApplyTarget(CommitBranchApplyTarget& inner, bool fail_apply) : inner_(inner), fail_apply_(fail_apply) {}
  const core::BranchId& branch_id() const override { return inner_.branch_id(); }
  std::optional<core::CommitVersion> max_commit_version() const override { return inner_.max_commit_version(); }
  CommitResult<branch::BranchReadView> capture_read_view() const override { return inner_.capture_read_view(); }
  CommitResult<void> validate_committed_rows_before_apply(std::span<const StorageRow> rows) const override {
    // Validation still asks the real branch, so the forced failure comes no earlier than the
    // apply, when the record is already in the log.
    return inner_.validate_committed_rows_before_apply(rows);
  }
  CommitResult<void> append_committed_rows_atomically(std::span<const StorageRow> rows) override {
    // Fails before the inner target is touched, so none of the rows reach the branch.
    if (fail_apply_)
      return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                             "branch state rejected commit rows"));
    return inner_.append_committed_rows_atomically(rows);
  }
  void observe_commit_instant(core::CommitVersion version, core::Timestamp instant) override {
    inner_.observe_commit_instant(version, instant);
  }

 private:
  // Borrowed: the inner target has to outlive this wrapper.
  CommitBranchApplyTarget& inner_;
  bool fail_apply_;
};

// The WAL as an appender that claims every append stayed unforced.
class UnforcedAppender final : public CommitWalAppender {
 public:
  explicit UnforcedAppender(CommitWalAppender& inner) : inner_(inner) {}
  WalDurabilityPolicy durability_policy() const override { return inner_.durability_policy(); }
  CommitWalAppendResult<bool> append_commit_record(const WalRecord& record) override {
    auto appended = inner_.append_commit_record(record);
    // A real append failure passes through unchanged; only a success is altered.
    if (!appended.has_value()) return std::unexpected(std::move(appended).error());
    // The record has been written, but false tells the caller that the append was not forced,
    // whatever the inner appender said.
    return false;
  }
  CommitWalAppendResult<void> append_commit_record_deferring_durability(const WalRecord& record) override {
    return inner_.append_commit_record_deferring_durability(record);
  }

 private:
  CommitWalAppender& inner_;
};

struct RuntimeOptions {
  WalDurabilityPolicy policy = WalDurabilityPolicy::Standard;
  uint64_t append_buffer_bytes = 0;  // direct appends
  // The append failure tests turn this off so that appends go through the backend's append_object,
  // where their hooks sit.
  bool offer_append_handles = true;
};

// The parts a durable runtime owns, over a real WAL in a temp directory, and
// its lock. `single` plays the runtime's single-commit path, `group_commit`
// its group commit: committers queue, one becomes leader, runs every queued
// batch as a member under the lock, syncs once without the lock, applies the
// handed-back rows and publishes the group.
struct DurableRuntime {
  // The order of these members matters. The backend, the counting wrapper, the WAL and the
  // appender are each built on the one before, and C++ destroys members in reverse, so a user goes
  // before what it uses.
  morvex::testing::ScopedTempDir root;
  backend::LocalFsBackend local{root.path().string()};
  morvex::testing::CountingBackend counting{local};
  std::optional<WalService> wal;
  std::optional<WalServiceCommitAppender> appender;
  CommitRuntimeConfig config;
  CommitBranchRegistry registry;
  std::shared_ptr<CommitBranchGuardSet> guards = CommitBranchGuardSet::create();
  // Version 0 counts as the last one allocated, so the first commit gets version 1.
  CommitFactAllocator allocator{V(0), std::nullopt, commit::CommitTimestampSource(1000)};
  VisibleVersionTracker tracker;
  std::shared_ptr<CommitUnresolvedDurableGate> gate = CommitUnresolvedDurableGate::create();
  std::map<core::BranchId, branch::BranchLocalState> states;
  lifecycle::StorageBudgetLedger budget = ledger_with_active_pool(kDefaultActivePool);
  // The highest version reached by a group, raised before that group is published. Until the
  // publication, the branches may hold rows above the visible version, and a single commit needs
  // this floor to accept them.
  V group_floor;
  // Held while a commit runs and while a group applies and publishes; run_group lets go of it for
  // the sync. The group code never holds it together with queue_mutex.
  std::mutex mutex;

  // Group commit: the queue of waiting committers and whether a group runs.
  struct Pending {
    CommitBatch batch;
    // Filled in by the leader under queue_mutex. Having a value is also what wakes the waiting
    // committer.
    std::optional<CommitResult<CommitOutcome>> result;
  };
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  // The pointers lead to objects on the committers' own stacks. They stay valid because a
  // committer does not return before its result is set.
  std::deque<Pending*> queue;
  bool leader_active = false;
  // When set, members hand their rows back in slots and the leader applies them after the sync;
  // otherwise each member applies its own rows during its call. Set it before committers start.
  bool apply_with_slots = false;
  uint64_t groups = 0;
  uint64_t members = 0;

  DurableRuntime(std::initializer_list<uint8_t> branches, RuntimeOptions options = {}) {
    counting.offer_append_handles = options.offer_append_handles;
    WalServiceConfig wal_config;
    wal_config.append_buffer_bytes = options.append_buffer_bytes;
    auto opened = WalService::open(backend::BackendHandle::borrowed(counting), morvex::testing::kWalDatabaseId, 1,
                                   options.policy, wal_config);
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    wal.emplace(std::move(opened).value());
    appender.emplace(*wal);
    for (uint8_t f : branches) {
      auto state = branch::BranchLocalState::create(branch(f), branch_config()).value();
      state.mark_complete_from_birth();
      states.emplace(branch(f), std::move(state));
      // Branches are registered with generation 1, which is what the generation mismatch case
      // reports as the actual value.
      EXPECT_TRUE(registry.register_active(branch(f), 1).has_value());
    }
  }

  CommitDurableRuntime runtime(CommitBranchApplyTarget& target, CommitVisiblePublisher& publisher,
                               CommitWalAppender& wal_appender) {
    // Built anew for each call. What has to last from one commit to the next, such as the
    // allocator, the guards and the gate, belongs to this struct.
    return CommitDurableRuntime{config, registry, guards, allocator, target, publisher, wal_appender, gate};
  }

  // With visible version 0 and a group applied up to 1 but not yet published, the floor is 1 and
  // the next single commit gets version 2.
  V single_floor() const { return std::max(tracker.visible(), group_floor); }

  CommitResult<CommitOutcome> single(CommitBatch batch, std::optional<uint64_t> generation = std::nullopt) {
    std::lock_guard lock(mutex);
    lifecycle::BudgetedCommitBranch apply(states.at(batch.branch_id), budget);
    // The null participation selects the single role, which applies and publishes its own commit.
    // The mutex is held from the checks to the publication.
    return runtime(apply, tracker, *appender).execute_with_role(std::move(batch), generation, nullptr, single_floor(),
                                                                nullptr);
  }

  // One member call under the lock.
  CommitResult<CommitOutcome> member(CommitBatch batch, CommitGroupParticipation& participation,
                                     CommitApplySlot* slot = nullptr) {
    std::lock_guard lock(mutex);
    lifecycle::BudgetedCommitBranch apply(states.at(batch.branch_id), budget);
    // A member gets no separate floor: the participation carries the last version of the group, on
    // which the next member builds.
    return runtime(apply, tracker, *appender).execute_with_role(std::move(batch), std::nullopt, &participation,
                                                                std::nullopt, slot);
  }

  CommitResult<CommitOutcome> group_commit(CommitBatch batch) {
    // Lives on this stack frame while the leader works on it through the queue.
    Pending me{std::move(batch), std::nullopt};
    std::unique_lock q(queue_mutex);
    queue.push_back(&me);
    // A committer wakes up either with a result or because no leader is running. The result is
    // tested first below, so a finished committer returns instead of starting another group.
    queue_cv.wait(q, [&] { return me.result.has_value() || !leader_active; });
    if (me.result) return std::move(*me.result);
    // Set while queue_mutex is held, so a single waiter gets past the wait as leader and the
    // others go back to waiting.
    leader_active = true;
    // A short window in which committers returning from the previous group
    // can join this one.
    q.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    q.lock();
    // Takes the whole queue, this call's own entry included: had an earlier leader taken that
    // entry, it would already have a result. Later arrivals wait for the next group.
    std::vector<Pending*> group(queue.begin(), queue.end());
    queue.clear();
    // The group runs without the queue lock, so new committers can queue up behind a slow sync.
    q.unlock();
    std::vector<CommitBatch> batches;
    for (Pending* p : group) batches.push_back(std::move(p->batch));
    // Every member learns its result only after the group is published.
    std::vector<CommitResult<CommitOutcome>> results(
        group.size(), std::unexpected(CommitRuntimeError::invalid_commit_state("commit group did not finish")));
    // The results start out as errors because a failed assertion in run_group returns early. The
    // waiting committers then still get an answer instead of hanging.
    run_group(batches, results);
    q.lock();
    // Stored under queue_mutex, since the waiters read their result in the wait condition.
    for (size_t i = 0; i < group.size(); ++i) group[i]->result = std::move(results[i]);
    leader_active = false;
    // All are woken because they wait for different things: the members of this group return, and
    // one of the newcomers becomes the next leader.
    queue_cv.notify_all();
    return std::move(*me.result);
  }

  void run_group(std::vector<CommitBatch>& batches, std::vector<CommitResult<CommitOutcome>>& results) {
    std::unique_lock lock(mutex);
    ++groups;
    members += batches.size();
    auto admission = gate->admit_mutating_commit();  // the span that covers every member
    if (!admission.has_value()) {
      // No member has run at this point, so the refusal of the gate is the answer for each of
      // them.
      for (auto& result : results) result = std::unexpected(admission.error());
      return;
    }
    // Starts from both the visible version and the floor, so that the group continues above
    // versions an earlier group has already used.
    auto participation = CommitGroupParticipation::begin(tracker.visible(), group_floor);
    std::vector<CommitApplySlot> slots(batches.size());
    std::vector<core::BranchId> targets;
    std::vector<CommitResult<CommitOutcome>> outcomes;
    for (size_t i = 0; i < batches.size(); ++i) {
      // The branch is kept because the batch is moved away in the call below, while the apply
      // after the sync still needs to know it.
      targets.push_back(batches[i].branch_id);
      lifecycle::BudgetedCommitBranch apply(states.at(targets[i]), budget);
      outcomes.push_back(runtime(apply, tracker, *appender)
                             .execute_with_role(std::move(batches[i]), std::nullopt, &participation, std::nullopt,
                                                apply_with_slots ? &slots[i] : nullptr));
    }
    // Raised before the lock is released: during the sync a single commit may find this group's
    // rows above the visible version. The maximum keeps the floor from falling when no member got
    // a version.
    group_floor = std::max(group_floor, participation.last_version);
    // Taken after the last append and still under the lock, so the sync covers the frames of all
    // members. The slow part, the sync itself, follows without the lock.
    auto ticket = wal->begin_group_sync();
    ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();
    // Read under the lock, before another commit can make the segment grow.
    const uint64_t appended_end = wal->active_segment().size_bytes;
    lock.unlock();

    ASSERT_TRUE(ticket->sync().has_value());
    {
      // Every frame of the group reached the object before the one sync.
      std::lock_guard sizes(counting.mutex);
      ASSERT_FALSE(counting.synced_sizes.empty());
      EXPECT_GE(counting.synced_sizes.back(), appended_end);
    }

    lock.lock();
    for (size_t i = 0; i < batches.size(); ++i) {
      // A slot is empty when apply_with_slots is off or the member had no rows to hand back. A
      // filled slot must belong to a member that succeeded, which the next line asserts.
      if (!slots[i]) continue;
      ASSERT_TRUE(outcomes[i].has_value()) << outcomes[i].error().to_string();
      lifecycle::BudgetedCommitBranch apply(states.at(targets[i]), budget);
      ASSERT_TRUE(apply.append_committed_rows_atomically(*slots[i]).has_value());
    }
    // Comes last because it makes the versions up to the group's last one readable. By now their
    // records are synced and their rows are in the branches.
    auto published = publish_commit_group(participation, tracker, *gate);
    ASSERT_TRUE(published.has_value()) << published.error().to_string();
    // The real outcomes replace the prepared errors only after the publication has succeeded.
    results = std::move(outcomes);
  }

  // The key's newest row as readers at the visible version see it.
  std::optional<StorageRow> read(const PhysicalKey& key) {
    std::lock_guard lock(mutex);
    auto view = states.at(key.branch_id()).capture_read_view().value();
    // The bound hides rows that are applied but not yet published, so tests can tell the two
    // states apart.
    auto row = branch::read_point(view, key, branch::BranchReadBound::at_version(tracker.visible())).value();
    if (!row) return std::nullopt;
    return row->row;
  }

  // Every record in the log, in log order.
  std::vector<WalRecord> wal_records() {
    std::lock_guard lock(mutex);
    std::vector<WalRecord> records;
    auto visited = wal->visit_records_after(0, [&](WalRecord&& record) {
      records.push_back(std::move(record));
      return service::WalVisitControl::Continue;
    });
    EXPECT_TRUE(visited.has_value());
    return records;
  }

  uint64_t segment_file_size() const {
    // Looks at segment 1 alone, so it matches the log only while the log fits in that one segment.
    return std::filesystem::file_size(morvex::testing::object_file(root.path(), morvex::testing::wal_segment_name(1)));
  }
};

TEST(CommitDurableExecutorTest, SingleCommitAppendsItsRecordBeforeTheRowsBecomeVisible) {
  struct Case {
    WalDurabilityPolicy policy;
    CommitDurability durability;
    int syncs_per_commit;
  };
  for (const Case c : {Case{WalDurabilityPolicy::Standard, CommitDurability::Standard, 0},
                       Case{WalDurabilityPolicy::Always, CommitDurability::Always, 1}}) {
    SCOPED_TRACE(service::name(c.policy));
    DurableRuntime rt({0x11}, {c.policy});
    // A baseline, so that syncs made while the WAL was opened do not count as the commits' own.
    const int syncs_before = rt.counting.syncs.load();
    CommitBatch first = durable_batch({put("a", "1"), del("b")}, c.durability);
    first.commit_instant = core::Timestamp(555);
    auto out = rt.single(std::move(first));
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    EXPECT_EQ(out->kind(), CommitOutcomeKind::Visible);
    EXPECT_EQ(out->phase(), CommitPhase::Visible);
    EXPECT_EQ(out->durability_claim(), c.durability);
    EXPECT_EQ(out->mutation_counts(), (CommitMutationCounts{1, 1, 0}));
    EXPECT_EQ(out->visibility(), (CommitVisibilityFacts{V(1), V(1), V(1), V(1), V(1)}));
    EXPECT_EQ(rt.tracker.visible(), V(1));
    EXPECT_EQ(rt.read(pkey("a", "api"))->value, bytes_of("1"));
    // The branch timeline must give back the instant that the batch brought along, not the
    // timestamp stamped on the commit.
    auto dated = rt.states.at(branch(0x11)).timeline()->committed_at_for_versions(std::vector{V(1)}, std::nullopt);
    ASSERT_TRUE(dated.has_value());
    EXPECT_EQ((*dated)[0], core::Timestamp(555));

    auto second = rt.single(durable_batch({put("a", "2")}, c.durability));
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_EQ(second->facts()->commit_version, V(2));
    // Two commits under Always make 2 syncs; under Standard they make none.
    EXPECT_EQ(rt.counting.syncs.load() - syncs_before, 2 * c.syncs_per_commit);
    // The other side of the same count: under Standard both records are still waiting for a sync.
    EXPECT_EQ(rt.wal->unsynced_records(), c.syncs_per_commit == 0 ? 2u : 0u);

    // The log holds both commits exactly as stamped.
    const auto records = rt.wal_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].commit_version(), V(1));
    EXPECT_EQ(records[0].branch_id(), branch(0x11));
    EXPECT_EQ(records[0].commit_timestamp(), out->facts()->timestamp);
    EXPECT_EQ(records[0].committed_at(), core::Timestamp(555));
    ASSERT_EQ(records[0].payload().rows().size(), 2u);
    EXPECT_EQ(records[0].payload().rows()[0].value, bytes_of("1"));
    // The delete is logged as a tombstone row, in the place it had among the batch's mutations.
    EXPECT_TRUE(records[0].payload().rows()[1].is_tombstone);
    // The second batch set no commit instant, and the record keeps it absent instead of filling in
    // the commit timestamp.
    EXPECT_EQ(records[1].committed_at(), std::nullopt);
    // A successful commit gives back its admission span and its branch guard as well.
    EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
    EXPECT_EQ(*rt.guards->active_guard_count(), 0u);
  }
}

TEST(CommitDurableExecutorTest, RefusalsBeforeTheAppendLeaveTheLogUntouched) {
  DurableRuntime rt({0x11, 0x22});
  const std::string mismatch = "commit branch mismatch: expected " + branch_text(0x11) + ", actual " + branch_text(0x22);
  struct Case {
    std::string name;
    // Each case is a callable because some go through single and others need their own target or
    // slot.
    std::function<CommitResult<CommitOutcome>()> run;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"read only",
       [&] {
         CommitBatch b;
         b.branch_id = branch(0x11);
         b.read_only_diagnostic = true;
         b.durability = CommitDurability::Standard;
         return rt.single(std::move(b));
       },
       "commit batch is invalid: durable commit executor requires mutating batch"},
      {"cache durability", [&] { return rt.single(durable_batch({put("a")}, CommitDurability::NotDurable)); },
       "commit durability is unavailable: durable commit executor requires durable mode"},
      {"always against standard", [&] { return rt.single(durable_batch({put("a")}, CommitDurability::Always)); },
       "commit durability is unavailable: durable commit executor requires matching WAL durability policy"},
      {"unknown durability", [&] { return rt.single(durable_batch({put("a")}, CommitDurability::Uncertain)); },
       "commit durability is unavailable: durable commit executor requires matching WAL durability policy"},
      {"branch mismatch",
       [&] {
         std::lock_guard lock(rt.mutex);
         // The target is branch 0x22 while the batch is for 0x11, so the two disagree before
         // anything else is looked at.
         lifecycle::BudgetedCommitBranch other(rt.states.at(branch(0x22)), ledger_with_active_pool(kDefaultActivePool));
         return rt.runtime(other, rt.tracker, *rt.appender)
             .execute_with_role(durable_batch({put("a")}), std::nullopt, nullptr, std::nullopt, nullptr);
       },
       mismatch},
      {"single with apply slot",
       [&] {
         std::lock_guard lock(rt.mutex);
         lifecycle::BudgetedCommitBranch apply(rt.states.at(branch(0x11)), ledger_with_active_pool(kDefaultActivePool));
         // A slot hands rows back to a group leader. Without a participation nobody would apply
         // them, so the call is refused.
         CommitApplySlot slot;
         return rt.runtime(apply, rt.tracker, *rt.appender)
             .execute_with_role(durable_batch({put("a")}), std::nullopt, nullptr, std::nullopt, &slot);
       },
       "commit state is invalid: single durable commit must apply its own rows"},
      {"generation", [&] { return rt.single(durable_batch({put("a")}), 7); },
       "commit branch " + branch_text(0x11) + " generation mismatch: expected 7, actual 1"},
      {"conflict", [&] { return rt.single(cas_batch("k", CommitObservedVersion::present(V(9)), "v", 0x11)); },
       ""},  // checked by kind below
  };
  // The cases share one runtime, so the allocator and log checks after the loop cover all of them
  // together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.run();
    ASSERT_FALSE(out.has_value());
    if (c.message.empty()) {
      // The key was never written, so the expected version 9 cannot match. Only the kind of the
      // error is compared here.
      EXPECT_EQ(out.error().kind(), K::CommitConflict);
    } else {
      EXPECT_EQ(out.error().to_string(), c.message);
    }
  }
  // The refusals above all came before allocation, so no version was used up.
  EXPECT_EQ(rt.allocator.last_allocated(), V(0));

  // A budget refusal comes after allocation: the version is consumed, the log untouched.
  rt.budget = ledger_with_active_pool(1);
  auto refused = rt.single(durable_batch({put("b")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "commit lower layer storage budget failed: storage budget rejected commit rows");
  EXPECT_EQ(rt.allocator.last_allocated(), V(1));
  EXPECT_EQ(rt.wal->append_sequence(), 0u);
  // The refused commit never reached the log, so there is nothing to resolve and later commits
  // stay admitted.
  EXPECT_EQ(rt.gate->unresolved().value(), std::nullopt);
  EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
  EXPECT_EQ(*rt.guards->active_guard_count(), 0u);
  rt.budget = ledger_with_active_pool(kDefaultActivePool);
  auto next = rt.single(durable_batch({put("b")}));
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_EQ(next->facts()->commit_version, V(2));  // a gap at 1, never reused
  EXPECT_EQ(rt.wal_records().size(), 1u);
}

TEST(CommitDurableExecutorTest, AlwaysDurabilityRefusesAnUnforcedAppend) {
  DurableRuntime rt({0x11}, {WalDurabilityPolicy::Always});
  // The appender underneath runs with the Always policy, so the policy check passes and the
  // refusal comes from the returned flag alone.
  UnforcedAppender unforced(*rt.appender);
  std::lock_guard lock(rt.mutex);
  lifecycle::BudgetedCommitBranch apply(rt.states.at(branch(0x11)), ledger_with_active_pool(kDefaultActivePool));
  // Calls the runtime directly because single has no way to pass in another appender.
  auto out = rt.runtime(apply, rt.tracker, unforced)
                 .execute_with_role(durable_batch({put("a")}, CommitDurability::Always), std::nullopt, nullptr, std::nullopt, nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().to_string(), "commit version 1 for branch " + branch_text(0x11) +
                                         " has uncertain durability: always durability requires a forced WAL append");
  // There is no underlying error to attach: the append succeeded and only its report of being
  // unforced rules the commit out.
  EXPECT_EQ(out.error().source(), nullptr);
  EXPECT_EQ(rt.states.at(branch(0x11)).max_commit_version(), std::nullopt);  // nothing applied
  EXPECT_EQ(rt.tracker.visible(), V(0));
  EXPECT_EQ(rt.gate->unresolved().value(), std::nullopt);  // the caller decides what follows
}

// Real WAL failures, injected at the backend's append, through both roles.
TEST(CommitDurableExecutorTest, WalAppendFailuresAreMappedAndRecordNothing) {
  using backend::AppendOutcome;
  using backend::BackendError;
  using backend::BackendErrorKind;
  using Hook = std::function<std::optional<Result<AppendOutcome, BackendError>>(
      const ObjectName&, backend::ByteSpan, const backend::Backend&)>;
  // Fails without writing a byte, so the outcome is a definite failure before visibility.
  const Hook refuse = [](const ObjectName&, backend::ByteSpan, const backend::Backend&) {
    return std::optional<Result<AppendOutcome, BackendError>>(
        std::unexpected(BackendError(BackendErrorKind::Unavailable, "disk unavailable")));
  };
  // Writes the bytes and then reports one byte fewer. The append can be trusted neither as done
  // nor as undone, which is why it maps to uncertain durability.
  const Hook short_length = [](const ObjectName& name, backend::ByteSpan bytes, const backend::Backend& inner) {
    auto appended = inner.append_object(name, bytes);
    if (appended.has_value()) appended->length -= 1;
    return std::optional(appended);
  };
  // A missing object halts the WAL writer, so the error asks for a reopen.
  const Hook vanished = [](const ObjectName&, backend::ByteSpan, const backend::Backend&) {
    return std::optional<Result<AppendOutcome, BackendError>>(
        std::unexpected(BackendError(BackendErrorKind::NotFound, "no such object")));
  };
  const std::string uncertain = "commit version 1 for branch " + branch_text(0x11) +
                                " has uncertain durability: WAL append durability is uncertain";
  struct Case {
    std::string name;
    Hook hook;
    bool group_member;
    std::string message;
    std::string source;  // the DurabilityUncertain source's text
  };
  const std::vector<Case> cases = {
      {"refused", refuse, false,
       "commit lower layer wal service failed: WAL append failed before commit visibility", ""},
      {"refused, member", refuse, true,
       "commit lower layer wal service failed: WAL append failed before commit visibility", ""},
      {"short length", short_length, false, uncertain,
       "commit lower layer wal service failed: WAL append durability is uncertain"},
      {"short length, member", short_length, true, uncertain,
       "commit lower layer wal service failed: WAL append durability is uncertain"},
      {"vanished segment", vanished, false,
       "commit durability is unavailable: WAL writer is halted; reopen before appending", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DurableRuntime rt({0x11}, {WalDurabilityPolicy::Standard, 0, /*offer_append_handles=*/false});
    // Set after the constructor, so opening the WAL is not affected by the hook.
    rt.counting.on_append_object = c.hook;
    auto participation = CommitGroupParticipation::begin(V(0), V(0));
    auto out = c.group_member ? rt.member(durable_batch({put("a")}), participation)
                              : rt.single(durable_batch({put("a")}));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), c.message);
    if (!c.source.empty()) {
      // The causes are nested: the uncertain commit error holds a lower layer error, which in turn
      // holds the WAL's own error.
      const auto* source = out.error().source_as<CommitRuntimeError>();
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->to_string(), c.source);
      ASSERT_NE(source->source_as<service::WalServiceError>(), nullptr);
      EXPECT_EQ(source->source_as<service::WalServiceError>()->kind(),
                service::WalServiceError::Kind::UnexpectedAppendLength);
    }
    // Even the uncertain append leaves the gate empty; the executor reports it through the error
    // alone.
    EXPECT_EQ(rt.gate->unresolved().value(), std::nullopt);
    EXPECT_EQ(rt.states.at(branch(0x11)).max_commit_version(), std::nullopt);
    EXPECT_EQ(rt.tracker.visible(), V(0));
    // A failed member leaves the group as it was, so later members would not build on a version
    // that was never appended.
    EXPECT_EQ(participation, CommitGroupParticipation::begin(V(0), V(0)));
    EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
    EXPECT_EQ(*rt.guards->active_guard_count(), 0u);
  }

  // A vanished segment halts the writer for good.
  DurableRuntime rt({0x11}, {WalDurabilityPolicy::Standard, 0, false});
  rt.counting.on_append_object = vanished;
  ASSERT_FALSE(rt.single(durable_batch({put("a")})).has_value());
  // With the hook gone the backend would accept the append, so the refusal below comes from the
  // halted writer itself.
  rt.counting.on_append_object = nullptr;
  EXPECT_EQ(rt.single(durable_batch({put("a")})).error().to_string(),
            "commit durability is unavailable: WAL writer is halted; reopen before appending");
}

TEST(CommitDurableExecutorTest, ApplyFailureAfterTheAppendIsRecordedNeverDropped) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group member" : "single");
    DurableRuntime rt({0x11, 0x22});
    auto participation = CommitGroupParticipation::begin(V(0), V(0));
    // Version 1 succeeds (visible as a single commit; only appended and applied in a group).
    auto first = group ? rt.member(durable_batch({put("a")}), participation) : rt.single(durable_batch({put("a")}));
    ASSERT_TRUE(first.has_value()) << first.error().to_string();

    // The lambda ends the lock's scope before the checks below. wal_records takes the same mutex,
    // which is not recursive.
    CommitResult<CommitOutcome> out = [&] {
      std::lock_guard lock(rt.mutex);
      lifecycle::BudgetedCommitBranch real(rt.states.at(branch(0x11)), ledger_with_active_pool(kDefaultActivePool));
      // Works on the same real branch as the first commit, but refuses the rows once their record
      // has been appended.
      FlakyApplyTarget flaky(real, true);
      return rt.runtime(flaky, rt.tracker, *rt.appender)
          .execute_with_role(durable_batch({put("b", "lost?")}), std::nullopt, group ? &participation : nullptr,
                             rt.single_floor(), nullptr);
    }();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(),
              "commit version 2 for branch " + branch_text(0x11) +
                  " is durable but not visible: branch state rejected durable commit rows after WAL append");
    // The outer error names the version and the branch; the error of the branch itself is kept as
    // its source.
    const auto* cause = out.error().source_as<CommitRuntimeError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->to_string(), "commit lower layer branch runtime failed: branch state rejected commit rows");

    // The record is in the log; the gate holds it as durable, not applied.
    const auto records = rt.wal_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].commit_version(), V(2));
    EXPECT_EQ(records[1].payload().rows()[0].value, bytes_of("lost?"));
    const auto record = rt.gate->unresolved().value();
    ASSERT_TRUE(record.has_value());
    // Only the allocated and durable facts are set. Applied, visible and timeline stay empty
    // because the rows never reached the branch.
    EXPECT_EQ(record->visibility, (CommitVisibilityFacts{V(2), V(2), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(record->applied);
    EXPECT_EQ(record->reason, "branch state rejected durable commit rows after WAL append");
    EXPECT_EQ(record->branch_id, branch(0x11));
    EXPECT_EQ(record->first_version, group ? V(1) : V(2));  // a group's record covers its earlier members
    EXPECT_EQ(record->last_version, V(2));
    EXPECT_EQ(record->durability_claim, CommitDurability::Standard);
    // Version 1 was published by the single commit, but in the group it still waits for a
    // publication that has not happened.
    EXPECT_EQ(rt.tracker.visible(), group ? V(0) : V(1));
    EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
    EXPECT_EQ(*rt.guards->active_guard_count(), 0u);

    // Every later mutating commit, on any branch, is refused until resolved.
    auto blocked = rt.single(durable_batch({put("z", "v", 0x22)}, CommitDurability::Standard, 0x22));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().to_string(),
              "commit version 2 for branch " + branch_text(0x11) +
                  " is unresolved and blocks mutating commits: durable commit must be replayed or reconciled first");
    // The gate refuses before allocation, so the blocked commit used no version.
    EXPECT_EQ(rt.allocator.last_allocated(), V(2));
  }
}

TEST(CommitDurableExecutorTest, PublicationFailureAfterApplyIsRecordedAsAppliedNotVisible) {
  struct Case {
    CommitRuntimeError failure;
    std::string_view reason;
  };
  // An invalid visibility error lends its own message to the record as the reason. The other kind
  // tried here gets a general text, and its message survives only in the source error.
  const std::vector<Case> cases = {
      {CommitRuntimeError::invalid_visibility_facts("visible version cannot regress"), "visible version cannot regress"},
      {CommitRuntimeError::branch_unavailable("x"), "visible publication failed after durable branch apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The single role.
    DurableRuntime rt({0x11});
    // The WAL append and the branch apply succeed; only the last step, making the version visible,
    // fails.
    FailingPublisher failing(c.failure, V(0));
    CommitResult<CommitOutcome> out = [&] {
      std::lock_guard lock(rt.mutex);
      lifecycle::BudgetedCommitBranch apply(rt.states.at(branch(0x11)), ledger_with_active_pool(kDefaultActivePool));
      return rt.runtime(apply, failing, *rt.appender)
          .execute_with_role(durable_batch({put("a")}), std::nullopt, nullptr, std::nullopt, nullptr);
    }();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), "commit version 1 for branch " + branch_text(0x11) +
                                           " is durable but not visible: " + std::string(c.reason));
    ASSERT_NE(out.error().source_as<CommitRuntimeError>(), nullptr);
    EXPECT_EQ(*out.error().source_as<CommitRuntimeError>(), c.failure);
    const auto record = rt.gate->unresolved().value();
    ASSERT_TRUE(record.has_value());
    // All facts are at version 1 except the visible one.
    EXPECT_EQ(record->visibility, (CommitVisibilityFacts{V(1), V(1), V(1), std::nullopt, V(1)}));
    EXPECT_TRUE(record->applied);
    EXPECT_EQ(record->reason, c.reason);
    EXPECT_EQ(record->first_version, V(1));
    EXPECT_EQ(rt.states.at(branch(0x11)).max_commit_version(), V(1));  // applied, not visible

    // The group: the record covers every member from the first.
    DurableRuntime grt({0x11, 0x22});
    auto participation = CommitGroupParticipation::begin(V(0), V(0));
    ASSERT_TRUE(grt.member(durable_batch({put("a")}), participation).has_value());
    ASSERT_TRUE(grt.member(durable_batch({put("b", "v", 0x22)}, CommitDurability::Standard, 0x22), participation).has_value());
    FailingPublisher group_failing(c.failure, V(0));
    // Both members have been appended and applied, so this failure concerns the whole range 1 to 2
    // and not just the last member.
    auto published = publish_commit_group(participation, group_failing, *grt.gate);
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().to_string(), "commit version 2 for branch " + branch_text(0x22) +
                                                 " is durable but not visible: " + std::string(c.reason));
    const auto group_record = grt.gate->unresolved().value();
    ASSERT_TRUE(group_record.has_value());
    EXPECT_EQ(group_record->visibility, (CommitVisibilityFacts{V(2), V(2), V(2), std::nullopt, V(2)}));
    EXPECT_EQ(group_record->first_version, V(1));
    EXPECT_EQ(group_record->last_version, V(2));
    // The record names the branch of the last member, although its range also covers version 1 on
    // branch 0x11. Whoever resolves it has to go by the version range, not by this branch alone.
    EXPECT_EQ(group_record->branch_id, branch(0x22));
    EXPECT_TRUE(group_record->applied);
    EXPECT_EQ(grt.single(durable_batch({put("c")})).error().kind(), K::UnresolvedDurableCommit);
  }
}

// Three members on two branches, one handing its rows back: nothing is
// visible or synced until the group's one sync and its publication.
TEST(CommitDurableExecutorTest, GroupMembersDeferDurabilityAndVisibilityToTheGroup) {
  DurableRuntime rt({0x11, 0x22});
  ASSERT_TRUE(rt.single(durable_batch({put("seed")})).has_value());  // version 1, visible
  const int syncs_before = rt.counting.syncs.load();

  auto participation = CommitGroupParticipation::begin(rt.tracker.visible(), V(0));
  // An empty group already reports the visible version as its last one, and its first member gets
  // the version after it.
  EXPECT_EQ(participation.last_version, V(1));
  auto a = rt.member(durable_batch({put("a", "A")}), participation);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  CommitApplySlot slot = std::vector<StorageRow>{};  // whatever it held is replaced
  auto b = rt.member(durable_batch({put("b", "B", 0x22)}, CommitDurability::Standard, 0x22), participation, &slot);
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  // Same branch as the first member: built on its unpublished version.
  auto c = rt.member(cas_batch("a", CommitObservedVersion::present(V(2)), "C", 0x11), participation);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(a->facts()->commit_version, V(2));
  EXPECT_EQ(b->facts()->commit_version, V(3));
  EXPECT_EQ(c->facts()->commit_version, V(4));
  // A member's outcome reports version 4 as visible while the tracker is still at 1. It must
  // therefore be held back until the group is published, as group_commit does.
  EXPECT_EQ(c->visibility(), (CommitVisibilityFacts{V(4), V(4), V(4), V(4), V(4)}));
  EXPECT_EQ(participation.first_version, V(2));
  EXPECT_EQ(participation.last_version, V(4));
  EXPECT_EQ(participation.last_allocation, c->facts());
  EXPECT_EQ(participation.durability, CommitDurability::Standard);

  // A stale member fails its conflict check and changes nothing of the group.
  auto stale = rt.member(cas_batch("a", CommitObservedVersion::present(V(2)), "D", 0x11), participation);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), K::CommitConflict);
  EXPECT_EQ(participation.last_version, V(4));

  // Nothing visible, nothing synced; the handed-back rows are not in the branch.
  EXPECT_EQ(rt.tracker.visible(), V(1));
  // The row is in the branch, but the read is bounded by visible version 1.
  EXPECT_FALSE(rt.read(pkey("a", "api")).has_value());
  // The first and third members applied their own rows, up to version 4. The second member's
  // branch is still empty because its row sits in the slot.
  EXPECT_EQ(rt.states.at(branch(0x11)).max_commit_version(), V(4));
  EXPECT_EQ(rt.states.at(branch(0x22)).max_commit_version(), std::nullopt);
  ASSERT_TRUE(slot.has_value());
  ASSERT_EQ(slot->size(), 1u);
  EXPECT_EQ((*slot)[0].commit_version, V(3));
  EXPECT_EQ((*slot)[0].value, bytes_of("B"));
  EXPECT_EQ(rt.counting.syncs.load(), syncs_before);
  // The seed commit and the three members that succeeded; the stale member appended nothing.
  EXPECT_EQ(rt.wal->unsynced_records(), 4u);

  // One sync covers the group; then the apply and the publication.
  auto ticket = rt.wal->begin_group_sync();
  ASSERT_TRUE(ticket.has_value());
  ASSERT_TRUE(ticket->sync().has_value());
  EXPECT_EQ(rt.counting.syncs.load(), syncs_before + 1);
  // The sync saw the file at its full size, so none of the group's frames came after it.
  EXPECT_EQ(rt.counting.synced_sizes.back(), rt.segment_file_size());
  lifecycle::BudgetedCommitBranch apply(rt.states.at(branch(0x22)), ledger_with_active_pool(kDefaultActivePool));
  // The rows in the slot must enter the branch before the publication. Otherwise version 3 would
  // count as visible with its row missing.
  ASSERT_TRUE(apply.append_committed_rows_atomically(*slot).has_value());
  auto published = publish_commit_group(participation, rt.tracker, *rt.gate);
  ASSERT_TRUE(published.has_value());
  // The visible version goes from 1 to 4 in one step, so readers never see a part of the group.
  EXPECT_EQ(*published, (CommitGroupPublication{CommitGroupPublication::Kind::Advanced, V(1), V(4)}));
  EXPECT_EQ(rt.read(pkey("a", "api"))->value, bytes_of("C"));
  EXPECT_EQ(rt.read(pkey("b", "api", 0x20, 0x22))->value, bytes_of("B"));

  // Publishing again changes nothing; an empty group has nothing to publish.
  EXPECT_EQ(publish_commit_group(participation, rt.tracker, *rt.gate).value(),
            (CommitGroupPublication{CommitGroupPublication::Kind::Unchanged, V(4), V(4)}));
  EXPECT_EQ(publish_commit_group(CommitGroupParticipation::begin(V(4), V(4)), rt.tracker, *rt.gate).value(),
            (CommitGroupPublication{CommitGroupPublication::Kind::NothingToPublish, V(4), V(4)}));
  // The stale member failed before allocation: the next commit gets 5.
  EXPECT_EQ(rt.single(durable_batch({put("z")}))->facts()->commit_version, V(5));
  EXPECT_EQ(rt.gate->unresolved().value(), std::nullopt);
}

// A single commit after a group that has appended but not yet published
// builds above the group's versions.
TEST(CommitDurableExecutorTest, SingleCommitBuildsAboveTheGroupFloor) {
  DurableRuntime rt({0x11});
  auto participation = CommitGroupParticipation::begin(V(0), V(0));
  ASSERT_TRUE(rt.member(durable_batch({put("a")}), participation).has_value());  // applied at 1, not visible
  // Without the floor the branch's unpublished rows are refused.
  {
    // The block releases the mutex again before rt.single below takes it.
    std::lock_guard lock(rt.mutex);
    lifecycle::BudgetedCommitBranch apply(rt.states.at(branch(0x11)), ledger_with_active_pool(kDefaultActivePool));
    EXPECT_EQ(rt.runtime(apply, rt.tracker, *rt.appender)
                  .execute_with_role(durable_batch({put("b")}), std::nullopt, nullptr, std::nullopt, nullptr)
                  .error()
                  .to_string(),
              "commit state is invalid: branch has applied rows above current visible version");
  }
  // Does by hand what run_group does after its members have appended. With the floor at 1 the same
  // batch is accepted and gets version 2.
  rt.group_floor = participation.last_version;
  auto out = rt.single(durable_batch({put("b")}));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(out->facts()->commit_version, V(2));
  EXPECT_EQ(rt.tracker.visible(), V(2));
}

// Eight committers through the group commit: every commit lands durable and
// visible exactly once, and one WAL sync serves a whole group, so syncs are
// far fewer than commits.
TEST(CommitDurableExecutorTest, ConcurrentCommittersShareGroupSyncs) {
  struct Case {
    std::string name;
    WalDurabilityPolicy policy;
    uint64_t append_buffer_bytes;
    // Off, later members of a group see the rows of earlier ones; on, the rows reach the branch
    // only after the sync.
    bool apply_with_slots;
  };
  const std::vector<Case> cases = {
      {"standard, buffered, members apply", WalDurabilityPolicy::Standard, 64 << 10, false},
      {"standard, direct, group applies", WalDurabilityPolicy::Standard, 0, true},
      {"always, buffered, members apply", WalDurabilityPolicy::Always, 64 << 10, false},
  };
  const std::vector<uint8_t> fills = {0x11, 0x22, 0x33};
  constexpr int kThreads = 8;
  constexpr int kCommitsPerThread = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DurableRuntime rt({0x11, 0x22, 0x33}, {c.policy, c.append_buffer_bytes});
    rt.apply_with_slots = c.apply_with_slots;
    rt.counting.sync_delay_us = 500;  // a slow disk, so that committers pile up behind a sync
    const CommitDurability durability =
        c.policy == WalDurabilityPolicy::Always ? CommitDurability::Always : CommitDurability::Standard;
    std::mutex results_mutex;
    std::vector<std::pair<uint64_t, std::string>> committed;  // version, key
    // Successful counter increments for each branch, compared at the end with the stored counters.
    std::map<uint8_t, int> increments;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // The fixed seeds give each thread the same choice of branches in each run; how the
          // threads interleave still varies.
          std::mt19937 rng(99 + t);
          for (int i = 0; i < kCommitsPerThread; ++i) {
            const uint8_t fill = fills[rng() % fills.size()];
            // Compare-and-set increments only where members apply their own
            // rows, so that later members of a group check against them.
            if (!c.apply_with_slots && i % 3 == 0) {
              // Reads the counter, adds one and writes it back on condition that its version is
              // unchanged. If another committer got there first, the loop reads again and retries.
              for (;;) {
                const auto current = rt.read(pkey("counter", "api", 0x20, fill));
                const int value = current ? std::stoi(std::string(current->value.begin(), current->value.end())) : 0;
                // The first increment on a branch finds no row and therefore expects the key to be
                // missing.
                const auto expected = current ? CommitObservedVersion::present(current->commit_version)
                                              : CommitObservedVersion::missing();
                auto out = rt.group_commit(cas_batch("counter", expected, std::to_string(value + 1), fill, durability));
                if (out.has_value()) {
                  std::lock_guard lock(results_mutex);
                  committed.emplace_back(out->facts()->commit_version.get(), "counter");
                  ++increments[fill];
                  break;
                }
                // A conflict is the only failure worth a retry; another kind ends this thread with
                // a test failure.
                ASSERT_EQ(out.error().kind(), K::CommitConflict) << out.error().to_string();
              }
              continue;
            }
            // Unique to this thread and round, so these commits never overwrite each other and
            // each can be found again at the end.
            const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
            auto out = rt.group_commit(durable_batch({put(key, key, fill)}, durability, fill));
            ASSERT_TRUE(out.has_value()) << out.error().to_string();
            std::lock_guard lock(results_mutex);
            committed.emplace_back(out->facts()->commit_version.get(), key);
          }
        });
      }
    }
    const uint64_t commits = committed.size();
    // 8 threads with 30 commits each make 240. Retried conflicts are not counted.
    ASSERT_EQ(commits, uint64_t{kThreads * kCommitsPerThread});
    // One covering sync per group and no other; groups are several commits large.
    EXPECT_EQ(uint64_t(rt.counting.syncs.load()), rt.groups);
    // With 240 commits there may be at most 80 groups.
    EXPECT_LE(rt.groups * 3, commits) << rt.groups << " syncs for " << commits << " commits";
    EXPECT_EQ(rt.counting.synced_sizes.back(), rt.segment_file_size());

    // Every successful commit is visible once with its own version; the log
    // holds each once, in version order.
    std::set<uint64_t> versions;
    for (const auto& [v, key] : committed) versions.insert(v);
    // The set drops duplicates, so equal sizes mean that no two commits got the same version.
    EXPECT_EQ(versions.size(), commits);
    // Conflicts are found before allocation: no gaps.
    EXPECT_EQ(*versions.rbegin(), commits);
    EXPECT_EQ(rt.tracker.visible(), V(commits));
    std::set<uint64_t> logged;
    uint64_t previous = 0;
    for (const WalRecord& record : rt.wal_records()) {
      // Strictly rising versions rule out both a record logged twice and records out of order.
      EXPECT_GT(record.commit_version().get(), previous);
      previous = record.commit_version().get();
      logged.insert(previous);
    }
    EXPECT_EQ(logged, versions);
    for (const auto& [v, key] : committed) {
      // Later increments replace the counter's row, so its older versions cannot be found by this
      // read. The totals are checked below instead.
      if (key == "counter") continue;
      int found = 0;
      for (uint8_t fill : fills) {
        const auto row = rt.read(pkey(key, "api", 0x20, fill));
        if (!row) continue;
        ++found;
        EXPECT_EQ(row->commit_version.get(), v);
      }
      // The key was written to one randomly chosen branch and must not show up on either of the
      // others.
      EXPECT_EQ(found, 1) << key;
    }
    for (uint8_t fill : fills) {
      const auto counter = rt.read(pkey("counter", "api", 0x20, fill));
      const int value = counter ? std::stoi(std::string(counter->value.begin(), counter->value.end())) : 0;
      // A lost update would leave the counter below the number of successful increments. With
      // slots no increments are made, and both sides are 0.
      EXPECT_EQ(value, increments[fill]) << int(fill);
    }
    EXPECT_EQ(rt.gate->unresolved().value(), std::nullopt);
    EXPECT_EQ(rt.gate->open_admission_spans(), 0u);
    EXPECT_EQ(*rt.guards->active_guard_count(), 0u);
  }
}

}  // namespace
}  // namespace commit_durable_executor_test
}  // namespace morvex::storage::commit
