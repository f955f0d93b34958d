// Seeded random walks over one in-memory branch: commits of values and
// deletes, real in-memory flushes, and in-memory compactions of every level,
// one shot or built on a copy while the live branch takes commits, flushes
// and other compactions, now and then with a small artifact budget that cuts
// outputs small, and now and then a drain to the fixed point. After every
// rewrite the levels below 0 stay sorted and disjoint, no row is lost or
// added, and reads as of every version give what they gave before.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cache_rewrite_fixture.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_drain.h"

namespace morvex::storage::lifecycle {
namespace compaction_cache_model_test {
namespace {

using branch::BranchCompactionTarget;
using test::rewrite::expect_level_shape;
using test::rewrite::expect_reads;
using test::rewrite::own_row_count;

// Keeps a model beside the branch: committed_ collects the appended rows, and reads of the branch
// are compared with answers computed from that list. run() picks the next action by dice.
// compact() either works in one call or builds on a clone, changes the live branch and then
// installs; an applied or empty result of either path ends in settle(), which checks it. The
// choices come from one seeded generator, so a seed named in a failure replays the same walk on
// the same standard library. The test at the end sums counters over the seeds to show that the
// rarer paths were reached.
constexpr uint8_t kFill = 0x11;
// Few keys, so random commits keep hitting the same ones and each key builds up a history spread
// over several levels.
constexpr int kKeys = 14;
// Levels run from 0 to 3, and level 3 is the bottommost one that random_target() and drain() treat
// apart.
constexpr uint64_t kLevels = 4;

class CacheCompactionWalk {
 public:
  explicit CacheCompactionWalk(uint32_t seed)
      : seed_(seed),
        rng_(seed),
        state_(branch::BranchLocalState::create(test::branch(kFill), test::branch_config(kLevels, 4, 1 << 20))
                   .value()) {
    state_.mark_complete_from_birth();
  }

  void run(int steps) {
    // A failed ASSERT in a helper only returns from that helper, so the loop itself has to look
    // for it before taking another step.
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      // Of the 40 equally likely values, 16 commit, 8 flush, 15 compact and 1 drains.
      const int dice = pick(0, 39);
      if (dice < 16) {
        commit();
      } else if (dice < 24) {
        test::rewrite::flush_oldest(state_, flushes_++);
      } else if (dice < 39) {
        compact();
      } else {
        drain();
      }
    }
    // The checks along the way step through history in strides of an eighth of the newest version;
    // this last one reads at every version.
    expect_reads(state_, committed_, kKeys, version_, context() + " at the end", true);
  }

  int applied() const { return applied_; }
  int stale() const { return stale_; }
  int off_lock() const { return off_lock_; }
  int drains() const { return drains_; }
  uint64_t max_outputs() const { return max_outputs_; }

 private:
  // Both ends are included, so pick(0, 3) == 0 holds one time in four.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string context() const { return "seed " + std::to_string(seed_) + " version " + std::to_string(version_); }

  void commit() {
    // Raised before the rows are built, so the first commit is version 1 and version_ is always
    // the newest version handed out.
    ++version_;
    std::vector<StorageRow> rows;
    // A set, so a key drawn twice appears once: a commit holds one to three rows and never two
    // rows for the same key at the same version.
    std::set<int> keys;
    for (int n = pick(1, 3); n > 0; --n) keys.insert(pick(0, kKeys - 1));
    for (int k : keys) {
      const auto key = test::rewrite::key_of(kFill, k);
      if (pick(0, 3) == 0) {
        rows.push_back(test::tombstone(key, version_, 1000 + version_));
      } else {
        rows.push_back(test::row(key, version_, "v" + std::to_string(version_), 1000 + version_));
      }
    }
    auto appended = state_.append_committed_rows_atomically(std::span<const StorageRow>(rows));
    ASSERT_TRUE(appended.has_value()) << context() << ": " << appended.error().to_string();
    // Added only after the append succeeded, so the model never expects a row the branch refused.
    committed_.insert(committed_.end(), rows.begin(), rows.end());
  }

