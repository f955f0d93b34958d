/*
 * Drives quarantine_object against a memory and a local filesystem backend and checks both the
 * returned outcome and what is left in storage. Together the tests pin down the order of a move:
 * proof and capability checks first, then the inventory entry, then the copy, and the source
 * delete last. Hooks on env.fault break one step at a time, and a second move over the same source
 * shows what can be resumed and what is reported as a conflict. The last test needs no backend and
 * covers request validation and the derived object id.
 */
#include "storage/lifecycle/reclaim/quarantine_move.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fixtures/service_backends.h"
#include "storage/lifecycle/reclaim/quarantine_repair.h"

namespace morvex::storage::lifecycle {
namespace quarantine_move_test {
namespace {

using backend::BackendCapability;
using backend::BackendError;
using backend::BackendErrorKind;
using backend::PublishError;
using backend::PublishFailureKind;
using format::Bytes;
using morvex::testing::ServiceBackend;
using S = LifecycleQuarantineStatus;

const core::BranchId kBranch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b1").value();
const service::QuarantineDatabaseId kDb = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
const std::string kCodec = "identity";

ObjectName table_name(std::string_view id) {
  return ObjectLayout::table_object(core::to_string(kBranch), 1, id).value();
}

// Clears one bit, using the enumerator's value as the bit index: for value 3 the mask is 1 << 3 =
// 8, and the AND with ~8 drops that bit and keeps the others. The arithmetic runs in unsigned int,
// so the result is cast back to 16 bits.
backend::BackendCapabilities without(backend::BackendCapabilities all, BackendCapability dropped) {
  return backend::BackendCapabilities(static_cast<uint16_t>(all.bits() & ~(1u << static_cast<unsigned>(dropped))));
}

// Builds a request that must pass validation, since value() is called on the result. The timestamp
// 77 is arbitrary but must not be 0, which the request refuses as epoch. With the default proof
// the move goes ahead; tests of blocked moves pass their own.
LifecycleQuarantineRequest request_for(const ObjectName& source,
                                       LifecycleQuarantineProof proof = LifecycleQuarantineProof{}) {
  return LifecycleQuarantineRequest::from_source_object(kCodec, source, kBranch, kDb, 77, std::move(proof)).value();
}

// The bool parameter picks the backend: false is Memory, true is LocalFs. env must stay declared
// before service, because members are initialised in declaration order and service is built from
// env.handle.
class QuarantineMoveTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::QuarantineService service{env.handle};
  const Bytes bytes = Bytes{4, 3, 2, 1, 0, 9, 8};

