// Explicit maintenance over an in-memory storage runtime: the entry checks in
// their order, the kinds the in-memory runtime answers with a deferral or as
// not applicable, and the flush, compaction and materialization it runs, with
// every version of every key read back unchanged afterwards.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_maintenance_test {
namespace {

using lifecycle::MaintenanceOutcomeStatus;
using testing::open_cache;
using testing::seeded_branch;
using Kind = StorageMaintenanceKind;

// Without a scope the request names no branch; which kinds accept that is what the entry check
// table spells out.
StorageMaintenanceRequest request(Kind kind, std::optional<core::BranchId> scope = std::nullopt) {
  return StorageMaintenanceRequest{.scope = scope, .kind = kind};
}

// Key -> version -> value, as committed.
using History = std::map<std::string, std::map<uint64_t, std::string>>;

// Reads the key as it stood at the given version. A refused read fails the test and gives nullopt,
// as do a missing row and a row without a value.
std::optional<std::string> read_at(const StorageRuntime& runtime, const core::BranchId& branch_id,
                                   const std::string& key, uint64_t version) {
  auto row = runtime.read_point(PointReadRequest{.read_bound = StorageReadBound::version(core::CommitVersion(version)),
                                                 .storage_space = {testing::kSpace},
                                                 .key = test::bytes_of(key),
                                                 .branch_id = branch_id});
  EXPECT_TRUE(row.has_value()) << row.error().to_string();
  if (!row || !*row || !(*row)->value) return std::nullopt;
  return std::string((*row)->value->begin(), (*row)->value->end());
}

// Every key reads, at every committed version, the value last written at or before it.
void expect_history(const StorageRuntime& runtime, const core::BranchId& branch_id, const History& history,
                    uint64_t last_version) {
  for (const auto& [key, versions] : history) {
    // Starts at the key's first version, since before it there is no value to expect. That also
    // means upper_bound never returns begin(), so std::prev stays valid.
    for (uint64_t v = versions.begin()->first; v <= last_version; ++v) {
      // Finds the first version after v, and the entry before it is the value in force. With k0
      // written at versions 1 and 5, v = 3 finds 5 and steps back to 1, while v = 5 steps back to
      // 5 itself.
      auto at = versions.upper_bound(v);
      ASSERT_EQ(read_at(runtime, branch_id, key, v), std::prev(at)->second) << key << " at " << v;
    }
  }
}

// Stores the value under the version the commit returned, so the history mirrors the runtime's own
// numbering instead of assuming one.
uint64_t commit_put(const StorageRuntime& runtime, const core::BranchId& branch_id, const std::string& key,
                    const std::string& value, History& history) {
  const uint64_t version = testing::put(runtime, branch_id, key, value);
  history[key][version] = value;
  return version;
}

// Runs f with the runtime lock held and returns its result by value, so a reference f returns is
// copied before the lock is released.
template <class F>
auto with_cache(const StorageRuntime& runtime, F&& f) {
  const CacheRuntimeSlot* slot = runtime.state().cache_slot();
  std::lock_guard lock(slot->runtime()->mutex);
  return f(slot->runtime()->runtime);
}

// A branch whose state has no levels yet counts as zero tables. The reference to the levels is
// used only inside the callback, under the lock.
size_t level_zero_tables(const StorageRuntime& runtime, const core::BranchId& branch_id) {
  return with_cache(runtime, [&](const lifecycle::LifecycleCacheRuntime& cache) -> size_t {
    const auto& levels = cache.catalog().branch_state(branch_id).value()->levels();
    return levels.empty() ? 0 : levels[0].size();
  });
}

// Compares the complete message as well as the kind, so a change of wording in an error fails
// these tests. The success check is fatal because error() is read next.
void expect_error(const ApiResult<MaintenanceSummary>& result, StorageApiError::Kind kind, const std::string& text) {
  ASSERT_FALSE(result.has_value()) << debug_string(*result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().to_string();
  EXPECT_EQ(result.error().to_string(), text);
}

TEST(StorageRuntimeMaintenance, EntryChecksRefuseInOrder) {
  const std::string scope_error =
      "invalid storage API argument scope: maintenance task does not support the requested scope";
  const std::string zero_error = "invalid storage API argument branch_id: branch id must not be all zero";
  StorageRuntime runtime = open_cache();
  const core::BranchId missing = test::branch(0x09);

  struct Case {
    StorageMaintenanceRequest request;
    std::string error;
  };
  // The table shows three groups. Flush, Compaction, Materialization, Reclaim and Purge need a
  // branch; Retention, SnapshotPruning, Quarantine and WalGrowth refuse one; Repair and Checkpoint
  // accept a branch, so with a default id they get as far as the all-zero check.
  const Case cases[] = {
      {request(Kind::Flush), scope_error},
      {request(Kind::Compaction), scope_error},
      {request(Kind::Materialization), scope_error},
      {request(Kind::Reclaim), scope_error},
      {request(Kind::Purge), scope_error},
      {request(Kind::Retention, seeded_branch()), scope_error},
      {request(Kind::SnapshotPruning, seeded_branch()), scope_error},
      {request(Kind::Quarantine, seeded_branch()), scope_error},
      {request(Kind::WalGrowth, seeded_branch()), scope_error},
      // The scope is judged before the id's bytes.
      {request(Kind::Retention, core::BranchId()), scope_error},
      {request(Kind::Flush, core::BranchId()), zero_error},
      {request(Kind::Repair, core::BranchId()), zero_error},
      {request(Kind::Checkpoint, core::BranchId()), zero_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.request.kind));
    expect_error(runtime.maintenance(c.request), StorageApiError::Kind::InvalidArgument, c.error);
  }
  // Unknown branches are looked up, except by Repair.
  for (const Kind kind : {Kind::Checkpoint, Kind::Flush, Kind::Compaction, Kind::Materialization, Kind::Reclaim,
                          Kind::Purge}) {
    SCOPED_TRACE(name(kind));
    // The id is not all zero and the scope suits each kind, so the lookup is the first check that
    // can fail. Checkpoint, Reclaim and Purge are refused here although they are only deferred for
    // a known branch, so the lookup comes before the deferral.
    auto refused = runtime.maintenance(request(kind, missing));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::BranchNotFound) << refused.error().to_string();
  }
  // Repair goes straight to its deferral, even for a branch that does not exist.
  auto repair = runtime.maintenance(request(Kind::Repair, missing));
  ASSERT_TRUE(repair.has_value()) << repair.error().to_string();
  EXPECT_EQ(repair->status, MaintenanceOutcomeStatus::Deferred);

