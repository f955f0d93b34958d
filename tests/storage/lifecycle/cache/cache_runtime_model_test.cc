// A seeded randomised model test of the in-memory runtime: commits, creates,
// forks, clears and deletes over a handful of branches, with a small rotation
// size so that commits keep rotating and flushing inline, checked against a
// plain model of each branch's key history. Every live branch must read as
// the model says at every version, through its published view and through a
// fresh read view; deleted branches must have no view.
//
// A fork child is checked from its fork version on: below it the child holds
// the source's rows as of the fork (a copy-on-write child reads the source's
// tables, a copied child the rows visible at the fork), which the runtime
// does not promise to be the source's history.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/branch_model_walk.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace cache_runtime_model_test {
namespace {

constexpr int kKeys = 12;
constexpr uint8_t kFirstFill = 0x01;
constexpr uint8_t kLastFill = 0x05;

class CacheRuntimeModel {
 public:
  explicit CacheRuntimeModel(uint64_t seed)
      : walk_(seed, kFirstFill, kLastFill, kKeys), branches_(walk_.branches()),
        runtime_(open_runtime(small_budget(64ull << 20, 2048))) {
    branches_[kFirstFill] = ModelBranch::created(1);
  }

  void run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      const int dice = pick(0, 99);
      if (dice < 62) {
        commit_step();
      } else if (dice < 70) {
        create_step();
      } else if (dice < 82) {
        fork_step();
      } else if (dice < 88) {
        clear_step();
      } else if (dice < 94) {
        delete_step();
      } else {
        wrong_generation_step();
      }
      check_random_read();
    }
    check_everything();
  }

  uint64_t flushes() const {
    uint64_t total = 0;
    for (const auto& d : runtime_.catalog().list_branches(false)) {
      total += runtime_.catalog().branch_state(d.branch_id).value()->memtables().flush_count();
    }
    return total;
  }
  uint64_t forks_sharing_tables() const { return cow_forks_; }
  uint64_t forks_copying_rows() const { return copied_forks_; }

 private:
  std::optional<core::CommitVersion> created_at() const {
    return version_ == 0 ? std::nullopt : std::optional(core::CommitVersion(version_));
  }
  int pick(int lo, int hi) { return walk_.pick(lo, hi); }
  std::optional<uint8_t> any(bool live) { return walk_.any(live); }

  void commit_step() {
    const auto fill = any(true);
    if (!fill) return create_step();
    const core::BranchId id = branch(*fill);
    const std::vector<ModelWrite> writes = walk_.random_writes(version_ + 1, 300);
    std::vector<storage::commit::CommitMutation> mutations;
    for (const auto& [key, value] : writes) mutations.push_back(value ? put(id, key, *value) : del(id, key));
    const uint64_t version = commit(runtime_, id, std::move(mutations));
    ASSERT_EQ(version, version_ + 1);
    version_ = version;
    ASSERT_EQ(runtime_.published_visible_version()->load(), version_);
    walk_.record(*fill, version, writes);
  }

  void create_step() {
    const auto fill = any(false);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    const uint64_t generation = model.generation + 1;
    auto created = runtime_.create_branch(branch(*fill), generation, created_at());
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    model = ModelBranch::created(generation);
  }

  void fork_step() {
    const auto source = any(true);
    const auto child = any(false);
    if (!source || !child) return;
    const ModelBranch& from = branches_[*source];
    const auto max = runtime_.catalog().branch_state(branch(*source)).value()->max_commit_version();
    uint64_t fork_version = 0;
    if (max) {
      const uint64_t lo = std::max<uint64_t>(from.readable_from, 1);
      if (lo > max->get()) return;
      fork_version = walk_.pick_u64(lo, max->get());
    }
    ModelBranch& to = branches_[*child];
    const uint64_t generation = to.generation + 1;
    auto forked = runtime_.fork_at_retained_version(branch(*source), branch(*child), generation,
                                                    core::CommitVersion(fork_version), core::CommitVersion(0),
                                                    std::nullopt);
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
    (forked->inherited_layer_count == 1 ? cow_forks_ : copied_forks_) += 1;
    branches_[*child] = ModelBranch::forked(branches_[*source], generation, fork_version);
  }

  void clear_step() {
    const auto fill = any(true);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    auto cleared = runtime_.clear_branch(branch(*fill), model.generation);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
    model.history.clear();
    model.readable_from = 0;
  }

  void delete_step() {
    const auto fill = any(true);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    auto deleted = runtime_.delete_branch(branch(*fill), model.generation, created_at());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    model.live = false;
    model.history.clear();
  }

  // A commit pinned to a generation the branch does not have is refused and
  // changes nothing.
  void wrong_generation_step() {
    const auto fill = any(true);
    if (!fill) return;
    const core::BranchId id = branch(*fill);
    const uint64_t wrong = branches_[*fill].generation + 1;
    auto refused = runtime_.execute_cache_commit(batch(id, {put(id, "k0", "wrong")}), wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::BranchGenerationMismatch);
  }

  void check_branch_at(uint8_t fill, uint64_t version) {
    const core::BranchId id = branch(fill);
    const ModelBranch& model = branches_.at(fill);
    const auto view = published(runtime_, id);
    ASSERT_NE(view, nullptr) << "no published view of " << core::to_string(id);
    const auto fresh = runtime_.read_view_for_branch(id);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().to_string();
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(k);
      const auto expected = model.at(key, version);
      ASSERT_EQ(value_in(*view, id, key, version), expected) << core::to_string(id) << " " << key << " @" << version;
      ASSERT_EQ(value_in(*fresh, id, key, version), expected) << core::to_string(id) << " " << key << " @" << version;
    }
  }

  void check_random_read() {
    const auto fill = any(true);
    if (!fill) return;
    const uint64_t from = branches_[*fill].readable_from;
    check_branch_at(*fill, walk_.pick_u64(from, std::max(from, version_)));
  }

  void check_everything() {
    for (uint8_t fill = kFirstFill; fill <= kLastFill; ++fill) {
      auto it = branches_.find(fill);
      if (it == branches_.end() || !it->second.live) {
        EXPECT_EQ(published(runtime_, branch(fill)), nullptr);
        EXPECT_FALSE(runtime_.read_view_for_branch(branch(fill)).has_value());
        continue;
      }
      for (uint64_t v = it->second.readable_from; v <= version_; ++v) check_branch_at(fill, v);
    }
  }

  BranchModelWalk walk_;
  std::map<uint8_t, ModelBranch>& branches_;  // the walk's models
  LifecycleCacheRuntime runtime_;
  uint64_t version_ = 0;
  uint64_t cow_forks_ = 0;
  uint64_t copied_forks_ = 0;
};

TEST(CacheRuntimeModel, EveryBranchReadsLikeTheModelAtEveryVersion) {
  uint64_t flushes = 0;
  uint64_t cow = 0;
  uint64_t copied = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CacheRuntimeModel model(seed);
    model.run(160);
    if (HasFatalFailure()) return;
    flushes += model.flushes();
    cow += model.forks_sharing_tables();
    copied += model.forks_copying_rows();
  }
  // The runs went through the paths they are meant to cover.
  EXPECT_GT(flushes, 0u);
  EXPECT_GT(cow, 0u);
  EXPECT_GT(copied, 0u);
}

}  // namespace
}  // namespace cache_runtime_model_test
}  // namespace morvex::test::cache_runtime
