// Seeded random walks over a parent branch and its copy-on-write forks in a
// real branch catalog: the parent takes commits (values and deletes), flushes
// and in-memory compactions; forks are taken at random versions, take
// commits of their own and have their inherited layer materialized in memory,
// one shot (by position, or by the handle a queued task was bound to) or in
// the three background steps with parent and child writing between them.
// Every fork must read exactly what its parent held at the fork version plus
// its own commits, as of every version, before and after materialization; the
// parent is never disturbed.
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "cache_rewrite_fixture.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace materialization_cache_model_test {
namespace {

using test::rewrite::expect_reads;
using test::rewrite::key_of;

// Child branches take the fills 0x21 to 0x24 in fork(), so the parent's 0x10 never collides with
// one of them.
constexpr uint8_t kParent = 0x10;
// Kept small so that commits of one to three keys keep overwriting and deleting the same keys,
// which gives a key several versions for forks to choose between.
constexpr int kKeys = 10;

using Pending = std::variant<CacheMaterializationBuild, PreparedCacheMaterialization>;

// One fork together with the model of what it must read. The real branch lives in the catalog and
// is found by fill; this struct holds only the expectation and how far its materialization has
// come.
struct Child {
  uint8_t fill = 0;
  uint64_t fork_version = 0;
  std::vector<StorageRow> rows;  // what the child must read, under its own id
  // Set from the layer count the fork reports and cleared by settle(). The closing loop of run()
  // ends only when it turns false or a fatal failure is recorded.
  bool has_layer = false;
  // Empty while no background materialization is under way. It holds a build after the begin step
  // and a prepared output after the build step, and is reset just before the install.
  std::optional<Pending> pending;
};

// Takes the row by value and replaces only its physical key, so version, value and tombstone state
// stay as the parent wrote them while the user key moves under the child's id.
StorageRow rekeyed(StorageRow row, uint8_t fill) {
  const auto& user = row.physical_key.user_key();
  row.physical_key = test::pkey(std::string(user.begin(), user.end()), "default", 0x20, fill);
  return row;
}

// Runs one random walk and keeps a plain list of expected rows beside each real branch. An
// operation that adds rows changes both; flushes, compactions and materializations change only the
// real branch, so a difference in reads afterwards is an error.
class ForkWalk {
 public:
  explicit ForkWalk(uint32_t seed) : seed_(seed), rng_(seed), catalog_(test::branch_config(3, 4, 1 << 20)) {
    auto created = catalog_.create_branch(test::branch(kParent), 1, std::nullopt);
    MORVEX_CHECK(created.has_value(), "parent refused");
  }

  void run(int steps) {
    // An ASSERT in a helper returns from that helper alone, so the loop asks for a fatal failure
    // itself; otherwise the walk would go on with a model that no longer matches the branch.
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      // Out of 100 rolls, 30 commit to the parent, 10 flush it, 8 compact it, 8 fork and 44 go to
      // a random child. A child's share is 14 for a commit, 6 for a flush and 24 for a
      // materialization step. With no children yet, those 44 do nothing.
      const int dice = pick(0, 99);
      if (dice < 30) {
        commit(kParent, parent_rows_);
      } else if (dice < 40) {
        test::rewrite::flush_oldest(state(kParent), flushes_++);
      } else if (dice < 48) {
        compact_parent();
      } else if (dice < 56) {
        fork();
      } else if (!children_.empty()) {
        // The reference stays valid for this step because children_ grows only in fork(), which is
        // a different case of the same roll.
        Child& c = children_[static_cast<size_t>(pick(0, static_cast<int>(children_.size()) - 1))];
        if (dice < 70) {
          commit(c.fill, c.rows);
        } else if (dice < 76) {
          test::rewrite::flush_oldest(state(c.fill), flushes_++);
        } else {
          materialize_step(c);
        }
      }
      // With 160 steps this checks after steps 14, 29 and so on up to 149, ten times in all.
      if (step % 15 == 14) check_all();
    }
    // Finish every materialization still under way, then check once more.
    for (Child& c : children_) {
      while (c.has_layer && !::testing::Test::HasFatalFailure()) materialize_step(c);
    }
    // The periodic checks leave every_version off; this last one turns it on, when no layer is
    // left to read through.
    check_all(true);
  }

  int materialized() const { return materialized_; }
  int background() const { return background_; }
  int by_handle() const { return by_handle_; }

 private:
  // Both ends are inclusive, so callers that index a vector pass its size minus one and must first
  // know that it is not empty.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string context() const { return "seed " + std::to_string(seed_) + " version " + std::to_string(version_); }

  branch::BranchLocalState& state(uint8_t fill) { return *catalog_.branch_state_mut(test::branch(fill), 1).value(); }

