/*
 * Keeps one connection's activity in atomics that are read without a lock, and takes the mutex
 * where a command's start, the close and the drop must exclude one another. A rank from quiet_rank
 * may be stale once it is used, so drop checks again under the mutex.
 */
#include "executor/ipc/connection_slot.h"

#include <sys/socket.h>
#include <unistd.h>


namespace morvex::executor::ipc {

ConnectionSlot::ConnectionSlot(int fd, Clock::time_point now)
    : fd_(fd), commanded_at_(ticks(now)), quiet_since_(ticks(now)) {}

ConnectionSlot::~ConnectionSlot() { close(); }

void ConnectionSlot::heard(Clock::time_point at, bool large_frame) {
  large_frame_.store(large_frame);
  advance_quiet_since(at);
}

void ConnectionSlot::advance_quiet_since(Clock::time_point at) {
  // Never back: the reader's last byte may precede an answer written since.
  int64_t seen = quiet_since_.load();
  // A failed exchange reloads `seen`, so the loop ends once another thread has stored the same or
  // a later time.
  while (seen < ticks(at) && !quiet_since_.compare_exchange_weak(seen, ticks(at))) {
  }
}

void ConnectionSlot::begin_command() {
  std::lock_guard lock(mutex_);
  in_command_.store(true);
}

void ConnectionSlot::end_command(Clock::time_point now) {
  // in_command_ is cleared last, so working() sees either the running command or its fresh answer
  // time, with no gap between.
  commanded_at_.store(ticks(now));
  commanded_.store(true);
  advance_quiet_since(now);
  in_command_.store(false);
}

void ConnectionSlot::close() {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  open_ = false;
  ::close(fd_);
}

bool ConnectionSlot::working(Clock::time_point now, std::chrono::milliseconds working_window) const {
  if (in_command_.load()) return true;
  if (large_frame_.load() && now - at(quiet_since_.load()) < working_window) return true;
  // With a 500 ms window, an answer at 1000 ms still counts at 1499 ms, not at 1500 ms.
  return commanded_.load() && now - at(commanded_at_.load()) < working_window;
}

std::optional<ConnectionSlot::QuietRank> ConnectionSlot::quiet_rank(Clock::time_point now,
                                                                    std::chrono::milliseconds working_window) const {
  if (finished_.load() || dropped_.load() || working(now, working_window)) return std::nullopt;
  return QuietRank{subscribed_.load(), at(quiet_since_.load())};
}

bool ConnectionSlot::drop(Clock::time_point now, std::chrono::milliseconds working_window) {
  std::lock_guard lock(mutex_);
  if (!open_ || dropped_.load() || working(now, working_window)) return false;
  dropped_.store(true);
  // Reading only: the handler still reads what came before and may answer it.
  (void)::shutdown(fd_, SHUT_RD);
  return true;
}

}  // namespace morvex::executor::ipc
