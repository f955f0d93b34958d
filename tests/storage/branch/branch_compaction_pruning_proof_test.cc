/*
 * Checks when a proof may authorise dropping rows, in three layers. The intrinsic checks look at
 * the proof alone, validate_for_branch compares it with the branch and the candidate, and the
 * policy-specific checks read the candidate's tables for the chosen mode. A fingerprint ties a
 * proof to one state, so a proof has to be made after the branch is set up, and a later commit
 * makes it stale. The order of checks is part of what is tested, as it decides which kind a caller
 * sees.
 */
#include "storage/branch/branch_compaction_pruning_proof.h"

#include <gtest/gtest.h>

#include "branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/branch/branch_compaction_pruning_fingerprint.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace branch_compaction_pruning_proof_test {
namespace {

using Kind = BranchCompactionInvalidity::Kind;
using test::CompactionFixture;
using Target = BranchCompactionTarget;

// Returns Generic after recording a failure when the call succeeded or failed with another error
// type. The caller's comparison then reports a mismatch instead of reading through a null pointer.
Kind kind_of(const Result<void, BranchRuntimeError>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value()) return Kind::Generic;
  const auto* invalid = r.error().get_if<branch_error::InvalidCompaction>();
  EXPECT_NE(invalid, nullptr) << r.error().to_string();
  return invalid == nullptr ? Kind::Generic : invalid->reason.kind();
}

// A proof that passes every check for the fixture's current state.
BranchCompactionPruningProof valid_proof(BranchLocalState& state, uint64_t floor) {
  BranchCompactionPruningProof proof;
  proof.branch_id = state.branch_id();
  proof.proof_epoch = 1;
  proof.recovery_health_epoch = 1;
  // Computed from the state as it is now, so call this after the last change to rows or tables.
  proof.branch_state_fingerprint = branch_pruning_fingerprint(state);
  proof.retained_version_floor = floor;
  // Must be at least the state's highest commit version. A branch without commits has none, and
  // the floor is then the lowest value that does not break the rule that the floor may not exceed
  // the visible version.
  proof.visible_version = state.max_commit_version() ? state.max_commit_version()->get() : floor;
  proof.retained_timestamp_floor = 1'000'000;
  proof.bottommost_proof = true;
  proof.no_readable_inherited_layers = true;
  proof.candidate_tables_not_shared = true;
  proof.recovery_health = 1;
  return proof;
}

