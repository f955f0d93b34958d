// WalFlushTimer: the thread that writes a durable runtime's buffered WAL
// frames once they are a flush interval old and no commit came to write
// them. It sleeps on the WAL service's flush signal, which the service arms
// whenever its append buffer starts filling, and at the due time runs one
// flush turn (DurableCommits::flush_wal_on_timer), re-arming
// itself when frames are still buffered.
//
// Its own thread rather than a drain round of the maintenance workers: those
// may be busy with a long compaction for seconds, and a killed process must
// lose no more than the last flush interval of commits. For the same reason
// the turn does not wait for the runtime lock, which maintenance steps and
// syncs under a busy disk hold for long stretches: it takes only the WAL
// buffer's own lock.
//
// Owned by the durable runtime slot; stop() (and the destructor) ends the
// thread and joins it, after which no turn runs. The signal is thread-safe;
// stop() is called by the owner, from one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "storage/service/wal_flush_signal.h"

namespace morvex::storage::api {

class WalFlushTimer {
 public:
  using Clock = std::chrono::steady_clock;
  // One turn at `now`: flushes what is due and answers when to come again.
  using FlushTurn = std::function<std::optional<Clock::time_point>(Clock::time_point now)>;

  // Starts the "morvex-wal-flush" thread over `signal`.
  WalFlushTimer(std::shared_ptr<service::WalFlushSignal> signal, FlushTurn turn);
  ~WalFlushTimer();
  WalFlushTimer(const WalFlushTimer&) = delete;
  WalFlushTimer& operator=(const WalFlushTimer&) = delete;

  // Idempotent; returns once the thread has ended.
  void stop();

 private:
  std::shared_ptr<service::WalFlushSignal> signal_;
  std::thread thread_;
};

}  // namespace morvex::storage::api
