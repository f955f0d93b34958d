// The maintenance executor interface: where the storage API's background
// controller hands its one-shot drain tasks. Two executors implement it: a pool
// of named worker threads (background_threaded.h) and an inline queue run by
// whichever thread waits on it (background_inline.h). Executors know nothing
// about storage; a task is an opaque closure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/result.h"

namespace morvex::storage::lifecycle {

// A boxed one-shot closure that may be moved to another thread.
using BackgroundTask = std::move_only_function<void()>;

struct BackgroundExecutorStats {
  uint64_t queued = 0;
  uint64_t running = 0;
  // Includes tasks that ended abnormally.
  uint64_t completed = 0;
  uint64_t completed_after_shutdown = 0;
  uint64_t panicked = 0;
  uint64_t panicked_after_shutdown = 0;
  // 0 for the inline executor.
  uint64_t worker_threads = 0;
  bool operator==(const BackgroundExecutorStats&) const = default;
};

std::string debug_string(const BackgroundExecutorStats& stats);

// Why `submit` refused a task; the task was dropped without running.
enum class SubmitRefusal { ShutdownRequested, QueueFull };
// "shutdown_requested", "queue_full".
std::string_view name(SubmitRefusal refusal);

// Shared by reference-counted handle; every operation may be called from any
// thread, including from a task the executor is running.
class MaintenanceExecutor {
 public:
  virtual ~MaintenanceExecutor() = default;

  // Queues `task`; never blocks on a full queue.
  virtual Result<void, SubmitRefusal> submit(uint8_t priority, BackgroundTask task) = 0;
  // Returns when nothing is queued and nothing runs.
  virtual void wait_for_idle() = 0;
  // True when more than `observed_completed` tasks have completed or the
  // executor is idle; false when `timeout` ran out first.
  virtual bool wait_for_progress(uint64_t observed_completed, core::Duration timeout) = 0;
  // Sets the shutdown flag; true only for the call that set it.
  virtual bool request_shutdown() = 0;
  // Stops the executor; queued tasks still run. Callers read `stats` afterwards.
  virtual void shutdown(std::optional<core::Duration> timeout) = 0;
  virtual BackgroundExecutorStats stats() const = 0;
};

// One queued task. Higher `priority` runs first; among equal priorities the
// lower `sequence` (the earlier submission) does.
struct TaskEnvelope {
  BackgroundTask task;
  uint64_t sequence = 0;
  uint8_t priority = 0;
};

// The priority heap of envelopes. Not synchronised: its owner's mutex guards it.
class TaskHeap {
 public:
  void push(TaskEnvelope envelope);
  // The envelope that runs next, removed from the heap.
  std::optional<TaskEnvelope> pop();
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<TaskEnvelope> entries_;
};

// Runs `task`, catching whatever it throws. Returns the failure text when it
// ended abnormally: the text of a `const char*` or std::exception payload,
// "(non-string panic)" for any other payload; nullopt when it returned normally.
std::optional<std::string> run_task_catching(BackgroundTask& task);

}  // namespace morvex::storage::lifecycle
