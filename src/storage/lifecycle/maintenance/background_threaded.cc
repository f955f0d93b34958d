// Worker loop, submission, waiting and shutdown of the threaded executor.
#include "storage/lifecycle/maintenance/background_threaded.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/free_heap_release.h"
#include "storage/lifecycle/event_log.h"

namespace morvex::storage::lifecycle {
namespace {

constexpr size_t kOsThreadNameBytes = 15;
constexpr auto kShutdownWaitSlice = std::chrono::milliseconds(100);
// Deadlines further out than this are as good as none, and stay clear of
// time_point overflow inside the waiting primitives.
constexpr auto kFarFuture = std::chrono::hours(24 * 365 * 100);

thread_local std::optional<std::string> t_worker_name;

// Background workers run a few nice steps below the threads that start
// them: on a machine with fewer free cores than runnable threads, a commit
// then waits on flushes and compactions only where back-pressure says so,
// not for a scheduler slice behind them. Linux gives each thread its own
// nice value; where that is refused the worker simply runs as it is.
constexpr int kWorkerNiceSteps = 5;

void lower_worker_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + kWorkerNiceSteps, 19));
}

// Held from taking a task until it has finished, normally or not; releasing
// it does the finishing accounting and wakes every progress waiter.
class ActiveTaskGuard {
 public:
  explicit ActiveTaskGuard(SchedulerInner& inner) : inner_(inner) {}
  ~ActiveTaskGuard() {
    // Completion is counted before `running` drops, so a waiter that sees the
    // executor idle also sees every finished task counted.
    inner_.completed.fetch_add(1);
    if (inner_.shutdown_requested.load()) inner_.completed_after_shutdown.fetch_add(1);
    inner_.running.fetch_sub(1);
    // Taking the mutex before waking means no waiter can test the counters
    // and then miss this wakeup.
    std::lock_guard lock(inner_.mutex);
    inner_.progress.notify_all();
  }
  ActiveTaskGuard(const ActiveTaskGuard&) = delete;
  ActiveTaskGuard& operator=(const ActiveTaskGuard&) = delete;

 private:
  SchedulerInner& inner_;
};

// Runs one taken task (already counted as running) with failure capture.
void run_taken_task(SchedulerInner& inner, BackgroundTask task) {
  ActiveTaskGuard guard(inner);
  std::optional<std::string> failure = run_task_catching(task);
  // The closure's captures are released before the task counts as completed.
  task = nullptr;
  if (failure.has_value()) {
    inner.panicked.fetch_add(1);
    if (inner.shutdown_requested.load()) inner.panicked_after_shutdown.fetch_add(1);
    log_event(EventLevel::Error, "background maintenance task panicked: " + *failure);
  }
}

// Flushes and compactions free what they built on the worker threads, whose
// allocator arenas keep it: freed there, it serves only later requests of the
// threads on that arena, and a database that had gone quiet after a write
// burst went on holding hundreds of megabytes nobody used (its readers' block
// cache came on top).
// The freed pages are handed back when a task ends and when the executor goes
// idle, at most once a second so that a stream of short tasks does not pay
// for it again and again (each release walks every allocator arena under its
// lock, and the pages it hands back fault in again when reused). Waiting for
// idle alone was not enough: a long write burst keeps flushes and compactions
// running back to back, and each one's leftovers piled up on top of the last
// (a 256 MiB budget's fill peaked near 500 MB resident, about 390 with the
// release after each task).
constexpr auto kFreedMemoryReleaseInterval = std::chrono::seconds(1);

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands freed allocator memory back unless another worker did within the
// interval; returns when the next release may come instead.
std::optional<std::chrono::steady_clock::time_point> release_freed_memory(SchedulerInner& inner) {
  const int64_t now = steady_now_ns();
  int64_t last = inner.last_release_ns.load();
  const int64_t interval = std::chrono::nanoseconds(kFreedMemoryReleaseInterval).count();
  if (last != 0 && now - last < interval) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last + interval));
  }
  if (!inner.last_release_ns.compare_exchange_strong(last, now)) return std::nullopt;
  core::release_free_heap();
  return std::nullopt;
}

