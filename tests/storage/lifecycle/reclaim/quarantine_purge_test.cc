/*
 * Exercises purge_quarantine, which deletes the copies that earlier moves left in quarantine and
 * then rewrites the branch's inventory. Each test first fills quarantine with real moves, then
 * takes a proof holding the token of the inventory as it stands, and purges with it. The tests
 * check the outcome, the maintenance outcome derived from it, and storage, including purges cut
 * short at a delete or at the rewrite. The final test checks how a maintenance task and the
 * current recovery health become a branch and a proof.
 */
#include "storage/lifecycle/reclaim/quarantine_purge.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fixtures/service_backends.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"
#include "storage/lifecycle/reclaim/quarantine_repair.h"

namespace morvex::storage::lifecycle {
namespace quarantine_purge_test {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using format::Bytes;
using morvex::testing::ServiceBackend;
using P = LifecyclePurgeStatus;

const core::BranchId kBranch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000c1").value();
const core::BranchId kOther = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000c2").value();
const service::QuarantineDatabaseId kDb = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};
const std::string kCodec = "identity";

ObjectName table_name(std::string_view id) {
  return ObjectLayout::table_object(core::to_string(kBranch), 2, id).value();
}

// The bool parameter selects Memory (false) or LocalFs (true). service is built from env.handle,
// so env has to be declared first.
class QuarantinePurgeTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::QuarantineService service{env.handle};

  std::optional<Bytes> stored(const ObjectName& name) { return service.read_object_optional(name).value(); }
  ObjectName copy_of(const ObjectName& source) {
    return service::quarantine_object_name(kBranch, quarantine_object_id(source).value()).value();
  }
  // Writes a table object and moves it into quarantine.
  ObjectName quarantined(std::string_view id, size_t size) {
    // The checks in this helper are EXPECT rather than ASSERT because ASSERT needs a function that
    // returns void. The name returned is that of the copy, not of the source.
    const ObjectName source = table_name(id);
    // Parentheses matter here: they make size bytes of 0x5A, while braces would make a list of two
    // elements.
    EXPECT_TRUE(env.handle.write_object(source, Bytes(size, 0x5A)).has_value());
    auto request = LifecycleQuarantineRequest::from_source_object(kCodec, source, kBranch, kDb, 11, {}).value();
    EXPECT_EQ(quarantine_object(service, request).status, LifecycleQuarantineStatus::Quarantined);
    return copy_of(source);
  }
  service::QuarantineInventoryLoad load() { return service.load_inventory(kBranch, kDb, kCodec).value(); }
  // Reads the token at the moment of the call. Take the proof after the last move in a test, since
  // a new entry makes it out of date and the purge then deletes nothing.
  LifecyclePurgeProof fresh_proof() { return {std::nullopt, {}, LifecycleProofStatus::Fresh, load().token}; }
  // For well-formed requests only: value() needs a result, so tests that expect a request error
  // call purge_quarantine directly.
  LifecyclePurgeOutcome purge(const LifecyclePurgeProof& proof) {
    auto outcome = purge_quarantine(service, kBranch, kDb, kCodec, proof);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    return std::move(outcome).value();
  }
};

TEST_P(QuarantinePurgeTest, DeletesEveryListedCopyAndCountsAnAlreadyGoneOne) {
  const ObjectName a = quarantined("a", 10);
  const ObjectName b = quarantined("b", 32);
  const ObjectName live = table_name("live");
  ASSERT_TRUE(env.handle.write_object(live, Bytes{1, 2}).has_value());
  // Removes the copy behind the inventory's back, so the purge meets an entry whose object is
  // already gone.
  ASSERT_TRUE(env.handle.delete_object(b).has_value());

  const LifecyclePurgeOutcome outcome = purge(fresh_proof());
  EXPECT_EQ(outcome.status, P::Purged) << debug_string(outcome);
  EXPECT_EQ(outcome.purged_objects, std::vector<ObjectName>{a});
  EXPECT_EQ(outcome.absent_objects, std::vector<ObjectName>{b});
  EXPECT_TRUE(outcome.failed_objects.empty());
  EXPECT_TRUE(outcome.remaining_entries.empty());
  // 10 + 32 = 42. The absent copy is included, so the sizes come from the inventory entries and
  // not from what was actually deleted.
  EXPECT_EQ(outcome.reclaimed_bytes, 42u);
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.recovery_health);
  EXPECT_EQ(stored(a), std::nullopt);
  EXPECT_TRUE(load().inventory.entries().empty());
  // Only listed copies go; nothing outside the inventory is touched.
  EXPECT_EQ(stored(live), (Bytes{1, 2}));

  const MaintenanceOutcome maintenance = outcome.maintenance_outcome();
  EXPECT_TRUE(maintenance.is_completed());
  EXPECT_EQ(maintenance.kind, MaintenanceTaskKind::Purge);
  // The rewritten inventory object leads the list, followed by the two copies. That gives an
  // object count of 3, while the unit count of 2 covers the entries alone.
  EXPECT_EQ(maintenance.objects,
            (std::vector<std::string>{service::inventory_object(kBranch)->text(), a.text(), b.text()}));
  EXPECT_EQ(maintenance.object_count, 3u);
  EXPECT_EQ(maintenance.byte_count, 42u);
  EXPECT_EQ(maintenance.unit_count, 2u);
  EXPECT_FALSE(maintenance.retryable);
}

