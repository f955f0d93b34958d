/*
 * Exercises the gates a commit has to pass before it is admitted, and the mapping of manifest
 * service failures to lifecycle errors. The gate tests build real branch states, guards, a block
 * cache or a WAL on a temporary directory, then call the check under test directly, without a
 * runtime. Refusals are judged by kind or layer and, where a lower layer is the cause, by the
 * typed source error they carry. The budget tests share one pattern: measure the state first,
 * derive the limit from that measurement, then move the limit by a single byte to find the exact
 * edge.
 */
#include "storage/lifecycle/durable/admission_checks.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/service_backends.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using branch::BranchLocalState;
using branch::BranchRuntimeConfig;
using commit::CommitRuntimeError;

// Shared by the branch config and the oversized batch below: a put whose value alone has this many
// bytes is enough to reach rotation, whatever the active memtable already holds.
constexpr uint64_t kRotationBytes = 4096;

// The fill byte makes the branch id, and append() reads the first id byte back when it builds
// keys, so states made with different fills get rows of their own branch.
BranchLocalState state_of(uint8_t fill) {
  BranchRuntimeConfig c{.max_level_count = 4, .max_inherited_layers = 4, .max_frozen_tables = 4,
                        .active_rotation_bytes = kRotationBytes};
  auto state = BranchLocalState::create(test::branch(fill), c).value();
  state.mark_complete_from_birth();
  return state;
}

// The row key takes the first byte of the state's own id, which ties the row to the branch it is
// appended to. Callers vary value_bytes so that memtables differ in size. The function returns
// void because ASSERT_TRUE needs that; a failure leaves this helper but not the calling test.
void append(BranchLocalState& state, std::string_view key, uint64_t version, size_t value_bytes = 10) {
  auto row = test::row(test::pkey(key, "api", 0x20, state.branch_id().bytes()[0]), version,
                       std::string(value_bytes, 'v'));
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector<StorageRow>{row}).has_value());
}

// One put, so value_bytes alone sets the batch's size. The batch names no branch, since the budget
// check receives the branch id as its own argument.
commit::CommitBatch batch_of(size_t value_bytes) {
  commit::CommitBatch batch;
  batch.mutations.push_back(
      commit::CommitPut{core::Timestamp(99), test::pkey("k", "api"), std::vector<uint8_t>(value_bytes, 7)});
  return batch;
}

// Every budget but the frozen pool keeps its default, so a refusal in the tests below can be put
// down to the pool size passed here.
StorageBudgetLedger ledger_with_frozen_pool(uint64_t frozen_bytes) {
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  b.frozen_mutable_bytes = frozen_bytes;
  return StorageBudgetLedger::create(b).value();
}

// --- gates ---

TEST(DurableAdmissionChecksTest, UnresolvedDurableCommitGate) {
  // The same gate is asked before and after the record is made, so the refusal further down can
  // come from nothing but the recorded commit.
  auto gate = commit::CommitUnresolvedDurableGate::create();
  EXPECT_TRUE(require_no_unresolved_durable_commit(*gate).has_value());
  const commit::CommitFacts facts{std::nullopt, test::branch(0x11), core::CommitVersion(4), core::Timestamp(50)};
  // Records a commit at version 4 that was applied but whose publication failed. Until it is
  // resolved, the gate has to hold back further durable commits.
  ASSERT_TRUE(gate->record_unresolved(
                      commit::CommitUnresolvedDurable::applied_not_visible(facts, storage::commit::CommitDurability::NotDurable, "visible publication failed").value())
                  .has_value());
  auto refused = require_no_unresolved_durable_commit(*gate);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(refused.error().layer(), LifecycleLowerLayer::CommitRuntime);
  EXPECT_EQ(refused.error().to_string(), "lifecycle lower layer commit-runtime failed: commit runtime failed");
  // The outer text names just the layer and a generic failure. The precise reason is found through
  // the typed source, so losing the source would leave a caller unable to tell this refusal from
  // other commit runtime errors.
  const auto* source = refused.error().source_as<CommitRuntimeError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind(), CommitRuntimeError::Kind::UnresolvedDurableCommit);
  EXPECT_EQ(source->reason(), "durable commit must be replayed or reconciled first");
}

