// Table-manifest coverage proofs: the refusals of coverages and proofs in
// their order, the gap test above a checkpoint, proofs built from real
// tables and manifests, the range cover recovery asks for and the memtable
// query of the watermark task.
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/layout.h"
#include "flush_coverage_fixture.h"

namespace morvex::storage::lifecycle {
namespace table_manifest_flush_coverage_test {
namespace {

using morvex::testing::coverage;
using morvex::testing::kCoverageBranch;
using morvex::testing::manifest_for;
using morvex::testing::owned;

constexpr const char* kObject = "manifest/tables/x";

// Checks the error kind for each caller, so the tests compare just the reason. The text is
// returned as an owned copy and does not depend on the lifetime of the result it came from.
std::string refusal(const LifecycleError& error) {
  EXPECT_EQ(error.kind(), LifecycleError::Kind::WalRetentionProofIncomplete);
  return std::string(error.reason());
}

TEST(TableManifestFlushCoverageTest, BranchCoverageRefusalsInOrder) {
  struct Case {
    uint64_t min, max, tables;
    uint8_t bits;
    const char* reason;
  };
  // Each row passes the checks met by the rows before it, which fixes their order as well as their
  // texts. The coverage bits are tested from the lowest up: 3 has the first two set, so timeline
  // is the first one missing. The last row, 0x1e, sets the four upper bits without the lowest, and
  // user rows are reported although the others are there.
  const Case cases[] = {
      {0, 0, 0, 0, "table manifest branch coverage minimum must be nonzero"},
      {6, 5, 0, 0, "table manifest branch coverage range is invalid"},
      {5, 5, 0, 0, "table manifest branch coverage requires at least one table"},
      {1, 5, 1, 0, "table manifest flush proof is missing user row coverage"},
      {1, 5, 1, 1, "table manifest flush proof is missing tombstone coverage"},
      {1, 5, 1, 3, "table manifest flush proof is missing timeline coverage"},
      {1, 5, 1, 7, "table manifest flush proof is missing inherited layer coverage"},
      {1, 5, 1, 15, "table manifest flush proof is missing materialized replacement coverage"},
      {1, 5, 1, 0x1e, "table manifest flush proof is missing user row coverage"},
  };
  for (const Case& c : cases) {
    auto made = LifecycleTableManifestBranchCoverage::new_with_versions(kCoverageBranch, c.min, c.max, {}, 1, kObject,
                                                                        c.tables, c.bits);
    ASSERT_FALSE(made.has_value()) << c.reason;
    EXPECT_EQ(refusal(made.error()), c.reason);
  }
  // The versions may arrive unsorted and repeated; they are stored as 2, 3, 4. Versions 1 and 5
  // are absent from the range 1 to 5, yet creation succeeds, because gaps are judged later,
  // against a checkpoint.
  auto made = LifecycleTableManifestBranchCoverage::new_with_versions(kCoverageBranch, 1, 5, {4, 2, 4, 3, 2}, 1,
                                                                      kObject, 1, kCoverageAll);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->durable_versions(), (std::vector<uint64_t>{2, 3, 4}));
}

TEST(TableManifestFlushCoverageTest, ProofRefusalsInOrder) {
  const auto one = [](uint8_t tag, uint64_t max) { return std::vector{coverage(tag, 1, max, {})}; };
  struct Case {
    uint64_t candidate, epoch, health;
    std::vector<LifecycleTableManifestBranchCoverage> branches;
    const char* reason;
  };
  // As above, a row may still break later rules, and the first broken one must be named. In the
  // last row all maxima reach 9, so the candidate check passes and the duplicate is what remains.
  // The two coverages of branch 2 are not neighbours, so comparing adjacent entries in the order
  // given would miss them.
  const Case cases[] = {
      {0, 0, 0, {}, "flush watermark candidate must be nonzero"},
      {5, 0, 0, {}, "table manifest flush proof manifest epoch must be nonzero"},
      {5, 1, 0, {}, "table manifest flush proof recovery health epoch must be nonzero"},
      {5, 1, 1, {}, "table manifest flush proof requires branch coverage"},
      {5, 1, 1, one(1, 4), "flush watermark candidate exceeds table manifest coverage"},
      // Branches hold their own versions: one reaching the candidate is enough.
      {5, 1, 1, {coverage(2, 1, 3, {}), coverage(1, 1, 4, {})},
       "flush watermark candidate exceeds table manifest coverage"},
      {5, 1, 1, {coverage(2, 1, 9, {}), coverage(1, 1, 9, {}), coverage(2, 1, 9, {})},
       "table manifest flush proof contains duplicate branch coverage"},
  };
  for (const Case& c : cases) {
    auto proof = LifecycleTableManifestFlushCoverageProof::create(c.candidate, c.epoch, c.health, c.branches);
    ASSERT_FALSE(proof.has_value()) << c.reason;
    EXPECT_EQ(refusal(proof.error()), c.reason);
  }
}

TEST(TableManifestFlushCoverageTest, ProofSortsBranchesByIdThenObject) {
  // The maxima serve as labels for the branches: 2 has 7, 9 has 5 and 0x80 has 6, which gives 7,
  // 5, 6 once sorted. 0x80 comes last only if id bytes compare as unsigned. Branch 9 reaches
  // exactly 5, the candidate, and not beyond.
  auto proof = LifecycleTableManifestFlushCoverageProof::create(
      5, 3, 4, {coverage(9, 1, 5, {}), coverage(2, 1, 7, {}), coverage(0x80, 1, 6, {})});
  ASSERT_TRUE(proof.has_value()) << proof.error().to_string();
  std::vector<uint64_t> maxima;
  for (const auto& b : proof->branches()) maxima.push_back(b.max_commit_version());
  EXPECT_EQ(maxima, (std::vector<uint64_t>{7, 5, 6}));
  EXPECT_EQ(proof->candidate(), 5u);
  EXPECT_EQ(proof->manifest_epoch(), 3u);
  EXPECT_EQ(proof->recovery_health_epoch(), 4u);
}

TEST(TableManifestFlushCoverageTest, ExtendingTheCheckpointNeedsEveryVersionAboveIt) {
  // The value() call makes proof creation a precondition: in each case some branch maximum must
  // reach the candidate, or the test stops before the check it is about.
  const auto proof = [](std::vector<LifecycleTableManifestBranchCoverage> branches, uint64_t candidate) {
    return LifecycleTableManifestFlushCoverageProof::create(candidate, 1, 1, std::move(branches)).value();
  };
  const char* range = "table manifest flush proof does not cover checkpoint extension range";
  const char* gap = "table manifest flush proof has a commit-version gap";
  struct Case {
    std::vector<LifecycleTableManifestBranchCoverage> branches;
    uint64_t candidate, lower;
    const char* reason;  // nullptr: accepted
  };
  // The versions needed are those above lower, up to and including the candidate. With lower 4 and
  // candidate 8 that is 5, 6, 7 and 8, so the first row fails for want of 7. The range test runs
  // before the gap test: minimum 6 exceeds lower + 1 and is reported as a range fault, though
  // version 5 is missing as well. If lower is at or above the candidate, nothing is needed and an
  // empty version list passes.
  const Case cases[] = {
      {{coverage(1, 5, 8, {5, 6, 8})}, 8, 4, gap},
      {{coverage(1, 5, 8, {5, 6, 7, 8})}, 8, 4, nullptr},
      {{coverage(1, 1, 8, {1, 2, 3, 5, 6, 7, 8})}, 8, 4, nullptr},  // versions at or below lower are skipped
      {{coverage(1, 5, 8, {5, 6, 7})}, 8, 4, gap},                  // runs out before the candidate
      {{coverage(1, 6, 8, {6, 7, 8})}, 8, 4, range},                // minimum above lower + 1
      {{coverage(1, 1, 8, {})}, 8, 8, nullptr},                     // nothing above the checkpoint
      {{coverage(1, 1, 8, {})}, 8, 20, nullptr},
      // A commit writes one branch: the branches together hold every version.
      {{coverage(1, 1, 9, {2, 4}), coverage(2, 1, 9, {3})}, 4, 1, nullptr},
      {{coverage(1, 1, 9, {2, 3}), coverage(2, 1, 9, {2, 3, 3})}, 3, 1, nullptr},
      {{coverage(1, 1, 9, {2, 4}), coverage(2, 1, 9, {5})}, 5, 1, gap},
      {{coverage(1, 3, 9, {3, 4}), coverage(2, 2, 9, {2})}, 4, 1, nullptr},  // the smallest minimum counts
      {{coverage(1, 3, 9, {3, 4}), coverage(2, 3, 9, {3})}, 4, 1, range},
  };
  for (const Case& c : cases) {
    auto checked = proof(c.branches, c.candidate).validate_extends_checkpoint(c.lower);
    if (c.reason == nullptr) {
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.reason;
      EXPECT_EQ(refusal(checked.error()), c.reason);
    }
  }
  // A candidate at the largest version does not wrap the walk.
  auto top = LifecycleTableManifestFlushCoverageProof::create(
                 UINT64_MAX, 1, 1, {coverage(1, UINT64_MAX - 1, UINT64_MAX, {UINT64_MAX - 1, UINT64_MAX})})
                 .value();
  // The versions needed are UINT64_MAX - 1 and UINT64_MAX. A loop that stepped past the candidate
  // before comparing would wrap to 0 here and go wrong.
  EXPECT_TRUE(top.validate_extends_checkpoint(UINT64_MAX - 2).has_value());
}

// Own level-0 tables with versions {5, 6} and {8}, a level-1 table with
// {2, 3}; rows of version 4 are missing, then present.
TEST(TableManifestFlushCoverageTest, ProofFromRealTablesCollectsRowVersionsInTheInterval) {
  branch::BranchLevels levels(2);
  levels[0].push_back(owned("t-a", {5, 6}));
  levels[0].push_back(owned("t-b", {8}));
  levels[1].push_back(owned("t-c", {2, 3}, 1));
  const auto manifest = manifest_for(kCoverageBranch, 7, levels);

  // The last two arguments are the recovery health epoch, 11, and the lower end of the versions to
  // collect, 3.
  auto proof = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(8, kCoverageBranch, levels, {},
                                                                              manifest, 11, 3);
  ASSERT_TRUE(proof.has_value()) << proof.error().to_string();
  ASSERT_EQ(proof->branches().size(), 1u);
  const auto& branch = proof->branches()[0];
  // The lower end is inclusive when versions are collected: 3 is kept and 2 is dropped. The
  // minimum below is still 2, because it comes from the tables' full commit range and not from the
  // clipped list.
  EXPECT_EQ(branch.durable_versions(), (std::vector<uint64_t>{3, 5, 6, 8}));
  EXPECT_EQ(branch.min_commit_version(), 2u);
  EXPECT_EQ(branch.max_commit_version(), 8u);
  EXPECT_EQ(branch.table_count(), 3u);
  EXPECT_EQ(branch.manifest_epoch(), 7u);
  EXPECT_EQ(branch.coverage(), kCoverageAll);
  EXPECT_EQ(branch.manifest_object(),
            ObjectLayout::branch_table_manifest(core::to_string(kCoverageBranch)).value().text());
  // The proof takes its manifest epoch from the manifest, 7, while the health epoch is the
  // caller's 11.
  EXPECT_EQ(proof->manifest_epoch(), 7u);
  EXPECT_EQ(proof->recovery_health_epoch(), 11u);
  // Above checkpoint 3 the proof needs 4 to 8, but 4 and 7 are absent. The range test passes,
  // since the minimum 2 is below 4, so the refusal names a gap.
  EXPECT_EQ(refusal(proof->validate_extends_checkpoint(3).error()), "table manifest flush proof has a commit-version gap");

  levels[1].push_back(owned("t-d", {4, 7}, 1));
  // The new table supplies the missing 4 and 7. The manifest has to be rebuilt along with the
  // levels, because a table that the manifest does not name adds nothing to the coverage.
  auto filled = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(
      8, kCoverageBranch, levels, {}, manifest_for(kCoverageBranch, 8, levels), 11, 3);
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->branches()[0].durable_versions(), (std::vector<uint64_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(filled->validate_extends_checkpoint(3).has_value());
}

// A table carrying the versions of the rows it was built from answers the
// proof exactly as reading its rows back does, gaps included; versions that
// do not span the table's commit range are not kept, and the table is read.
TEST(TableManifestFlushCoverageTest, StreamedVersionsAnswerAsTheRowsReadBack) {
  using branch::StreamedCommitVersions;
  struct Case {
    std::vector<std::vector<uint64_t>> tables;  // each table's row versions, in key order
    uint64_t candidate, lower;
  };
  const Case cases[] = {
      {{{5, 6}, {8}, {2, 3}}, 8, 3},    // 4 and 7 missing
      {{{5, 6, 7}, {8}, {4, 2, 3}}, 8, 3},
      {{{9, 1, 5}}, 9, 0},             // out of key order
      {{{10, 11, 12, 13}}, 12, 10},    // clipped at both ends
  };
  for (const Case& c : cases) {
    // Both sets hold the same tables under the same names, so a single manifest serves them. They
    // differ only in whether a table carries its versions or must have its rows read.
    branch::BranchLevels read(1), streamed(1);
    int n = 0;
    for (const auto& versions : c.tables) {
      auto table = owned("t-" + std::to_string(n++), versions);
      read[0].push_back(table);
      streamed[0].push_back(table.with_streamed_versions(StreamedCommitVersions::of_versions(versions)));
      // If the versions were quietly dropped, both sides would read rows and the comparison below
      // would prove nothing.
      ASSERT_NE(streamed[0].back().streamed_versions(), nullptr);
    }
    const auto manifest = manifest_for(kCoverageBranch, 4, read);
    auto from_rows = branch_coverage_from_state_and_manifest(c.candidate, read, {}, manifest, c.lower);
    auto from_streamed = branch_coverage_from_state_and_manifest(c.candidate, streamed, {}, manifest, c.lower);
    ASSERT_TRUE(from_rows.has_value() && from_streamed.has_value());
    EXPECT_EQ(from_streamed->durable_versions(), from_rows->durable_versions()) << c.candidate;
    auto proof_rows = LifecycleTableManifestFlushCoverageProof::create(c.candidate, 4, 1, {*from_rows}).value();
    auto proof_streamed = LifecycleTableManifestFlushCoverageProof::create(c.candidate, 4, 1, {*from_streamed}).value();
    // Compares the two verdicts with each other rather than with a fixed answer, because the cases
    // include both kinds. The first is refused on either path for its missing 4 and 7, while the
    // second has 4 to 8 complete and passes on either.
    EXPECT_EQ(proof_streamed.validate_extends_checkpoint(c.lower).has_value(),
              proof_rows.validate_extends_checkpoint(c.lower).has_value());
  }
  const auto table = owned("t-a", {5, 6});
  // The table's commit range is 5 to 6, so a set is kept only if its smallest version is 5 and its
  // largest 6. These miss the upper end, the lower end, overshoot below, overshoot above, or hold
  // nothing. Keeping one would make the table answer for versions that its rows do not have, or
  // hide some that they do.
  for (const auto& versions : std::vector<std::vector<uint64_t>>{{5}, {6}, {4, 6}, {5, 7}, {}}) {
    EXPECT_EQ(table.with_streamed_versions(StreamedCommitVersions::of_versions(versions)).streamed_versions(), nullptr);
  }
  // Null is accepted as having no versions to offer, and the table goes on without them.
  EXPECT_EQ(table.with_streamed_versions(nullptr).streamed_versions(), nullptr);
}

TEST(TableManifestFlushCoverageTest, ProofFromSnapshotRefusals) {
  branch::BranchLevels levels(1);
  levels[0].push_back(owned("t-a", {5, 6}));
  const auto manifest = manifest_for(kCoverageBranch, 2, levels);

  auto other = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(6, test::branch(0x44), levels, {},
                                                                              manifest, 1, 0);
  EXPECT_EQ(refusal(other.error()), "table manifest flush proof branch does not match branch state");
  // The named table ends at 6, so 7 is one past what the manifest can vouch for.
  auto beyond = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(7, kCoverageBranch, levels, {},
                                                                               manifest, 1, 0);
  EXPECT_EQ(refusal(beyond.error()), "flush watermark candidate exceeds table manifest coverage");
  // The levels still hold a table, but this manifest names none. The count is of tables the
  // manifest names, so the proof is refused as having no tables.
  auto empty = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(
      6, kCoverageBranch, levels, {}, manifest_for(kCoverageBranch, 2, branch::BranchLevels(1)), 1, 0);
  EXPECT_EQ(refusal(empty.error()), "table manifest flush proof requires at least one table");
  // The zero epoch meets the same refusal as in a direct create(), so the snapshot path does not
  // get round that check.
  auto no_health = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(6, kCoverageBranch, levels, {},
                                                                                  manifest, 0, 0);
  EXPECT_EQ(refusal(no_health.error()), "table manifest flush proof recovery health epoch must be nonzero");
}

TEST(TableManifestFlushCoverageTest, InheritedLayerRowsCountAsDurable) {
  const core::BranchId source = test::branch(0x22);
  branch::BranchLevels source_levels(1);
  source_levels[0].push_back(owned("s-a", {2, 3}, 0, source));
  auto layer = branch::BranchInheritedLayer::create(
                   {source, core::CommitVersion(3), 1, branch::BranchInheritedLayerStatus::Available}, source_levels)
                   .value();
  branch::BranchLevels levels(1);
  levels[0].push_back(owned("t-a", {4}));
  const std::vector<branch::BranchInheritedLayer> inherited{layer};

  // The manifest is built with the layer, so it names the source branch's table too. The count is
  // therefore 2 and the minimum is 2, although the branch's own table starts at 4.
  auto coverage = branch_coverage_from_state_and_manifest(4, levels, inherited,
                                                          manifest_for(kCoverageBranch, 3, levels, inherited), 0);
  ASSERT_TRUE(coverage.has_value()) << coverage.error().to_string();
  EXPECT_EQ(coverage->durable_versions(), (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(coverage->table_count(), 2u);
  EXPECT_EQ(coverage->min_commit_version(), 2u);
  EXPECT_TRUE(branch_durable_ranges_cover_interval(levels, inherited, 1, 4));
  // The same interval without the layer: the own table covers 4 alone, which leaves 2 and 3 open.
  EXPECT_FALSE(branch_durable_ranges_cover_interval(levels, {}, 1, 4));
}

TEST(TableManifestFlushCoverageTest, DurableRangesCoverInterval) {
  const auto levels_of = [](std::vector<std::vector<uint64_t>> tables) {
    branch::BranchLevels levels(1);
    int n = 0;
    for (auto& versions : tables) levels[0].push_back(owned("t-" + std::to_string(n++), std::move(versions)));
    return levels;
  };
  struct Case {
    std::vector<std::vector<uint64_t>> tables;  // each table holds rows at its versions
    uint64_t low, high;
    bool covered;
  };
  // The interval excludes low and includes high, so 0 to 9 asks for versions 1 to 9. Only the
  // tables' commit ranges count, not the versions of their rows: a table with rows at 1 and 5
  // covers 2, 3 and 4 as well. That makes this a weaker test than the version walk in
  // validate_extends_checkpoint. Table order and overlaps do not matter, and an interval with low
  // at or above high is covered even with no tables.
  const Case cases[] = {
      {{{1, 5}, {7, 9}}, 0, 9, false},
      {{{1, 5}, {6, 9}}, 0, 9, true},
      {{{6, 9}, {1, 5}}, 0, 9, true},
      {{}, 9, 9, true},
      {{}, 9, 3, true},
      {{}, 0, 1, false},
      {{{1, 5}, {7, 9}}, 6, 9, true},   // the gap lies at or below low
      {{{1, 5}, {7, 9}}, 0, 5, true},   // and above high
      {{{2, 9}}, 0, 9, false},          // version 1 missing
      {{{1, 3}, {2, 4}, {5}}, 0, 5, true},
      {{{1, 3}, {2, 4}}, 0, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch_durable_ranges_cover_interval(levels_of(c.tables), {}, c.low, c.high), c.covered)
        << c.low << ".." << c.high;
  }
}

// Only tables the manifest names count: one installed while its manifest
// is still owed is reachable after a crash through the WAL alone.
TEST(TableManifestFlushCoverageTest, OnlyTablesTheManifestNamesAreDurable) {
  branch::BranchLevels named(1);
  named[0].push_back(owned("t-a", {1, 2}));
  // The levels start as a copy of what the manifest names and then gain t-b, so t-b is in the
  // branch state but not in the manifest.
  branch::BranchLevels levels = named;
  levels[0].push_back(owned("t-b", {3, 4}));
  const auto manifest = manifest_for(kCoverageBranch, 2, named);

  // Candidate 4 lies beyond the named versions, yet the call succeeds: it reports what is durable,
  // here 1 and 2, and leaves it to the caller to compare that with the candidate.
  auto coverage = branch_coverage_from_state_and_manifest(4, levels, {}, manifest, 0);
  ASSERT_TRUE(coverage.has_value()) << coverage.error().to_string();
  EXPECT_EQ(coverage->durable_versions(), (std::vector<uint64_t>{1, 2}));
  // The unnamed t-b spans 3 to 4. An interval up to 2 ends before it, one up to 3 touches it, and
  // one from 3 to 9 still holds its version 4, so the last two are refused.
  EXPECT_TRUE(branch_tables_in_interval_published(levels, {}, &manifest, 0, 2));
  EXPECT_FALSE(branch_tables_in_interval_published(levels, {}, &manifest, 0, 3));
  EXPECT_FALSE(branch_tables_in_interval_published(levels, {}, &manifest, 3, 9));
  // Wholly at or below the lower end: an earlier proof's business.
  EXPECT_TRUE(branch_tables_in_interval_published(levels, {}, &manifest, 4, 9));
  // Without a manifest no table counts as published, so t-a fails the test. With no tables either,
  // as in the next line, there is nothing left to publish and the answer is true.
  EXPECT_FALSE(branch_tables_in_interval_published(levels, {}, nullptr, 0, 1));
  EXPECT_TRUE(branch_tables_in_interval_published(branch::BranchLevels(1), {}, nullptr, 0, 9));
  EXPECT_TRUE(table_manifest_reaches_down_to(manifest, 1));
  // A manifest without tables has no lowest version, so it reaches down to nothing, however high
  // the version asked for.
  EXPECT_FALSE(table_manifest_reaches_down_to(manifest_for(kCoverageBranch, 2, branch::BranchLevels(1)), 9));
}

TEST(TableManifestFlushCoverageTest, UnflushedRowsAtOrBelowLookAtActiveAndFrozenMemtables) {
  auto state = branch::BranchLocalState::create(kCoverageBranch, test::branch_config()).value();
  // With no rows there is nothing to find, even when the bound admits the largest version.
  EXPECT_FALSE(branch_has_unflushed_rows_at_or_below(state, UINT64_MAX));
  // These rows at version 7 are frozen by the rotation, and the rows at 9 then go to the new
  // active memtable. Bounds 6 and 7 thus fall on either side of the frozen one.
  ASSERT_TRUE(state.append_committed_rows_atomically(test::key_rows(0x10, 1, 2, 7, 700)));
  ASSERT_TRUE(state.rotate_active().is_rotated());
  ASSERT_TRUE(state.append_committed_rows_atomically(test::key_rows(0x10, 3, 4, 9, 900)));
  EXPECT_FALSE(branch_has_unflushed_rows_at_or_below(state, 6));
  EXPECT_TRUE(branch_has_unflushed_rows_at_or_below(state, 7));  // the frozen memtable
  // The table's version 2 is below the bound of 6, so counting tables would turn the next answer
  // to true.
  branch::BranchPlacements(state).append_own_table(0, owned("t-a", {2}));
  EXPECT_FALSE(branch_has_unflushed_rows_at_or_below(state, 6));  // tables do not count
  // A fresh state without a rotation, so the answer at 9 can come only from the active memtable.
  // In the state above, the frozen rows at 7 would have answered first for that bound.
  auto active_only = branch::BranchLocalState::create(kCoverageBranch, test::branch_config()).value();
  ASSERT_TRUE(active_only.append_committed_rows_atomically(test::key_rows(0x10, 1, 1, 9, 900)));
  EXPECT_FALSE(branch_has_unflushed_rows_at_or_below(active_only, 8));
  EXPECT_TRUE(branch_has_unflushed_rows_at_or_below(active_only, 9));
}

}  // namespace
}  // namespace table_manifest_flush_coverage_test
}  // namespace morvex::storage::lifecycle