TEST_P(QuarantinePurgeTest, AnEmptyInventoryIsRewrittenAndNothingIsPurged) {
  const LifecyclePurgeOutcome outcome = purge(fresh_proof());
  EXPECT_EQ(outcome.status, P::NothingToPurge);
  // The test writes no inventory of its own, so this shows that a purge publishes one even when
  // there is nothing to remove.
  EXPECT_TRUE(load().exists);
  const MaintenanceOutcome maintenance = outcome.maintenance_outcome();
  EXPECT_TRUE(maintenance.is_completed());
  EXPECT_EQ(maintenance.objects, std::vector<std::string>{service::inventory_object(kBranch)->text()});
}

TEST_P(QuarantinePurgeTest, AProofTakenBeforeANewEntryDeletesNothing) {
  const ObjectName a = quarantined("a", 10);
  // The token is taken while only a is listed. Adding b changes the inventory, so the purge must
  // refuse to act on a list that the proof did not cover, and even a stays.
  const LifecyclePurgeProof proof = fresh_proof();
  const ObjectName b = quarantined("b", 12);
  const LifecyclePurgeOutcome outcome = purge(proof);
  EXPECT_EQ(outcome.status, P::InventoryAdvanced);
  // An outdated proof is neither an error nor health debt. The work is deferred, and a purge with
  // a newer proof can do it.
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.recovery_health);
  EXPECT_FALSE(outcome.inventory_name);
  EXPECT_EQ(env.fault->delete_calls, 2);  // the two moves' source deletes only
  EXPECT_TRUE(stored(a).has_value());
  EXPECT_TRUE(stored(b).has_value());
  const MaintenanceOutcome maintenance = outcome.maintenance_outcome();
  EXPECT_TRUE(maintenance.is_deferred());
  EXPECT_EQ(maintenance.reason, "quarantine inventory advanced past the purge proof");
}

TEST_P(QuarantinePurgeTest, AFailedDeleteKeepsItsEntryForTheNextPurge) {
  const ObjectName a = quarantined("a", 10);
  const ObjectName b = quarantined("b", 20);
  // Only b's delete fails; for other names the hook declines and the backend does the work. One
  // purge therefore contains both a success and a failure.
  env.fault->on_delete = [&](const ObjectName& name) -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    if (name != b) return std::nullopt;
    return std::unexpected(backend::DeleteError(name, BackendError(BackendErrorKind::Unavailable, "io"),
                                                backend::DeleteFailureKind::FailedBeforeRemoval));
  };
  const LifecyclePurgeOutcome outcome = purge(fresh_proof());
  EXPECT_EQ(outcome.status, P::PurgedWithDebt) << debug_string(outcome);
  EXPECT_EQ(outcome.failed_objects, std::vector<ObjectName>{b});
  // The entry is kept because the copy still exists. Dropping it would leave an object in
  // quarantine that no inventory lists and no later purge would find.
  ASSERT_EQ(outcome.remaining_entries.size(), 1u);
  EXPECT_EQ(outcome.remaining_entries[0].source_object(), table_name("b"));
  // Only a's 10 bytes count; b's 20 wait until its copy is really gone.
  EXPECT_EQ(outcome.reclaimed_bytes, 10u);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(outcome.error->reason(), "quarantine purge delete failed");
  EXPECT_EQ(outcome.recovery_health,
            RecoveryHealth::degraded(2, {RecoveryFault{"quarantine purge has health debt", std::nullopt, 9}}));
  const MaintenanceOutcome maintenance = outcome.maintenance_outcome();
  // The task counts as completed although one delete failed. The retryable flag is what tells the
  // caller to run it again.
  EXPECT_TRUE(maintenance.is_completed());
  EXPECT_TRUE(maintenance.retryable);
  EXPECT_EQ(maintenance.reason, "quarantine purge has health debt");
  EXPECT_EQ(stored(a), std::nullopt);
  EXPECT_TRUE(stored(b).has_value());

  env.fault->on_delete = nullptr;
  // Needs a new proof, because the first purge rewrote the inventory. Only b is still listed, so a
  // does not appear again as absent.
  const LifecyclePurgeOutcome retry = purge(fresh_proof());
  EXPECT_EQ(retry.status, P::Purged);
  EXPECT_EQ(retry.purged_objects, std::vector<ObjectName>{b});
  EXPECT_EQ(stored(b), std::nullopt);
}

