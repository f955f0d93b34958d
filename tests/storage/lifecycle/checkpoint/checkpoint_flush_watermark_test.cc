// Raising the flush watermark over a real database manifest in a temp
// directory: which proofs are accepted, the order of the refusals, that a
// refusal leaves the stored manifest byte for byte as it was, and the
// current-epoch check of table-manifest proofs.
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"

#include <gtest/gtest.h>

#include "fixtures/service_backends.h"
#include "storage/lifecycle/table_manifest/flush_coverage_fixture.h"

namespace morvex::storage::lifecycle {
namespace checkpoint_flush_watermark_test {
namespace {

using morvex::testing::coverage;
using Proof = LifecycleFlushWatermarkProof;

const service::DatabaseId kDatabase = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Checks the error kind without ending the test, then hands back the reason text. A case that
// compares only the reason therefore still checks that the failure is of the incomplete-proof
// kind, and a wrong kind prints the full error.
std::string refusal(const LifecycleError& error) {
  EXPECT_EQ(error.kind(), LifecycleError::Kind::WalRetentionProofIncomplete) << error.debug_string();
  return std::string(error.reason());
}

// The health epoch comes last here so that it can default to 1, while create() takes it third,
// before the branches. Mind the order when you pass epochs: coverage_proof(26, 5, branches, 7)
// means candidate 26, manifest epoch 5 and health epoch 7.
LifecycleTableManifestFlushCoverageProof coverage_proof(uint64_t candidate, uint64_t manifest_epoch,
                                                        std::vector<LifecycleTableManifestBranchCoverage> branches,
                                                        uint64_t health_epoch = 1) {
  return LifecycleTableManifestFlushCoverageProof::create(candidate, manifest_epoch, health_epoch,
                                                          std::move(branches))
      .value();
}

// Both ends are included: versions(23, 26) gives 23, 24, 25, 26. If first is greater than last,
// the list is empty.
std::vector<uint64_t> versions(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t v = first; v <= last; ++v) out.push_back(v);
  return out;
}

// Fills in both the manifest and the health epoch. Cases that need one of them absent build the
// struct directly with std::nullopt instead.
FlushWatermarkCurrentEpochs epochs(uint64_t manifest, uint64_t health,
                                   std::vector<std::pair<core::BranchId, uint64_t>> branches) {
  return FlushWatermarkCurrentEpochs{manifest, health, std::move(branches)};
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own backend
// and a freshly created manifest, and nothing recorded by one test is seen by the next.
class FlushWatermarkPersistTest : public ::testing::Test {
 protected:
  // The initial manifest has to exist before record() or flushed_through() can load it. A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(manifests.create_initial(kDatabase, "identity").has_value()); }

  // Records a checkpoint at `watermark` and optionally a flushed-through id.
  void record(std::optional<uint64_t> watermark, std::optional<uint64_t> flushed) {
    // Loads, changes and publishes the whole manifest, so fields not named here keep their values.
    // Passing std::nullopt clears a value left by an earlier call, which lets one test move
    // through several recorded states.
    auto manifest = manifests.load_required().value();
    manifest.snapshot_watermark = watermark;
    // Snapshot id and watermark are set or cleared together, so the manifest never records one
    // without the other. The id is a fixed 1 because these tests only vary the watermark.
    manifest.snapshot_id = watermark.has_value() ? std::optional<uint64_t>(1) : std::nullopt;
    manifest.flushed_through_commit_id = flushed;
    ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  }
  // Returns the encoded object instead of the parsed manifest, so comparing two images covers each
  // stored field, not just the flushed-through id. The read goes to the inner backend, not through
  // the manifest service.
  format::Bytes stored() const {
    return env.fault->inner().read_object(ObjectName::create("manifest/current").value()).value();
  }
  // Loads the manifest anew on each call, so the tests see what was published and not a value kept
  // in memory.
  std::optional<uint64_t> flushed_through() const {
    return manifests.load_required().value().flushed_through_commit_id;
  }
  // Leaving out the epochs passes std::nullopt. That is enough for checkpoint proofs and for
  // candidates already persisted, but a table-manifest proof that has to extend the watermark is
  // refused without them.
  LifecycleResult<FlushWatermarkPersistResult> persist(
      std::optional<uint64_t> visible, uint64_t candidate, const Proof& proof,
      const std::optional<FlushWatermarkCurrentEpochs>& current = std::nullopt) {
    return persist_flush_watermark_inner(manifests, visible, candidate, proof, current);
  }

  // Must stay declared before manifests, which is constructed from env.handle. Members are built
  // in declaration order and destroyed in reverse, so the backend also outlives the service.
  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  service::DatabaseManifestService manifests{env.handle};
};

// Each bound is met with equality or room to spare: candidate 40 is within visible version 50,
// equals the proof's 40 and equals the recorded snapshot watermark 40. The last result field is
// false when the call raised the stored id and true when the id was already covered.
TEST_F(FlushWatermarkPersistTest, CheckpointProofRaisesTheWatermark) {
  record(40, std::nullopt);
  auto persisted = persist(50, 40, Proof{Proof::Checkpoint{40}});
  ASSERT_TRUE(persisted.has_value()) << persisted.error().to_string();
  EXPECT_EQ(*persisted, (FlushWatermarkPersistResult{40, 40, false}));
  EXPECT_EQ(flushed_through(), 40u);
  // The same candidate again writes nothing.
  const auto image = stored();
  EXPECT_EQ(persist(50, 40, Proof{Proof::Checkpoint{40}}).value(), (FlushWatermarkPersistResult{40, 40, true}));
  EXPECT_EQ(stored(), image);
}

// With 30 recorded as flushed through, a candidate of 30 or less succeeds whatever the proof
// holds, as long as it passes the checks made before the manifest is read. The visible version of
// 100 keeps that earlier check out of the way.
TEST_F(FlushWatermarkPersistTest, AlreadyPersistedCandidatesAreNotExaminedFurther) {
  record(10, 30);
  const auto image = stored();
  // Apart from AlreadyPersisted, these proofs could not raise the watermark to 30: table object
  // facts are no recovery proof, Checkpoint{1} ends below 30, and the table-manifest proof lists
  // no versions and comes without current epochs.
  const Proof proofs[] = {Proof{Proof::TableObjectFacts{}}, Proof{Proof::AlreadyPersisted{}},
                          Proof{Proof::Checkpoint{1}}, Proof{Proof::TableManifest{coverage_proof(30, 1, {coverage(1, 1, 30, {})})}}};
  for (const Proof& proof : proofs) {
    auto persisted = persist(100, 30, proof);
    ASSERT_TRUE(persisted.has_value()) << debug_string(proof) << ": " << persisted.error().to_string();
    EXPECT_EQ(*persisted, (FlushWatermarkPersistResult{30, 30, true}));
  }
  // A candidate below the recorded 30 is reported back as itself, so the result holds 25 and not
  // 30. The stored id must not drop to 25, which the image comparison below confirms.
  EXPECT_EQ(persist(100, 25, Proof{Proof::TableObjectFacts{}}).value(), (FlushWatermarkPersistResult{25, 25, true}));
  EXPECT_EQ(stored(), image);
}

// Refusals that come before the manifest is read, or that it decides;
// every one leaves the stored manifest as it was.
TEST_F(FlushWatermarkPersistTest, RefusalsInOrderLeaveTheManifestUnchanged) {
  // Leaves a span between flushed-through 15 and snapshot watermark 20. Candidate 18 falls inside
  // it: not yet persisted, but within the checkpoint, so only the kind of proof decides.
  // Candidates 21 and 25 lie above both values.
  record(20, 15);
  const auto proof10 = coverage_proof(10, 1, {coverage(1, 1, 12, {})});
  struct Case {
    std::optional<uint64_t> visible;
    uint64_t candidate;
    Proof proof;
    const char* reason;
  };
  // The neighbours show which check comes first. Candidate 21 with Checkpoint{20} fails on the
  // proof's own bound; with Checkpoint{30} it passes that and fails on the recorded 20. For
  // candidate 25, a lower bound of 30 leads to the checkpoint comparison (25 > 20), while a bound
  // of 21 is itself above the recorded 20. The final case gets as far as the epochs, which
  // persist() leaves out here.
  const Case cases[] = {
      {100, 0, Proof{Proof::AlreadyPersisted{}}, "flush watermark candidate must be nonzero"},
      {100, 9, Proof{Proof::TableManifest{proof10}}, "flush watermark candidate does not match table manifest proof"},
      {100, 9, Proof{Proof::TableManifestAboveCheckpoint{proof10, 5}},
       "flush watermark candidate does not match table manifest proof"},
      // Refused before the manifest (which records 15) is read.
      {5, 10, Proof{Proof::AlreadyPersisted{}}, "flush watermark candidate exceeds visible version"},
      {std::nullopt, 1, Proof{Proof::Checkpoint{1}}, "flush watermark candidate exceeds visible version"},
      {100, 21, Proof{Proof::Checkpoint{20}}, "flush watermark candidate exceeds checkpoint proof"},
      {100, 21, Proof{Proof::Checkpoint{30}}, "flush watermark candidate exceeds durable checkpoint facts"},
      {100, 18, Proof{Proof::AlreadyPersisted{}}, "flush watermark candidate is not already persisted"},
      {100, 18, Proof{Proof::TableObjectFacts{}},
       "table object flush facts are not a recovery proof for flush watermark"},
      {100, 25, Proof{Proof::TableManifestAboveCheckpoint{coverage_proof(25, 1, {coverage(1, 1, 25, {})}), 30}},
       "flush watermark candidate exceeds durable checkpoint facts"},
      {100, 25, Proof{Proof::TableManifestAboveCheckpoint{coverage_proof(25, 1, {coverage(1, 1, 25, {})}), 0}},
       "table manifest flush proof requires a nonzero checkpoint lower bound"},
      {100, 25, Proof{Proof::TableManifestAboveCheckpoint{coverage_proof(25, 1, {coverage(1, 1, 25, {})}), 21}},
       "checkpoint lower bound exceeds durable checkpoint facts"},
      {100, 25, Proof{Proof::TableManifest{coverage_proof(25, 1, {coverage(1, 1, 25, {})})}},
       "table manifest flush proof requires current manifest epoch"},
  };
  // Taken after record() and compared once after the loop, so a write by any one of the cases
  // would show up.
  const auto image = stored();
  for (const Case& c : cases) {
    auto persisted = persist(c.visible, c.candidate, c.proof);
    // Fatal, because the next line reads error(), which needs a failed result. A wrong reason is
    // non-fatal, so the remaining cases still run.
    ASSERT_FALSE(persisted.has_value()) << c.reason;
    EXPECT_EQ(refusal(persisted.error()), c.reason) << debug_string(c.proof);
  }
  EXPECT_EQ(stored(), image);
}

// Candidate 10 is already covered by the recorded 100, so a check that looked at the manifest
// first would succeed. The refusal against visible version 5, together with the read count of
// zero, pins the order.
TEST_F(FlushWatermarkPersistTest, VisibleVersionIsCheckedBeforeTheManifestIsRead) {
  record(20, 100);
  int reads = 0;
  // Installed after record(), whose own manifest load would otherwise be counted.
  env.fault->on_read = [&](const ObjectName&) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    ++reads;
    return std::nullopt;
  };
  EXPECT_EQ(refusal(persist(5, 10, Proof{Proof::AlreadyPersisted{}}).error()),
            "flush watermark candidate exceeds visible version");
  EXPECT_EQ(reads, 0);
}

TEST_F(FlushWatermarkPersistTest, TableManifestProofAboveTheRecordedWatermarks) {
  const core::BranchId a = test::branch(1), b = test::branch(2);
  record(20, 22);
  // Every version in (22, 26] in both branches, epochs as current.
  const auto proof = coverage_proof(26, 5, {coverage(1, 1, 26, versions(23, 26), 3), coverage(2, 1, 30, versions(20, 27), 4)}, 7);
  // Lists the branches in the opposite order to the proof. The call at the end succeeds, so they
  // are matched by id and not by position.
  const auto current = epochs(5, 7, {{b, 4}, {a, 3}});
  struct Case {
    std::optional<FlushWatermarkCurrentEpochs> epochs;
    const char* reason;
  };
  // Proof and candidate stay the same and only the current epochs change. Absent, zero and
  // mismatched values have separate reasons: against the proof's 5, a manifest epoch of 0 is
  // invalid and 6 makes the proof stale. In the last two cases branch 3 has no coverage in the
  // proof, and branch 2 is expected at epoch 5 where the proof has 4.
  const Case cases[] = {
      {std::nullopt, "table manifest flush proof requires current manifest epoch"},
      {FlushWatermarkCurrentEpochs{std::nullopt, 7, {{a, 3}}}, "table manifest flush proof requires current manifest epoch"},
      {FlushWatermarkCurrentEpochs{5, std::nullopt, {{a, 3}}},
       "table manifest flush proof requires current recovery health epoch"},
      {epochs(0, 7, {{a, 3}}), "table manifest flush proof manifest epoch must be nonzero"},
      {epochs(5, 0, {{a, 3}}), "table manifest flush proof recovery health epoch must be nonzero"},
      {epochs(5, 7, {{a, 3}, {b, 0}}), "table manifest flush proof branch epoch must be nonzero"},
      {epochs(5, 7, {{b, 4}, {a, 3}, {b, 4}}), "table manifest flush proof required branch epochs contain duplicates"},
      {epochs(5, 7, {}), "table manifest flush proof requires a current branch set"},
      {epochs(6, 7, {{a, 3}}), "table manifest flush proof is stale"},
      {epochs(5, 8, {{a, 3}}), "table manifest flush proof recovery health is stale"},
      {epochs(5, 7, {{a, 3}, {test::branch(3), 1}}), "table manifest flush proof is missing branch coverage"},
      {epochs(5, 7, {{a, 3}, {b, 5}}), "table manifest flush proof has stale branch manifest epoch"},
  };
  const auto image = stored();
  for (const Case& c : cases) {
    auto persisted = persist(30, 26, Proof{Proof::TableManifest{proof}}, c.epochs);
    ASSERT_FALSE(persisted.has_value()) << c.reason;
    EXPECT_EQ(refusal(persisted.error()), c.reason);
  }
  EXPECT_EQ(stored(), image);

  // The same proof that was refused above now passes with matching epochs, which shows that the
  // epochs alone caused those refusals.
  auto persisted = persist(30, 26, Proof{Proof::TableManifest{proof}}, current);
  ASSERT_TRUE(persisted.has_value()) << persisted.error().to_string();
  EXPECT_EQ(*persisted, (FlushWatermarkPersistResult{26, 26, false}));
  EXPECT_EQ(flushed_through(), 26u);
}

TEST_F(FlushWatermarkPersistTest, TableManifestProofMustExtendTheLargerRecordedWatermark) {
  const core::BranchId a = test::branch(1);
  // Versions from 21 on: enough above the flushed-through id 20, a gap above the checkpoint at 10.
  const auto proof = coverage_proof(25, 2, {coverage(1, 1, 25, versions(21, 25), 3)});
  // The snapshot watermark 10 is the only lower limit here, so versions 11 to 25 are required. The
  // proof's range of 1 to 25 is wide enough, but 11 to 20 are not listed, hence a gap and not a
  // range refusal.
  record(10, std::nullopt);
  EXPECT_EQ(refusal(persist(30, 25, Proof{Proof::TableManifest{proof}}, epochs(2, 1, {{a, 3}})).error()),
            "table manifest flush proof has a commit-version gap");
  // With 20 flushed through, the larger of 10 and 20 is the starting point, and the unchanged
  // proof now lists all that is needed, 21 to 25.
  record(10, 20);
  EXPECT_EQ(persist(30, 25, Proof{Proof::TableManifest{proof}}, epochs(2, 1, {{a, 3}})).value(),
            (FlushWatermarkPersistResult{25, 25, false}));
  // Nothing recorded at all: every version from 1 is needed.
  morvex::testing::ServiceBackend fresh_env = morvex::testing::local_service_backend();
  // A second, separate database, since the fixture's manifest already holds watermarks by now.
  service::DatabaseManifestService fresh{fresh_env.handle};
  ASSERT_TRUE(fresh.create_initial(kDatabase, "identity").has_value());
  // Same versions as the first proof, but the covered range itself starts at 21. The range check
  // fails before the versions are searched for gaps, so the reason differs.
  const auto from21 = coverage_proof(25, 2, {coverage(1, 21, 25, versions(21, 25), 3)});
  EXPECT_EQ(refusal(persist_flush_watermark_inner(fresh, 30, 25, Proof{Proof::TableManifest{from21}},
                                                  epochs(2, 1, {{a, 3}}))
                        .error()),
            "table manifest flush proof does not cover checkpoint extension range");
  const auto full = coverage_proof(25, 2, {coverage(1, 1, 25, versions(1, 25), 3)});
  EXPECT_TRUE(persist_flush_watermark_inner(fresh, 30, 25, Proof{Proof::TableManifest{full}}, epochs(2, 1, {{a, 3}}))
                  .has_value());
  EXPECT_EQ(fresh.load_required().value().flushed_through_commit_id, 25u);
}

TEST_F(FlushWatermarkPersistTest, TableManifestAboveCheckpoint) {
  const core::BranchId a = test::branch(1);
  record(10, std::nullopt);
  // Versions 9 and 10 are not listed. After the first call records 8, this proof is enough only if
  // the extension starts above the snapshot watermark 10; starting above 8 would leave a gap.
  const auto proof = coverage_proof(16, 2, {coverage(1, 1, 16, versions(11, 16), 3)});
  // At or below the lower bound it is a checkpoint proof against the recorded snapshot.
  EXPECT_EQ(persist(30, 8, Proof{Proof::TableManifestAboveCheckpoint{coverage_proof(8, 2, {coverage(1, 1, 16, {})}), 9}})
                .value(),
            (FlushWatermarkPersistResult{8, 8, false}));
  // The recorded flushed-through id 8 lies below the snapshot watermark 10: the proof extends 10.
  auto persisted = persist(30, 16, Proof{Proof::TableManifestAboveCheckpoint{proof, 10}}, epochs(2, 1, {{a, 3}}));
  ASSERT_TRUE(persisted.has_value()) << persisted.error().to_string();
  EXPECT_EQ(flushed_through(), 16u);
}

TEST_F(FlushWatermarkPersistTest, ManifestServiceFailuresAreLowerLayerErrors) {
  record(40, std::nullopt);
  // Set after record(), which has to publish successfully first. The candidate and proof are the
  // ones accepted in CheckpointProofRaisesTheWatermark, so the injected publish error is the sole
  // cause of failure.
  env.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode, const auto&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    return std::unexpected(backend::PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable,
                                                                             "injected"),
                                                 backend::PublishFailureKind::FailedBeforeVisibility));
  };
  auto failed = persist(50, 40, Proof{Proof::Checkpoint{40}});
  ASSERT_FALSE(failed.has_value());
  // refusal() does not fit here because it expects the incomplete-proof kind. A service failure is
  // kept apart from a rejected proof, and the original service error stays reachable as its
  // source.
  EXPECT_EQ(failed.error().kind(), LifecycleError::Kind::LowerLayer);
  EXPECT_EQ(failed.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(failed.error().reason(), "database manifest service failed");
  EXPECT_NE(failed.error().source_as<service::ManifestServiceError>(), nullptr);
  // Needs a working manifest read, so it has to come before the read hook is installed below.
  EXPECT_EQ(flushed_through(), std::nullopt);

  // The publish hook is still in place, but the manifest is read before anything is published, so
  // this call fails on the read. Both failures give the same reason text.
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::PermissionDenied, "denied"));
  };
  auto unread = persist(50, 40, Proof{Proof::Checkpoint{40}});
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().reason(), "database manifest service failed");
}

}  // namespace
}  // namespace checkpoint_flush_watermark_test
}  // namespace morvex::storage::lifecycle
