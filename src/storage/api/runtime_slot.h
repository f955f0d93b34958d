// RuntimeSlot: the heap record of one open lifecycle runtime, owned by the
// StorageRuntime. It holds the runtime behind the runtime lock, the handles
// the lock-free reads use (the published visible version and the branch read
// registry), the optional background controller with the drain bound to this
// runtime, the count of foreground operations waiting for the runtime lock,
// and the commit group queue.
//
// Threads: the runtime is touched only under `GuardedRuntime::mutex` (the
// runtime lock: short critical steps of every operation but the data reads,
// and each drain round). The waiter count is atomic; the read handles are
// immutable shared cells. The slot itself is built by the open and dropped by
// close or by the StorageRuntime's destruction, each with exclusive access.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/duration.h"
#include "storage/api/background_drain.h"
#include "storage/api/background_runtime_controller.h"
#include "storage/api/drain_counters.h"
#include "storage/api/wal_flush_timer.h"

namespace morvex::storage::branch {
class BranchReadRegistry;
}

namespace morvex::storage::api {

// A lifecycle runtime behind the runtime lock, with what its drain rounds
// carry from one round to the next, and the stop request its background work
// heeds: raised once, when the slot is dropped without a close, so that drain
// rounds and long builds give up at their next safe point instead of running
// on against a runtime nobody will use again.
template <class Runtime>
struct GuardedRuntime {
  template <class... Args>
  explicit GuardedRuntime(Args&&... args) : runtime(std::forward<Args>(args)...) {}

  std::mutex mutex;
  Runtime runtime;      // guarded by `mutex`
  DrainCounters drain;  // guarded by `mutex`; only drain rounds use it
  // Raised by a drain round after each task it finished (maintenance_progress_wait.h).
  std::condition_variable maintenance_progress;
  // Never reassigned; requesting and reading the stop needs no lock.
  std::stop_source background_stop;
};

template <class Runtime>
using SharedRuntime = std::shared_ptr<GuardedRuntime<Runtime>>;

// Foreground operations waiting for the runtime lock: a committer or explicit
// operation counts itself in just before it asks for the lock and out as soon
// as it holds it; a drain round that has run a task yields while it is nonzero.
using ForegroundWaiters = std::shared_ptr<std::atomic<uint64_t>>;

// The drain round of one runtime kind: given the runtime, the waiter count,
// the limits and the clock, runs one bounded round under the runtime lock.
template <class Runtime>
using DrainRoundFunction =
    std::function<BackgroundDrainRound(const SharedRuntime<Runtime>&, const ForegroundWaiters&,
                                       const BackgroundDrainLimits&, std::shared_ptr<const lifecycle::MaintenanceClock>)>;

// What the lock-free reads need, handed over by the lifecycle runtime.
struct RuntimeReadHandles {
  // The highest commit version every reader may see.
  std::shared_ptr<const std::atomic<uint64_t>> published_visible_version;
  // Each branch's currently published read view.
  std::shared_ptr<branch::BranchReadRegistry> branch_views;
};

// The leader/follower group commit's queue of waiting committers.
class CommitGroupQueue;

template <class Runtime>
class RuntimeSlot {
 public:
  // The slot over `runtime`. With a controller it also binds `drain_round` to
  // this runtime and this slot's waiter count as the slot's BackgroundDrain;
  // without one there is no drain. The waiter count starts at 0.
  static std::unique_ptr<RuntimeSlot> new_with_background_arc_drain(
      SharedRuntime<Runtime> runtime, RuntimeReadHandles read_handles, DrainRoundFunction<Runtime> drain_round,
      std::optional<BackgroundRuntimeController> controller,
      std::shared_ptr<CommitGroupQueue> commit_group_queue = nullptr) {
    auto waiters = std::make_shared<std::atomic<uint64_t>>(0);
    SharedBackgroundDrain drain;
    if (controller.has_value()) {
      drain = std::make_shared<const BackgroundDrain>(
          [runtime, waiters, drain_round = std::move(drain_round)](
              const BackgroundDrainLimits& limits, std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
            return drain_round(runtime, waiters, limits, std::move(clock));
          });
    }
    return std::unique_ptr<RuntimeSlot>(new RuntimeSlot(std::move(runtime), std::move(read_handles),
                                                        std::move(controller), std::move(drain), std::move(waiters),
                                                        std::move(commit_group_queue)));
  }

  // Asks the background work to stop, waits until no worker runs any more
  // (a drain round stops before its next step; a build in progress gives up
  // at its next safe point and publishes nothing) and lets go of the
  // runtime. No drain keeps a reference to it past this destructor, so a
  // durable runtime's writer lock is released by the time it returns and the
  // directory can be opened again at once. A close has shut the controller
  // down already; the wait then covers only stragglers its timeout left.
  ~RuntimeSlot() {
    stop_wal_flush_timer();
    background_stop_.request_stop();
    if (controller_.has_value()) (void)controller_->stop_and_join();
  }
  RuntimeSlot(const RuntimeSlot&) = delete;
  RuntimeSlot& operator=(const RuntimeSlot&) = delete;

  const SharedRuntime<Runtime>& runtime() const { return runtime_; }
  const RuntimeReadHandles& read_handles() const { return read_handles_; }
  const std::optional<BackgroundRuntimeController>& controller() const { return controller_; }
  // Present exactly when the controller is.
  const SharedBackgroundDrain& background_drain() const { return background_drain_; }
  const ForegroundWaiters& foreground_waiters() const { return foreground_waiters_; }
  const std::shared_ptr<CommitGroupQueue>& commit_group_queue() const { return commit_group_queue_; }

  // The durable runtime's WAL flush timer, kept until the close or the slot's
  // end stops it (the timer's turns hold the runtime).
  void keep_wal_flush_timer(std::unique_ptr<WalFlushTimer> timer) { wal_flush_timer_ = std::move(timer); }
  // Ends the timer's thread; a flush it was running finishes first.
  void stop_wal_flush_timer() const {
    if (wal_flush_timer_ != nullptr) wal_flush_timer_->stop();
  }

  // Asks the controller for a drain round of this runtime; nothing without one.
  void notify_background_drain() const {
    if (controller_.has_value()) controller_->notify_drain(BackgroundRuntimeController::kDrainPriority, background_drain_);
  }

 private:
  RuntimeSlot(SharedRuntime<Runtime> runtime, RuntimeReadHandles read_handles,
              std::optional<BackgroundRuntimeController> controller, SharedBackgroundDrain drain,
              ForegroundWaiters waiters, std::shared_ptr<CommitGroupQueue> commit_group_queue)
      : background_stop_(runtime != nullptr ? runtime->background_stop : std::stop_source(std::nostopstate)),
        runtime_(std::move(runtime)),
        read_handles_(std::move(read_handles)),
        controller_(std::move(controller)),
        background_drain_(std::move(drain)),
        foreground_waiters_(std::move(waiters)),
        commit_group_queue_(std::move(commit_group_queue)) {}

  // Shares the runtime's stop state: the destructor raises it without
  // reaching into the runtime, so a file that only destroys slots need not
  // see the runtime types whole.
  std::stop_source background_stop_;
  SharedRuntime<Runtime> runtime_;
  RuntimeReadHandles read_handles_;
  std::optional<BackgroundRuntimeController> controller_;
  SharedBackgroundDrain background_drain_;
  ForegroundWaiters foreground_waiters_;
  std::shared_ptr<CommitGroupQueue> commit_group_queue_;
  std::unique_ptr<WalFlushTimer> wal_flush_timer_;
};

}  // namespace morvex::storage::api