void worker_loop(SchedulerInner& inner) {
  using Clock = std::chrono::steady_clock;
  // No release pending: a plain time point rather than an optional, which
  // the compiler cannot follow through this loop.
  constexpr Clock::time_point kNoRelease = Clock::time_point::max();
  std::unique_lock lock(inner.mutex);
  // Set when this worker's last task left the executor idle: its freed
  // memory is handed back once the executor is still idle at that time.
  Clock::time_point release_due = kNoRelease;
  for (;;) {
    std::optional<TaskEnvelope> envelope = inner.heap.pop();
    if (!envelope.has_value()) {
      // Queued work is always finished first: a worker ends only on an empty heap.
      if (inner.shutdown_requested.load()) return;
      if (release_due != kNoRelease && inner.running.load() == 0) {
        if (Clock::now() >= release_due) {
          lock.unlock();
          release_due = release_freed_memory(inner).value_or(kNoRelease);
          lock.lock();
          continue;
        }
        inner.work_available.wait_until(lock, release_due);
        continue;
      }
      release_due = kNoRelease;
      inner.work_available.wait(lock);
      continue;
    }
    inner.queued.fetch_sub(1);
    inner.running.fetch_add(1);
    lock.unlock();
    run_taken_task(inner, std::move(envelope->task));
    // Outside the scheduler lock: other workers take tasks meanwhile.
    const std::optional<Clock::time_point> next_release = release_freed_memory(inner);
    lock.lock();
    if (inner.heap.empty() && inner.running.load() == 0) release_due = next_release.value_or(Clock::now());
  }
}

bool idle(const SchedulerInner& inner) { return inner.queued.load() == 0 && inner.running.load() == 0; }

}  // namespace

std::string_view BackgroundSchedulerError::message() const {
  switch (kind) {
    case Kind::NoWorkerThreads: return "background maintenance scheduler requires at least one worker thread";
    case Kind::SpawnFailed: return "failed to spawn background maintenance worker thread";
  }
  return "failed to spawn background maintenance worker thread";
}

std::optional<std::string_view> current_worker_thread_name() {
  if (!t_worker_name.has_value()) return std::nullopt;
  return std::string_view(*t_worker_name);
}

std::string worker_os_thread_name(std::string_view prefix, uint64_t index) {
  std::string suffix = "-" + std::to_string(index);
  if (prefix.size() + suffix.size() <= kOsThreadNameBytes) return std::string(prefix) + suffix;
  size_t keep = suffix.size() >= kOsThreadNameBytes ? 0 : kOsThreadNameBytes - suffix.size();
  keep = std::min(keep, prefix.size());
  // Never cut a UTF-8 sequence in half.
  while (keep > 0 && keep < prefix.size() && (static_cast<uint8_t>(prefix[keep]) & 0xC0) == 0x80) --keep;
  std::string name = std::string(prefix.substr(0, keep)) + suffix;
  if (name.size() > kOsThreadNameBytes) name.resize(kOsThreadNameBytes);
  return name;
}

Result<std::shared_ptr<ThreadedMaintenanceExecutor>, BackgroundSchedulerError>
BackgroundScheduler::with_thread_name_prefix(std::string_view prefix, uint64_t worker_count, uint64_t capacity) {
  if (worker_count == 0) return std::unexpected(BackgroundSchedulerError{BackgroundSchedulerError::Kind::NoWorkerThreads});
  auto inner = std::make_shared<SchedulerInner>(capacity);
  std::vector<std::thread> workers;
  workers.reserve(worker_count);
  for (uint64_t index = 0; index < worker_count; ++index) {
    std::string full_name = std::string(prefix) + "-" + std::to_string(index);
    try {
      workers.emplace_back([inner, full_name]() mutable {
        t_worker_name = std::move(full_name);
        lower_worker_priority();
        worker_loop(*inner);
      });
    } catch (const std::system_error&) {
      // Stop the workers already started before reporting the failure.
      inner->shutdown_requested.store(true);
      {
        std::lock_guard lock(inner->mutex);
        inner->work_available.notify_all();
      }
      for (std::thread& worker : workers) worker.join();
      return std::unexpected(BackgroundSchedulerError{BackgroundSchedulerError::Kind::SpawnFailed});
    }
    // Named from here so the names are in place when construction returns.
    ::pthread_setname_np(workers.back().native_handle(), worker_os_thread_name(prefix, index).c_str());
  }
  return std::make_shared<ThreadedMaintenanceExecutor>(std::move(inner), std::move(workers));
}

ThreadedMaintenanceExecutor::ThreadedMaintenanceExecutor(std::shared_ptr<SchedulerInner> inner,
                                                         std::vector<std::thread> workers)
    : inner_(std::move(inner)), workers_(std::move(workers)), worker_count_(workers_.size()) {}

ThreadedMaintenanceExecutor::~ThreadedMaintenanceExecutor() {
  bool has_unjoined_workers = false;
  {
    std::lock_guard lock(workers_mutex_);
    const auto self = std::this_thread::get_id();
    for (const std::thread& worker : workers_) has_unjoined_workers |= worker.joinable() && worker.get_id() != self;
  }
  // After an earlier shutdown (even one whose timeout ran out and left
  // stragglers detached) there is nothing to join and nothing to wait for.
  if (has_unjoined_workers) shutdown(std::nullopt);
  // Only the calling worker's own handle can remain.
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.detach();
  }
}

