// A seeded randomised model test of the in-memory runtime with background
// maintenance on real worker threads. One foreground thread commits, creates,
// forks, clears and deletes branches and queues flushes, compactions and
// materializations, each under the runtime mutex; after every operation it
// hands a drain round to a pool of named workers, which start steps under the
// mutex, build with it released and finish under it again. Every live branch
// must read as the model says at every version: at random moments through
// the lock-free published view while the workers run, and everywhere once
// they are idle. At the end the workers are shut down and the process has the
// threads it had before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/branch_model_walk.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"
#include "storage/lifecycle/maintenance/named_worker_pool.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::lifecycle::LifecycleError;
using storage::lifecycle::LifecycleLowerLayer;
using storage::lifecycle::MaintenanceOutcome;
using storage::lifecycle::MaintenanceOutcomeStatus;
using storage::lifecycle::MaintenanceTaskKind;
using storage::lifecycle::MaintenanceTaskRequest;

constexpr int kKeys = 10;
constexpr uint8_t kFirstFill = 0x01;
constexpr uint8_t kLastFill = 0x05;
constexpr uint64_t kWorkers = 3;
constexpr std::string_view kWorkerPrefix = "mvx-cachebg";
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSeeds = 2;  // the sanitizer build runs it several times slower
#else
constexpr uint64_t kSeeds = 3;
#endif

// The kernel names (comm) of every thread of this process.
std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// What the drain rounds did, summed over all workers.
struct DrainCounts {
  std::atomic<uint64_t> installed[3] = {0, 0, 0};  // flush, compaction, materialization
  std::atomic<uint64_t> stale{0};
  std::atomic<uint64_t> failed_builds{0};
  // Builds refused because the task's layer was replaced while it waited.
  std::atomic<uint64_t> replaced_layer_refusals{0};
  std::atomic<uint64_t> drain_errors{0};
};

size_t slot(MaintenanceTaskKind kind) {
  return kind == MaintenanceTaskKind::Flush ? 0 : kind == MaintenanceTaskKind::Compaction ? 1 : 2;
}

// The runtime behind its mutex, shared by the foreground thread and the workers.
struct SharedRuntime {
  std::mutex mutex;
  LifecycleCacheRuntime runtime;
  DrainCounts counts;
  // What happened, in order, for the message of a failed read; guarded by mutex.
  std::vector<std::string> log;
};

// A materialization task is bound, when queued, to the layer then at its
// position. While it waits, the foreground may delete the branch and fork it
// again under the same id, or materialize the layer in front of it away, so
// that another layer stands at that position and the bound one is nowhere.
// The branch layer then refuses the build as an invalid inherited layer: an
// expected end of such a task, not a fault. Read under the mutex at the start,
// when the branch is what the build's clone holds.
bool binds_a_replaced_layer(const LifecycleCacheRuntime& runtime, const MaintenanceTaskRequest& request) {
  if (request.kind != MaintenanceTaskKind::Materialization || !request.materialization_binding) return false;
  const auto& binding = *request.materialization_binding;
  const auto state = runtime.catalog().branch_state(binding.branch_id);
  if (!state) return false;
  const auto& layers = (*state)->inherited();
  if (binding.layer_index >= layers.size()) return false;
  return std::none_of(layers.begin(), layers.end(), [&](const storage::branch::BranchInheritedLayer& layer) {
    return storage::branch::BranchMaterializationLayerTag{layer.source_branch_id(), layer.fork_version()} ==
           binding.layer_identity;
  });
}

bool is_invalid_inherited_layer_refusal(const LifecycleError& error) {
  if (error.kind() != LifecycleError::Kind::LowerLayer || error.layer() != LifecycleLowerLayer::BranchRuntime) {
    return false;
  }
  const auto* branch_error = error.source_as<storage::branch::BranchRuntimeError>();
  return branch_error != nullptr &&
         branch_error->kind() == storage::branch::BranchRuntimeError::Kind::InvalidInheritedLayer;
}

