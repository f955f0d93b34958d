// WalRetirementGate: the turn-taking of covered-segment deletion between a
// WAL service and its background-retention copies. A deletion lists the
// segments, reads those it cannot judge from memory and deletes the covered
// ones; two of them interleaved (the close's own truncation and a worker's
// that the close stopped waiting for) have one read a segment the other just
// deleted. The gate lets one deletion run at a time, and once the log is
// closed it lets none run, so that no worker outliving the close deletes
// segments while the next opener of the directory lists and replays them.
//
// Shared (by std::shared_ptr) between a WAL service and its copies; any
// thread may call it. `mutex_` guards `closed_` and is held for the length
// of one deletion.
#pragma once

#include <mutex>
#include <optional>

namespace morvex::storage::service {

class WalRetirementGate {
 public:
  // Waits for a deletion in progress; none once the log is closed. The
  // deletion runs while the returned lock is held.
  std::optional<std::unique_lock<std::mutex>> enter() {
    std::unique_lock lock(mutex_);
    if (closed_) return std::nullopt;
    return lock;
  }
  // Waits for a deletion in progress, then refuses every later one.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace morvex::storage::service
