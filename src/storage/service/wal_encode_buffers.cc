// One set of encode buffers per thread, created on first use.
#include "storage/service/wal_encode_buffers.h"

#include "core/result.h"

namespace morvex::storage::service {

namespace {

// Gives each thread one buffer set through a thread_local, with a flag that the borrow's
// constructor checks and sets and its destructor clears.
struct ThreadBuffers {
  ThreadBuffers() { buffers.frame.reserve(WalEncodeBuffers::kInitialCapacity); }
  WalEncodeBuffers buffers;
  bool borrowed = false;
};

ThreadBuffers& thread_buffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

}  // namespace

WalEncodeBuffersBorrow::WalEncodeBuffersBorrow() {
  ThreadBuffers& own = thread_buffers();
  MORVEX_CHECK(!own.borrowed, "WAL encode buffers borrowed twice on one thread");
  own.borrowed = true;
  buffers_ = &own.buffers;
}

// Finds the set again by calling thread, so a borrow must end on the thread that began it.
WalEncodeBuffersBorrow::~WalEncodeBuffersBorrow() { thread_buffers().borrowed = false; }

}  // namespace morvex::storage::service