  BranchCompactionTarget random_target() {
    const auto& levels = state_.levels();
    const int level = pick(0, static_cast<int>(kLevels) - 1);
    // Level 0 is asked for as a whole, with no table index, unlike the levels below it.
    if (level == 0) return BranchCompactionTarget::compact_l0();
    const int size = static_cast<int>(levels[level].size());
    if (level == static_cast<int>(kLevels) - 1) {
      // Keeps the run inside the level. With 5 tables and a drawn length of 3, the start is 0 to 2
      // and the last index is at most 4. An empty level gives length 1 at start 0, a request that
      // has no tables to work on.
      const int length = std::min(std::max(size, 1), pick(2, 4));
      return BranchCompactionTarget::compact_bottommost_run(static_cast<uint8_t>(level),
                                                            size <= length ? 0 : pick(0, size - length), length);
    }
    // An empty level is still requested, at index 0, so that the path without a candidate is
    // walked too.
    return BranchCompactionTarget::compact_level(static_cast<uint8_t>(level), size == 0 ? 0 : pick(0, size - 1));
  }

  LifecycleCompactionRequest random_request() {
    // The counter gives each request its own prefix: c1, c2 and so on.
    auto request = LifecycleCompactionRequest::create(state_.branch_id(), random_target(),
                                                      "c" + std::to_string(++compactions_));
    MORVEX_CHECK(request.has_value(), "compaction request refused");
    // Always set, because settle() dereferences this optional when it works out the size limit of
    // an output.
    request->data_block_bytes = static_cast<uint32_t>(pick(256, 2048));
    return std::move(*request);
  }

  // Now and then a generated-artifact pool so small that outputs are cut at a few hundred bytes.
  std::optional<StorageRuntimeBudget> random_budget() {
    // Two requests in three run without a budget.
    if (pick(0, 2) != 0) return std::nullopt;
    StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
    budget.generated_artifact_bytes = static_cast<uint64_t>(pick(400, 3000));
    return budget;
  }

  void compact() {
    const LifecycleCompactionRequest request = random_request();
    const auto budget = random_budget();
    // Counted before the rewrite, as settle() expects the same total afterwards.
    const uint64_t rows_before = own_row_count(state_);
    if (pick(0, 1) == 0) {
      auto outcome = compact_branch(state_, request, budget);
      ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
      settle(*outcome, request, budget, rows_before);
      return;
    }

    // The background shape: built on a copy, while the live branch moves on.
    ++off_lock_;
    // Declared outside the block so that it outlives the clone. The clone is gone before the live
    // branch changes, so the install works from the prepared result alone.
    std::optional<PreparedCacheCompaction> prepared;
    {
      const branch::BranchLocalState copy = state_.clone();
      auto built = prepare_cache_compaction_with_budget(copy, request, budget);
      ASSERT_TRUE(built.has_value()) << context() << ": " << built.error().to_string();
      prepared.emplace(std::move(*built));
    }
    // Tells the refusal check below whether a refused install has an excuse.
    bool raced = false;
    switch (pick(0, 2)) {
      case 0:
        commit();
        break;
      case 1:
        test::rewrite::flush_oldest(state_, flushes_++);
        break;
      case 2: {
        // Another compaction of the same target may take the inputs first.
        auto other = LifecycleCompactionRequest::create(state_.branch_id(), request.target,
                                                        "race" + std::to_string(compactions_));
        ASSERT_TRUE(other.has_value());
        auto first = compact_branch(state_, *other, std::nullopt);
        ASSERT_TRUE(first.has_value()) << context() << ": " << first.error().to_string();
        // A racing request that found no candidate took nothing, so the prepared install must then
        // still succeed.
        raced = first->status != LifecycleCompactionStatus::NoCandidate;
        expect_level_shape(state_, context());
        expect_reads(state_, committed_, kKeys, version_, context() + " after the racing compaction");
        break;
      }
    }
    // commit() and flush_oldest() return normally to here after a failed ASSERT of their own.
    if (::testing::Test::HasFatalFailure()) return;
    // Taken after the race and just before the install, so any difference comes from the install
    // itself.
    const auto layout_before = state_.layout();
    // The count from the top of the function may be out of date: with 20 rows then and a commit of
    // 2 since, the install has to keep 22.
    const uint64_t rows_at_install = own_row_count(state_);
    auto outcome = install_prepared_cache_compaction(state_, std::move(*prepared), std::chrono::milliseconds(7));
    if (!outcome.has_value()) {
      // Only a compaction that lost its inputs to the racing one may be refused, and it changes nothing.
      ASSERT_TRUE(raced) << context() << ": " << outcome.error().to_string();
      EXPECT_EQ(outcome.error().kind(), LifecycleError::Kind::LowerLayer) << context();
      EXPECT_EQ(state_.layout(), layout_before) << context();
      // Counted so that the test can require some refusals to have happened. A raced install that
      // is accepted instead goes through settle() like any other.
      ++stale_;
      return;
    }
    // The install does not time itself here: the duration passed in comes back as the elapsed
    // time.
    EXPECT_EQ(outcome->elapsed, std::chrono::milliseconds(7));
    settle(*outcome, request, budget, rows_at_install);
  }

