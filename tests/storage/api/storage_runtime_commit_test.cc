// The commit entry over a real in-memory runtime: summaries, the source time
// and the monotonic floor, time-to-lives counted from the source time,
// durability checks, refusals before dispatch that leave nothing behind,
// lower-layer refusals reaching the caller mapped, the move path keeping the
// rows of a batch the mapping refuses and storing what the copying path
// stores, and committers on many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "fixtures/rows.h"
#include "storage/api/commit_dispatch_target.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_commit_test {
namespace {

using commit::CommitRequest;
using commit::CommitDelete;
using commit::CommitDurabilityRequest;
using commit::CommitMutation;
using commit::CommitOptions;
using commit::CommitPut;
using commit::TtlDuration;
using lifecycle::LifecycleCacheRuntime;
using test::bytes_of;
namespace fixture = test::cache_runtime;

// The defaults put a row without a time-to-live into space 0x20, the one Harness::row() reads;
// tests pass another space to get a separate row or a refusal.
CommitMutation put(std::string_view key, std::string_view value = "v", uint8_t space = 0x20,
                   std::optional<TtlDuration> ttl = std::nullopt) {
  return CommitPut{StorageSpaceId(space), bytes_of(key), bytes_of(value), ttl};
}
CommitMutation del(std::string_view key, uint8_t space = 0x20) {
  return CommitDelete{StorageSpaceId(space), bytes_of(key)};
}

// Creating the request has to succeed even for batches that commit later refuses, such as one with
// a bad space or a generation of zero. That way the refusal tests exercise the commit entry and
// not the request's own checks.
CommitRequest batch(std::vector<CommitMutation> mutations, CommitOptions options = {},
                    core::BranchId branch_id = fixture::seeded()) {
  auto made = CommitRequest::create(branch_id, std::move(mutations), options);
  EXPECT_TRUE(made.has_value()) << made.error().to_string();
  return std::move(made).value();
}

StorageOpenReport cache_report() {
  StorageOpenReport report;
  report.mode = StorageOpenMode::Cache;
  report.background_mode = StorageBackgroundMode::Queued;
  return report;
}

// A storage runtime over `cache`, keeping a handle on the guarded runtime for inspection.
struct Harness {
  // The slot receives a shared handle on the same guarded runtime that the harness keeps, so a
  // test can look at the cache directly, even after the storage runtime has been moved away. No
  // drain function and no background controller are passed, so nothing is drained behind a test's
  // back.
  explicit Harness(LifecycleCacheRuntime cache)
      : guarded(std::make_shared<GuardedRuntime<LifecycleCacheRuntime>>(std::move(cache))),
        runtime(std::make_unique<StorageRuntimeState>(
            CacheRuntimeSlot::new_with_background_arc_drain(guarded, {}, nullptr, std::nullopt), cache_report(),
            StorageRecoveryDiagnostics{})) {}
  Harness() : Harness(fixture::open_runtime()) {}

  LifecycleCacheRuntime& cache() { return guarded->runtime; }
  // The row of `key` (space 0x20) as of `version`, through the published view.
  std::optional<StorageRow> row(std::string_view key, uint64_t version) {
    // Reads the branch's published view directly and not through the storage runtime. The result
    // is empty both for a key that was never written and for one whose newest row at that version
    // is a deletion.
    auto view = fixture::published(cache(), fixture::seeded());
    EXPECT_NE(view, nullptr);
    auto found = branch::read_point(*view, fixture::key_of(fixture::seeded(), key),
                                    branch::BranchReadBound::at_version(core::CommitVersion(version)));
    EXPECT_TRUE(found.has_value());
    if (!found || !*found) return std::nullopt;
    return (*found)->row;
  }

