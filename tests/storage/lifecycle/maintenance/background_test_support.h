// Helpers for the maintenance executor tests: a gate that holds tasks until a
// test opens it, event capture, and a view of this process's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/lifecycle/event_log.h"

namespace morvex::storage::lifecycle::testing {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Installs a capturing event sink for the scope.
class EventCapture {
 public:
  EventCapture() {
    previous_ = set_event_sink([this](const LoggedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~EventCapture() { set_event_sink(std::move(previous_)); }
  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedEvent> events_;
  EventSink previous_;
};

// The kernel names (comm) of every thread of this process.
inline std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

inline size_t count_threads_named(const std::string& name) {
  size_t count = 0;
  for (const std::string& n : process_thread_names()) count += n == name ? 1 : 0;
  return count;
}

// The count of threads with this name once they are gone. The kernel wakes a
// joiner before it has released the joined thread, so /proc can still list
// the thread for a moment after join returns; a slow machine shows it.
inline size_t count_threads_named_after_join(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t count = count_threads_named(name);
  while (count != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = count_threads_named(name);
  }
  return count;
}

}  // namespace morvex::storage::lifecycle::testing