TEST(BranchCompactionPruningProofTest, IntrinsicChecksInOrder) {
  // Several fields sit exactly on their limits: floor, manifest coverage and pinned version are
  // all 5, and the TTL cutoff equals the timestamp floor at 100. Passing shows that these limits
  // are inclusive, so the cases below need to move a field by just one.
  BranchCompactionPruningProof good;
  good.proof_epoch = 1;
  good.recovery_health_epoch = 1;
  good.branch_state_fingerprint = 7;
  good.retained_version_floor = 5;
  good.visible_version = 9;
  good.table_manifest_coverage = 5;
  good.oldest_pinned_version = 5;
  good.retained_timestamp_floor = 100;
  good.ttl_cutoff = 100;
  EXPECT_TRUE(validate_pruning_proof_intrinsic(good).has_value());

  struct Case {
    std::function<void(BranchCompactionPruningProof&)> edit;
    Kind kind;
    std::string message;
  };
  // Each case but the last also breaks a later check, and the earlier one must be reported. In the
  // fourth, visible version 4 is below floor 5 and the pin at 1 is below it too, yet
  // RetainedFloorAboveVisible wins.
  const std::vector<Case> cases = {
      {[](auto& p) { p.proof_epoch = 0; p.recovery_health_epoch = 0; }, Kind::ProofEpochInvalid,
       "row pruning proof epoch must be nonzero"},
      {[](auto& p) { p.recovery_health_epoch = 0; p.branch_state_fingerprint = 0; }, Kind::ProofUnsafeRecoveryHealth,
       "row pruning recovery health epoch must be nonzero"},
      {[](auto& p) { p.branch_state_fingerprint = 0; p.visible_version = 1; }, Kind::ProofFingerprintInvalid,
       "row pruning branch state fingerprint must be nonzero"},
      {[](auto& p) { p.visible_version = 4; p.oldest_pinned_version = 1; }, Kind::RetainedFloorAboveVisible,
       "row pruning retained version floor must not exceed visible version"},
      {[](auto& p) { p.oldest_pinned_version = 4; p.table_manifest_coverage = 6; }, Kind::PinnedViewBelowFloor,
       "row pruning proof is blocked by pinned read history"},
      {[](auto& p) { p.table_manifest_coverage = 6; p.ttl_cutoff = 101; }, Kind::TableManifestCoverageBeyondFloor,
       "row pruning table manifest coverage must include retained floor"},
      {[](auto& p) { p.ttl_cutoff = 101; }, Kind::TtlCutoffExceedsTimestampFloor,
       "row pruning TTL cutoff must not exceed retained timestamp floor"},
  };
  for (const auto& c : cases) {
    auto proof = good;
    c.edit(proof);
    auto result = validate_pruning_proof_intrinsic(proof);
    EXPECT_EQ(kind_of(result), c.kind);
    EXPECT_EQ(result.error().to_string(), "branch compaction request is invalid: " + c.message);
  }

  // Each helper returns a new proof inside a result, so the marks add up by passing one output to
  // the next.
  auto marked = BranchCompactionPruningProof::with_no_readable_inherited_layers(good).value();
  marked = BranchCompactionPruningProof::with_candidate_tables_not_shared(marked).value();
  marked = BranchCompactionPruningProof::with_recovery_health(marked, 1).value();
  EXPECT_TRUE(marked.no_readable_inherited_layers && marked.candidate_tables_not_shared);
  EXPECT_EQ(marked.recovery_health, 1);
  // The helpers run the intrinsic checks as well, so a mark cannot be put on a proof that is
  // already invalid.
  auto broken = good;
  broken.proof_epoch = 0;
  EXPECT_FALSE(BranchCompactionPruningProof::with_recovery_health(broken, 1).has_value());
}

TEST(BranchCompactionPruningProofTest, FingerprintFollowsTheFeedOrder) {
  CompactionFixture f(2);
  // An empty branch: its id, the active memtable's row count, no frozen
  // memtables, two empty levels, no inherited layers.
  uint64_t h = 14695981039346656037ULL;
  // FNV-1a over the eight bytes of v, lowest byte first, which makes the result independent of the
  // machine's byte order. The hash is rebuilt by hand so that a change to the order or width of
  // the fed values is noticed.
  auto feed = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ static_cast<uint8_t>(v >> (8 * i))) * 1099511628211ULL;
  };
  // The length of the id goes in before its bytes.
  feed(16);
  for (uint8_t b : f.id().bytes()) h = (h ^ b) * 1099511628211ULL;
  feed(0);
  feed(0);
  // These values are each preceded by their length of 8, unlike the two zeros above. Leaving the
  // lengths out would give another hash.
  for (uint64_t v : {uint64_t{2}, uint64_t{0}, uint64_t{0}, uint64_t{1}, uint64_t{0}, uint64_t{0}}) {
    feed(8);
    feed(v);
  }
  EXPECT_EQ(branch_pruning_fingerprint(f.state()), h);

  // Every change of rows or tables moves it.
  std::vector<uint64_t> seen{h};
  // Compares with all earlier fingerprints, not just the last, so a change that brings back an
  // older value fails too.
  auto moved = [&] {
    const uint64_t now = branch_pruning_fingerprint(f.state());
    for (uint64_t old : seen) EXPECT_NE(now, old);
    seen.push_back(now);
  };
  ASSERT_TRUE(f.state().append_committed_row(test::row(test::pkey("a"), 1)).has_value());
  moved();
  // Rotation changes no row, just which memtable holds it, and the fingerprint must still move.
  f.state().rotate_active();
  moved();
  f.add(1, 1, 2);
  moved();
  f.add(1, 3, 4, 1, "other");
  moved();
  // A clone has the same content, so the hash may not depend on addresses or on object identity.
  EXPECT_EQ(branch_pruning_fingerprint(f.state().clone()), seen.back());
}

