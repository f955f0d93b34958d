// Seeded random walks over one branch: commits, flushes into level 0 and
// compactions of every target kind, keep-all or pruning under proofs (some of
// them invalid), built in one step or on a copy while the live state moves
// on. After every compaction the nonzero levels stay sorted and disjoint,
// reads as of every retained version and instant are what they were, and a
// row is gone only when a valid proof allowed it to go, and the branch's
// observed facts are what a fold over all its sources gives.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_builder.h"
#include "storage/branch/branch_compaction_install.h"
#include "storage/branch/branch_compaction_levels.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/branch/branch_compaction_pruning_fingerprint.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"

namespace morvex::storage::branch {
namespace branch_compaction_model_test {
namespace {

using test::CompactionFixture;
using Target = BranchCompactionTarget;
using Kind = BranchCompactionInvalidity::Kind;

// A small key space makes commits hit the same keys again and again, so keys gather several
// versions for compaction to merge or prune.
constexpr int kKeys = 6;
// Levels 0, 1 and 2. Level 2 is the last one, and level 1 is the only one compact_level can be
// drawn for.
constexpr uint64_t kLevels = 3;

PhysicalKey key_of(int i) { return test::pkey(test::key_name(i), "default", 0x20, CompactionFixture::kFill); }

// Every row the branch holds: memtables and own tables.
std::multiset<std::string> all_rows(const BranchLocalState& state) {
  // A multiset keeps equal rows apart, so losing one of two identical copies still shows up in the
  // comparison.
  std::multiset<std::string> out;
  auto add = [&](const StorageRow& r) { out.insert(debug_string(r)); };
  for (const auto& r : state.active().iter()) add(r->row());
  for (const auto& f : state.frozen()) {
    for (const auto& r : f.iter()) add(r->row());
  }
  for (const auto& level : state.levels()) {
    for (const auto& table : level) {
      const table::TableRowSpan rows = table.reader().rows().value();
      for (const auto& r : rows) add(r.row());
    }
  }
  return out;
}

// What the installs keep up without reading the memtables.
auto observed_facts(const BranchLocalState& state) {
  return std::make_tuple(state.max_commit_version(), state.observed_facts().timestamp_min(),
                         state.observed_facts().timestamp_max(), state.observed_facts().put_row_count(),
                         state.observed_facts().tombstone_row_count());
}

using ReadKey = std::tuple<int, int, uint64_t>;  // key, bound kind (0 version, 1 instant), bound
using Reads = std::map<ReadKey, std::string>;

// Reads every key as of every version in [from_version, top] and every
// instant in [from_instant, top * 10] on a 10-step.
Reads read_all(const BranchLocalState& state, uint64_t from_version, uint64_t from_instant, uint64_t top) {
  Reads reads;
  // A single view serves the whole sweep, so all the reads describe the same state.
  auto view = state.capture_read_view().value();
  for (int k = 0; k < kKeys; ++k) {
    // Commit versions start at 1, so a floor of 0 (no proof) is lifted to the first real version.
    for (uint64_t v = std::max<uint64_t>(from_version, 1); v <= top; ++v) {
      auto row = read_point(view, key_of(k), BranchReadBound::at_version(core::CommitVersion(v))).value();
      reads[{k, 0, v}] = row ? debug_string(row->row) : "none";
    }
    // Version v is stamped with instant v * 10, so top * 10 is the newest commit. The start need
    // not be a multiple of ten: from 37 with top 6 the reads are at 37, 47 and 57.
    for (uint64_t t = std::max<uint64_t>(from_instant, 10); t <= top * 10; t += 10) {
      auto row = read_point(view, key_of(k), BranchReadBound::at_timestamp(core::Timestamp(t)));
      EXPECT_TRUE(row.has_value()) << row.error().to_string();
      // A failed read has already been reported by the line above; it is stored as "none" so the
      // sweep can finish.
      reads[{k, 1, t}] = row && *row ? debug_string((*row)->row) : "none";
    }
  }
  return reads;
}

// One seeded walk. commit() and flush() feed the branch, and compact() takes a picture of it,
// tries one compaction and compares. The seed fixes the generator's raw output, but the standard
// leaves the distribution's algorithm open, so another standard library may walk differently from
// the same seed.
class Walk {
 public:
  explicit Walk(uint32_t seed) : rng_(seed), f_(kLevels) {}

  // An ASSERT in a step leaves only that step's method; the loop here goes on with the next one.
  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // Ten equally likely values: 0 to 3 commit, 4 and 5 flush, 6 to 9 compact.
      const int dice = pick(0, 9);
      if (dice < 4) {
        commit();
      } else if (dice < 6) {
        flush();
      } else {
        compact();
      }
    }
    EXPECT_GT(installed_, 0);
  }