// Takes the guards through free, held, released and quiesced. A held guard blocks its own branch,
// while a quiesce blocks both branches.
TEST(DurableAdmissionChecksTest, BranchCommitGuardGate) {
  auto guards = commit::CommitBranchGuardSet::create();
  const auto a = test::branch(0x11);
  const auto b = test::branch(0x22);
  // Folds each check into one string so the cases read as a table. A refusal without a typed
  // source yields "no source", which fails the comparison instead of dereferencing null.
  auto reason_of = [&](const core::BranchId& id) -> std::string {
    auto checked = require_branch_commit_guard_available(*guards, id);
    if (checked) return "ok";
    EXPECT_EQ(checked.error().layer(), LifecycleLowerLayer::CommitRuntime);
    const auto* source = checked.error().source_as<CommitRuntimeError>();
    return source ? std::string(source->reason()) : "no source";
  };
  {
    // The guard is released when this inner block ends. The check after the block relies on that:
    // branch a has to be available again without an explicit release.
    auto held = guards->try_acquire_branch(a);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(reason_of(a), "branch commit guard is already active");
    EXPECT_EQ(reason_of(b), "ok");
  }
  EXPECT_EQ(reason_of(a), "ok");
  // Neither branch is held at this point, so both refusals below come from the quiesce alone, and
  // with a different reason than a held guard gives.
  auto quiesce = guards->try_begin_quiesce();
  ASSERT_TRUE(quiesce.has_value());
  EXPECT_EQ(reason_of(a), "commit quiesce is active");
  EXPECT_EQ(reason_of(b), "commit quiesce is active");
}

// --- runtime memory and the frozen projection ---

TEST(DurableAdmissionChecksTest, RuntimeMemoryTotalCoversMemtablesTablesAndBlockCache) {
  // Puts bytes in three places of one branch: row a goes to a frozen memtable through the
  // rotation, row b stays in the active one, and row c sits in a table.
  auto busy = state_of(0x11);
  append(busy, "a", 1);
  ASSERT_TRUE(busy.rotate_active().is_rotated());
  append(busy, "b", 2, 300);
  branch::BranchPlacements(busy).append_own_table(
      1, test::owned_table(busy.branch_id(), "t1", {test::row(test::pkey("c", "api", 0x20, 0x11), 1, "x")}, 1));
  branch::BranchPlacements(busy).refresh_observed_row_facts();
  // Guards the test itself: with zero reader bytes the expected total would match even if tables
  // were left out of the sum.
  ASSERT_GT(busy.own_tables().reader_bytes(), 0u);
  const uint64_t busy_bytes =
      busy.active().approximate_size_bytes() + busy.memtables().frozen_bytes() + busy.own_tables().reader_bytes();

  auto catalog = LifecycleBranchCatalog::with_existing_branch(busy, 1, std::nullopt).value();
  // A second branch with a different row size shows that the total is summed over the catalog and
  // not taken from one branch.
  ASSERT_TRUE(catalog.create_branch(test::branch(0x22), 1, std::nullopt).has_value());
  auto other = catalog.branch_state_mut(test::branch(0x22), 1).value();
  append(*other, "z", 3, 50);
  const uint64_t other_bytes = other->active().approximate_size_bytes();

  // The capacity of 1048576 bytes is far above the 4000-byte block, so the block stays resident
  // and counts in the total.
  auto cache = table::TableBlockCache::create(1 << 20).value();
  ASSERT_TRUE(cache
                  ->insert(table::TableBlockCacheKey{table::TableCacheTableId("t9"),
                                                     table::TableBlockCacheKind::DataBlockFrame, 0, 16, 0},
                           std::make_shared<const backend::BlockBytes>(std::vector<uint8_t>(4000, 1)))
                  .has_value());
  ASSERT_GT(cache->resident_bytes(), 0u);
  auto env = testing::memory_service_backend();
  // The service carries the cache, which is how the refresh reaches the resident bytes. The next
  // test builds its service without a cache and expects memtable bytes alone.
  const service::TableObjectService tables(env.handle, cache);
  const auto ledger = ledger_with_frozen_pool(1 << 20);

  // The refresh both returns the total and stores it in the ledger. Total use equals runtime
  // memory here because nothing else has been charged to this ledger.
  const uint64_t total = refresh_runtime_memory_total(catalog, tables, ledger);
  EXPECT_EQ(total, busy_bytes + other_bytes + cache->resident_bytes());
  EXPECT_EQ(ledger.runtime_memory_bytes(), total);
  EXPECT_EQ(ledger.total_used_bytes(), total);

  // A state taken out for a group apply is skipped, not an error.
  auto taken = catalog.take_branch_state(test::branch(0x22), 1);
  ASSERT_TRUE(taken.has_value());
  // The stored total is replaced, not added to: it drops by exactly other_bytes once the second
  // state is out of the catalog.
  EXPECT_EQ(refresh_runtime_memory_total(catalog, tables, ledger), busy_bytes + cache->resident_bytes());
  EXPECT_EQ(ledger.runtime_memory_bytes(), busy_bytes + cache->resident_bytes());
}

