// Snapshot pruning under retention proofs, on real snapshots in a temp
// directory and in memory: the request's refusals, proofs that keep the
// snapshot service untouched, per-snapshot delete failures becoming health
// debt, and a seeded model test that pruning never removes the live snapshot
// recovery starts from nor any snapshot of the keep window, and removes
// exactly what the retention decisions say.
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "fixtures/service_backends.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle {
namespace retention_snapshot_pruning_test {
namespace {

using namespace morvex::storage::backend;
using service::SnapshotObject;
using Scope = LifecycleRetentionScope;

// The same id goes into the snapshots, the manifest and the check on loading; a snapshot made with
// another id would not match when it is loaded back.
const service::SnapshotDatabaseId kDb = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

// Derives the watermark from the id, so snapshot 12 has 120. The model test writes live * 10 into
// the manifest and relies on this rule.
service::SnapshotCreateRequest snapshot_request(uint64_t id) {
  return service::SnapshotCreateRequest{"identity", {service::SnapshotSection{1, format::Bytes{7, 8}}}, id, id * 10,
                                        core::Timestamp(99), kDb};
}

// Keeps the order of the input, so comparisons against a literal list also check how the results
// are sorted.
std::vector<uint64_t> ids(const std::vector<SnapshotObject>& objects) {
  std::vector<uint64_t> out;
  for (const auto& o : objects) out.push_back(o.snapshot_id);
  return out;
}

// Leaves out the flushed commit id, which the snapshot scope does not need. Passing nullopt for
// either of the other facts gives an incomplete proof.
LifecycleRetentionProof proof(std::optional<uint64_t> live, std::optional<uint64_t> watermark,
                              RecoveryHealth health = RecoveryHealth::healthy(), bool allow = true) {
  return build_retention_proof_from_facts(
      {.keep_latest_snapshots = 1, .scope = Scope::snapshot_objects(), .allow_degraded_health = allow}, live,
      watermark, std::nullopt, std::move(health));
}

// Each test runs once per backend: the parameter is true for the local file system and false for
// memory.
class SnapshotPruningTest : public ::testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT in here returns from this helper and not from the calling test, which goes on
  // with fewer snapshots.
  void publish(std::initializer_list<uint64_t> list) {
    for (uint64_t id : list) ASSERT_TRUE(snapshots.publish_create(snapshot_request(id)).has_value());
  }

  // Must stay declared ahead of the snapshot service: members are initialized in order of
  // declaration, and the service is built from this handle.
  morvex::testing::ServiceBackend env = morvex::testing::service_backend(GetParam());
  service::SnapshotService snapshots{env.handle};
};

// The request checks whether the proof's facts are usable, not whether its verdict allows pruning.
// That verdict is left to prune_snapshots_with_proof().
TEST_P(SnapshotPruningTest, RequestRefusals) {
  // Zero is a present but invalid id, unlike nullopt. It is refused as a config error that names
  // the field, before any pruning can start.
  auto zero = LifecycleSnapshotPruningRequest::create(proof(0, 5), 1);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), LifecycleError::Kind::InvalidConfig);
  EXPECT_EQ(zero.error().field(), "live_snapshot_id");
  EXPECT_EQ(zero.error().to_string(), "invalid lifecycle config live_snapshot_id: live snapshot id must be nonzero");

  // A complete proof that lost its WAL fact cannot carry a pruning.
  LifecycleRetentionProof forged = proof(4, 40);
  // Clears the fact but leaves the status at Complete, so the request has to look at the fact
  // itself rather than rely on the status.
  forged.wal_retention_proof.reset();
  auto blocked = LifecycleSnapshotPruningRequest::create(forged, 1);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), LifecycleError::Kind::RetentionBlocked);
  EXPECT_EQ(blocked.error().reason(), "snapshot pruning requires manifest snapshot proof");

  // An incomplete proof is accepted here and refused by the pruning.
  auto incomplete = LifecycleSnapshotPruningRequest::create(proof(std::nullopt, std::nullopt), 3);
  ASSERT_TRUE(incomplete.has_value());
  EXPECT_EQ(incomplete->live_snapshot_id(), std::nullopt);
  EXPECT_EQ(incomplete->keep_latest_snapshots(), 3u);
}

