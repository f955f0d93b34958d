// The highest commit version of each WAL segment this process sealed, as the
// writer knew it when it rotated away from the segment. A sealed segment
// never gains a record, so the covered-segment check decides it from this
// instead of reading the whole segment back; segments sealed before the
// process opened the log are not here and are still read.
//
// Shared (by std::shared_ptr) between a WAL service and its
// background-retention clones; any thread may call it. `mutex_` guards
// `highest_`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace morvex::storage::service {

class WalSealedVersions {
 public:
  void record(uint64_t segment_id, uint64_t highest_version) {
    std::lock_guard lock(mutex_);
    highest_[segment_id] = highest_version;
  }
  std::optional<uint64_t> highest(uint64_t segment_id) const {
    std::lock_guard lock(mutex_);
    auto it = highest_.find(segment_id);
    if (it == highest_.end()) return std::nullopt;
    return it->second;
  }
  void forget(uint64_t segment_id) {
    std::lock_guard lock(mutex_);
    highest_.erase(segment_id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, uint64_t> highest_;
};

}  // namespace morvex::storage::service
