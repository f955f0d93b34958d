// The threaded maintenance executor: a pool of named worker threads taking
// tasks from one shared priority heap. Built by
// BackgroundScheduler::with_thread_name_prefix; every worker is joined by
// `shutdown` (or detached when its timeout runs out) and by the destructor.
//
// Every operation may be called from any thread, worker threads included. The
// SchedulerInner mutex guards the heap; the counters are atomics; the workers'
// join handles sit behind their own mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "storage/lifecycle/maintenance/maintenance_executor.h"

namespace morvex::storage::lifecycle {

// Why a scheduler could not be built.
struct BackgroundSchedulerError {
  enum class Kind { NoWorkerThreads, SpawnFailed };
  Kind kind;
  // "background maintenance scheduler requires at least one worker thread",
  // "failed to spawn background maintenance worker thread".
  std::string_view message() const;
  std::string to_string() const { return std::string(message()); }
  bool operator==(const BackgroundSchedulerError&) const = default;
};

// The state shared by a threaded executor and its workers.
struct SchedulerInner {
  explicit SchedulerInner(uint64_t queue_capacity) : capacity(queue_capacity) {}

  std::mutex mutex;
  TaskHeap heap;  // guarded by `mutex`
  // One waiter woken per submit, all on a shutdown request.
  std::condition_variable work_available;
  // All waiters woken whenever a task finishes.
  std::condition_variable progress;
  std::atomic<uint64_t> next_sequence{0};
  std::atomic<uint64_t> queued{0};
  std::atomic<uint64_t> running{0};
  // The most tasks that may wait (running ones not counted).
  const uint64_t capacity;
  std::atomic<uint64_t> completed{0};
  std::atomic<uint64_t> completed_after_shutdown{0};
  std::atomic<uint64_t> panicked{0};
  std::atomic<uint64_t> panicked_after_shutdown{0};
  std::atomic<bool> shutdown_requested{false};
  // When the allocator last handed freed memory back to the system after the
  // executor went idle (nanoseconds of the steady clock; 0: never).
  std::atomic<int64_t> last_release_ns{0};
};

class ThreadedMaintenanceExecutor final : public MaintenanceExecutor {
 public:
  ThreadedMaintenanceExecutor(std::shared_ptr<SchedulerInner> inner, std::vector<std::thread> workers);
  // Shuts down without a timeout, so no worker outlives the executor (a worker
  // that drops the last handle from inside its own task is detached instead).
  ~ThreadedMaintenanceExecutor() override;
  ThreadedMaintenanceExecutor(const ThreadedMaintenanceExecutor&) = delete;
  ThreadedMaintenanceExecutor& operator=(const ThreadedMaintenanceExecutor&) = delete;

  Result<void, SubmitRefusal> submit(uint8_t priority, BackgroundTask task) override;
  void wait_for_idle() override;
  bool wait_for_progress(uint64_t observed_completed, core::Duration timeout) override;
  bool request_shutdown() override;
  void shutdown(std::optional<core::Duration> timeout) override;
  BackgroundExecutorStats stats() const override;

 private:
  std::shared_ptr<SchedulerInner> inner_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;  // guarded by workers_mutex_
  uint64_t worker_count_;
};

class BackgroundScheduler {
 public:
  // Starts `worker_count` threads named "{prefix}-{index}". Linux keeps at most
  // 15 bytes of a thread's name, so a longer name is shortened for the
  // operating system by cutting the prefix and keeping "-{index}" whole
  // (worker_os_thread_name); current_worker_thread_name() gives the full name.
  static Result<std::shared_ptr<ThreadedMaintenanceExecutor>, BackgroundSchedulerError> with_thread_name_prefix(
      std::string_view prefix, uint64_t worker_count, uint64_t capacity);
};

// The full name of the calling worker thread; nullopt off the worker threads.
std::optional<std::string_view> current_worker_thread_name();

// The name the operating system is given for worker `index`.
std::string worker_os_thread_name(std::string_view prefix, uint64_t index);

}  // namespace morvex::storage::lifecycle