  // ASSERT_TRUE returns from this helper only, so after a failed write the calling test still runs
  // on with a failure recorded.
  void put(const ObjectName& name, const Bytes& content) {
    ASSERT_TRUE(env.handle.write_object(name, content).has_value());
  }
  // The outer value() insists that the read itself worked; an absent object is the empty inner
  // optional. A test can therefore compare with std::nullopt to prove that an object is gone.
  std::optional<Bytes> stored(const ObjectName& name) { return service.read_object_optional(name).value(); }
  // The copy's name follows from the branch and the source name alone, so tests can look for a
  // copy even when the outcome reports none.
  ObjectName copy_of(const ObjectName& source) {
    return service::quarantine_object_name(kBranch, quarantine_object_id(source).value()).value();
  }
  // Reloads the inventory on each call, so a result reflects storage at that moment. The vector is
  // returned by value because the loaded inventory is a temporary that ends with the statement.
  std::vector<service::QuarantineEntry> entries() {
    return service.load_inventory(kBranch, kDb, kCodec).value().inventory.entries();
  }
  LifecycleQuarantineOutcome move(const ObjectName& source) { return quarantine_object(service, request_for(source)); }
  // Makes publishes fail for names that start with prefix, until on_publish is reset or replaced.
  // The prefix is copied into the hook because callers pass temporary strings that are gone by the
  // time the hook runs.
  void fail_publish_of(std::string_view prefix, PublishFailureKind kind) {
    env.fault->on_publish = [prefix = std::string(prefix), kind](const ObjectName& name, format::ByteSpan,
                                                                   backend::PublishMode, const auto&)
        -> std::optional<Result<backend::PublishOutcome, PublishError>> {
      // An empty optional means the hook declines, and the publish goes on to the real backend.
      if (!name.text().starts_with(prefix)) return std::nullopt;
      return std::unexpected(PublishError(name, BackendError(BackendErrorKind::Unavailable, "injected"), kind));
    };
  }
};

TEST_P(QuarantineMoveTest, MovesTheObjectAndASecondMoveFindsItDone) {
  const ObjectName source = table_name("t1");
  put(source, bytes);
  const LifecycleQuarantineOutcome first = move(source);
  ASSERT_EQ(first.status, S::Quarantined) << debug_string(first);
  EXPECT_FALSE(first.error);
  EXPECT_FALSE(first.recovery_health);
  EXPECT_EQ(first.quarantined_object, copy_of(source));
  EXPECT_EQ(first.published_inventory, service::inventory_object(kBranch).value());
  EXPECT_EQ(first.byte_count, bytes.size());
  EXPECT_EQ(first.inventory_entry_count, 1u);
  EXPECT_TRUE(first.is_quarantined() && first.removed_source());
  EXPECT_EQ(stored(source), std::nullopt);
  EXPECT_EQ(stored(copy_of(source)), bytes);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].source_object(), source);
  EXPECT_EQ(entries()[0].byte_count(), bytes.size());
  EXPECT_EQ(entries()[0].object_id(), quarantine_object_id(source).value());

  // The source is gone by now, but its entry and copy are both in place, so the repeat has nothing
  // to do. removed_source() speaks of this call's own work and is therefore false, while
  // is_quarantined() still holds.
  const LifecycleQuarantineOutcome second = move(source);
  EXPECT_EQ(second.status, S::AlreadyQuarantined) << debug_string(second);
  EXPECT_FALSE(second.published_inventory);
  EXPECT_FALSE(second.removed_source());
  EXPECT_TRUE(second.is_quarantined());
  EXPECT_EQ(entries().size(), 1u);
}

