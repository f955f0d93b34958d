/*
 * Checks repair_quarantine_inner, which compares each quarantine inventory with the objects
 * actually stored and reports the differences as recovery health. Tests set up quarantine with
 * real moves, damage it through the backend handle, and repair either one branch or the whole
 * family. The repair only reports: publish and delete counters must not move. Failures to list the
 * backend are told apart from mismatches by a single fault in place of a degradation.
 */
#include "storage/lifecycle/reclaim/quarantine_repair.h"

#include <gtest/gtest.h>

#include "fixtures/service_backends.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::lifecycle {
namespace quarantine_repair_test {
namespace {

using backend::BackendCapability;
using backend::BackendError;
using backend::BackendErrorKind;
using format::Bytes;
using morvex::testing::ServiceBackend;

const core::BranchId kOne = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000d1").value();
const core::BranchId kTwo = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000d2").value();
const service::QuarantineDatabaseId kDb = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1};
const std::string kCodec = "identity";

// The bool parameter selects Memory (false) or LocalFs (true), and env precedes service because
// service is built from its handle.
class QuarantineRepairTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::QuarantineService service{env.handle};

  // Takes the branch as an argument, unlike a fixed-branch setup, so that family repairs have more
  // than one inventory to walk. Returns the name of the copy.
  ObjectName quarantined(const core::BranchId& branch, std::string_view id) {
    const ObjectName source = ObjectLayout::table_object(core::to_string(branch), 0, id).value();
    EXPECT_TRUE(env.handle.write_object(source, Bytes{1, 2, 3}).has_value());
    auto request = LifecycleQuarantineRequest::from_source_object(kCodec, source, branch, kDb, 5, {}).value();
    EXPECT_EQ(quarantine_object(service, request).status, LifecycleQuarantineStatus::Quarantined);
    return service::quarantine_object_name(branch, quarantine_object_id(source).value()).value();
  }
  LifecycleQuarantineRepairOutcome repair(LifecycleQuarantineRepairScope scope) {
    auto outcome = repair_quarantine_inner(service, scope, kDb, kCodec);
    EXPECT_TRUE(outcome.has_value());
    return std::move(outcome).value();
  }
};

TEST_P(QuarantineRepairTest, AConsistentFamilyLeavesNoHealth) {
  quarantined(kOne, "a");
  quarantined(kOne, "b");
  quarantined(kTwo, "c");
  const auto outcome = repair(LifecycleQuarantineRepairScope::family());
  EXPECT_EQ(outcome.reconciled_branches, 2u);
  EXPECT_EQ(outcome.inventories_found, 2u);
  // Two entries under kOne and one under kTwo.
  EXPECT_EQ(outcome.consistent_entries, 3u);
  EXPECT_EQ(outcome.missing_objects + outcome.unlisted_objects + outcome.malformed_objects, 0u);
  EXPECT_FALSE(outcome.recovery_health);
  EXPECT_FALSE(outcome.error);
  const MaintenanceOutcome maintenance = outcome.maintenance_outcome();
  EXPECT_TRUE(maintenance.is_completed());
  EXPECT_EQ(maintenance.kind, MaintenanceTaskKind::Repair);
  EXPECT_EQ(maintenance.object_count, 2u);
  EXPECT_FALSE(maintenance.reason);
}

TEST_P(QuarantineRepairTest, DifferencesBecomeHealthAndNothingIsWritten) {
  const ObjectName copy = quarantined(kOne, "a");
  // Leaves an entry in kOne without its copy. The write that follows does the reverse in kTwo: an
  // object that no entry lists.
  ASSERT_TRUE(env.handle.delete_object(copy).has_value());
  ASSERT_TRUE(env.handle.write_object(ObjectName::create("quarantine/" + core::to_string(kTwo) + "/object-stray").value(),
                                      Bytes{9})
                  .has_value());
  // Taken after the setup, whose move and delete already raised these counters.
  const int publishes = env.fault->publish_calls;
  const int deletes = env.fault->delete_calls;

  const auto branch = repair(LifecycleQuarantineRepairScope::branch(kOne));
  EXPECT_EQ(branch.reconciled_branches, 1u);
  EXPECT_EQ(branch.missing_objects, 1u);
  // A branch repair names its branch in the fault. The family repair below leaves the branch
  // empty.
  EXPECT_EQ(branch.recovery_health,
            RecoveryHealth::degraded(1, {RecoveryFault{"quarantine inventory mismatch", kOne, 10}}));
  const MaintenanceOutcome maintenance = branch.maintenance_outcome();
  EXPECT_TRUE(maintenance.is_completed());
  EXPECT_EQ(maintenance.reason, "quarantine reconciliation reported health debt");
  EXPECT_FALSE(maintenance.reason_class);

  const auto family = repair(LifecycleQuarantineRepairScope::family());
  // kTwo has no inventory of its own; the stray object alone is enough to have it reconciled.
  EXPECT_EQ(family.reconciled_branches, 2u);
  EXPECT_EQ(family.missing_objects, 1u);
  EXPECT_EQ(family.unlisted_objects, 1u);
  EXPECT_EQ(family.recovery_health,
            RecoveryHealth::degraded(1, {RecoveryFault{"quarantine inventory mismatch", std::nullopt, 10}}));
  EXPECT_EQ(env.fault->publish_calls, publishes);
  EXPECT_EQ(env.fault->delete_calls, deletes);
}

