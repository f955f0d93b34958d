// The WAL flush timer's thread.
#include "storage/api/wal_flush_timer.h"

#include <pthread.h>

#include <utility>

namespace morvex::storage::api {

WalFlushTimer::WalFlushTimer(std::shared_ptr<service::WalFlushSignal> signal, FlushTurn turn)
    : signal_(std::move(signal)) {
  // The thread captures its own share of the signal and never touches this object. A turn that
  // returns no time leaves the signal unarmed by the timer.
  thread_ = std::thread([signal = signal_, turn = std::move(turn)] {
    while (signal->take_when_due().has_value()) {
      if (const std::optional<Clock::time_point> next = turn(Clock::now())) signal->arm(*next);
    }
  });
  ::pthread_setname_np(thread_.native_handle(), "morvex-wal-flush");
}

WalFlushTimer::~WalFlushTimer() { stop(); }

void WalFlushTimer::stop() {
  // The signal must be stopped before the join, or the join could wait on a sleeping thread.
  signal_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvex::storage::api
