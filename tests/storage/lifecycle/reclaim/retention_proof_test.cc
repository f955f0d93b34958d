// Retention proofs: the health gate against every health and scope, the rule
// of each scope over the three manifest facts, and proofs built from a real
// database manifest written to and loaded from a temp directory.
#include "storage/lifecycle/reclaim/retention_proof.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle {
namespace retention_proof_test {
namespace {

using Status = LifecycleRetentionProofStatus;
using Scope = LifecycleRetentionScope;

// The fault names no branch. Its reason text is what tells two of them apart.
RecoveryFault fault(std::string_view reason) { return RecoveryFault{reason, std::nullopt, 3}; }

// Two distinct faults let the equality checks on health notice a fault that was lost, merged or
// reordered.
RecoveryHealth degraded(uint8_t level) { return RecoveryHealth::degraded(level, {fault("a"), fault("b")}); }

// The allow flag matters only for a degraded health. When it is false, level 2 blocks the global
// scope, which it otherwise lets through; a healthy state passes either way.
LifecycleRetentionRequest request(Scope scope, bool allow = true) {
  return LifecycleRetentionRequest{.keep_latest_snapshots = 1, .scope = scope, .allow_degraded_health = allow};
}

// The verdict comes in two steps. The health gate runs first and can end in HealthBlocked; what
// passes it is judged by the rule of the scope. Level 1 shows the split: it blocks the global and
// snapshot scopes but lets WAL and table requests through to their own rule, where they end as
// Incomplete.
TEST(RetentionProofTest, HealthGateThenScopeRule) {
  const core::BranchId branch = morvex::test::branch(7);
  struct Case {
    const char* label;
    RecoveryHealth health;
    Scope scope;
    bool allow;
    Status status;
    // Names the one component that stopped the proof, and is empty exactly in the rows that expect
    // Complete.
    std::optional<std::string_view> missing;
  };
  const Case cases[] = {
      {"healthy global", RecoveryHealth::healthy(), Scope::global(), true, Status::Complete, std::nullopt},
      {"healthy snapshots", RecoveryHealth::healthy(), Scope::snapshot_objects(), false, Status::Complete, std::nullopt},
      {"healthy tables", RecoveryHealth::healthy(), Scope::table_objects(branch), true, Status::Incomplete,
       "table_reachability"},
      {"healthy wal", RecoveryHealth::healthy(), Scope::wal_objects(), true, Status::Incomplete, "wal_retention_proof"},
      {"healthy quarantine", RecoveryHealth::healthy(), Scope::quarantine_objects(), true, Status::Incomplete,
       "quarantine_inventory"},
      {"single fault", RecoveryHealth::single_fault(fault("x")), Scope::wal_objects(), true, Status::HealthBlocked,
       "recovery_health"},
      {"level 0", degraded(0), Scope::global(), true, Status::HealthBlocked, "recovery_health"},
      {"level 0 wal", degraded(0), Scope::wal_objects(), true, Status::HealthBlocked, "recovery_health"},
      {"level 1 snapshots", degraded(1), Scope::snapshot_objects(), true, Status::HealthBlocked, "recovery_health"},
      {"level 1 global", degraded(1), Scope::global(), true, Status::HealthBlocked, "recovery_health"},
      {"level 1 wal", degraded(1), Scope::wal_objects(), true, Status::Incomplete, "wal_retention_proof"},
      {"level 1 tables", degraded(1), Scope::table_objects(branch), true, Status::Incomplete, "table_reachability"},
      {"level 1 wal, not allowed", degraded(1), Scope::wal_objects(), false, Status::HealthBlocked, "recovery_health"},
      {"level 2 global", degraded(2), Scope::global(), true, Status::Complete, std::nullopt},
      {"level 2 not allowed", degraded(2), Scope::global(), false, Status::HealthBlocked, "recovery_health"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The three facts are present in each case, so an Incomplete verdict here comes from the scope
    // and not from a gap in the facts. The table scope, for instance, stays Incomplete although 33
    // is supplied.
    const LifecycleRetentionProof proof = build_retention_proof_from_facts(request(c.scope, c.allow), 4, 40, 33, c.health);
    EXPECT_EQ(proof.status, c.status);
    EXPECT_EQ(proof.missing_component, c.missing);
    // Facts and health are copied whatever the verdict.
    EXPECT_EQ(proof.manifest_snapshot, std::optional<uint64_t>(4));
    // The second argument, the snapshot watermark, is stored under this name, and the third, the
    // flushed commit id, under table_reachability. Swapping the arguments at a call would still
    // compile, as the types are the same.
    EXPECT_EQ(proof.wal_retention_proof, std::optional<uint64_t>(40));
    EXPECT_EQ(proof.table_reachability, std::optional<uint64_t>(33));
    EXPECT_EQ(proof.recovery_health, c.health);
  }
}

// The first row leaves the flushed commit id out and is still Complete, while the others have it
// and fail for want of a snapshot id or watermark. So the third fact can neither hinder nor rescue
// these scopes.
TEST(RetentionProofTest, SnapshotScopesNeedBothManifestSnapshotFacts) {
  struct Case {
    std::optional<uint64_t> snapshot, watermark, flushed;
    Status status;
  };
  const Case cases[] = {
      {4, 40, std::nullopt, Status::Complete},
      {4, std::nullopt, 9, Status::Incomplete},
      {std::nullopt, 40, 9, Status::Incomplete},
      {std::nullopt, std::nullopt, 9, Status::Incomplete},
  };
  // Both scopes prune snapshots and so must follow one rule; the loop runs the same rows against
  // each.
  for (Scope scope : {Scope::global(), Scope::snapshot_objects()}) {
    for (const Case& c : cases) {
      const LifecycleRetentionProof proof =
          build_retention_proof_from_facts(request(scope), c.snapshot, c.watermark, c.flushed, RecoveryHealth::healthy());
      EXPECT_EQ(proof.status, c.status) << debug_string(proof);
      // The snapshot id and its watermark count as one component.
      EXPECT_EQ(proof.missing_component,
                c.status == Status::Complete ? std::nullopt : std::optional<std::string_view>("manifest_snapshot"));
      EXPECT_EQ(proof.is_complete(), c.status == Status::Complete);
    }
  }
}

// Covers the step from manifest fields to facts, which the tests above skip by passing the facts
// directly.
TEST(RetentionProofTest, BuildsFromALoadedDatabaseManifest) {
  auto env = morvex::testing::local_service_backend();
  service::DatabaseManifestService manifests(env.handle);
  ASSERT_TRUE(manifests.create_initial(service::DatabaseId{9, 9}, "identity").has_value());

  // A fresh database has no checkpoint yet: nothing to prove pruning on.
  auto loaded = manifests.load_required();
  ASSERT_TRUE(loaded.has_value());
  LifecycleRetentionProof proof = build_retention_proof(request(Scope::global()), &*loaded, RecoveryHealth::healthy());
  EXPECT_EQ(proof.status, Status::Incomplete);
  EXPECT_EQ(proof.missing_component, std::optional<std::string_view>("manifest_snapshot"));

  // Edits a copy and publishes it, then loads again below, so the facts are read from what was
  // stored and not from this object.
  service::DatabaseManifest manifest = *loaded;
  manifest.snapshot_id = 12;
  manifest.snapshot_watermark = 120;
  manifest.flushed_through_commit_id = 118;
  ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  loaded = manifests.load_required();
  ASSERT_TRUE(loaded.has_value());
  // Level 2 is let through for a snapshot scope, and the proof must still carry that degraded
  // health so that later steps can report it.
  proof = build_retention_proof(request(Scope::snapshot_objects()), &*loaded, degraded(2));
  EXPECT_EQ(proof.status, Status::Complete);
  EXPECT_EQ(proof.manifest_snapshot, std::optional<uint64_t>(12));
  // 120 is the snapshot watermark and 118 the flushed commit id. The two differ so that mixing up
  // the fields would show.
  EXPECT_EQ(proof.wal_retention_proof, std::optional<uint64_t>(120));
  EXPECT_EQ(proof.table_reachability, std::optional<uint64_t>(118));
  EXPECT_EQ(proof.recovery_health, degraded(2));

  // A null manifest is valid input. It counts as having no facts, which gives an Incomplete proof
  // rather than an error.
  proof = build_retention_proof(request(Scope::global()), nullptr, RecoveryHealth::healthy());
  EXPECT_EQ(proof.status, Status::Incomplete);
  EXPECT_FALSE(proof.manifest_snapshot || proof.wal_retention_proof || proof.table_reachability);
}

// Only the table scope is expected to print a field, since its text has to tell one branch from
// another.
TEST(RetentionProofTest, ScopeDebugNamesTheBranchOfTableObjects) {
  EXPECT_EQ(debug_string(Scope::snapshot_objects()), "SnapshotObjects");
  EXPECT_EQ(debug_string(Scope::table_objects(morvex::test::branch(1))),
            "TableObjects { branch_id: " + core::to_string(morvex::test::branch(1)) + " }");
}

}  // namespace
}  // namespace retention_proof_test
}  // namespace morvex::storage::lifecycle