  int installed() const { return installed_; }
  int pruned() const { return pruned_; }
  int refused() const { return refused_; }

 private:
  // Both ends are included, and lo must not exceed hi, which is why callers drawing an index
  // handle an empty level first.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  BranchLocalState& state() { return f_.state(); }

  void commit() {
    ++version_;
    std::vector<StorageRow> rows;
    std::set<int> keys;
    // The set folds repeated draws, so a commit writes each key at most once; draws of 2, 2 and 5
    // give two rows.
    for (int n = pick(1, 3); n > 0; --n) keys.insert(pick(0, kKeys - 1));
    for (int k : keys) {
      // Tying instants to versions lets compact() derive a timestamp floor from a version floor:
      // version 7 is always written at 70.
      const uint64_t ts = version_ * 10;
      if (pick(0, 4) == 0) {
        rows.push_back(test::tombstone(key_of(k), version_, ts));
      } else {
        // One put in four gets an expiry 5 to 100 past its own instant, so version 7 expires
        // somewhere from 75 to 170. Later instants in read_all can then fall on either side of it.
        const uint64_t expiry = pick(0, 3) == 0 ? ts + 5 * pick(1, 20) : 0;
        rows.push_back(test::row(key_of(k), version_, "v" + std::to_string(version_), ts, expiry));
      }
    }
    ASSERT_TRUE(state().append_committed_rows_atomically(std::span<const StorageRow>(rows)).has_value());
  }

  void flush() {
    state().rotate_active();
    // Nothing to flush; going on would make size() - 1 wrap around.
    if (state().frozen().empty()) return;
    const size_t oldest = state().frozen().size() - 1;
    auto built = table::ImmutableTableBuilder{}.build_from_frozen(
        table::TableIdentity::create("f" + std::to_string(++flushes_)).value(), state().frozen()[oldest]);
    ASSERT_TRUE(built.has_value());
    // One artifact goes in for level 0 with no materialization source, and the single table that
    // comes back is the one installed in place of the frozen memtable.
    auto tables =
        BranchCompactionBuilder(state()).compaction_output_tables({std::move(*built)}, 0, std::nullopt).value();
    ASSERT_TRUE(BranchLevelZeroInstaller(state())
                    .replace_frozen_with_level_zero_table(oldest, std::move(tables[0]))
                    .has_value());
  }

  Target random_target() {
    const auto& levels = state().levels();
    switch (pick(0, 3)) {
      case 0: return Target::merge_l0();
      case 1: return Target::compact_l0();
      case 2: {
        const uint8_t level = static_cast<uint8_t>(pick(1, kLevels - 2));
        const int size = static_cast<int>(levels[level].size());
        // An empty level still yields a request, for index 0. The planner has to answer it without
        // an error, as compact() asserts.
        return Target::compact_level(level, size == 0 ? 0 : pick(0, size - 1));
      }
      default: {
        const int size = static_cast<int>(levels[kLevels - 1].size());
        // The run is cut to what the level holds, then its start is drawn so that it ends inside
        // the level: with 5 tables and length 3 the start is 0, 1 or 2.
        const int length = std::min(size, pick(2, 4));
        return Target::compact_bottommost_run(kLevels - 1, size <= length ? 0 : pick(0, size - length), length);
      }
    }
  }