TEST(BranchCompactionPruningProofTest, ValidateForBranchChecksInOrder) {
  CompactionFixture f(3);
  f.add(2, 1, 4, 3);
  f.add(2, 5, 8, 4);
  auto candidate = *BranchCompactionPlanner(f.state())
                        .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 2)))
                        .value()
                        .candidate;
  // The highest commit version in the two tables is 4, so floor and visible version are both 4
  // here.
  const auto good = valid_proof(f.state(), 4);
  for (auto mode : {BranchCompactionRowPolicy::PruneVersions, BranchCompactionRowPolicy::ElideTombstones}) {
    EXPECT_TRUE(BranchCompactionPruningProof::validate_for_branch(good, f.state(), candidate, mode).has_value());
  }

  struct Case {
    std::function<void(BranchCompactionPruningProof&)> edit;
    Kind kind;
  };
  // Again each case but the last leaves a later check broken as well. The third lowers the floor
  // along with the visible version: with the floor still at 4, the intrinsic check would refuse
  // the proof before it was compared with the state. Elision is the mode used because the last
  // case, a missing bottommost proof, concerns tombstones.
  const std::vector<Case> cases = {
      {[](auto& p) { p.branch_id = test::branch(0x22); p.branch_state_fingerprint += 1; }, Kind::ProofBranchMismatch},
      {[](auto& p) { p.branch_state_fingerprint += 1; p.visible_version = 4; p.retained_timestamp_floor.reset(); },
       Kind::ProofStale},
      {[](auto& p) { p.visible_version = 3; p.retained_version_floor = 3; p.retained_timestamp_floor.reset(); },
       Kind::ProofVisibleVersionBelowState},
      {[](auto& p) { p.retained_timestamp_floor.reset(); p.no_readable_inherited_layers = false; },
       Kind::RetainedTimestampFloorMissing},
      {[](auto& p) { p.no_readable_inherited_layers = false; p.candidate_tables_not_shared = false; },
       Kind::InheritedLayerUnknown},
      {[](auto& p) { p.candidate_tables_not_shared = false; p.recovery_health = 2; }, Kind::SharedTableSafetyUnknown},
      {[](auto& p) { p.recovery_health = 2; p.bottommost_proof = false; }, Kind::ProofUnsafeRecoveryHealth},
      {[](auto& p) { p.bottommost_proof = false; }, Kind::TombstoneElisionMissing},
  };
  for (const auto& c : cases) {
    auto proof = good;
    c.edit(proof);
    EXPECT_EQ(kind_of(BranchCompactionPruningProof::validate_for_branch(proof, f.state(), candidate,
                                                                        BranchCompactionRowPolicy::ElideTombstones)),
              c.kind);
  }
  // Keep-all needs only the intrinsic checks.
  auto other = good;
  // A foreign branch id is accepted here although it is the first thing refused for a pruning
  // mode, since keeping all rows relies on nothing the proof says about the branch.
  other.branch_id = test::branch(0x22);
  EXPECT_TRUE(BranchCompactionPruningProof::validate_for_branch(other, f.state(), candidate,
                                                                BranchCompactionRowPolicy::KeepAll)
                  .has_value());

  // Timestamp coverage: none refuses; retained from T passes only floors at or after T.
  BranchPlacements(f.state()).set_timestamp_coverage(BranchTimestampCoverage::unknown());
  EXPECT_EQ(kind_of(BranchCompactionPruningProof::validate_for_branch(good, f.state(), candidate,
                                                                      BranchCompactionRowPolicy::PruneVersions)),
            Kind::TimestampFloorWithoutCoverage);
  // Coverage starts one unit after the floor of 1'000'000, so history at the floor itself is not
  // covered. The same proof passes once coverage starts exactly there, which also shows that
  // changing coverage does not alter the fingerprint.
  BranchPlacements(f.state()).set_timestamp_coverage(
      BranchTimestampCoverage::retained_from(core::Timestamp(1'000'001)));
  EXPECT_EQ(kind_of(BranchCompactionPruningProof::validate_for_branch(good, f.state(), candidate,
                                                                      BranchCompactionRowPolicy::PruneVersions)),
            Kind::TimestampFloorWithoutCoverage);
  BranchPlacements(f.state()).set_timestamp_coverage(
      BranchTimestampCoverage::retained_from(core::Timestamp(1'000'000)));
  EXPECT_TRUE(BranchCompactionPruningProof::validate_for_branch(good, f.state(), candidate,
                                                                BranchCompactionRowPolicy::PruneVersions)
                  .has_value());

  // A commit after the proof makes it stale.
  ASSERT_TRUE(f.state().append_committed_row(test::row(test::pkey("z", "default", 0x20, 0x11), 5)).has_value());
  // The new commit at version 5 also puts the proof's visible version of 4 below the state, but
  // the fingerprint is compared first and gives the kind.
  EXPECT_EQ(kind_of(BranchCompactionPruningProof::validate_for_branch(good, f.state(), candidate,
                                                                      BranchCompactionRowPolicy::PruneVersions)),
            Kind::ProofStale);
}