  // A closed runtime refuses before anything else is looked at.
  ASSERT_TRUE(runtime.close().has_value());
  // While the runtime was open, the first two would fail on their scope and WalGrowth would
  // succeed. After the close all three must give the same state error.
  for (const auto& r : {request(Kind::Flush), request(Kind::Retention, core::BranchId()), request(Kind::WalGrowth)}) {
    expect_error(runtime.maintenance(r), StorageApiError::Kind::InvalidRuntimeState,
                 "invalid storage runtime state: maintenance requires an open runtime");
  }
}

TEST(StorageRuntimeMaintenance, InMemoryRuntimeDefersDurableKinds) {
  StorageRuntime runtime = open_cache();
  struct Case {
    StorageMaintenanceRequest request;
    std::string_view reason;
  };
  const Case cases[] = {
      {request(Kind::Checkpoint), "cache runtime does not support durable checkpoint maintenance"},
      {request(Kind::Checkpoint, seeded_branch()), "cache runtime does not support durable checkpoint maintenance"},
      {request(Kind::Retention), "cache runtime does not support durable retention maintenance"},
      {request(Kind::SnapshotPruning), "cache runtime does not support durable snapshot pruning maintenance"},
      {request(Kind::Reclaim, seeded_branch()), "cache runtime does not support durable reclaim maintenance"},
      {request(Kind::Quarantine), "cache runtime does not support durable quarantine maintenance"},
      {request(Kind::Purge, seeded_branch()), "cache runtime does not support durable purge maintenance"},
      {request(Kind::Repair), "cache runtime does not support quarantine repair maintenance"},
      {request(Kind::Repair, seeded_branch()), "cache runtime does not support quarantine repair maintenance"},
  };
  // A deferral is a successful result with a status and a reason, not an error, so callers have to
  // look at the status.
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.request.kind));
    auto summary = runtime.maintenance(c.request);
    ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
    // The whole summary is compared, so every field not set below must still hold its default; a
    // deferral that began to report counts or an error code would fail here.
    MaintenanceSummary expected;
    expected.kind = c.request.kind;
    expected.scope = c.request.scope;
    expected.status = MaintenanceOutcomeStatus::Deferred;
    expected.reason = c.reason;
    expected.reason_class = 0;
    EXPECT_EQ(*summary, expected) << debug_string(*summary);
  }

  // Unlike the kinds above, WalGrowth completes, and says that it does not apply through the
  // action in its own sub-summary, with no reason given.
  auto wal = runtime.maintenance(request(Kind::WalGrowth));
  ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
  EXPECT_EQ(wal->status, MaintenanceOutcomeStatus::Completed);
  EXPECT_FALSE(wal->reason.has_value());
  ASSERT_TRUE(wal->wal_growth.has_value());
  EXPECT_EQ(*wal->wal_growth, MaintenanceWalGrowthSummary{});
  // Equality with a default summary would still hold if the default action changed, so the action
  // is checked by name.
  EXPECT_EQ(wal->wal_growth->action, MaintenanceWalGrowthAction::NotApplicable);
  // Nothing was queued by any of them.
  EXPECT_TRUE(with_cache(runtime, [](const auto& cache) { return cache.executor().queued().empty(); }));
}

