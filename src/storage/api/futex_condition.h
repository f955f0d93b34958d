// FutexCondition: a condition variable for one parked committer, waited on
// with a std::mutex held, as std::condition_variable is. It parks on a futex
// word of its own and takes the mutex back as an ordinary lock. The standard
// one takes it back marked contended, so the committer's first unlock after
// every wake made one more futex call with nobody to wake: one per follower
// per synced group, on a path where each system call delays the next group.
// A notify with nobody parked makes no call at all.
//
// Threads: any number of waiters and notifiers; waiters hold the mutex they
// pass in, notifiers change the waited-for state under that mutex and may
// notify after releasing it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace morvex::storage::api {

class FutexCondition {
 public:
  FutexCondition() = default;
  FutexCondition(const FutexCondition&) = delete;
  FutexCondition& operator=(const FutexCondition&) = delete;

  void notify_one() { notify(1); }
  void notify_all() { notify(INT_MAX); }

  void wait(std::unique_lock<std::mutex>& lock) { park(lock, nullptr); }

  template <class Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate ready) {
    while (!ready()) park(lock, nullptr);
  }

  // True when `ready` holds, false when `timeout` passed without it.
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return ready();
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec relative{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
      park(lock, &relative);
    }
    return true;
  }

 private:
  // The sequence is read under the mutex, so a notify for any change made
  // after this waiter looked moves it on and the futex wait returns at once.
  void park(std::unique_lock<std::mutex>& lock, const timespec* relative) {
    const uint32_t seen = sequence_.load(std::memory_order_relaxed);
    parked_.fetch_add(1, std::memory_order_seq_cst);
    lock.unlock();
    ::syscall(SYS_futex, &sequence_, FUTEX_WAIT_PRIVATE, seen, relative, nullptr, 0);
    parked_.fetch_sub(1, std::memory_order_relaxed);
    lock.lock();
  }

  void notify(int count) {
    sequence_.fetch_add(1, std::memory_order_seq_cst);
    if (parked_.load(std::memory_order_seq_cst) == 0) return;
    ::syscall(SYS_futex, &sequence_, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
  }

  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> parked_{0};
};

}  // namespace morvex::storage::api