  // Checks one finished compaction against the live branch. rows_before must have been counted
  // directly before the step that changed the levels. The row count, level shape and reads at the
  // end are checked for both statuses, so a run without a candidate must leave them intact as
  // well.
  void settle(const LifecycleCompactionOutcome& outcome, const LifecycleCompactionRequest& request,
              const std::optional<StorageRuntimeBudget>& budget, uint64_t rows_before) {
    // Nothing is published or removed as an object in memory, and no manifest is owed.
    ASSERT_TRUE(outcome.published_objects.empty()) << context();
    ASSERT_TRUE(outcome.removed_tables.empty()) << context();
    ASSERT_FALSE(outcome.manifest_debt) << context();
    if (outcome.status == LifecycleCompactionStatus::NoCandidate) {
      ASSERT_FALSE(outcome.candidate.has_value()) << context();
      ASSERT_TRUE(outcome.branch_outcome.no_candidate_reason.has_value()) << context();
    } else {
      ASSERT_EQ(outcome.status, LifecycleCompactionStatus::Applied) << context();
      ASSERT_TRUE(outcome.candidate.has_value()) << context();
      ++applied_;
      const auto& outputs = outcome.branch_outcome.output_refs;
      max_outputs_ = std::max<uint64_t>(max_outputs_, outputs.size());
      // The outputs are installed where the outcome says, and the inputs are gone.
      std::set<std::string> output_identities;
      for (const auto& ref : outputs) {
        ASSERT_NE(find_table(ref.level, ref.table_identity), nullptr) << context() << " output " << ref.table_identity;
        output_identities.insert(ref.table_identity);
      }
      for (const auto& ref : outcome.candidate->removed_refs()) {
        // Such a table keeps its identity, so it is listed among both the inputs and the outputs
        // and is not expected to vanish.
        if (output_identities.contains(ref.table_identity)) continue;  // a promoted table
        ASSERT_EQ(find_table(ref.level, ref.table_identity), nullptr) << context() << " input " << ref.table_identity;
      }
      // A small artifact pool cuts outputs at half of it: no output holds two
      // blocks' worth past that cut.
      if (budget && outcome.candidate->operation == branch::BranchCompactionOperation::Rewrite) {
        // Limited to rewrites because a table that only moves keeps the size it had. For example,
        // a pool of 1000 gives a cap of 500, and with blocks of 512 bytes an output may reach 500
        // + 1024 + 2048 = 3572 bytes.
        const uint64_t cap = budget->generated_artifact_bytes / 2;
        for (const auto& ref : outputs) {
          const auto* table = find_table(ref.level, ref.table_identity);
          ASSERT_NE(table, nullptr) << context();
          EXPECT_LE(table->facts().byte_count(), cap + 2 * uint64_t{*request.data_block_bytes} + 2048)
              << context() << " output " << ref.table_identity;
        }
      }
    }
    // Overwritten versions and tombstones count too, since reads at older versions still need
    // them.
    EXPECT_EQ(own_row_count(state_), rows_before) << context() << ": a keep-all compaction changed the row count";
    expect_level_shape(state_, context());
    expect_reads(state_, committed_, kKeys, version_, context() + " after " + debug_string(request.target));
  }