// One in-memory drain round: choose a step under the mutex (background flush,
// then the one-step flush run, then a background table rewrite), build with
// the mutex released, finish under it. Ends at the first error or when
// nothing is left to start.
void drain_round(SharedRuntime& shared, int max_steps) {
  for (int steps = 0; steps < max_steps; ++steps) {
    std::unique_lock lock(shared.mutex);
    LifecycleCacheRuntime& runtime = shared.runtime;
    auto step = runtime.start_next_background_flush_maintenance();
    if (step && !*step) {
      auto ran = runtime.run_next_flush_maintenance();
      if (!ran) {
        ++shared.counts.drain_errors;
        return;
      }
      if (*ran) {
        shared.log.push_back("ran flush " + std::string(name((*ran)->status)));
        continue;
      }
      step = runtime.start_next_background_table_rewrite_maintenance();
    }
    if (!step) {
      ++shared.counts.drain_errors;
      return;
    }
    if (!*step) return;
    if ((*step)->is_completed()) {
      shared.log.push_back("completed " + std::string(name((*step)->completed_outcome().status)));
      continue;
    }
    shared.log.push_back("start " + debug_string((*step)->build_inputs().task().request.kind) + " " +
                         core::to_string((*step)->build_inputs().branch_id()));
    storage::lifecycle::CacheBackgroundMaintenanceBuild build = std::move((*step)->build_inputs());
    const auto task = build.task();
    const bool layer_replaced = binds_a_replaced_layer(runtime, task.request);
    lock.unlock();
    auto built = std::move(build).build();
    lock.lock();
    if (!built && layer_replaced && is_invalid_inherited_layer_refusal(built.error())) {
      ++shared.counts.replaced_layer_refusals;
      shared.log.push_back("refused replaced layer " + core::to_string(task.request.scope.branch_id));
      if (!runtime.finish_failed_background_maintenance(task, built.error())) ++shared.counts.drain_errors;
      continue;
    }
    if (!built) {
      ++shared.counts.failed_builds;
      // Named on the failure path, so that a rare failure under load says why.
      std::fprintf(stderr, "background build failed: %s\n", built.error().to_string().c_str());
      if (!runtime.finish_failed_background_maintenance(task, built.error())) ++shared.counts.drain_errors;
      continue;
    }
    auto finished = runtime.finish_background_maintenance(std::move(*built));
    if (finished) {
      shared.log.push_back("finish " + debug_string(task.request.kind) + " " + std::string(name(finished->status)));
    }
    if (!finished) {
      ++shared.counts.drain_errors;
      return;
    }
    if (finished->status == MaintenanceOutcomeStatus::Completed) ++shared.counts.installed[slot(task.request.kind)];
    if (finished->reason == "background maintenance candidate became stale before publish") ++shared.counts.stale;
  }
}

class BackgroundModel {
 public:
  BackgroundModel(uint64_t seed, NamedWorkerPool* workers)
      : walk_(seed, kFirstFill, kLastFill, kKeys), branches_(walk_.branches()),
        shared_{.mutex = {}, .runtime = open_runtime(small_budget(64ull << 20, 2048)), .counts = {}, .log = {}},
        workers_(workers) {
    branches_[kFirstFill] = ModelBranch::created(1, 0);
    views_ = shared_.runtime.branch_views();
  }