TEST_P(QuarantinePurgeTest, AnInterruptedInventoryRewriteIsRepairedByTheNextPurge) {
  const ObjectName a = quarantined("a", 7);
  // Set after quarantined(), whose move has to publish both an entry and a copy. From here each
  // publish fails, which stops the purge at its inventory rewrite.
  env.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode, const auto&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    return std::unexpected(backend::PublishError(name, BackendError(BackendErrorKind::Interrupted, "crash"),
                                                 backend::PublishFailureKind::FailedBeforeVisibility));
  };
  const LifecyclePurgeOutcome interrupted = purge(fresh_proof());
  EXPECT_EQ(interrupted.status, P::PurgedWithDebt);
  ASSERT_TRUE(interrupted.error);
  EXPECT_EQ(interrupted.error->kind(), LifecycleError::Kind::QuarantinePublicationFailed);
  EXPECT_EQ(interrupted.error->reason(), "quarantine purge inventory rewrite failed");
  // Copies are deleted before the inventory is rewritten. An interruption thus leaves an entry
  // without a copy, which the next purge can settle, and not a copy without an entry.
  EXPECT_EQ(stored(a), std::nullopt);
  env.fault->on_publish = nullptr;

  // The copy is gone but still listed: the repair reports it, the next purge drops it.
  auto repaired = repair_quarantine_inner(service, LifecycleQuarantineRepairScope::branch(kBranch), kDb, kCodec);
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->missing_objects, 1u);
  const LifecyclePurgeOutcome next = purge(fresh_proof());
  EXPECT_EQ(next.status, P::Purged);
  // The old inventory is still in force, so a is listed but its copy is missing. It is counted as
  // absent, with the 7 bytes recorded in its entry, and the entry is dropped.
  EXPECT_EQ(next.absent_objects, std::vector<ObjectName>{a});
  EXPECT_EQ(next.reclaimed_bytes, 7u);
  EXPECT_TRUE(load().inventory.entries().empty());
  auto clean = repair_quarantine_inner(service, LifecycleQuarantineRepairScope::branch(kBranch), kDb, kCodec);
  EXPECT_FALSE(clean->recovery_health);
}

TEST_P(QuarantinePurgeTest, ProofsThatAreNotFreshAndRequestErrorsTouchNoStorage) {
  const ObjectName a = quarantined("a", 5);
  // A baseline taken after the setup, because the move in quarantined() already deleted its
  // source.
  const int deletes = env.fault->delete_calls;
  std::atomic<int> reads{0};
  env.fault->on_read = [&](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    ++reads;
    return std::nullopt;
  };
  // A fresh proof without a token is a malformed request and yields an error, not an outcome. The
  // proofs in the loop below carry no token either, but they are not fresh and so still get an
  // outcome.
  auto no_token = purge_quarantine(service, kBranch, kDb, kCodec, {std::nullopt, {}, LifecycleProofStatus::Fresh, {}});
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error().field(), "inventory_token");
  EXPECT_EQ(no_token.error().reason(), "fresh purge proof requires an inventory token");
  auto zero_db = purge_quarantine(service, kBranch, {}, kCodec, {});
  ASSERT_FALSE(zero_db.has_value());
  EXPECT_EQ(zero_db.error().field(), "database_id");

  const RecoveryHealth not_safe =
      RecoveryHealth::degraded(2, {RecoveryFault{"purge proof is not safe", std::nullopt, 9}});
  const RecoveryHealth faulted = RecoveryHealth::single_fault(RecoveryFault{"lost", kBranch, 4});
  struct Case {
    LifecycleProofStatus proof;
    P status;
    RecoveryHealth health;
    std::string_view reason;
  };
  for (const Case& c : {Case{LifecycleProofStatus::Stale, P::ProofStale, not_safe, "purge proof is stale"},
                        Case{LifecycleProofStatus::Incomplete, P::ProofIncomplete, not_safe, "purge proof is incomplete"},
                        Case{LifecycleProofStatus::HealthBlocked, P::HealthBlocked, faulted,
                             "recovery health blocks purge"}}) {
    // All three proofs carry the same faulted health, yet only HealthBlocked reports it back. For
    // stale and incomplete proofs it is replaced by the general level 2 fault.
    const LifecyclePurgeOutcome outcome = purge({std::nullopt, faulted, c.proof, std::nullopt});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.recovery_health, c.health);
    EXPECT_EQ(outcome.maintenance_outcome().reason, c.reason);
    EXPECT_TRUE(outcome.maintenance_outcome().is_deferred());
  }
  // Checked before stored(), which would itself go through the service and read.
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(env.fault->delete_calls, deletes);
  EXPECT_TRUE(stored(a).has_value());
}

