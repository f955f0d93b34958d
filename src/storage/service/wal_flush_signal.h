// WalFlushSignal: where the WAL service posts the moment its append buffer
// becomes due, and where the durable runtime's flush timer waits for it.
//
// Standard durability keeps commit frames in an append buffer until it is
// full or a flush interval old. An append that finds the buffer old writes
// it, but once the writer goes idle no append comes: without a wake of its
// own the buffer would wait for the next commit or the close, and a killed
// process would lose every commit since the last write. The service arms the
// signal whenever its buffer goes from empty to holding a frame (once per
// buffer, not per commit), with the time it falls due; the timer sleeps until
// then and writes the buffer under the runtime lock.
//
// Thread-safe: the WAL service arms it under the runtime lock, the timer
// thread takes from it, and anyone may stop it; one mutex guards the state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace morvex::storage::service {

class WalFlushSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Asks for a flush at `due`; an earlier request already waiting stays.
  void arm(Clock::time_point due);
  // Waits until a request is armed and its time has come, then takes it
  // (the next arm starts a new request). None once stopped.
  std::optional<Clock::time_point> take_when_due();
  // Ends every wait now and later; arms after it are ignored.
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> due_;
  bool stopped_ = false;
};

}  // namespace morvex::storage::service