Result<void, SubmitRefusal> ThreadedMaintenanceExecutor::submit(uint8_t priority, BackgroundTask task) {
  SchedulerInner& inner = *inner_;
  if (inner.shutdown_requested.load()) return std::unexpected(SubmitRefusal::ShutdownRequested);
  if (inner.queued.load() >= inner.capacity) return std::unexpected(SubmitRefusal::QueueFull);
  uint64_t sequence = inner.next_sequence.fetch_add(1);
  {
    std::lock_guard lock(inner.mutex);
    if (inner.shutdown_requested.load()) return std::unexpected(SubmitRefusal::ShutdownRequested);
    if (inner.queued.load() >= inner.capacity) return std::unexpected(SubmitRefusal::QueueFull);
    inner.heap.push(TaskEnvelope{std::move(task), sequence, priority});
    inner.queued.fetch_add(1);
  }
  inner.work_available.notify_one();
  return {};
}

void ThreadedMaintenanceExecutor::wait_for_idle() {
  std::unique_lock lock(inner_->mutex);
  inner_->progress.wait(lock, [&] { return idle(*inner_); });
}

bool ThreadedMaintenanceExecutor::wait_for_progress(uint64_t observed_completed, core::Duration timeout) {
  // A timeout too long to represent waits as if unbounded rather than not at all.
  auto now = std::chrono::steady_clock::now();
  auto deadline = now + std::min<std::chrono::nanoseconds>(timeout.to_chrono(), kFarFuture);
  SchedulerInner& inner = *inner_;
  auto satisfied = [&] { return inner.completed.load() > observed_completed || idle(inner); };
  std::unique_lock lock(inner.mutex);
  for (;;) {
    if (satisfied()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (inner.progress.wait_until(lock, deadline) == std::cv_status::timeout) return satisfied();
  }
}

bool ThreadedMaintenanceExecutor::request_shutdown() {
  bool was_set = inner_->shutdown_requested.exchange(true);
  std::lock_guard lock(inner_->mutex);
  inner_->work_available.notify_all();
  return !was_set;
}

void ThreadedMaintenanceExecutor::shutdown(std::optional<core::Duration> timeout) {
  SchedulerInner& inner = *inner_;
  inner.shutdown_requested.store(true);
  {
    std::lock_guard lock(inner.mutex);
    inner.work_available.notify_all();
  }

  std::vector<std::thread> taken;
  bool caller_is_worker = false;
  {
    std::lock_guard lock(workers_mutex_);
    const auto self = std::this_thread::get_id();
    for (std::thread& worker : workers_) {
      if (worker.get_id() == self) {
        caller_is_worker = true;
        continue;
      }
      if (worker.joinable()) taken.push_back(std::move(worker));
    }
    std::erase_if(workers_, [](const std::thread& worker) { return !worker.joinable(); });
  }

  // A task that shuts down its own executor cannot wait for the queue to be
  // drained by others while it holds a worker: it runs the rest itself.
  if (caller_is_worker) {
    for (;;) {
      std::optional<TaskEnvelope> envelope;
      {
        std::lock_guard lock(inner.mutex);
        envelope = inner.heap.pop();
        if (!envelope.has_value()) break;
        inner.queued.fetch_sub(1);
        inner.running.fetch_add(1);
      }
      run_taken_task(inner, std::move(envelope->task));
    }
  }

  const uint64_t allowed_running = caller_is_worker ? 1 : 0;
  auto quiescent_now = [&] { return inner.queued.load() == 0 && inner.running.load() <= allowed_running; };
  bool quiescent = false;
  {
    std::unique_lock lock(inner.mutex);
    if (!timeout.has_value()) {
      inner.progress.wait(lock, quiescent_now);
      quiescent = true;
    } else {
      const auto start = std::chrono::steady_clock::now();
      const auto limit = std::min<std::chrono::nanoseconds>(timeout->to_chrono(), kFarFuture);
      for (;;) {
        if (quiescent_now()) {
          quiescent = true;
          break;
        }
        auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= limit) break;
        auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - spent);
        inner.progress.wait_for(lock, std::min<std::chrono::nanoseconds>(remaining, kShutdownWaitSlice));
      }
    }
  }

  for (std::thread& worker : taken) {
    // Quiescent workers end on the empty heap, so the joins are short. When
    // the timeout ran out, the stragglers are left to end on their own.
    if (quiescent) {
      worker.join();
    } else {
      worker.detach();
    }
  }
}

BackgroundExecutorStats ThreadedMaintenanceExecutor::stats() const {
  return BackgroundExecutorStats{
      .queued = inner_->queued.load(),
      .running = inner_->running.load(),
      .completed = inner_->completed.load(),
      .completed_after_shutdown = inner_->completed_after_shutdown.load(),
      .panicked = inner_->panicked.load(),
      .panicked_after_shutdown = inner_->panicked_after_shutdown.load(),
      .worker_threads = worker_count_,
  };
}

}  // namespace morvex::storage::lifecycle