TEST_P(QuarantineRepairTest, ANameThatNamesNoBranchIsAFamilyLevelMismatch) {
  quarantined(kOne, "a");
  ASSERT_TRUE(env.handle.write_object(ObjectName::create("quarantine/not-a-branch/x").value(), Bytes{1}).has_value());
  const auto outcome = repair(LifecycleQuarantineRepairScope::family());
  EXPECT_EQ(outcome.family_malformed_objects, 1u);
  // The same object as in the line above: family_malformed_objects is a part of malformed_objects,
  // so the two must not be added together.
  EXPECT_EQ(outcome.malformed_objects, 1u);
  EXPECT_EQ(outcome.reconciled_branches, 1u);
  EXPECT_EQ(outcome.recovery_health,
            RecoveryHealth::degraded(1, {RecoveryFault{"quarantine inventory mismatch", std::nullopt, 10}}));
  // Two although only one branch was reconciled, so the name that fits no branch is counted as
  // well.
  EXPECT_EQ(outcome.maintenance_outcome().object_count, 2u);
}

TEST_P(QuarantineRepairTest, AnUnavailableBackendFailsTheRepair) {
  quarantined(kOne, "a");
  // Clears the ListPrefix bit, with the enumerator's value as the bit index, and keeps the other
  // capabilities.
  env.fault->set_capabilities(backend::BackendCapabilities(static_cast<uint16_t>(
      env.fault->capabilities().bits() & ~(1u << static_cast<unsigned>(BackendCapability::ListPrefix)))));
  // A missing capability still yields an outcome rather than an error, with no branch reconciled
  // and the task marked as failed but retryable.
  const auto unlisted = repair(LifecycleQuarantineRepairScope::family());
  EXPECT_EQ(unlisted.recovery_health, RecoveryHealth::single_fault(RecoveryFault{
                                          "quarantine reconciliation failed", std::nullopt, 10}));
  EXPECT_EQ(unlisted.reconciled_branches, 0u);
  const MaintenanceOutcome failed = unlisted.maintenance_outcome();
  EXPECT_TRUE(failed.is_failed());
  EXPECT_EQ(failed.reason, "quarantine reconciliation backend unavailable");
  EXPECT_TRUE(failed.retryable);
  EXPECT_EQ(failed.fault_count, 1u);

  // Drops the reduced capability set, so the next failure comes from the list call itself and not
  // from the capability check.
  env.fault->override_capabilities = false;
  env.fault->on_list = [](const ObjectPrefix&) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "down"));
  };
  // Both scopes depend on listing, so a branch repair fails in the same way as a family repair.
  for (auto scope : {LifecycleQuarantineRepairScope::family(), LifecycleQuarantineRepairScope::branch(kOne)}) {
    const auto outcome = repair(scope);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), LifecycleError::Kind::QuarantineRepairInconclusive);
    EXPECT_EQ(outcome.error->reason(), "quarantine backend is unavailable");
    // Guards the dereferences below, which need a health value to be present.
    ASSERT_TRUE(outcome.recovery_health);
    EXPECT_EQ(outcome.recovery_health->tag(), RecoveryHealth::Tag::SingleFault);
    EXPECT_EQ(outcome.recovery_health->faults()[0].reason, "quarantine backend unavailable");
  }
  // A bad database id is a request error, so no outcome is returned at all, unlike the backend
  // failures above.
  auto zero = repair_quarantine_inner(service, LifecycleQuarantineRepairScope::family(), {}, kCodec);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().field(), "database_id");
}

INSTANTIATE_TEST_SUITE_P(Backends, QuarantineRepairTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

}  // namespace
}  // namespace quarantine_repair_test
}  // namespace morvex::storage::lifecycle