// A proof that does not hold is not an error: the call succeeds with a status, empty lists and a
// health, and the report is deferred.
TEST_P(SnapshotPruningTest, ProofsThatDoNotHoldLeaveEverySnapshot) {
  publish({1, 2, 3});
  int lists = 0;
  // Counts the listings, and by returning nullopt leaves the answer to the backend.
  env.fault->on_list = [&](const ObjectPrefix&) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    ++lists;
    return std::nullopt;
  };
  // Two faults, so that a blocked outcome that passed on just the first would fail the equality
  // and the fault count.
  const RecoveryHealth faulted = RecoveryHealth::degraded(0, {{"lost", std::nullopt, 4}, {"lost too", std::nullopt, 5}});
  struct Case {
    LifecycleRetentionProof proof;
    LifecycleSnapshotPruningStatus status;
    RecoveryHealth health;
    std::string_view reason;
  };
  const Case cases[] = {
      {proof(std::nullopt, std::nullopt), LifecycleSnapshotPruningStatus::ProofIncomplete,
       RecoveryHealth::degraded(2, {{"retention proof is incomplete", std::nullopt, 9}}),
       "retention proof is incomplete"},
      {proof(3, 30, faulted), LifecycleSnapshotPruningStatus::HealthBlocked, faulted,
       "recovery health blocks retention"},
  };
  for (const Case& c : cases) {
    // Keep 0 asks for the smallest window, the setting under which a wrongly admitted pruning
    // would delete the most.
    auto request = LifecycleSnapshotPruningRequest::create(c.proof, 0);
    ASSERT_TRUE(request.has_value());
    auto outcome = prune_snapshots_with_proof(snapshots, *request);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_TRUE(outcome->pruned.empty() && outcome->retained.empty() && outcome->delete_failures.empty());
    EXPECT_EQ(outcome->recovery_health, c.health);
    const MaintenanceOutcome m = outcome->maintenance_outcome();
    EXPECT_EQ(m.kind, MaintenanceTaskKind::SnapshotPruning);
    EXPECT_TRUE(m.is_deferred());
    EXPECT_EQ(m.reason, std::optional<std::string_view>(c.reason));
    EXPECT_EQ(m.fault_count, c.health.fault_count());
    EXPECT_EQ(m.unit_count, 0u);
  }
  // Zero listings show that the proof is judged before the snapshot service is touched, not that a
  // listing was made and then ignored.
  EXPECT_EQ(lists, 0);
  env.fault->on_list = nullptr;
  EXPECT_EQ(ids(snapshots.list_snapshots().value()), (std::vector<uint64_t>{1, 2, 3}));
}