TEST(BranchCompactionPruningProofTest, InheritedLayersRefuseEveryPruningMode) {
  const auto parent_id = test::branch(0x33);
  auto parent_table = test::owned_table(parent_id, "p1", test::key_rows(0x33, 1, 3, 1, 10), 0);
  BranchLevels layer_levels(1);
  layer_levels[0].push_back(parent_table);
  auto layer = BranchInheritedLayer::create({parent_id, core::CommitVersion(1), 1, BranchInheritedLayerStatus::Available},
                                            std::move(layer_levels))
                   .value();
  auto state = BranchLocalState::create(test::branch(0x11), test::branch_config(3)).value();
  state.mark_complete_from_birth();
  std::vector<BranchInheritedLayer> layers;
  layers.push_back(std::move(layer));
  ASSERT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
  // Filled in by hand because the state has no tables of its own to plan over. Level 2 is the last
  // of three, and bottommost is set, so neither can be the cause of a refusal.
  BranchCompactionCandidate candidate;
  candidate.branch_id = state.branch_id();
  candidate.bottommost = true;
  candidate.output_level = 2;
  // Made after the layer is attached, so its fingerprint matches. The proof claims that there are
  // no readable inherited layers, and the refusal shows that the state is consulted and the claim
  // alone is not enough.
  auto proof = valid_proof(state, 1);
  // Gives the TTL mode the cutoff it needs, so that it too is refused for the layer and not for a
  // missing cutoff.
  proof.ttl_cutoff = 5;
  for (auto mode : {BranchCompactionRowPolicy::PruneVersions, BranchCompactionRowPolicy::ElideTombstones,
                    BranchCompactionRowPolicy::ExpireTtl}) {
    EXPECT_EQ(kind_of(BranchCompactionPruningProof::validate_for_branch(proof, state, candidate, mode)),
              Kind::InheritedLayerUnsafe);
  }
}

