// The process-wide stamp counter.
#include "storage/branch/branch_shape_stamp.h"

#include <atomic>

namespace morvex::storage::branch {

uint64_t next_branch_shape_stamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace morvex::storage::branch