// With live 5 and keep 1 the window holds 11, so 7 and 9 are due for deletion. The delete of 9 is
// made to fail, and the one of 7 must still go through.
TEST_P(SnapshotPruningTest, DeletesOutsideTheWindowAndReportsFailuresAsDebt) {
  publish({5, 7, 9, 11});
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    // Names end in the hex id, so among 5, 7, 9 and 11 (written b) this matches snapshot 9 alone.
    if (name.view().ends_with("9")) {
      // The kind states that nothing was removed, and accordingly 9 is still in the listing after
      // the run.
      return std::unexpected(DeleteError(name, BackendError(BackendErrorKind::Unavailable, "disk said no"),
                                         DeleteFailureKind::FailedBeforeRemoval));
    }
    return std::nullopt;
  };
  auto request = LifecycleSnapshotPruningRequest::create(proof(5, 50), 1);
  ASSERT_TRUE(request.has_value());
  auto outcome = prune_snapshots_with_proof(snapshots, *request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleSnapshotPruningStatus::Completed);
  EXPECT_EQ(ids(outcome->pruned), (std::vector<uint64_t>{7}));
  // A failed delete leaves no entry here; it is found in delete_failures. This list therefore goes
  // with pruned and not with the deletes attempted.
  EXPECT_EQ(outcome->delete_outcomes.size(), 1u);
  EXPECT_EQ(ids(outcome->retained), (std::vector<uint64_t>{5, 11}));
  ASSERT_EQ(outcome->delete_failures.size(), 1u);
  EXPECT_EQ(outcome->delete_failures[0].snapshot_id, 9u);
  // The proof was healthy, so this degraded health comes from the pruning itself. The failure is
  // passed on as debt and does not turn the call into an error.
  EXPECT_EQ(outcome->recovery_health,
            RecoveryHealth::degraded(2, {{"snapshot pruning delete failure", std::nullopt, 9}}));
  env.fault->on_delete = nullptr;
  EXPECT_EQ(ids(snapshots.list_snapshots().value()), (std::vector<uint64_t>{5, 9, 11}));

  // Completed even with a failed delete; the failure shows as a fault.
  const MaintenanceOutcome m = outcome->maintenance_outcome();
  EXPECT_TRUE(m.is_completed());
  // Pruned names come first, then retained, then failed: 7, then 5 and 11, then 9. The whole is
  // not in id order, so readers must not assume that it is.
  EXPECT_EQ(m.objects, (std::vector<std::string>{"snapshots/0000000000000007", "snapshots/0000000000000005",
                                                 "snapshots/000000000000000b", "snapshots/0000000000000009"}));
  EXPECT_EQ(m.object_count, 4u);
  EXPECT_EQ(m.unit_count, 1u);
  EXPECT_EQ(m.byte_count, 0u);
  EXPECT_EQ(m.fault_count, 1u);
  EXPECT_EQ(m.task_count, 1u);
}

// Sets the limit of the debt rule: one delete may fail and be reported, but without a listing
// there is nothing to decide on, so the call returns an error.
TEST_P(SnapshotPruningTest, ServiceFailureIsALowerLayerError) {
  publish({1, 2});
  // The proof is complete, so the pruning gets as far as the listing, where this hook breaks it.
  env.fault->on_list = [](const ObjectPrefix&) -> std::optional<Result<std::vector<ObjectName>, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "listing broke"));
  };
  auto request = LifecycleSnapshotPruningRequest::create(proof(2, 20), 1);
  ASSERT_TRUE(request.has_value());
  auto outcome = prune_snapshots_with_proof(snapshots, *request);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(outcome.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(outcome.error().reason(), "snapshot pruning failed");
  // The service's own error stays reachable through the wrapper. The pointer is null if the source
  // has another type, so it is checked before use.
  const auto* source = outcome.error().source_as<service::SnapshotServiceError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind(), service::SnapshotServiceError::Kind::List);
}