TEST(BranchCompactionPruningProofTest, PolicySpecificSafety) {
  CompactionFixture f(3);
  const auto k = [](const char* key) { return test::pkey(key, "default", 0x20, CompactionFixture::kFill); };
  // Key b has its value at 5 above its tombstone at 3. A newer value over a tombstone is no risk;
  // the danger is an older value beneath one.
  f.add_rows(2, {test::tombstone(k("a"), 3), test::row(k("b"), 5), test::tombstone(k("b"), 3), test::row(k("c"), 1)});
  f.add_rows(2, {test::row(k("d"), 2), test::tombstone(k("e"), 4)});
  f.add_rows(1, {test::row(k("a"), 7)});
  auto bottom = *BranchCompactionPlanner(f.state())
                     .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 2)))
                     .value()
                     .candidate;
  // Reused after more tables are added, which works because the policy-specific checks do not
  // compare fingerprints.
  auto proof = valid_proof(f.state(), 4);
  const auto& levels = f.state().levels();

  // Tombstones at 3 lie below floor 4; nothing older hides under them.
  EXPECT_TRUE(validate_policy_specific_safety(levels, bottom, BranchCompactionRowPolicy::ElideTombstones, proof)
                  .has_value());
  // An older value under an elidable tombstone.
  f.add_rows(2, {test::tombstone(k("f"), 3), test::row(k("f"), 2, "v", 1000, 500)});
  auto three = *BranchCompactionPlanner(f.state())
                    .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 3)))
                    .value()
                    .candidate;
  auto risk = validate_policy_specific_safety(f.state().levels(), three, BranchCompactionRowPolicy::ElideTombstones, proof);
  EXPECT_EQ(kind_of(risk), Kind::TombstoneResurrectionRisk);
  EXPECT_EQ(risk.error().to_string(),
            "branch compaction request is invalid: row pruning tombstone elision would resurrect an older value");
  // Expired or not: reads bounded by version do not apply expiry.
  auto with_cutoff = proof;
  // The value's expiry of 500 is before the cutoff of 600, so it counts as expired and still
  // blocks the elision.
  with_cutoff.ttl_cutoff = 600;
  EXPECT_EQ(kind_of(validate_policy_specific_safety(f.state().levels(), three, BranchCompactionRowPolicy::ElideTombstones,
                                                    with_cutoff)),
            Kind::TombstoneResurrectionRisk);
  // With the tombstone above the floor it is not elided, so nothing can resurface.
  auto low = proof;
  // The floor now equals the tombstone's version, and a tombstone at the floor is retained.
  low.retained_version_floor = 3;
  EXPECT_TRUE(validate_policy_specific_safety(f.state().levels(), three, BranchCompactionRowPolicy::ElideTombstones, low)
                  .has_value());

  // Key a is then on levels zero, one and two. Compacting level zero writes to level one while
  // level two still holds a tombstone for a, which makes this candidate not bottommost.
  f.add_rows(0, {test::row(k("a"), 8)});
  auto not_bottom =
      *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_l0())).value().candidate;
  ASSERT_EQ(not_bottom.output_level, 1);
  EXPECT_EQ(kind_of(validate_policy_specific_safety(levels, not_bottom, BranchCompactionRowPolicy::ElideTombstones, proof)),
            Kind::TombstoneElisionNotBottommost);
  // No cutoff is set yet, so TTL pruning is refused even for the bottommost candidate. With a
  // cutoff, the candidate's position decides.
  auto ttl = proof;
  EXPECT_EQ(kind_of(validate_policy_specific_safety(levels, bottom, BranchCompactionRowPolicy::ExpireTtl, ttl)),
            Kind::TtlElisionMissing);
  ttl.ttl_cutoff = 10;
  EXPECT_EQ(kind_of(validate_policy_specific_safety(levels, not_bottom, BranchCompactionRowPolicy::ExpireTtl, ttl)),
            Kind::TtlElisionNotBottommost);
  EXPECT_TRUE(validate_policy_specific_safety(levels, bottom, BranchCompactionRowPolicy::ExpireTtl, ttl).has_value());
  // Pruning versions is allowed above the bottom as well, unlike the other two modes.
  EXPECT_TRUE(validate_policy_specific_safety(levels, not_bottom, BranchCompactionRowPolicy::PruneVersions, proof)
                  .has_value());

  auto missing = bottom;
  // The branch has levels 0 to 2, so this ref points at no level at all.
  missing.input_refs[0].level = 5;
  EXPECT_EQ(kind_of(validate_policy_specific_safety(levels, missing, BranchCompactionRowPolicy::ElideTombstones, proof)),
            Kind::CandidateMissingLevel);
  // Starts again from the intact candidate, because the bad level from the previous step would be
  // reported first. The broken ref is placed among the overlaps to show that those are looked up
  // as well as the inputs.
  missing = bottom;
  missing.overlap_refs.push_back(missing.input_refs[0]);
  missing.overlap_refs[0].index = 9;
  EXPECT_EQ(kind_of(validate_policy_specific_safety(levels, missing, BranchCompactionRowPolicy::ElideTombstones, proof)),
            Kind::CandidateMissingTable);
}

}  // namespace
}  // namespace branch_compaction_pruning_proof_test
}  // namespace morvex::storage::branch
