// The writeback thread of an append stream.
#include "storage/backend/local_fs_writeback.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace morvex::storage::backend::local_fs {

void LocalFsWriteback::request(uint64_t from, uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_) {
      waiting_->from = std::min(waiting_->from, from);
      waiting_->end = std::max(waiting_->end, end);
    } else {
      waiting_ = Range{from, end};
    }
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller starts the writeback itself.
      std::optional<Range> range;
      {
        std::lock_guard lock(mutex_);
        range = std::exchange(waiting_, std::nullopt);
      }
      if (range) start(*range);
    }
    return;
  }
  wake_.notify_one();
}

void LocalFsWriteback::start(Range range) const {
  // The result is not looked at: see the file comment.
  [[maybe_unused]] const int started = ::sync_file_range(
      fd_, static_cast<off64_t>(range.from), static_cast<off64_t>(range.end - range.from), SYNC_FILE_RANGE_WRITE);
}

void LocalFsWriteback::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (wake_.wait(lock, stop, [&] { return waiting_.has_value(); })) {
    const Range range = *waiting_;
    waiting_.reset();
    lock.unlock();
    start(range);
    lock.lock();
  }
}

}  // namespace morvex::storage::backend::local_fs