TEST(StorageRuntimeMaintenance, FlushAndCompactionKeepEveryVersionReadable) {
  StorageRuntime runtime = open_cache();
  History history;
  uint64_t last = 0;
  for (int round = 0; round < 5; ++round) {
    // Six puts go to four keys, so i = 4 and i = 5 write k0 and k1 again. Each flushed table thus
    // holds two versions of those keys, and a flush that kept only the newest would be noticed.
    for (int i = 0; i < 6; ++i) {
      last = commit_put(runtime, seeded_branch(), "k" + std::to_string(i % 4),
                        "r" + std::to_string(round) + "-" + std::to_string(i), history);
    }
    auto flushed = runtime.maintenance(request(Kind::Flush, seeded_branch()));
    ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
    EXPECT_EQ(flushed->status, MaintenanceOutcomeStatus::Completed) << debug_string(*flushed);
    EXPECT_EQ(flushed->unit_count, 1u) << debug_string(*flushed);
    EXPECT_EQ(flushed->kind, Kind::Flush);
    EXPECT_EQ(flushed->scope, seeded_branch());
    EXPECT_FALSE(flushed->error_code.has_value());
    // Each round adds one level-0 table, from 1 after round 0 to 5 after round 4, and this holds
    // only as long as no compaction runs in between.
    EXPECT_EQ(level_zero_tables(runtime, seeded_branch()), static_cast<size_t>(round + 1));
  }
  // Checked once before the compaction and again after it, so a lost version can be traced to the
  // flushes or to the compaction.
  expect_history(runtime, seeded_branch(), history, last);
  // An in-memory flush never runs a follow-up compaction: nothing is queued.
  EXPECT_TRUE(with_cache(runtime, [](const auto& cache) { return cache.executor().queued().empty(); }));
  // A second flush with nothing to flush succeeds without a table.
  auto empty = runtime.maintenance(request(Kind::Flush, seeded_branch()));
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_EQ(empty->unit_count, 0u);

  // The flushes queued nothing, so the five tables stay in level 0 until this request merges them.
  auto compacted = runtime.maintenance(request(Kind::Compaction, seeded_branch()));
  ASSERT_TRUE(compacted.has_value()) << compacted.error().to_string();
  EXPECT_EQ(compacted->status, MaintenanceOutcomeStatus::Completed) << debug_string(*compacted);
  EXPECT_GT(compacted->unit_count, 0u) << debug_string(*compacted);
  // Five is the count the rounds left behind; the test asks for fewer and does not fix how many
  // the compaction leaves.
  EXPECT_LT(level_zero_tables(runtime, seeded_branch()), 5u);
  // Overwritten values must survive as well: all 30 commits, from 5 rounds of 6 puts, stay
  // readable at their own versions.
  expect_history(runtime, seeded_branch(), history, last);
}

TEST(StorageRuntimeMaintenance, MaterializationOfAForkedBranchKeepsItsRows) {
  StorageRuntime runtime = open_cache();
  History history;
  uint64_t last = 0;
  // Eight puts over three keys leave k0 at v6, k1 at v7 and k2 at v5, with older versions beneath
  // each.
  for (int i = 0; i < 8; ++i) {
    last = commit_put(runtime, seeded_branch(), "k" + std::to_string(i % 3), "v" + std::to_string(i), history);
  }
  // Flushed before the fork, so that the source's rows are in a table when the child is created.
  ASSERT_TRUE(runtime.maintenance(request(Kind::Flush, seeded_branch())).has_value());
  const core::BranchId child = test::branch(0x02);
  auto forked = runtime.branch(testing::branch_request(StorageBranchAction::fork(seeded_branch()), child));
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  // A lambda and not a stored number, because the count is taken again after the materialization.
  const auto layers = [&] {
    return with_cache(runtime, [&](const lifecycle::LifecycleCacheRuntime& cache) {
      return cache.catalog().branch_state(child).value()->inherited().size();
    });
  };
  // Without this check the later count of zero would prove nothing, as a child with no inherited
  // layers would pass too.
  ASSERT_GT(layers(), 0u);

  auto materialized = runtime.maintenance(request(Kind::Materialization, child));
  ASSERT_TRUE(materialized.has_value()) << materialized.error().to_string();
  EXPECT_EQ(materialized->status, MaintenanceOutcomeStatus::Completed) << debug_string(*materialized);
  // No inherited layer is left, so the reads below have to be served from rows the child holds
  // itself.
  EXPECT_EQ(layers(), 0u);
  EXPECT_TRUE(with_cache(runtime, [](const auto& cache) { return cache.executor().queued().empty(); }));
  // The child reads what the parent held at the fork.
  for (const auto& [key, versions] : history) {
    // last is the source's final version, 8 here, and rbegin() is the key's newest entry. For k0,
    // written at versions 1, 4 and 7, the child must therefore read v6.
    EXPECT_EQ(read_at(runtime, child, key, last), versions.rbegin()->second) << key;
  }
}

}  // namespace
}  // namespace storage_runtime_maintenance_test
}  // namespace morvex::storage::api
