// LocalFsWriteback: starts the kernel's writeback of one file's appended
// bytes on a thread of its own. Starting it can wait (for the device queue,
// or for the journal when the pages still need their blocks), and the
// appender asking for it holds the runtime lock; the thread waits instead.
// A request only hints: whoever needs the bytes durable syncs them, and that
// sync reports any write error a start would have met.
//
// Threads: one owner calls request and destroys it; the thread, started at
// the first request, is joined by the destructor. The mutex guards the
// waiting range. The file descriptor must outlive this object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace morvex::storage::backend::local_fs {

class LocalFsWriteback {
 public:
  explicit LocalFsWriteback(int fd) : fd_(fd) {}
  LocalFsWriteback(const LocalFsWriteback&) = delete;
  LocalFsWriteback& operator=(const LocalFsWriteback&) = delete;
  // Joins the thread once the start in hand, if any, returns.
  ~LocalFsWriteback() = default;

  // Asks for the bytes in [from, end) to be started; a range still waiting
  // is widened to cover both.
  void request(uint64_t from, uint64_t end);

 private:
  struct Range {
    uint64_t from;
    uint64_t end;
  };

  void run(std::stop_token stop);
  void start(Range range) const;

  int fd_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Range> waiting_;  // guarded by mutex_
  std::jthread thread_;           // last: joined before the members it uses go
};

}  // namespace morvex::storage::backend::local_fs
