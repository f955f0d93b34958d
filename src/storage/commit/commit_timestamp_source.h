// CommitTimestampSource: the timestamp source a commit runtime allocates
// commit timestamps from (the storage API opens its runtimes with one). A
// counter that yields its value and then advances by one, stopping at the u64
// maximum; the commit allocator is its only caller, under
// the runtime lock, so it takes no lock of its own.
#pragma once

#include <cstdint>
#include <limits>

#include "core/time.h"

namespace morvex::storage::commit {

class CommitTimestampSource {
 public:
  constexpr CommitTimestampSource() = default;
  constexpr explicit CommitTimestampSource(uint64_t next_value) : next_(next_value) {}

  // The current value; the counter then moves on by one unless it is at the maximum.
  core::Timestamp next() {
    const uint64_t value = next_;
    if (next_ != std::numeric_limits<uint64_t>::max()) ++next_;
    return core::Timestamp(value);
  }

  // The value the next call returns.
  constexpr uint64_t peek() const { return next_; }

 private:
  uint64_t next_ = 0;
};

}  // namespace morvex::storage::commit
