#include "storage/backend/block_buffer_pool.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MORVEX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MORVEX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MORVEX_POISON(p, n) ((void)(p), (void)(n))
#define MORVEX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace morvex::storage::backend {
namespace {

size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

uint8_t* allocate_bytes(size_t bytes) {
  void* at = std::malloc(bytes);
  if (at == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(at);
}

}  // namespace

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
  if (this == &other) return *this;
  reset();
  pool_ = other.pool_;
  data_ = other.data_;
  size_ = other.size_;
  slot_bytes_ = other.slot_bytes_;
  other.pool_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
  other.slot_bytes_ = 0;
  return *this;
}

void PooledBuffer::reset() {
  if (data_ != nullptr) pool_->give_back(data_, slot_bytes_);
  pool_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  slot_bytes_ = 0;
}

BlockBufferPool::BlockBufferPool(uint64_t stock_bytes) : stock_bytes_(stock_bytes) {
  for (size_t i = 0; i < kClassCount; ++i) {
    classes_[i].slot_bytes = (i + 1) * kSlotStepBytes;
    classes_[i].free.reserve(stock_bytes / classes_[i].slot_bytes);
  }
}

BlockBufferPool::~BlockBufferPool() {
  for (SizeClass& cls : classes_) {
    for (uint8_t* buffer : cls.free) {
      MORVEX_UNPOISON(buffer, cls.slot_bytes);
      std::free(buffer);
    }
  }
}

BlockBufferPool& BlockBufferPool::process() {
  // A steady read load cycles the cache's evictions into its next reads and
  // keeps only a few buffers free; this stock absorbs the bursts (a table's
  // blocks dropped at once after a compaction, then a new table's warmed in)
  // without leaving every freed block to the pool of the thread that freed it.
  static BlockBufferPool* const pool = new BlockBufferPool(16u << 20);
  return *pool;
}

PooledBuffer BlockBufferPool::take(size_t size) {
  if (size == 0) return {};
  if (size > kLargestSlotBytes) {
    uint8_t* buffer = allocate_bytes(size);
    in_use_bytes_.fetch_add(size, std::memory_order_relaxed);
    return PooledBuffer(this, buffer, size, size);
  }
  const size_t slot_bytes = round_up(size, kSlotStepBytes);
  SizeClass& cls = classes_[slot_bytes / kSlotStepBytes - 1];
  uint8_t* buffer = nullptr;
  {
    std::lock_guard lock(cls.mutex);
    if (!cls.free.empty()) {
      buffer = cls.free.back();
      cls.free.pop_back();
    }
  }
  if (buffer != nullptr) {
    stocked_bytes_.fetch_sub(slot_bytes, std::memory_order_relaxed);
    MORVEX_UNPOISON(buffer, slot_bytes);
  } else {
    buffer = allocate_bytes(slot_bytes);
  }
  in_use_bytes_.fetch_add(slot_bytes, std::memory_order_relaxed);
  return PooledBuffer(this, buffer, size, slot_bytes);
}

void BlockBufferPool::give_back(uint8_t* buffer, size_t slot_bytes) noexcept {
  in_use_bytes_.fetch_sub(slot_bytes, std::memory_order_relaxed);
  if (slot_bytes <= kLargestSlotBytes) {
    const uint64_t stock = stocked_bytes_.fetch_add(slot_bytes, std::memory_order_relaxed) + slot_bytes;
    if (stock <= stock_bytes_) {
      SizeClass& cls = classes_[slot_bytes / kSlotStepBytes - 1];
      std::lock_guard lock(cls.mutex);
      // Pushing never allocates (this runs in destructors): each class has
      // room for a whole stock of its buffers from the start.
      if (cls.free.size() < cls.free.capacity()) {
        MORVEX_POISON(buffer, slot_bytes);
        cls.free.push_back(buffer);
        return;
      }
    }
    stocked_bytes_.fetch_sub(slot_bytes, std::memory_order_relaxed);
  }
  std::free(buffer);
}

BlockBufferPoolStats BlockBufferPool::stats() const {
  return {in_use_bytes_.load(std::memory_order_relaxed), stocked_bytes_.load(std::memory_order_relaxed)};
}

}  // namespace morvex::storage::backend