// Recovery starts from the snapshot the database manifest names; a pruning
// under a proof from that manifest must leave it loadable, keep the newest
// window, and delete exactly the snapshots the retention decisions prune.
TEST_P(SnapshotPruningTest, NeverRemovesTheLiveSnapshotOrTheKeepWindow) {
  // Manifest and snapshots share one backend, as they must for the reload at the end of a round to
  // stand for a recovery.
  service::DatabaseManifestService manifests(env.handle);
  ASSERT_TRUE(manifests.create_initial(kDb, "identity").has_value());
  // The seed is fixed, so a failing round can be reproduced by running the test again.
  std::mt19937_64 rng(0x5eed'10107);
  // The model of what should be stored. Being a sorted set, it can be compared directly with the
  // listing, which comes in id order.
  std::set<uint64_t> present;
  uint64_t total_pruned = 0;
  for (int round = 0; round < 12; ++round) {
    // New checkpoints arrive, and the manifest moves its live snapshot to one of them.
    const int fresh = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < fresh; ++i) {
      // Ids run from 1 to 200 and leave out 0, which the request refuses as a live id. A new id
      // can be lower than those already stored and so may be outside the window at once.
      const uint64_t id = 1 + rng() % 200;
      // A repeated id is skipped, so no snapshot is published twice.
      if (present.insert(id).second) {
        ASSERT_TRUE(snapshots.publish_create(snapshot_request(id)).has_value());
      }
    }
    // Taken before the pruning, as the window check below needs the state the decisions were made
    // on. It is never empty: the first round adds at least one id, and the live one survives each
    // round.
    std::vector<uint64_t> ordered(present.begin(), present.end());
    // Drawn from everything stored and not just from the new arrivals, so the live snapshot can
    // move back to an older id and often lies outside the window.
    const uint64_t live = ordered[rng() % ordered.size()];
    service::DatabaseManifest manifest = manifests.load_required().value();
    manifest.snapshot_id = live;
    manifest.snapshot_watermark = live * 10;
    ASSERT_TRUE(manifests.publish_current(manifest).has_value());

    const uint64_t keep = rng() % 4;  // 0 counts as 1
    const LifecycleRetentionRequest retention{.keep_latest_snapshots = keep, .scope = Scope::global()};
    // Loaded again after publishing, so the proof rests on the manifest as stored, the way
    // recovery would find it.
    const service::DatabaseManifest loaded = manifests.load_required().value();
    LifecycleRetentionProof retention_proof = build_retention_proof(retention, &loaded, RecoveryHealth::healthy());
    ASSERT_TRUE(retention_proof.is_complete());

    const auto listed = snapshots.list_snapshots().value();
    // Decides on the same listing and proof that the pruning is about to use, but deletes nothing.
    // This gives an independent prediction to hold the pruning against.
    const LifecycleRetentionOutcome decided = retention_outcome_for_scope(retention, retention_proof, listed);
    std::set<uint64_t> predicted_pruned;
    // Stops at the size of the listing, because the global scope adds two delegated records after
    // the snapshots that match no listed object.
    for (size_t i = 0; i < listed.size(); ++i) {
      // Snapshot records come first and in id order, like the listing.
      if (decided.decisions[i].decision == LifecycleRetentionDecision::Prune) {
        predicted_pruned.insert(listed[i].snapshot_id);
      }
    }

    // The keep count is passed on its own and not read from the proof. It must equal the one in
    // the retention request, or prediction and pruning would use different windows.
    auto request = LifecycleSnapshotPruningRequest::create(retention_proof, keep);
    ASSERT_TRUE(request.has_value());
    auto outcome = prune_snapshots_with_proof(snapshots, *request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    const auto pruned = ids(outcome->pruned);
    EXPECT_EQ(std::set<uint64_t>(pruned.begin(), pruned.end()), predicted_pruned);
    // The set comparison above would hide an id reported twice; comparing the counts does not.
    EXPECT_EQ(decided.prune_count, pruned.size());
    // The model follows what the pruning reports, so a deletion that went unreported shows up in
    // the listing check at the end of the round.
    for (uint64_t id : pruned) present.erase(id);
    total_pruned += pruned.size();

    EXPECT_TRUE(present.contains(live));
    // Presence in the model is not enough: loading with the database id and codec shows that the
    // live snapshot can still be read.
    auto reloaded = snapshots.load_required_for_codec(live, kDb, "identity");
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().to_string();
    // The newest max(keep, 1) snapshots survive whatever the live one is.
    const size_t window = std::min<size_t>(std::max<uint64_t>(keep, 1), ordered.size());
    for (size_t i = ordered.size() - window; i < ordered.size(); ++i) EXPECT_TRUE(present.contains(ordered[i]));
    // The extra place is for a live snapshot older than the window. With ids 3, 8, 20, 50, live 3
    // and keep 2, the survivors are 3, 20 and 50.
    EXPECT_LE(present.size(), window + 1);
    EXPECT_EQ(ids(snapshots.list_snapshots().value()), std::vector<uint64_t>(present.begin(), present.end()));
  }
  // Guards against a run in which almost nothing was pruned and the checks above held for want of
  // work.
  EXPECT_GT(total_pruned, 5u);
}

// The printed names follow the parameter, so a failure shows which backend it belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, SnapshotPruningTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

}  // namespace
}  // namespace retention_snapshot_pruning_test
}  // namespace morvex::storage::lifecycle