  // Must stay declared before `runtime`: members are initialised in declaration order, and the
  // runtime's slot is built from this handle.
  SharedRuntime<LifecycleCacheRuntime> guarded;
  StorageRuntime runtime;
};

TEST(StorageRuntimeCommitTest, ACommitLandsInTheApiSpaceAndIsSummarised) {
  Harness h;
  CommitOptions options;
  // The caller's commit time is carried into the summary unchanged and is separate from the commit
  // timestamp, which is 1 here although this value is far larger.
  options.committed_at = core::Timestamp(1'700'000'000'000'000);
  auto summary = h.runtime.commit(batch({put("a", "1"), put("b", "2"), del("c")}, options));
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->branch_id, fixture::seeded());
  EXPECT_EQ(summary->version.get(), 1u);
  EXPECT_EQ(summary->timestamp.get(), 1u);
  EXPECT_EQ(summary->committed_at, options.committed_at);
  EXPECT_EQ(summary->put_count, 2u);
  EXPECT_EQ(summary->delete_count, 1u);
  EXPECT_TRUE(summary->visible);
  EXPECT_EQ(summary->durability, storage::commit::CommitDurability::NotDurable);
  EXPECT_FALSE(summary->admitted_under_pressure);
  EXPECT_FALSE(summary->inline_maintenance_ran);
  EXPECT_FALSE(summary->pressure_block_cleared);
  EXPECT_EQ(summary->admission_pressure_severity, CommitAdmissionPressureSeverity::None);
  EXPECT_EQ(summary->admission_pressure_reason, CommitAdmissionPressureReason::None);

  auto a = h.row("a", 1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->value, bytes_of("1"));
  EXPECT_EQ(a->timestamp.get(), 1u);
  // An expiry of 0 marks a row written without a time-to-live.
  EXPECT_EQ(a->expiry.get(), 0u);
  EXPECT_EQ(h.runtime.last_commit_timestamp(), 1u);
  EXPECT_FALSE(h.row("c", 1).has_value());
  // The same user key in another engine space is another row.
  ASSERT_TRUE(h.runtime.commit(batch({put("a", "other", 0x21)})).has_value());
  // Version 2 already includes the write to space 0x21, so still reading "1" shows that the space
  // is part of the row's identity.
  EXPECT_EQ(h.row("a", 2)->value, bytes_of("1"));
}

// Walks one runtime through rising timestamps in a fixed order: 500 is allocated beforehand, then
// come 501, 502, an exact 900, 901, a refused 600 and finally a jump to 5000. Each expectation
// depends on the steps before it.
TEST(StorageRuntimeCommitTest, SourceTimeFollowsTheFloorAndExactTimestampsAreHeldToIt) {
  // A runtime whose allocator already handed out timestamp 500.
  LifecycleCacheRuntime cache = fixture::open_runtime();
  auto before = fixture::batch(fixture::seeded(), {fixture::put(fixture::seeded(), "seed", "s")});
  before.timestamp_policy = storage::commit::CommitTimestampPolicy::explicit_at(core::Timestamp(500));
  // Committed on the bare cache before the harness wraps it, so the storage runtime starts with no
  // commit of its own and has to take the floor from the allocator.
  ASSERT_TRUE(cache.execute_cache_commit(std::move(before), std::nullopt).has_value());
  Harness h(std::move(cache));

  // The first commit seeds from the floor: 501, and its time-to-live counts from there.
  auto first = h.runtime.commit(batch({put("t", "v", 0x20, TtlDuration{2, 1'999})}));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->timestamp.get(), 501u);
  // Two seconds are 2,000,000 microseconds and 1,999 nanoseconds are cut down to 1, so the row
  // expires at 501 + 2,000,001 = 2,000,502.
  EXPECT_EQ(h.row("t", first->version.get())->expiry.get(), 501u + 2'000'001u);
  EXPECT_EQ(h.runtime.commit(batch({put("u")}))->timestamp.get(), 502u);

  auto exact = h.runtime.commit_at(batch({put("x", "v", 0x20, TtlDuration{0, 1})}), core::Timestamp(900));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->timestamp.get(), 900u);
  // One nanosecond is a time-to-live, of zero whole microseconds.
  EXPECT_EQ(h.row("x", exact->version.get())->expiry.get(), 900u);
  EXPECT_EQ(h.runtime.last_commit_timestamp(), 900u);
  // An exact timestamp moves the floor too, so the next ordinary commit continues from 900 and not
  // from 502.
  EXPECT_EQ(h.runtime.commit(batch({put("y")}))->timestamp.get(), 901u);

  auto below = h.runtime.commit_at(batch({put("z")}), core::Timestamp(600));
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().kind(), StorageApiError::Kind::InvalidArgument);
  EXPECT_EQ(below.error().reason(), "explicit commit timestamp is before the monotonic floor");
  // Five commits went through: the seed, t, u, x and y. The refused one took no version.
  EXPECT_EQ(h.cache().visible_tracker().visible().get(), 5u);
  // Committing behind the runtime's back leaves this object behind the
  // floor; the allocator still clamps its request up.
  auto behind = fixture::batch(fixture::seeded(), {fixture::put(fixture::seeded(), "side", "s")});
  behind.timestamp_policy = storage::commit::CommitTimestampPolicy::explicit_at(core::Timestamp(5'000));
  {
    // The direct call bypasses the storage runtime, so the test takes the guarded runtime's mutex
    // itself.
    std::lock_guard lock(h.guarded->mutex);
    ASSERT_TRUE(h.cache().execute_cache_commit(std::move(behind), std::nullopt).has_value());
  }
  // The runtime last saw 901, so the time it asks for lies below 5,000 and is raised to exactly
  // that value, not to one past it. Two commits may therefore share a timestamp.
  EXPECT_EQ(h.runtime.commit(batch({put("w")}))->timestamp.get(), 5'000u);
  // The runtime keeps the timestamp actually allotted, not the one it asked for, and so catches up
  // with the floor.
  EXPECT_EQ(h.runtime.last_commit_timestamp(), 5'000u);
}

// Checks the pure mapping from runtime mode and request for all sixteen pairs, then confirms
// through a real commit that a refusal is applied before a version is taken.
TEST(StorageRuntimeCommitTest, DurabilityRequestsAgainstEveryRuntimeMode) {
  using R = CommitDurabilityRequest;
  constexpr std::string_view kCache = "cache runtime cannot satisfy durable commit requests";
  constexpr std::string_view kCacheOnly = "durable runtime cannot accept cache-only commit requests";
  constexpr std::string_view kAlways = "always commit durability requires an always-durable runtime";
  constexpr std::string_view kWeaken = "standard commit durability cannot weaken an always-durable runtime";
  constexpr std::string_view kOther = "commit durability is unsupported for this runtime mode";
  // Runtime mode, request, the mode accepted or the refusal; a mode past the
  // known ones stands for whatever else a runtime might report.
  using D = storage::commit::CommitDurability;
  constexpr D kOtherMode = static_cast<D>(7);
  // A cache-only request is accepted by the in-memory mode alone, and the unknown mode refuses it
  // with the same reason as the durable ones. The runtime default yields the runtime's own mode,
  // except for the unknown mode, which has none to give.
  const std::tuple<D, R, std::variant<D, std::string_view>> cases[] = {
      {D::NotDurable, R::RuntimeDefault, D::NotDurable}, {D::NotDurable, R::CacheOnly, D::NotDurable},
      {D::NotDurable, R::Standard, kCache},              {D::NotDurable, R::Always, kCache},
      {D::Standard, R::RuntimeDefault, D::Standard},     {D::Standard, R::CacheOnly, kCacheOnly},
      {D::Standard, R::Standard, D::Standard},           {D::Standard, R::Always, kAlways},
      {D::Always, R::RuntimeDefault, D::Always},         {D::Always, R::CacheOnly, kCacheOnly},
      {D::Always, R::Standard, kWeaken},                 {D::Always, R::Always, D::Always},
      {kOtherMode, R::RuntimeDefault, kOther},           {kOtherMode, R::CacheOnly, kCacheOnly},
      {kOtherMode, R::Standard, kOther},                 {kOtherMode, R::Always, kOther},
  };
  for (const auto& [mode, request, expected] : cases) {
    SCOPED_TRACE(storage::commit::to_string(mode) + " " + std::string(commit::name(request)));
    auto got = commit_durability_for(mode, request);
    // The variant's alternative selects the check: a durability means acceptance, a string means
    // refusal with exactly that reason.
    if (const auto* accepted = std::get_if<D>(&expected)) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, *accepted);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), StorageApiError::Kind::UnsupportedCapability);
      EXPECT_EQ(got.error().capability(), "commit_durability");
      EXPECT_EQ(got.error().reason(), std::get<std::string_view>(expected));
    }
  }

  // Through the entry: the batch is built, the commit refuses and commits nothing.
  Harness h;
  CommitOptions standard;
  standard.durability = R::Standard;
  auto refused = h.runtime.commit(batch({put("a")}, standard));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), kCache);
  CommitOptions cache_only;
  cache_only.durability = R::CacheOnly;
  // Getting version 1 shows that the refused commit before it used none up.
  EXPECT_EQ(h.runtime.commit(batch({put("a")}, cache_only))->version.get(), 1u);
}

// All cases share one runtime, so a version or timestamp leaked by any refusal would show in the
// final checks.
TEST(StorageRuntimeCommitTest, RefusalsBeforeDispatchLeaveNothingBehind) {
  Harness h;
  CommitOptions zero_generation;
  // An explicit zero is an invalid argument, not a way of saying "no expectation"; the default
  // options used elsewhere are what leaves the generation unchecked.
  zero_generation.expected_generation = 0;
  CommitOptions stale_generation;
  stale_generation.expected_generation = 9;
  struct Case {
    const char* name;
    CommitRequest batch;
    StorageApiError::Kind kind;
    std::string_view field_or_code;
    std::string_view reason;
  };
  // In the engine space case the first mutation is valid and only the second is not, so one bad
  // row refuses the whole batch. In the overflow case the largest 64-bit count of seconds cannot
  // be expressed in microseconds.
  const Case cases[] = {
      {"zero generation", batch({put("a")}, zero_generation), StorageApiError::Kind::InvalidArgument,
       "branch_generation", "expected branch generation must be nonzero"},
      {"engine space", batch({put("a"), put("b", "v", 0x01)}), StorageApiError::Kind::InvalidArgument,
       "storage_space", "storage space must use an engine-owned id"},
      {"ttl overflow", batch({put("a", "v", 0x20, TtlDuration{std::numeric_limits<uint64_t>::max(), 0})}),
       StorageApiError::Kind::InvalidArgument, "ttl", "ttl duration is too large"},
      {"stale generation", batch({put("a")}, stale_generation), StorageApiError::Kind::BranchGenerationMismatch,
       "failed_precondition.storage_api.branch_generation", ""},
      {"unknown branch", batch({put("a")}, {}, test::branch(0x77)), StorageApiError::Kind::BranchNotFound,
       "not_found.storage_api.branch", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const, so this goes through the copying entry; the moving entry has its own test
    // below.
    auto refused = h.runtime.commit(c.batch);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind) << refused.error().debug_string();
    // Invalid arguments are identified by field and reason, the other kinds by their stable code,
    // which is why one column of the table serves two purposes.
    if (c.kind == StorageApiError::Kind::InvalidArgument) {
      EXPECT_EQ(refused.error().field(), c.field_or_code);
      EXPECT_EQ(refused.error().reason(), c.reason);
    } else {
      EXPECT_EQ(refused.error().code(), c.field_or_code);
    }
  }
  // The branch's generation is `expected`, the caller's `actual`.
  auto stale = h.runtime.commit(batch({put("a")}, stale_generation));
  EXPECT_EQ(stale.error().expected(), 1u);
  EXPECT_EQ(stale.error().actual(), 9u);
  EXPECT_EQ(h.cache().visible_tracker().visible().get(), 0u);
  // Visibility alone would not reveal a version that was allocated and then abandoned, so the
  // allocator is checked as well.
  EXPECT_EQ(h.cache().allocator().last_allocated().get(), 0u);
  auto ok = h.runtime.commit(batch({put("a")}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->version.get(), 1u);
}

TEST(StorageRuntimeCommitTest, AnOverBudgetCommitIsRefusedAsResourceExhausted) {
  Harness h(fixture::open_runtime(fixture::tight_budget(16 * 1024)));
  // The value alone, 20 KiB, is larger than the whole 16 KiB budget, so the refusal does not
  // depend on how much overhead a row adds.
  const std::string big(20 * 1024, 'x');
  auto refused = h.runtime.commit(batch({put("big", big)}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::ResourceExhausted);
  EXPECT_EQ(refused.error().reason(), "commit would exceed the database memory budget");
  EXPECT_EQ(refused.error().code(), "resource_exhausted.storage_api.memory_budget");
  EXPECT_FALSE(h.row("big", 1).has_value());
  // A small commit still fits afterwards, so the refused one did not leave its bytes charged to
  // the budget.
  EXPECT_TRUE(h.runtime.commit(batch({put("small")})).has_value());
}

// A caller that moves its batch in can still use it after a mapping refusal, for example to
// correct it and try again. By then earlier mutations have already been mapped, so their keys and
// values must be back in place.
TEST(StorageRuntimeCommitTest, AMovedBatchTheMappingRefusesKeepsItsRows) {
  Harness h;
  // Refused at its third mutation, after the first two were mapped.
  CommitRequest partly = batch({put("a", "x"), del("b"), put("c", "y", 0x01)});
  // Copied before the move, as the reference for the comparison at the end.
  const CommitRequest partly_original = partly;
  auto bad_space = h.runtime.commit(std::move(partly));
  ASSERT_FALSE(bad_space.has_value());
  EXPECT_EQ(bad_space.error().field(), "storage_space");
  // Reading the batch after std::move is deliberate here: the commit entry promises its contents
  // when the mapping refuses, and the comparison covers the first two mutations as well as the
  // refused third.
  EXPECT_EQ(partly, partly_original);
}

// Seeded random batches through the copying entry on one runtime and the
// moving entry on another: the same versions and the same rows, including
// tombstones, several versions of one key and expiries.
TEST(StorageRuntimeCommitTest, MovedAndCopiedBatchesStoreTheSameRows) {
  Harness copied;
  Harness moved;
  // A fixed seed makes each run build the same batches, so a failing round can be repeated.
  std::mt19937_64 rng(0x5eed'b0a7);
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back("key-" + std::to_string(i));
  uint64_t last_version = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> pool = keys;
    // Taking the first keys of a shuffled pool gives distinct keys within a batch, while the small
    // set of 24 makes keys recur across rounds and gather several versions.
    std::shuffle(pool.begin(), pool.end(), rng);
    const size_t count = 1 + rng() % 6;
    std::vector<CommitMutation> mutations;
    for (size_t i = 0; i < count; ++i) {
      // About a quarter of the mutations are deletions, and some may hit keys that do not exist
      // yet.
      if (rng() % 4 == 0) {
        mutations.push_back(del(pool[i]));
        continue;
      }
      // Lengths run from 0 to 299, so empty values are covered too.
      const std::string value(rng() % 300, static_cast<char>('a' + rng() % 26));
      std::optional<TtlDuration> ttl;
      // At least one whole second, plus a nanosecond part that stays below a full second.
      if (rng() % 5 == 0) ttl = TtlDuration{1 + rng() % 100, static_cast<uint32_t>(rng() % 1'000'000'000)};
      mutations.push_back(put(pool[i], value, 0x20, ttl));
    }
    const CommitRequest request = batch(std::move(mutations));
    auto by_copy = copied.runtime.commit(request);
    // The request is const and goes to the first runtime by copy; the second gets a duplicate of
    // its own to consume, so both start from equal input.
    CommitRequest lent = request;
    auto by_move = moved.runtime.commit(std::move(lent));
    ASSERT_TRUE(by_copy.has_value()) << by_copy.error().to_string();
    ASSERT_TRUE(by_move.has_value()) << by_move.error().to_string();
    ASSERT_EQ(by_copy->version, by_move->version) << round;
    // Expiries are counted from the timestamp, so rows with a time-to-live can match only if the
    // timestamps do.
    ASSERT_EQ(by_copy->timestamp, by_move->timestamp) << round;
    last_version = by_copy->version.get();
  }
  // Samples every seventh version to keep the work small: with one version for each of the 200
  // commits that is 1, 8, 15 and so on up to 197, each compared for all 24 keys.
  for (uint64_t version = 1; version <= last_version; version += 7) {
    for (const std::string& key : keys) {
      ASSERT_EQ(copied.row(key, version), moved.row(key, version)) << key << " at " << version;
    }
  }
  size_t present = 0;
  for (const std::string& key : keys) present += copied.row(key, last_version).has_value() ? 1 : 0;
  // Guards against an empty success, in which both runtimes agree only because neither returns any
  // row.
  EXPECT_GT(present, 0u);
}

TEST(StorageRuntimeCommitTest, AClosedRuntimeRefusesCommitsAfterSeedingTheSourceTime) {
  StorageRuntime closed(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, cache_report(), StorageRecoveryDiagnostics{}));
  auto refused = closed.commit(batch({put("a")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::InvalidRuntimeState);
  EXPECT_EQ(refused.error().reason(), "commit requires an open runtime");
  // The source time is drawn before the runtime is found to be closed, so even a refused commit
  // moves it from 0 to 1.
  EXPECT_EQ(closed.last_commit_timestamp(), 1u);
  EXPECT_FALSE(closed.commit_at(batch({put("a")}), core::Timestamp(5)).has_value());
  // The probes must tolerate a closed slot as well: they answer with nothing, or with false for
  // the cap.
  EXPECT_FALSE(closed.state().background_pressure_snapshot_for_branch(fixture::seeded()).has_value());
  EXPECT_FALSE(closed.state().background_lifecycle_work_for_current_runtime().has_value());
  EXPECT_FALSE(closed.state().current_wal_growth_exceeds_hard_cap());
}

// The commit entry's target is made once with the slot: it must follow the
// slot through a move of the runtime and go with it at close.
TEST(StorageRuntimeCommitTest, TheCommitTargetFollowsTheSlotThroughAMoveAndGoesAtClose) {
  Harness h;
  ASSERT_TRUE(h.runtime.commit(batch({put("a", "1")})).has_value());
  StorageRuntime moved(std::move(h.runtime));
  // The moved-from runtime must not keep a pointer to a slot that now belongs to another object.
  // It stays usable to the extent that a commit is refused like one on a closed runtime.
  EXPECT_EQ(h.runtime.state().commit_target(), nullptr);
  auto refused = h.runtime.commit(batch({put("b")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "commit requires an open runtime");

  ASSERT_NE(moved.state().commit_target(), nullptr);
  auto committed = moved.commit(batch({put("a", "2")}));
  ASSERT_TRUE(committed.has_value());
  // The harness's shared handle still reaches the same cache, so the row written through the new
  // owner can be read here.
  const auto row = h.row("a", committed->version.get());
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->value, bytes_of("2"));

  // Replaces the slot without running a close, so the target must disappear with the slot itself
  // and not as a side effect of the close path.
  moved.mark_closed({}, {});
  EXPECT_EQ(moved.state().commit_target(), nullptr);
  EXPECT_FALSE(moved.commit(batch({put("c")})).has_value());
}

TEST(StorageRuntimeCommitTest, ProbesOfAnInMemoryRuntime) {
  Harness h;
  // Leaves data in the active memtable, so the pressure snapshot has something to report.
  ASSERT_TRUE(h.runtime.commit(batch({put("a", std::string(300, 'v'))})).has_value());
  auto pressure = h.runtime.state().background_pressure_snapshot_for_branch(fixture::seeded());
  ASSERT_TRUE(pressure.has_value());
  EXPECT_GT(pressure->backlog[2], 0u);  // active bytes
  EXPECT_EQ(h.runtime.state().background_lifecycle_work_for_current_runtime(), (CommitLifecycleWork{0, false}));
  // An in-memory runtime has no log, so the growth snapshot is absent, not zero, and the cap check
  // answers false.
  EXPECT_FALSE(h.runtime.state().background_wal_growth_snapshot_for_current_runtime().has_value());
  EXPECT_FALSE(h.runtime.state().current_wal_growth_exceeds_hard_cap());
}

// The threads only commit and record what they were told; the stored rows are checked afterwards
// on one thread.
TEST(StorageRuntimeCommitTest, ConcurrentCommittersEachGetTheirOwnVersion) {
  Harness h;
  constexpr int kThreads = 8;
  constexpr int kCommits = 40;
  std::mutex mutex;
  std::map<uint64_t, std::pair<std::string, uint64_t>> by_version;  // version -> key, timestamp
  {
    // The inner block ends the lifetime of these threads, and a jthread joins on destruction, so
    // the map is complete and can be read without the lock below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes it while earlier threads
      // are still running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCommits; ++i) {
          const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
          auto summary = h.runtime.commit(batch({put(key, key)}));
          ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
          // Taken only after the commit returns, so it protects the map without serialising the
          // commits under test.
          std::lock_guard lock(mutex);
          // emplace reports false if the version is already present, which would mean two commits
          // were given the same one.
          ASSERT_TRUE(by_version.emplace(summary->version.get(), std::pair{key, summary->timestamp.get()}).second);
        }
      });
    }
  }
  ASSERT_EQ(by_version.size(), size_t{kThreads * kCommits});
  EXPECT_EQ(by_version.begin()->first, 1u);
  // Eight threads of forty commits make 320 distinct versions; with 1 as the lowest and 320 as the
  // highest, none can be missing in between.
  EXPECT_EQ(by_version.rbegin()->first, uint64_t{kThreads * kCommits});
  uint64_t last_timestamp = 0;
  for (const auto& [version, entry] : by_version) {
    // Equal timestamps are allowed for neighbouring versions, but a later version may never carry
    // an earlier time.
    EXPECT_GE(entry.second, last_timestamp) << version;
    last_timestamp = entry.second;
    auto row = h.row(entry.first, version);
    ASSERT_TRUE(row.has_value()) << entry.first;
    EXPECT_EQ(row->value, bytes_of(entry.first));
    EXPECT_EQ(row->commit_version.get(), version);
  }
  // After the loop this holds the timestamp of the highest version, so racing committers must not
  // have left the runtime with an older one.
  EXPECT_EQ(h.runtime.last_commit_timestamp(), last_timestamp);
}

}  // namespace
}  // namespace storage_runtime_commit_test
}  // namespace morvex::storage::api