  void run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      {
        std::lock_guard lock(shared_.mutex);
        const int dice = pick(0, 99);
        if (dice < 55) {
          commit_step();
        } else if (dice < 62) {
          create_step();
        } else if (dice < 72) {
          fork_step();
        } else if (dice < 77) {
          clear_step();
        } else if (dice < 82) {
          delete_step();
        } else {
          enqueue_step();
        }
      }
      (void)workers_->submit([this] { drain_round(shared_, 4); });
      check_published_read();
    }
    {
      // Every inherited layer still live gets its materialization queued, so
      // that each run ends with rewrites of all kinds on the workers.
      std::lock_guard lock(shared_.mutex);
      fork_for_materialization();
      for (const uint8_t fill : fills(true)) {
        (void)rt().enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(branch(fill), 0));
      }
    }
    for (int i = 0; i < 4; ++i) (void)workers_->submit([this] { drain_round(shared_, 8); });
    workers_->wait_for_idle();
    // Whatever the rounds left queued is run to the end here.
    drain_round(shared_, 1000);
    std::lock_guard lock(shared_.mutex);
    check_everything();
  }

  const DrainCounts& counts() const { return shared_.counts; }

 private:
  LifecycleCacheRuntime& rt() { return shared_.runtime; }
  int pick(int lo, int hi) { return walk_.pick(lo, hi); }
  std::vector<uint8_t> fills(bool want_live) const { return walk_.fills(want_live); }
  std::optional<uint8_t> any(bool want_live) { return walk_.any(want_live); }
  std::optional<core::CommitVersion> at_now() const {
    return version_ == 0 ? std::nullopt : std::optional(core::CommitVersion(version_));
  }

  void commit_step() {
    const auto fill = any(true);
    if (!fill) return create_step();
    const core::BranchId id = branch(*fill);
    const std::vector<ModelWrite> writes = walk_.random_writes(version_ + 1, 400);
    std::vector<storage::commit::CommitMutation> mutations;
    for (const auto& [key, value] : writes) mutations.push_back(value ? put(id, key, *value) : del(id, key));
    const uint64_t version = commit(rt(), id, std::move(mutations));
    shared_.log.push_back("commit " + core::to_string(id) + " v" + std::to_string(version));
    ASSERT_EQ(version, version_ + 1);
    version_ = version;
    walk_.record(*fill, version, writes);
    (void)rt().schedule_post_commit_maintenance_for_branch(id);
  }

  void create_step() {
    const auto fill = any(false);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    auto created = rt().create_branch(branch(*fill), model.generation + 1, at_now());
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    model = ModelBranch::created(model.generation + 1, 0);
  }

  void fork_step() {
    const auto source = any(true);
    const auto child = any(false);
    if (!source || !child) return;
    const auto max = rt().catalog().branch_state(branch(*source)).value()->max_commit_version();
    uint64_t fork_version = 0;
    if (max) {
      const uint64_t lo = std::max<uint64_t>(branches_[*source].readable_from, 1);
      if (lo > max->get()) return;
      fork_version = walk_.pick_u64(lo, max->get());
    }
    fork(source, child, fork_version);
  }

  // Forks the branch holding the most rows, once its memtables are flushed,
  // so that the child shares its tables through an inherited layer for the
  // workers to materialize; a live branch is deleted first when no slot is free.
  void fork_for_materialization() {
    std::optional<uint8_t> source;
    uint64_t most = 0;
    for (const uint8_t fill : fills(true)) {
      const auto max = rt().catalog().branch_state(branch(fill)).value()->max_commit_version();
      if (max && max->get() >= branches_[fill].readable_from && max->get() > most) {
        source = fill;
        most = max->get();
      }
    }
    if (!source) return;
    if (fills(false).empty()) {
      for (const uint8_t fill : fills(true)) {
        if (fill == *source) continue;
        ASSERT_TRUE(rt().delete_branch(branch(fill), branches_[fill].generation, at_now()).has_value());
        branches_[fill].live = false;
        branches_[fill].history.clear();
        break;
      }
    }
    const auto child = any(false);
    if (!child) return;
    ASSERT_TRUE(rt().rotate_active_for_flush(branch(*source)).has_value());
    storage::lifecycle::CacheMaintenance(rt()).drain_frozen_inline(branch(*source));
    fork(source, child, most);
  }

  void fork(std::optional<uint8_t> source, std::optional<uint8_t> child, uint64_t fork_version) {
    ModelBranch& to = branches_[*child];
    const uint64_t generation = to.generation + 1;
    auto forked = rt().fork_at_retained_version(branch(*source), branch(*child), generation,
                                                core::CommitVersion(fork_version), core::CommitVersion(0),
                                                std::nullopt);
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
    shared_.log.push_back("fork " + std::to_string(*source) + " -> " + std::to_string(*child) + " at " +
                          std::to_string(fork_version));
    branches_[*child] = ModelBranch::forked(branches_[*source], generation, fork_version);
    // Children are where materializations come from.
    (void)rt().enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(branch(*child), 0));
  }

  void clear_step() {
    const auto fill = any(true);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    auto cleared = rt().clear_branch(branch(*fill), model.generation);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
    shared_.log.push_back("clear " + std::to_string(*fill));
    model.history.clear();
    model.readable_from = 0;
  }

  void delete_step() {
    const auto fill = any(true);
    if (!fill) return;
    ModelBranch& model = branches_[*fill];
    auto deleted = rt().delete_branch(branch(*fill), model.generation, at_now());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    shared_.log.push_back("delete " + std::to_string(*fill));
    model.live = false;
    model.history.clear();
  }

  void enqueue_step() {
    const auto fill = any(true);
    if (!fill) return;
    const core::BranchId id = branch(*fill);
    switch (pick(0, 2)) {
      case 0: (void)rt().enqueue_maintenance(MaintenanceTaskRequest::flush(id)); break;
      case 1: (void)rt().enqueue_maintenance(MaintenanceTaskRequest::compaction(id, static_cast<uint8_t>(pick(0, 1)))); break;
      default: (void)rt().enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(id, 0)); break;
    }
  }

  void check_at(const storage::branch::BranchReadView& view, uint8_t fill, uint64_t version) {
    const core::BranchId id = branch(fill);
    const ModelBranch& model = branches_.at(fill);
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(k);
      ASSERT_EQ(value_in(view, id, key, version), model.at(key, version))
          << core::to_string(id) << " " << key << " @" << version << dump();
    }
  }

  // Lock-free, as the storage API's readers do, while the workers may be
  // installing flushes and rewrites of this very branch.
  std::string dump() {
    std::string out;
    for (auto& l : shared_.log) out += "\n" + l;
    return out;
  }
  void check_published_read() {
    const auto fill = any(true);
    if (!fill) return;
    const auto view = storage::branch::load_from_registry(*views_, branch(*fill));
    ASSERT_NE(view, nullptr);
    const uint64_t from = branches_[*fill].readable_from;
    check_at(*view, *fill, walk_.pick_u64(from, std::max(from, version_)));
  }

  void check_everything() {
    for (uint8_t fill = kFirstFill; fill <= kLastFill; ++fill) {
      auto it = branches_.find(fill);
      if (it == branches_.end() || !it->second.live) {
        EXPECT_EQ(storage::branch::load_from_registry(*views_, branch(fill)), nullptr);
        continue;
      }
      const auto view = storage::branch::load_from_registry(*views_, branch(fill));
      ASSERT_NE(view, nullptr);
      const auto fresh = rt().read_view_for_branch(branch(fill));
      ASSERT_TRUE(fresh.has_value()) << fresh.error().to_string();
      for (uint64_t v = it->second.readable_from; v <= version_; ++v) {
        check_at(*view, fill, v);
        check_at(*fresh, fill, v);
      }
    }
    EXPECT_TRUE(rt().executor().active().empty());
  }

  BranchModelWalk walk_;
  std::map<uint8_t, ModelBranch>& branches_;  // the walk's models
  SharedRuntime shared_;
  NamedWorkerPool* workers_;
  storage::branch::SharedBranchReadRegistry views_;
  uint64_t version_ = 0;
};