  // The order matters: build the request and proof, plan, perhaps build on a copy while the live
  // state changes, take the picture, install, then compare. Each attempt ends with no candidate,
  // as a refusal that changed nothing, or as an install that passes all the checks.
  void compact() {
    ++compactions_;
    BranchCompactionRequest request = f_.request(random_target());
    request.target_output_bytes = static_cast<uint64_t>(pick(80, 600));
    // The counter also rises for attempts that install nothing, so no two requests share a prefix,
    // and the "c" keeps them apart from the "f" names of flushes.
    request.output_identity_prefix = "c" + std::to_string(compactions_);
    if (pick(0, 2) == 0) request.level_zero_overlap_budget = static_cast<uint64_t>(pick(0, 2000));
    if (pick(0, 2) == 0) request.grandparent_overlap_limit = static_cast<uint64_t>(pick(1, 500));
    bool proof_valid = true;
    if (version_ > 0 && pick(0, 1) == 0) {
      // The cast relies on the numeric values of the enumerators; reordering them changes which
      // policies are drawn.
      request.row_policy = static_cast<BranchCompactionRowPolicy>(pick(1, 3));
      BranchCompactionPruningProof proof;
      proof.branch_id = f_.id();
      proof.proof_epoch = 1;
      proof.recovery_health_epoch = 1;
      proof.visible_version = version_;
      proof.retained_version_floor = static_cast<uint64_t>(pick(1, static_cast<int>(version_)));
      // The floor lands between the floor version's instant and the one before the next version:
      // version floor 4 gives 40 to 49, while version 5 is written at 50. Both floors therefore
      // start out at the same commit.
      proof.retained_timestamp_floor = proof.retained_version_floor * 10 + static_cast<uint64_t>(pick(0, 9));
      // Earlier compactions may have moved the start of timestamp coverage, so the floor is raised
      // to it where needed.
      if (const auto from = state().history().timestamp_coverage().retained_from_timestamp()) {
        proof.retained_timestamp_floor = std::max(*proof.retained_timestamp_floor, from->get());
      }
      // Drawn after the raise, so the cutoff never passes the final timestamp floor.
      proof.ttl_cutoff = static_cast<uint64_t>(pick(0, static_cast<int>(*proof.retained_timestamp_floor)));
      // Three proofs in four leave this unset; the rest include an explicit 0, which is a
      // different input from no value.
      proof.min_versions_per_key = pick(0, 3) == 0 ? std::optional<uint64_t>(pick(0, 2)) : std::nullopt;
      proof.bottommost_proof = true;
      proof.no_readable_inherited_layers = true;
      proof.candidate_tables_not_shared = true;
      proof.recovery_health = 1;
      // Describes the live state at this moment. A commit or flush that lands during an off-lock
      // build can leave it out of date, which is one source of refusals.
      proof.branch_state_fingerprint = branch_pruning_fingerprint(state());
      // About one proof in six is spoiled in exactly one field. Flipping a single bit guarantees a
      // fingerprint different from the real one.
      if (pick(0, 5) == 0) {
        proof_valid = false;
        switch (pick(0, 2)) {
          case 0: proof.branch_state_fingerprint ^= 1; break;
          case 1: proof.recovery_health = 2; break;
          default: proof.candidate_tables_not_shared = false; break;
        }
      }
      request.pruning_proof = proof;
    }
    auto planned = BranchCompactionPlanner(state()).plan_branch_compaction(request);
    ASSERT_TRUE(planned.has_value()) << planned.error().to_string() << " " << debug_string(request.target);
    // Having nothing to compact is a valid answer and counts neither as an install nor as a
    // refusal.
    if (!planned->candidate.has_value()) return;

    // Half of the time the build runs on a copy while a commit or a flush lands.
    const bool off_lock = pick(0, 1) == 0;
    // Three layers with separate meanings: the outer optional is empty when no off-lock build ran,
    // the Result holds a build error, and the inner optional is empty when the plan needs no built
    // tables.
    std::optional<Result<std::optional<PreparedBranchCompaction>, BranchRuntimeError>> prepared;
    if (off_lock) {
      BranchLocalState copy = state().clone();
      prepared = BranchCompactionBuilder(copy).prepare_branch_compaction_plan(request, *planned);
      // The build is finished by now and saw only the copy, so these changes reach the live state
      // between build and install.
      if (pick(0, 1) == 0) {
        commit();
        flush();
      }
    }

    const auto floor = request.pruning_proof ? request.pruning_proof->retained_version_floor : 0;
    const auto ts_floor = request.pruning_proof ? *request.pruning_proof->retained_timestamp_floor : 0;
    const auto coverage_from = [&] {
      const auto from = state().history().timestamp_coverage().retained_from_timestamp();
      return from ? from->get() : 0;
    };
    // Instants before the coverage start or the proof's floor are left out: read_all expects each
    // instant read to succeed, and a pruning may change answers below its floor.
    const uint64_t instant_from = std::max<uint64_t>(coverage_from(), ts_floor);
    // Taken after the possible commit and flush but before the install. Any earlier, and the new
    // commit's rows would look as if the compaction had added them.
    const Reads before = read_all(state(), floor, instant_from, version_);
    const auto rows_before = all_rows(state());
    const auto layout_before = state().layout();
    const auto fingerprint_before = branch_pruning_fingerprint(state());

    // A placeholder, since a Result must hold something; each branch below overwrites it.
    Result<BranchCompactionOutcome, BranchRuntimeError> outcome = std::unexpected(invalid_compaction("not run"));
    if (!off_lock) {
      outcome = BranchCompactionInstaller(state()).install_branch_compaction_plan(request, *planned);
    } else if (!prepared->has_value()) {
      // A failed build is passed on as the outcome, so it meets the same checks as a refused
      // install.
      outcome = std::unexpected(prepared->error());
    } else if (!prepared->value().has_value()) {
      outcome = BranchCompactionInstaller(state()).install_branch_compaction_plan(request, *planned);  // a promotion
    } else {
      PreparedBranchCompaction built = std::move(*prepared->value());
      // The artifacts came from the copy, but they are turned into tables against the live state
      // that will own them. Only the artifacts are moved out, so the report can still be read
      // below.
      auto outputs = BranchCompactionBuilder(state()).compaction_output_tables(
          std::move(built.artifacts), planned->candidate->output_level,
          compaction_output_materialization_source(*planned->candidate));
      ASSERT_TRUE(outputs.has_value());
      outcome = BranchCompactionInstaller(state()).install_branch_compaction_prepared_plan(
          request, *planned, std::move(*outputs), built.report);
    }

    if (!outcome.has_value()) {
      ++refused_;
      const auto* invalid = outcome.error().get_if<branch_error::InvalidCompaction>();
      ASSERT_NE(invalid, nullptr) << outcome.error().to_string();
      // Reasons that a moved state or an unfit proof can bring about. Any other kind means the
      // request or the plan itself was rejected, and fails the test.
      const std::set<Kind> expected = {Kind::StaleCandidate,           Kind::ProofStale,
                                       Kind::TombstoneElisionNotBottommost, Kind::TtlElisionNotBottommost,
                                       Kind::TombstoneResurrectionRisk, Kind::ProofUnsafeRecoveryHealth,
                                       Kind::SharedTableSafetyUnknown,  Kind::ProofVisibleVersionBelowState};
      EXPECT_TRUE(expected.contains(invalid->reason.kind())) << outcome.error().to_string();
      // A refusal must leave no trace: the layout and the fingerprint are those taken just before
      // the install.
      EXPECT_EQ(state().layout(), layout_before);
      EXPECT_EQ(branch_pruning_fingerprint(state()), fingerprint_before);
      return;
    }
    ++installed_;
    // The install moves the observed facts by the swapped tables alone; a
    // fold over every source must agree with it.
    BranchLocalState folded = state().clone();
    BranchPlacements(folded).refresh_observed_row_facts();
    EXPECT_EQ(observed_facts(state()), observed_facts(folded));
    // An invalid proof may still end in an install as long as no row was dropped on its strength;
    // an outcome without a report counts as dropping none.
    ASSERT_TRUE(proof_valid || !outcome->report || outcome->report->rows_dropped == 0)
        << "rows dropped under an invalid proof";
    ASSERT_TRUE(validate_compaction_levels(state().levels()).has_value());
    ASSERT_TRUE(validate_owned_levels(state().levels()).has_value());
    // The same bounds as the first sweep; version_ has not moved since, so both maps hold the same
    // keys and can be compared whole.
    EXPECT_EQ(read_all(state(), floor, instant_from, version_), before) << debug_string(*planned);

    // Rows only ever leave through the proof: below both floors, of this branch.
    const auto rows_after = all_rows(state());
    std::multiset<std::string> dropped;
    // set_difference needs sorted input, which multisets give, and it counts copies: two equal
    // rows before and one after leave one in dropped.
    std::ranges::set_difference(rows_before, rows_after, std::inserter(dropped, dropped.end()));
    std::multiset<std::string> added;
    std::ranges::set_difference(rows_after, rows_before, std::inserter(added, added.end()));
    // Merging may move rows between tables but must not create or alter one; a changed row would
    // appear here under its new text.
    EXPECT_TRUE(added.empty());
    const uint64_t reported = outcome->report ? outcome->report->rows_dropped : 0;
    // The report has to match the rows really gone, so a drop left out of it fails as surely as a
    // wrong count.
    EXPECT_EQ(dropped.size(), reported);
    if (request.row_policy == BranchCompactionRowPolicy::KeepAll) {
      EXPECT_TRUE(dropped.empty());
    }
    if (reported > 0) {
      ++pruned_;
      // Once rows are gone, the branch must own up to the shorter history by a retained floor at
      // least as high as the proof's.
      EXPECT_GE(state().history().retained_history_floor(), core::CommitVersion(floor));
    }
  }

  std::mt19937 rng_;
  CompactionFixture f_;
  // The last committed version, 0 before the first commit; it also sets the upper bound of both
  // read sweeps.
  uint64_t version_ = 0;
  int flushes_ = 0;
  int compactions_ = 0;
  int installed_ = 0;
  int pruned_ = 0;
  int refused_ = 0;
};

TEST(BranchCompactionModelTest, RandomWalksKeepLevelsAndRetainedReads) {
  int installed = 0;
  int pruned = 0;
  int refused = 0;
  // Twelve walks of 120 steps, with about two steps in five trying a compaction.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Walk walk(seed);
    walk.run(120);
    installed += walk.installed();
    pruned += walk.pruned();
    refused += walk.refused();
  }
  // The walks must exercise what they claim to.
  EXPECT_GT(installed, 100);
  // Checked on the sums, because a single walk may well go by without pruning or being refused.
  EXPECT_GT(pruned, 5);
  EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace branch_compaction_model_test
}  // namespace morvex::storage::branch