INSTANTIATE_TEST_SUITE_P(Backends, QuarantinePurgeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// The third argument of purge_proof_from_maintenance_task supplies the branch when the task's
// scope names none. A branch-scoped task keeps its own, so with kOther passed in, a task for
// kBranch must still return kBranch.
TEST(PurgeProofTest, FromAMaintenanceTask) {
  const service::QuarantineInventoryToken token{1, 2, 3};
  const RecoveryFault other{"debt", kOther, 9};
  const RecoveryFault mine{"debt", kBranch, 9};
  struct Case {
    MaintenanceTaskRequest task;
    RecoveryHealth health;
    core::BranchId branch;
    LifecycleProofStatus status;
  };
  MaintenanceTaskRequest quarantine_scoped = MaintenanceTaskRequest::purge_quarantine(kOther);
  // Replaces the branch scope set by the factory, so the branch can only come from the third
  // argument.
  quarantine_scoped.scope = MaintenanceTaskScope::quarantine();
  // For level 2 health the fault's branch decides: debt on kOther leaves a purge of kBranch fresh,
  // while debt on kBranch blocks it. Level 1 health and a single fault block the purge even when
  // the fault lies on the other branch.
  for (const Case& c : {
           Case{MaintenanceTaskRequest::purge_quarantine(kBranch), {}, kBranch, LifecycleProofStatus::Fresh},
           Case{quarantine_scoped, {}, kOther, LifecycleProofStatus::Fresh},
           Case{MaintenanceTaskRequest::purge_quarantine(kBranch), RecoveryHealth::degraded(2, {other}), kBranch,
                LifecycleProofStatus::Fresh},
           Case{MaintenanceTaskRequest::purge_quarantine(kBranch), RecoveryHealth::degraded(2, {mine}), kBranch,
                LifecycleProofStatus::HealthBlocked},
           Case{MaintenanceTaskRequest::purge_quarantine(kBranch), RecoveryHealth::degraded(1, {other}), kBranch,
                LifecycleProofStatus::HealthBlocked},
           Case{MaintenanceTaskRequest::purge_quarantine(kBranch), RecoveryHealth::single_fault(other), kBranch,
                LifecycleProofStatus::HealthBlocked},
       }) {
    auto proof = purge_proof_from_maintenance_task(c.task, c.health, kOther, token);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(proof->first, c.branch);
    EXPECT_EQ(proof->second.status, c.status);
    EXPECT_EQ(proof->second.inventory_token, token);
    // The health is passed along unchanged even when the proof is fresh, so debt on another branch
    // stays visible to whoever uses the proof.
    EXPECT_EQ(proof->second.recovery_health, c.health);
    EXPECT_FALSE(proof->second.missing_component);
  }
  auto wrong_kind = purge_proof_from_maintenance_task(MaintenanceTaskRequest::repair_quarantine(kBranch), {}, kBranch,
                                                      token);
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(wrong_kind.error().reason(), "purge request requires purge task");
  // Right kind, wrong scope: a purge works on one branch's inventory, and a global scope is
  // refused rather than mapped to the branch argument.
  MaintenanceTaskRequest global = MaintenanceTaskRequest::purge_quarantine(kBranch);
  global.scope = MaintenanceTaskScope::global();
  EXPECT_EQ(purge_proof_from_maintenance_task(global, {}, kBranch, token).error().reason(),
            "purge task scope is invalid");
}

}  // namespace
}  // namespace quarantine_purge_test
}  // namespace morvex::storage::lifecycle