TEST(CacheRuntimeBackgroundModel, BranchesReadLikeTheModelWhileWorkersMaintainThem) {
  const size_t threads_before = process_thread_names().size();
  std::unique_ptr<NamedWorkerPool> workers = NamedWorkerPool::start(kWorkerPrefix, kWorkers, 4096);
  ASSERT_NE(workers, nullptr);
  ASSERT_EQ(process_thread_names().size(), threads_before + kWorkers);
  for (uint64_t i = 0; i < kWorkers; ++i) {
    const std::string name = std::string(kWorkerPrefix) + "-" + std::to_string(i);
    const auto names = process_thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }

  uint64_t installed[3] = {0, 0, 0};
  uint64_t drain_errors = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BackgroundModel model(seed, workers.get());
    model.run(180);
    if (HasFatalFailure()) break;
    for (size_t k = 0; k < 3; ++k) installed[k] += model.counts().installed[k].load();
    drain_errors += model.counts().drain_errors.load();
    EXPECT_EQ(model.counts().failed_builds.load(), 0u);
  }
  // The runs installed work of every kind off the lock, and no drain failed.
  EXPECT_GT(installed[0], 0u);
  EXPECT_GT(installed[1], 0u);
  EXPECT_GT(installed[2], 0u);
  EXPECT_EQ(drain_errors, 0u);

  workers->shutdown();
  EXPECT_EQ(workers->running(), 0u);
  // A joined thread leaves /proc a moment after the join returns (sooner or
  // later as the scheduler runs its exit): bounded wait for the count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_thread_names().size() != threads_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(process_thread_names().size(), threads_before);
}

}  // namespace
}  // namespace morvex::test::cache_runtime