TEST_P(QuarantineMoveTest, AFailedSourceDeleteIsFinishedByTheNextMove) {
  const ObjectName source = table_name("t2");
  put(source, bytes);
  // Fails the delete of this one source before anything is removed, which leaves the state of a
  // move that stopped just ahead of its last step.
  env.fault->on_delete = [&](const ObjectName& name) -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    if (name != source) return std::nullopt;
    return std::unexpected(backend::DeleteError(name, BackendError(BackendErrorKind::Unavailable, "crash"),
                                                backend::DeleteFailureKind::FailedBeforeRemoval));
  };
  const LifecycleQuarantineOutcome failed = move(source);
  ASSERT_EQ(failed.status, S::SourceDeleteFailed) << debug_string(failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(failed.error->reason(), "quarantine source delete failed");
  EXPECT_EQ(failed.error->layer(), LifecycleLowerLayer::Backend);
  // This is a level 2 degradation, the level that from_recovery_health still accepts as Fresh, as
  // the proof test below shows. Such debt does not stop the retry that would clear it.
  EXPECT_EQ(failed.recovery_health,
            RecoveryHealth::degraded(2, {RecoveryFault{"quarantine operation has health debt", kBranch, 9}}));
  // Entry, copy and source all stand: nothing was lost.
  EXPECT_EQ(stored(source), bytes);
  EXPECT_EQ(stored(copy_of(source)), bytes);

  env.fault->on_delete = nullptr;
  // The entry and copy match the source, so the move only has to delete the source. The status is
  // Resumed rather than Quarantined, and the entry count stays at 1 because the existing entry is
  // reused.
  const LifecycleQuarantineOutcome resumed = move(source);
  EXPECT_EQ(resumed.status, S::Resumed) << debug_string(resumed);
  EXPECT_TRUE(resumed.removed_source());
  EXPECT_EQ(stored(source), std::nullopt);
  EXPECT_EQ(stored(copy_of(source)), bytes);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_P(QuarantineMoveTest, ACopyThatNeverLandedLeavesTheSourceAndIsReportedAsAConflict) {
  const ObjectName source = table_name("t3");
  put(source, bytes);
  // The object- part confines the failure to the copy. The inventory is published under a manifest
  // name in the same directory and still succeeds.
  fail_publish_of("quarantine/" + core::to_string(kBranch) + "/object-", PublishFailureKind::FailedBeforeVisibility);
  const LifecycleQuarantineOutcome failed = move(source);
  ASSERT_EQ(failed.status, S::ObjectPublicationFailed) << debug_string(failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->kind(), LifecycleError::Kind::QuarantinePublicationFailed);
  EXPECT_EQ(failed.error->to_string().find("quarantine object publication failed") != std::string::npos, true);
  // The entry is written before the copy, so the inventory now lists an object that does not
  // exist.
  EXPECT_EQ(failed.published_inventory, service::inventory_object(kBranch).value());
  EXPECT_EQ(stored(source), bytes);

  env.fault->on_publish = nullptr;
  // Even with publishing restored, the move does not recreate the copy. A listed entry without its
  // object counts as an inventory mismatch, and the source must survive because it holds the only
  // bytes.
  const LifecycleQuarantineOutcome next = move(source);
  EXPECT_EQ(next.status, S::InventoryConflict) << debug_string(next);
  ASSERT_TRUE(next.error);
  EXPECT_EQ(next.error->kind(), LifecycleError::Kind::QuarantineInventoryMismatch);
  // Level 1 is the more serious degradation here: a proof built from level 1 health comes out as
  // HealthBlocked, unlike the level 2 debt of a failed source delete.
  EXPECT_EQ(next.recovery_health,
            RecoveryHealth::degraded(1, {RecoveryFault{"quarantine inventory mismatch", kBranch, 10}}));
  EXPECT_EQ(stored(source), bytes);
  EXPECT_EQ(stored(copy_of(source)), std::nullopt);

  // The repair sees the entry without its copy.
  auto repaired = repair_quarantine_inner(service, LifecycleQuarantineRepairScope::branch(kBranch), kDb, kCodec);
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->missing_objects, 1u);
}

// Covers a publish known to have failed and one whose visibility is unknown. The two differ in
// status and error kind, but in both the move must stop before the copy and the source delete,
// since it cannot count on the entry being there.
TEST_P(QuarantineMoveTest, InventoryPublicationFailuresTouchNothingElse) {
  struct Case {
    PublishFailureKind kind;
    S status;
    LifecycleError::Kind error;
  };
  for (const Case& c : {Case{PublishFailureKind::FailedBeforeVisibility, S::InventoryPublicationFailed,
                             LifecycleError::Kind::QuarantinePublicationFailed},
                        Case{PublishFailureKind::VisibilityUnknown, S::InventoryPublicationUncertain,
                             LifecycleError::Kind::QuarantinePublicationUncertain}}) {
    const ObjectName source = table_name(c.status == S::InventoryPublicationFailed ? "f" : "u");
    // On the second pass the first pass's hook is still set, but it matches only the manifest
    // name, so this write is not affected.
    put(source, bytes);
    fail_publish_of("quarantine/" + core::to_string(kBranch) + "/manifest", c.kind);
    const LifecycleQuarantineOutcome outcome = move(source);
    EXPECT_EQ(outcome.status, c.status) << debug_string(outcome);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), c.error);
    EXPECT_FALSE(outcome.published_inventory);
    EXPECT_EQ(stored(source), bytes);
    EXPECT_EQ(stored(copy_of(source)), std::nullopt);
  }
}

