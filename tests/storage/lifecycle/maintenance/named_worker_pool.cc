// The named worker pool over the threaded maintenance executor.
#include "storage/lifecycle/maintenance/named_worker_pool.h"

#include "storage/lifecycle/maintenance/background_threaded.h"

namespace morvex::test {

struct NamedWorkerPool::Impl {
  std::shared_ptr<storage::lifecycle::ThreadedMaintenanceExecutor> executor;
};

std::unique_ptr<NamedWorkerPool> NamedWorkerPool::start(std::string_view prefix, uint64_t workers,
                                                        uint64_t capacity) {
  // A failed start carries an error that is dropped here; callers see only null.
  auto scheduler = storage::lifecycle::BackgroundScheduler::with_thread_name_prefix(prefix, workers, capacity);
  if (!scheduler) return nullptr;
  // The constructor is private, so std::make_unique could not reach it; hence the plain new.
  return std::unique_ptr<NamedWorkerPool>(new NamedWorkerPool(std::make_unique<Impl>(Impl{*scheduler})));
}

NamedWorkerPool::NamedWorkerPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Runs shutdown() even if a test already called it, so the executor then gets a second shutdown
// call.
NamedWorkerPool::~NamedWorkerPool() { shutdown(); }

bool NamedWorkerPool::submit(std::function<void()> task) {
  // The caller learns only whether the task was accepted, not why it was refused.
  return impl_->executor->submit(1, [task = std::move(task)] { task(); }).has_value();
}

void NamedWorkerPool::wait_for_idle() { impl_->executor->wait_for_idle(); }
void NamedWorkerPool::shutdown() { impl_->executor->shutdown(std::nullopt); }
// A snapshot: the count may change before the caller looks at it.
uint64_t NamedWorkerPool::running() const { return impl_->executor->stats().running; }

}  // namespace morvex::test
