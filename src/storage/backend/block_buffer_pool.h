// BlockBufferPool: where the buffers of block reads come from. A block read
// on one thread (a reader missing the cache, a warm-up, a compaction) is often
// freed on another (the thread whose insert evicts it, the sweep that drops a
// table). Freed to malloc, such a buffer goes back to the allocator pool of
// the thread that took it, where only that thread finds it again: with a
// foreground reader and several maintenance threads the process kept a block
// cache's worth of freed buffers per thread. Buffers given back here wait in
// one stock shared by every thread, so the block an insert evicts is the next
// read's buffer wherever that read runs.
//
// Block-sized requests are rounded up to size classes of 1 KiB steps, one
// free list per class. The stock is bounded: a buffer given back beyond it
// goes to malloc, as does every buffer larger than the largest class. Nothing
// here maps or unmaps pages itself: handing pages back per buffer would make
// every freed block a TLB shootdown on the threads reading meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace morvex::storage::backend {

class BlockBufferPool;

// One buffer of a pool, owned alone; gives itself back when destroyed. Its
// bytes are unspecified until written.
class PooledBuffer {
 public:
  PooledBuffer() = default;
  PooledBuffer(PooledBuffer&& other) noexcept { *this = std::move(other); }
  PooledBuffer& operator=(PooledBuffer&& other) noexcept;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { reset(); }

  uint8_t* data() const { return data_; }
  // The bytes asked for (the slot behind them may be larger).
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  friend class BlockBufferPool;
  PooledBuffer(BlockBufferPool* pool, uint8_t* data, size_t size, size_t slot_bytes)
      : pool_(pool), data_(data), size_(size), slot_bytes_(slot_bytes) {}

  BlockBufferPool* pool_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t slot_bytes_ = 0;
};

struct BlockBufferPoolStats {
  uint64_t in_use_bytes = 0;   // bytes of the buffers handed out (class bytes for pooled sizes)
  uint64_t stocked_bytes = 0;  // bytes of the free buffers waiting in the stock
};

// Any thread may take and give back. Each size class has its own lock, held
// only to pop or push one buffer.
class BlockBufferPool {
 public:
  // Pooled sizes come in steps of this many bytes up to kLargestSlotBytes; a
  // larger request is malloc's alone.
  static constexpr size_t kSlotStepBytes = 1024;
  static constexpr size_t kLargestSlotBytes = 64 * 1024;

  // `stock_bytes`: how many bytes of free buffers may wait for reuse.
  explicit BlockBufferPool(uint64_t stock_bytes);
  // Frees the stock: every buffer taken must have been given back.
  ~BlockBufferPool();
  BlockBufferPool(const BlockBufferPool&) = delete;
  BlockBufferPool& operator=(const BlockBufferPool&) = delete;

  // The pool every block read of this process draws from. Never destroyed, so
  // a buffer that outlives static destruction can still be given back.
  static BlockBufferPool& process();

  // A buffer of `size` bytes (an empty one for 0). Fails only as allocation
  // does, by std::bad_alloc.
  PooledBuffer take(size_t size);

  BlockBufferPoolStats stats() const;

 private:
  friend class PooledBuffer;
  static constexpr size_t kClassCount = kLargestSlotBytes / kSlotStepBytes;

  struct SizeClass {
    std::mutex mutex;
    std::vector<uint8_t*> free;
    size_t slot_bytes = 0;
  };

  void give_back(uint8_t* buffer, size_t slot_bytes) noexcept;

  const uint64_t stock_bytes_;
  std::array<SizeClass, kClassCount> classes_;
  std::atomic<uint64_t> in_use_bytes_{0};
  std::atomic<uint64_t> stocked_bytes_{0};
};

}  // namespace morvex::storage::backend