TEST_P(QuarantineMoveTest, ProofsThatAreNotFreshTouchNoStorage) {
  const ObjectName source = table_name("t4");
  put(source, bytes);
  std::atomic<int> reads{0};
  // Counts reads and then declines, so a read that did happen would still reach the backend and
  // show up in the counter.
  env.fault->on_read = [&](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    ++reads;
    return std::nullopt;
  };
  const RecoveryHealth faulted = RecoveryHealth::single_fault(RecoveryFault{"boom", std::nullopt, 3});
  const LifecycleQuarantineProof blocked = LifecycleQuarantineProof::from_recovery_health(faulted);
  EXPECT_EQ(blocked.status, LifecycleProofStatus::HealthBlocked);
  EXPECT_EQ(blocked.missing_component, "recovery_health");

  const auto health_blocked = quarantine_object(service, request_for(source, blocked));
  EXPECT_EQ(health_blocked.status, S::HealthBlocked);
  // A blocked move hands back the proof's own health unchanged. Stale and incomplete proofs
  // instead get the general level 2 fault below, which names no branch.
  EXPECT_EQ(health_blocked.recovery_health, faulted);
  EXPECT_FALSE(health_blocked.error);
  const RecoveryHealth not_safe =
      RecoveryHealth::degraded(2, {RecoveryFault{"quarantine proof is not safe", std::nullopt, 9}});
  for (auto [status, expected] : {std::pair{LifecycleProofStatus::Stale, S::ProofStale},
                                  std::pair{LifecycleProofStatus::Incomplete, S::ProofIncomplete}}) {
    const auto outcome = quarantine_object(service, request_for(source, {std::nullopt, {}, status}));
    EXPECT_EQ(outcome.status, expected);
    EXPECT_EQ(outcome.recovery_health, not_safe);
    EXPECT_TRUE(outcome.is_deferred());
  }
  // Must come before the stored() check, because that helper reads through the service too.
  EXPECT_EQ(reads, 0);
  // Zero although put() wrote the source: write_object is not counted as a publish.
  EXPECT_EQ(env.fault->publish_calls, 0);
  EXPECT_EQ(env.fault->delete_calls, 0);
  EXPECT_EQ(stored(source), bytes);
  // A level-2 degradation lets the move through; level 1 does not.
  EXPECT_EQ(LifecycleQuarantineProof::from_recovery_health(RecoveryHealth::degraded(2, {RecoveryFault{"x", {}, 9}}))
                .status,
            LifecycleProofStatus::Fresh);
  EXPECT_EQ(LifecycleQuarantineProof::from_recovery_health(RecoveryHealth::degraded(1, {RecoveryFault{"x", {}, 9}}))
                .status,
            LifecycleProofStatus::HealthBlocked);
}

TEST_P(QuarantineMoveTest, RefusesToAdoptOrDeleteWhatItCannotVouchFor) {
  // A copy under the quarantine name that no entry lists.
  const ObjectName unlisted = table_name("unlisted");
  put(unlisted, bytes);
  put(copy_of(unlisted), Bytes{1});
  const auto conflict = move(unlisted);
  EXPECT_EQ(conflict.status, S::InventoryConflict) << debug_string(conflict);
  EXPECT_EQ(conflict.error->source_as<service::QuarantineServiceError>()->reason(),
            kQuarantineObjectUnlisted);
  // No entry was added for the source, so the stray copy is noticed before the inventory is
  // written.
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(stored(unlisted), bytes);

  // A source rewritten after its copy was made.
  const ObjectName changed = table_name("changed");
  put(changed, bytes);
  // Fails each delete, so the following move leaves entry, copy and source behind. The source can
  // then be replaced while its old copy stays listed.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    return std::unexpected(backend::DeleteError(name, BackendError(BackendErrorKind::Unavailable, "crash"),
                                                backend::DeleteFailureKind::FailedBeforeRemoval));
  };
  EXPECT_EQ(move(changed).status, S::SourceDeleteFailed);
  env.fault->on_delete = nullptr;
  ASSERT_TRUE(env.handle.delete_object(changed).has_value());
  // Seven bytes, the same length as the original content, so comparing sizes alone would not
  // reveal the change. Deleting this source would lose content that the copy does not hold.
  put(changed, Bytes{5, 5, 5, 5, 5, 5, 5});
  const auto differs = move(changed);
  EXPECT_EQ(differs.status, S::InventoryConflict);
  EXPECT_EQ(differs.error->source_as<service::QuarantineServiceError>()->reason(), service::kInventoryBytesDiffer);
  EXPECT_EQ(stored(changed), (Bytes{5, 5, 5, 5, 5, 5, 5}));

  // A source that vanished before anything was recorded.
  const auto missing = move(table_name("never-written"));
  EXPECT_EQ(missing.status, S::ReadFailed);
  EXPECT_EQ(missing.error->kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(missing.error->reason(), "quarantine service failed");
  EXPECT_EQ(missing.recovery_health,
            RecoveryHealth::degraded(2, {RecoveryFault{"quarantine operation has health debt", kBranch, 9}}));
  EXPECT_FALSE(missing.quarantined_object);
}

