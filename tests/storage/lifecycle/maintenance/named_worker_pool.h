// A handle on the threaded maintenance executor's pool of named workers for
// tests that also need the lifecycle runtimes: the executor's task alias and
// the runtimes' maintenance task share a name, so the executor's headers stay
// inside named_worker_pool.cc. Any thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace morvex::test {

class NamedWorkerPool {
 public:
  // Workers named "<prefix>-<index>"; null when the pool cannot start.
  static std::unique_ptr<NamedWorkerPool> start(std::string_view prefix, uint64_t workers, uint64_t capacity);
  ~NamedWorkerPool();

  // False when the pool refused the task (full or shut down).
  bool submit(std::function<void()> task);
  void wait_for_idle();
  // Joins every worker.
  void shutdown();
  uint64_t running() const;

 private:
  struct Impl;
  explicit NamedWorkerPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvex::test