// The check projects frozen bytes plus active bytes plus the incoming estimate against the frozen
// pool, but only for a batch that would cause a rotation. The cases sit on both sides of that
// limit.
TEST(DurableAdmissionChecksTest, ProjectedCommitRefusedWhenRotationWouldOverflowFrozenPool) {
  auto env = testing::memory_service_backend();
  const service::TableObjectService tables(env.handle);
  const auto id = test::branch(0x11);
  auto state = state_of(0x11);
  append(state, "a", 1);
  const uint64_t active = state.active().approximate_size_bytes();
  auto catalog = LifecycleBranchCatalog::with_existing_branch(state, 1, std::nullopt).value();
  const auto crossing = batch_of(kRotationBytes);  // brings the active memtable past its rotation size
  // The pool sizes below use this estimate and not the raw 4096 value bytes, because a limit that
  // is exact to one byte must count the batch the way the check does.
  const uint64_t incoming = budget::estimate_commit_batch_active_bytes(crossing).value();

  // The rotation fits the pool exactly: admitted.
  const auto roomy = ledger_with_frozen_pool(active + incoming);
  EXPECT_TRUE(require_projected_mutating_commit_budget(catalog, tables, roomy, id, crossing).has_value());
  EXPECT_EQ(roomy.runtime_memory_bytes(), active) << "the memory total is refreshed on the way";
  // A batch that does not reach the rotation size is never refused.
  const auto tight = ledger_with_frozen_pool(1);
  // A pool of one byte could not take any rotated memtable, so admission here shows that the
  // rotation test comes before the pool test. Ten value bytes on top of one small row stay well
  // below 4096.
  EXPECT_TRUE(require_projected_mutating_commit_budget(catalog, tables, tight, id, batch_of(10)).has_value());
  EXPECT_TRUE(require_projected_mutating_commit_budget(catalog, tables, tight, id, commit::CommitBatch{}).has_value());

  // One byte short, and no frozen memtable a flush could release: not retryable.
  const auto short_pool = ledger_with_frozen_pool(active + incoming - 1);
  auto refused = require_projected_mutating_commit_budget(catalog, tables, short_pool, id, crossing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StoragePressureRejected);
  EXPECT_EQ(refused.error().severity(), LifecycleStoragePressureSeverity::BlockMutatingAdmission);
  EXPECT_EQ(refused.error().pressure_reason(), LifecycleStoragePressureReason::FrozenBacklog);
  EXPECT_FALSE(refused.error().retryable());
  EXPECT_EQ(refused.error().to_string(),
            "branch " + core::to_string(id) +
                " commit rejected by blocking storage pressure from frozen table backlog: incoming commit would "
                "exceed frozen mutable storage budget after rotation");
  EXPECT_EQ(short_pool.runtime_memory_bytes(), active) << "refreshed before the refusal";

  // With a frozen memtable to flush the refusal is retryable.
  auto* live = catalog.branch_state_mut(id, 1).value();
  // Row a moves to the frozen side and row b starts a new active memtable, so both sizes are
  // measured again before the next limit is derived. That limit is again one byte short, leaving
  // the frozen memtable as the difference that makes the refusal retryable.
  ASSERT_TRUE(live->rotate_active().is_rotated());
  append(*live, "b", 2);
  const uint64_t frozen = live->memtables().frozen_bytes();
  const uint64_t active_now = live->active().approximate_size_bytes();
  auto retryable = require_projected_mutating_commit_budget(
      catalog, tables, ledger_with_frozen_pool(frozen + active_now + incoming - 1), id, crossing);
  ASSERT_FALSE(retryable.has_value());
  EXPECT_TRUE(retryable.error().retryable());

  // The branch's state must be in the catalog.
  auto missing = require_projected_mutating_commit_budget(catalog, tables, roomy, test::branch(0x77), crossing);
  // An id that is absent from the catalog is reported as such and not treated as an empty branch
  // with room to spare.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), LifecycleError::Kind::BranchNotFound);
}