// Without DeleteObject a move could never finish. The source is not even written here: if the
// capability check came after the first read, the read counter would be above 0.
TEST_P(QuarantineMoveTest, AMissingDeleteCapabilityRejectsBeforeTheInventoryIsRead) {
  env.fault->set_capabilities(without(env.fault->capabilities(), BackendCapability::DeleteObject));
  std::atomic<int> reads{0};
  env.fault->on_read = [&](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    ++reads;
    return std::nullopt;
  };
  const auto outcome = move(table_name("t5"));
  EXPECT_EQ(outcome.status, S::Rejected);
  EXPECT_EQ(outcome.error->reason(), "quarantine service failed");
  EXPECT_EQ(reads, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, QuarantineMoveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// Each rejected case is also wrong in the fields checked after the one it expects, where that is
// possible, so the expected field proves the order. The first case has a bad database id, source
// and timestamp, and must report database_id.
TEST(QuarantineRequestTest, ValidatesInOrderAndDerivesAStableObjectId) {
  const ObjectName source = table_name("abc");
  struct Case {
    service::QuarantineDatabaseId db;
    std::string source;
    uint64_t timestamp;
    std::string_view field;
    std::string_view reason;
  };
  const service::QuarantineDatabaseId zero{};
  for (const Case& c : {Case{zero, "quarantine/x/y", 0, "database_id", "must not be zero"},
                        Case{kDb, "quarantine/x/y", 0, "source_object", "must name a non-quarantine storage object"},
                        Case{kDb, "nowhere/x", 5, "source_object", "must name a non-quarantine storage object"},
                        Case{kDb, source.text(), 0, "quarantine_timestamp", "must not be epoch"}}) {
    // ObjectName::create accepts all of these names, so the refusal comes from the request and not
    // from name parsing.
    auto request = LifecycleQuarantineRequest::from_source_object(
        kCodec, ObjectName::create(c.source).value(), kBranch, c.db, c.timestamp, {});
    ASSERT_FALSE(request.has_value()) << c.source;
    EXPECT_EQ(request.error().kind(), LifecycleError::Kind::InvalidConfig);
    EXPECT_EQ(request.error().field(), c.field);
    EXPECT_EQ(request.error().reason(), c.reason);
  }
  const std::string id = request_for(source).quarantine_object_id;
  EXPECT_EQ(id, quarantine_object_id(source).value());
  // Seven characters for "object-" plus 32 hex digits, which encode 16 bytes, the first half of a
  // SHA-256 digest.
  ASSERT_EQ(id.size(), 7u + 32u);
  EXPECT_TRUE(id.starts_with("object-"));
  EXPECT_EQ(id.substr(7).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, quarantine_object_id(table_name("abd")).value());
  // SHA-256("abc") starts with these 16 bytes.
  EXPECT_EQ(quarantine_object_id(ObjectName::create("abc").value()).value(),
            "object-ba7816bf8f01cfea414140de5dae2223");
}

}  // namespace
}  // namespace quarantine_move_test
}  // namespace morvex::storage::lifecycle