  // Appends one commit to the branch and to its expected rows. The version counter is shared by
  // the parent and the children, so a version belongs to exactly one commit on one branch.
  void commit(uint8_t fill, std::vector<StorageRow>& expected) {
    ++version_;
    std::vector<StorageRow> rows;
    std::set<int> keys;
    // The set drops repeated picks, so a commit never holds one key twice at the same version.
    // Picks of 4, 4 and 7 give two rows.
    for (int n = pick(1, 3); n > 0; --n) keys.insert(pick(0, kKeys - 1));
    for (int k : keys) {
      // About one row in four is a deletion, which a fork has to inherit just like a value.
      if (pick(0, 3) == 0) {
        rows.push_back(test::tombstone(key_of(fill, k), version_, 1000 + version_));
      } else {
        // The value spells out its version, so a read that returns the wrong version shows up as a
        // wrong value.
        rows.push_back(test::row(key_of(fill, k), version_, "v" + std::to_string(version_), 1000 + version_));
      }
    }
    auto appended = state(fill).append_committed_rows_atomically(std::span<const StorageRow>(rows));
    ASSERT_TRUE(appended.has_value()) << context() << ": " << appended.error().to_string();
    // Reached only after the append succeeded, as the ASSERT above returns first. For the parent
    // this keeps the rows in rising version order.
    expected.insert(expected.end(), rows.begin(), rows.end());
  }

