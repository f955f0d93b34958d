// ConnectionSlot: one accepted IPC connection as its handler and the listener
// both see it. The handler reports what the connection does (a command
// running, the last command answered, the last byte heard, a subscription);
// when every slot is taken, the listener asks each how long it has been
// quiet and drops the one quiet longest, so that idle or half-written
// connections cannot keep a new client out.
//
// A drop shuts the connection for reading only. Whatever the peer sent
// before is still read and served (a request already on its way is
// answered); whatever it sends later fails at its end as a closed connection
// (EPIPE), which the IPC client takes as "connect again and send once more".
// So a dropped client loses no command and never has one cut in two. The
// handler then reads the end of the stream and ends as for a peer that left.
// A connection is working, and never dropped, while it runs a command, for
// the working window after a command was answered, and while a large frame
// (one that needs the partial-frame budget) keeps arriving: its bytes heard
// within the working window. A small frame arrives whole from a client
// that means it, so a few bytes of one are no sign of work.
//
// The handler ends the descriptor's life through close(); the listener
// touches the descriptor only under the slot's mutex while it is open, so it
// never shuts a descriptor number the process has since reused.
//
// The handler's reports and the listener's reads may run at once.
//
// API:
//   ConnectionSlot(fd, now)
//   slot.fd()                                    the connection, for its handler
//   slot.heard(at, large_frame) / subscribed()   progress the handler saw
//   slot.begin_command() / end_command(now)      around one request served
//   slot.close()                                 closes the connection; a later drop does nothing
//   slot.quiet_rank(now, window)                 none while working; else how it ranks for a drop
//   slot.drop(now, window)                       true when it shut the connection for reading
//   slot.dropped()                               a drop has landed
//   slot.finish() / finished()                   the handler has ended
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>

namespace morvex::executor::ipc {

class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // The first to drop: unsubscribed before subscribed (a subscriber is
  // waiting for the owner), then the one quiet since the earliest time.
  struct QuietRank {
    bool subscribed = false;
    Clock::time_point quiet_since;
    auto operator<=>(const QuietRank&) const = default;
  };

  // Takes the descriptor; it is closed by close() or with the slot.
  ConnectionSlot(int fd, Clock::time_point now);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  int fd() const { return fd_; }

  // Bytes of a frame arrived, the last at `at`; `large_frame`: the frame
  // still arriving is a large one.
  void heard(Clock::time_point at, bool large_frame);
  void subscribed() { subscribed_.store(true); }
  // Waits while a drop is being decided, so a drop never lands on a command
  // that has begun.
  void begin_command();
  void end_command(Clock::time_point now);

  void close();

  std::optional<QuietRank> quiet_rank(Clock::time_point now, std::chrono::milliseconds working_window) const;
  // False when the connection is working, already dropped or closed.
  bool drop(Clock::time_point now, std::chrono::milliseconds working_window);

  bool dropped() const { return dropped_.load(); }
  void finish() { finished_.store(true); }
  bool finished() const { return finished_.load(); }

 private:
  static int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
  static Clock::time_point at(int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }
  bool working(Clock::time_point now, std::chrono::milliseconds working_window) const;
  void advance_quiet_since(Clock::time_point at);

  std::mutex mutex_;  // the descriptor's life and the drop decision
  int fd_;
  bool open_ = true;
  std::atomic<bool> dropped_{false};
  std::atomic<bool> in_command_{false};
  std::atomic<bool> subscribed_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> commanded_{false};
  std::atomic<bool> large_frame_{false};
  std::atomic<int64_t> commanded_at_;  // the last command answered, once `commanded_`
  std::atomic<int64_t> quiet_since_;   // the last sign of life: connected, bytes heard, an answer written
};

}  // namespace morvex::executor::ipc