// --- the WAL hard cap ---

TEST(DurableAdmissionChecksTest, WalHardCapAndServiceFailure) {
  // Declaration order matters: the WAL borrows the counting backend, which wraps the file system
  // backend, which works in this directory. Destruction runs in reverse, so each outlives its
  // user.
  testing::ScopedTempDir dir;
  backend::LocalFsBackend fs(dir.path().string());
  testing::CountingBackend counting(fs);
  service::WalServiceConfig config;
  config.append_buffer_bytes = 0;
  auto wal = service::WalService::open(backend::BackendHandle::borrowed(counting), testing::kWalDatabaseId, 1,
                                       service::WalDurabilityPolicy::Standard, config)
                 .value();
  // The first measurement lists the segments; a listing failure fails it.
  counting.fail_list_prefix = [](const ObjectPrefix&) -> std::optional<BackendError> {
    return BackendError(BackendErrorKind::Unavailable, "offline");
  };
  auto failed = current_wal_growth_exceeds_hard_cap(wal, LifecycleWalGrowthPolicy{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(failed.error().reason(), "WAL service failed");
  EXPECT_NE(failed.error().source_as<service::WalServiceError>(), nullptr);
  // Clearing the hook lets the following append and measurement succeed, which also shows that the
  // earlier listing failure is not kept by the service.
  counting.fail_list_prefix = nullptr;

  {
    auto appended = wal.append_commit_record(testing::wal_record(1, 200));
    ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
  }
  const uint64_t retained = wal.growth_facts().value().retained_bytes;
  ASSERT_GT(retained, 200u);

  LifecycleWalGrowthPolicy policy;
  // The cap is compared strictly: with retained bytes R, a cap of R is not exceeded and a cap of R
  // - 1 is.
  policy.max_total_wal_bytes = retained;
  EXPECT_FALSE(current_wal_growth_exceeds_hard_cap(wal, policy).value()) << "equal is within the cap";
  policy.max_total_wal_bytes = retained - 1;
  EXPECT_TRUE(current_wal_growth_exceeds_hard_cap(wal, policy).value());
  // The cap stays at one byte too few, so the changed answer comes from the disabled policy alone.
  policy.enabled = false;
  EXPECT_FALSE(current_wal_growth_exceeds_hard_cap(wal, policy).value());

}

// --- the manifest error mapping ---

TEST(DurableManifestErrorTest, EachFailureHasItsFixedReason) {
  using service::ManifestRole;
  using service::ManifestServiceError;
  // The same object name serves the cases that need one, so the mapped reasons cannot differ
  // because of it.
  const ObjectName object = ObjectName::create("manifest/current").value();
  const struct {
    ManifestServiceError error;
    std::string_view reason;
  } cases[] = {
      {ManifestServiceError::missing(ManifestRole::Database, object), "database manifest missing"},
      {ManifestServiceError::read(ManifestRole::Database, object, BackendError(BackendErrorKind::Unknown, "io")),
       "database manifest read failed"},
      {ManifestServiceError::publish(ManifestRole::Database,
                                     backend::PublishError::precondition_failed(object, "exists")),
       "database manifest create precondition failed"},
      {ManifestServiceError::publish(ManifestRole::Database,
                                     backend::PublishError(object, BackendError(BackendErrorKind::Unknown, "io"),
                                                           backend::PublishFailureKind::VisibilityUnknown)),
       "database manifest publish visibility unknown"},
      {ManifestServiceError::invalid_publish_metadata(ManifestRole::Database, object, "size_bytes"),
       "database manifest publish metadata invalid"},
      {ManifestServiceError::codec_mismatch(object, "identity", "zstd"), "database manifest codec mismatch"},
  };
  for (const auto& c : cases) {
    const LifecycleError mapped = manifest_error(c.error);
    // The code is the same for all these failures. Callers tell them apart by the reason or by the
    // typed source, which must keep its original kind.
    EXPECT_EQ(mapped.code(), "failed_precondition.lifecycle.service");
    EXPECT_EQ(mapped.reason(), c.reason);
    const auto* source = mapped.source_as<ManifestServiceError>();
    ASSERT_NE(source, nullptr) << c.reason;
    EXPECT_EQ(source->kind(), c.error.kind());
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
