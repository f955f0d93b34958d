// WalEncodeBuffers: the per-thread scratch buffers of WAL appends. Every
// append encodes its frame, record included, into the calling thread's set, so a
// warmed-up append path allocates nothing however many services or threads
// append.
//
// Each thread owns its set; a borrow is exclusive for its lifetime, and
// borrowing twice on one thread is a programming error (checked).
#pragma once

#include "storage/format/byte_codec.h"

namespace morvex::storage::service {

struct WalEncodeBuffers {
  static constexpr size_t kInitialCapacity = 4096;

  format::Bytes frame;
};

// The calling thread's buffers for the borrow's lifetime.
class WalEncodeBuffersBorrow {
 public:
  WalEncodeBuffersBorrow();
  ~WalEncodeBuffersBorrow();
  WalEncodeBuffersBorrow(const WalEncodeBuffersBorrow&) = delete;
  WalEncodeBuffersBorrow& operator=(const WalEncodeBuffersBorrow&) = delete;

  WalEncodeBuffers& operator*() const { return *buffers_; }
  WalEncodeBuffers* operator->() const { return buffers_; }

 private:
  WalEncodeBuffers* buffers_;
};

}  // namespace morvex::storage::service