  // Compacts either level 0 or level 1 of the parent. The expected rows are left alone, because a
  // compaction must not change what the parent or a fork sharing its tables reads.
  void compact_parent() {
    const int level = pick(0, 1);
    const auto target = level == 0 ? branch::BranchCompactionTarget::compact_l0()
                                   : branch::BranchCompactionTarget::compact_level(1, 0);
    auto request =
        LifecycleCompactionRequest::create(test::branch(kParent), target, "p" + std::to_string(++compactions_));
    ASSERT_TRUE(request.has_value());
    auto outcome = compact_branch(state(kParent), *request, std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
  }

  void fork() {
    // The walk stops at four children, and a parent without rows offers no version to fork at.
    if (children_.size() >= 4 || parent_rows_.empty()) return;
    const uint8_t fill = static_cast<uint8_t>(0x21 + children_.size());
    // The version comes from a row the parent really holds. If the parent wrote versions 1, 2 and
    // 5 while a child took 3 and 4, only 1, 2 or 5 can be chosen, and commits with more rows are
    // chosen more often.
    const uint64_t at = parent_rows_[static_cast<size_t>(pick(0, static_cast<int>(parent_rows_.size()) - 1))]
                            .commit_version.get();
    // The parent's memtable rows at the fork become a table of the child, so
    // that the child can share the parent's tables through a layer.
    LifecycleUnsealedForkBuilder builder = [this](const core::BranchId& child, core::CommitVersion,
                                                  std::vector<StorageRow> rows)
        -> LifecycleResult<std::optional<branch::BranchOwnedTable>> {
      // The counter gives the table of each fork a name of its own.
      return test::owned_table(child, "unsealed" + std::to_string(++unsealed_), std::move(rows));
    };
    auto forked = catalog_.fork_at_retained_version_with_unsealed_builder(
        test::branch(kParent), test::branch(fill), 1, core::CommitVersion(at), core::CommitVersion(0),
        core::CommitVersion(version_), std::move(builder), nullptr);
    ASSERT_TRUE(forked.has_value()) << context() << ": " << forked.error().to_string();
    Child child;
    child.fill = fill;
    child.fork_version = at;
    // A fork may come back without a layer; materialize_step() then returns at once for that child
    // and the closing loop skips it.
    child.has_layer = forked->inherited_layer_count == 1;
    // The child starts with the parent's rows up to and including the fork version, tombstones
    // among them. A fork at 5 over versions 1, 2, 5 and 7 takes the first three.
    for (const auto& row : parent_rows_) {
      if (row.commit_version.get() <= at) child.rows.push_back(rekeyed(row, fill));
    }
    children_.push_back(std::move(child));
    expect_reads(state(fill), children_.back().rows, kKeys, version_, context() + " fork");
  }

  // Builds a request by position or through a queued task, with even odds. Position 0 is enough,
  // since a child is forked straight from the parent and has_layer means exactly one layer.
  LifecycleMaterializationRequest request_for(Child& c) {
    if (pick(0, 1) == 0) {
      LifecycleMaterializationRequest request;
      request.output_identity_prefix = "mz" + std::to_string(++requests_);
      request.branch_id = test::branch(c.fill);
      request.layer_index = 0;
      return request;
    }
    // As a queued task: bound (and the layer marked) when queued, served by handle.
    ++by_handle_;
    auto task = bind_materialization_task_for_enqueue(
        state(c.fill), MaintenanceTaskRequest::materialization_layer(test::branch(c.fill), 0));
    // A gtest ASSERT can't be used in a function that returns a value, so these preconditions go
    // through MORVEX_CHECK.
    MORVEX_CHECK(task.has_value(), "binding refused");
    auto request = materialization_request_from_maintenance_task(*task);
    MORVEX_CHECK(request.has_value() && request->handle.has_value(), "task request refused");
    return std::move(*request);
  }

  // Moves one child a single step forward. With nothing pending it either finishes in one call or
  // begins a background build; later calls run that build and then install it. Other branches, and
  // this child, may write and flush between the calls.
  void materialize_step(Child& c) {
    if (!c.has_layer) return;
    branch::BranchLocalState& child = state(c.fill);
    if (!c.pending) {
      const LifecycleMaterializationRequest request = request_for(c);
      if (pick(0, 1) == 0) {
        settle(c, materialize_branch(child, request));
        return;
      }
      ++background_;
      auto started = begin_cache_materialization_build(child, request);
      ASSERT_TRUE(started.has_value()) << context() << ": " << started.error().to_string();
      ASSERT_TRUE(std::holds_alternative<CacheMaterializationBuild>(*started)) << context();
      // The mark has to be on the live branch as soon as begin returns, not just on the build's
      // copy, because the walk goes on changing that branch.
      ASSERT_EQ(child.inherited()[0].status(), branch::BranchInheritedLayerStatus::Materializing);
      c.pending.emplace(std::get<CacheMaterializationBuild>(std::move(*started)));
      return;
    }
    if (auto* build = std::get_if<CacheMaterializationBuild>(&*c.pending)) {
      auto prepared = std::move(*build).build();
      ASSERT_TRUE(prepared.has_value()) << context() << ": " << prepared.error().to_string();
      // The result was moved into a local first, since this emplace destroys the build that the
      // pointer above refers to.
      c.pending.emplace(std::move(*prepared));
      return;
    }
    auto prepared = std::get<PreparedCacheMaterialization>(std::move(*c.pending));
    // Moving the value out leaves the optional engaged, so the reset is what returns the child to
    // having nothing pending.
    c.pending.reset();
    settle(c, install_prepared_cache_materialization(child, std::move(prepared)));
  }

  // Common end of the one-shot and the background form. Applied is the one accepted status:
  // nothing else materializes this child's layer between its steps, so it can't have been done
  // already.
  void settle(Child& c, const LifecycleResult<LifecycleMaterializationOutcome>& outcome) {
    ASSERT_TRUE(outcome.has_value()) << context() << ": " << outcome.error().to_string();
    ASSERT_EQ(outcome->status, LifecycleMaterializationStatus::Applied) << context();
    ASSERT_TRUE(outcome->branch_outcome.has_value());
    EXPECT_EQ(outcome->branch_outcome->fork_version, core::CommitVersion(c.fork_version)) << context();
    EXPECT_EQ(outcome->branch_outcome->remaining_inherited_layers, 0u) << context();
    const branch::BranchLocalState& child = state(c.fill);
    ASSERT_TRUE(child.inherited().empty()) << context();
    // Lets the closing loop of run() finish and turns later materialization steps for this child
    // into no-ops.
    c.has_layer = false;
    ++materialized_;
    // The child reads no table of its parent any more.
    auto snapshot = child.reachability_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    for (const auto& ref : snapshot->references()) {
      EXPECT_EQ(ref.table_branch_id, test::branch(c.fill)) << context();
    }
    expect_reads(child, c.rows, kKeys, version_, context() + " after materialization");
  }

  // Compares the parent and then the children with their expected rows, up to the newest version
  // of the whole walk, which may be later than a branch's own last commit.
  void check_all(bool every_version = false) {
    expect_reads(state(kParent), parent_rows_, kKeys, version_, context() + " parent", every_version);
    for (const Child& c : children_) {
      if (::testing::Test::HasFatalFailure()) return;
      expect_reads(state(c.fill), c.rows, kKeys, version_, context() + " child " + std::to_string(c.fill),
                   every_version);
    }
  }

  uint32_t seed_;
  std::mt19937 rng_;
  // Declared after rng_ and seed_, the order in which the constructor initializes them.
  LifecycleBranchCatalog catalog_;
  std::vector<StorageRow> parent_rows_;
  std::vector<Child> children_;
  uint64_t version_ = 0;
  uint64_t flushes_ = 0;
  int compactions_ = 0;
  int unsealed_ = 0;
  int requests_ = 0;
  int materialized_ = 0;
  int background_ = 0;
  int by_handle_ = 0;
};

// Sums the counters of five walks, so that the floors below apply to the test as a whole and not
// to a single seed.
TEST(CacheMaterializationModelTest, ForksReadTheirParentAtTheForkVersionWhileItKeepsWriting) {
  int materialized = 0;
  int background = 0;
  int by_handle = 0;
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ForkWalk walk(seed);
    walk.run(160);
    if (::testing::Test::HasFatalFailure()) return;
    materialized += walk.materialized();
    background += walk.background();
    by_handle += walk.by_handle();
  }
  // These floors catch walks that pass because they hardly materialize anything. At most four
  // children in five walks give 20 materializations. Exact counts would not be portable, as the
  // results of uniform_int_distribution differ between standard libraries.
  EXPECT_GT(materialized, 8);
  EXPECT_GT(background, 2);
  EXPECT_GT(by_handle, 2);
}

}  // namespace
}  // namespace materialization_cache_model_test
}  // namespace morvex::storage::lifecycle
