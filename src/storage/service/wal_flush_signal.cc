// The WAL flush signal's request cell and its waits.
#include "storage/service/wal_flush_signal.h"

namespace morvex::storage::service {

void WalFlushSignal::arm(Clock::time_point due) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || (due_.has_value() && *due_ <= due)) return;
    due_ = due;
  }
  changed_.notify_one();
}

std::optional<WalFlushSignal::Clock::time_point> WalFlushSignal::take_when_due() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return std::nullopt;
    if (!due_.has_value()) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point due = *due_;
    if (Clock::now() >= due) {
      due_.reset();
      return due;
    }
    // An earlier arm or a stop wakes the wait before its time.
    changed_.wait_until(lock, due);
  }
}

void WalFlushSignal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    due_.reset();
  }
  changed_.notify_all();
}

bool WalFlushSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace morvex::storage::service