  // Returns null when that level has no table of this identity. The pointer leads into the level
  // list of state_, so use it before the branch changes again.
  const branch::BranchOwnedTable* find_table(uint8_t level, const std::string& identity) const {
    for (const auto& table : state_.levels()[level]) {
      if (table.identity() == identity) return &table;
    }
    return nullptr;
  }

  void drain() {
    auto request = LifecycleCompactionDrainRequest::create(state_.branch_id(), "drain" + std::to_string(++drains_));
    ASSERT_TRUE(request.has_value());
    const uint64_t rows_before = own_row_count(state_);
    auto outcome = compact_cache_branch_to_fixed_point_with_policy(state_, *request, false, 0);
    ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
    // Covers levels 0 to 2, leaving tables only on level 3. Rows still in memtables are outside
    // this check but are part of the row count below.
    for (uint64_t level = 0; level + 1 < kLevels; ++level) {
      ASSERT_TRUE(state_.levels()[level].empty()) << context() << ": level " << level << " left after a drain";
    }
    EXPECT_EQ(outcome->final_source_layout, state_.source_layout()) << context();
    EXPECT_EQ(own_row_count(state_), rows_before) << context();
    expect_level_shape(state_, context());
    expect_reads(state_, committed_, kKeys, version_, context() + " after a drain");
  }

  uint32_t seed_;
  std::mt19937 rng_;
  branch::BranchLocalState state_;
  // Every row ever appended, in commit order. Nothing is trimmed, because expected answers at old
  // versions are computed from it.
  std::vector<StorageRow> committed_;
  uint64_t version_ = 0;
  // Raised on each flush call, even one that finds nothing to flush, so a flush number is never
  // used twice.
  uint64_t flushes_ = 0;
  int compactions_ = 0;
  int applied_ = 0;
  int stale_ = 0;
  int off_lock_ = 0;
  int drains_ = 0;
  uint64_t max_outputs_ = 0;
};

TEST(CacheCompactionModelTest, RandomWalksKeepLevelsAndReadsAsOfEveryVersion) {
  int applied = 0;
  int stale = 0;
  int off_lock = 0;
  int drains = 0;
  uint64_t max_outputs = 0;
  // Four walks of 130 steps make 520 steps in all.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CacheCompactionWalk walk(seed);
    walk.run(130);
    if (::testing::Test::HasFatalFailure()) return;
    applied += walk.applied();
    stale += walk.stale();
    off_lock += walk.off_lock();
    drains += walk.drains();
    max_outputs = std::max(max_outputs, walk.max_outputs());
  }
  // The walks must exercise what they claim to.
  EXPECT_GT(applied, 30);
  // About 195 of the 520 steps are compactions and half of those are built on a copy, so roughly
  // 97 are expected; the floor leaves room for chance.
  EXPECT_GT(off_lock, 40);
  EXPECT_GT(stale, 2);
  // One step in 40 drains, so about 13 are expected.
  EXPECT_GT(drains, 4);
  // At least one compaction must have produced three or more tables, which shows that outputs
  // really were cut.
  EXPECT_GT(max_outputs, 2u);
}

}  // namespace
}  // namespace compaction_cache_model_test
}  // namespace morvex::storage::lifecycle
