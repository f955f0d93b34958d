#include "storage/table/memory_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace morvex::storage::table {

namespace {

// Full-size chunks of memtables that are gone, kept for the next ones. A
// memtable is flushed and dropped while the active one behind it keeps
// growing, so the chunks a drop lets go are asked for again soon after; a
// fresh mapping pays the kernel for every page of it (zeroing and mapping
// them costs more than the rows written there), a kept chunk nothing. Kept
// chunks are marked free to the kernel, which takes their pages back if it
// runs short (a page taken back faults in again, zeroed, when the chunk is
// reused) and otherwise leaves them mapped, so a reused chunk's pages are
// written without a fault. Shared by every arena of the process: a memtable
// may be dropped on any thread.
class RetainedChunks {
 public:
  // Enough for the chunks of a large memtable; beyond it chunks are unmapped.
  static constexpr size_t kMaxChunks = 32;

  // A kept chunk, or null for none.
  std::byte* take() {
    std::lock_guard guard(lock_);
    return count_ == 0 ? nullptr : chunks_[--count_];
  }

  // Keeps `chunk` (of kLargestChunkBytes), or unmaps it when enough are kept.
  void give(std::byte* chunk) {
    // Marked before it is kept, outside the lock: from then on the kernel
    // may reclaim the pages, and a reader of the pool gets it as it is.
    (void)::madvise(chunk, MemoryArena::kLargestChunkBytes, MADV_FREE);
    {
      std::lock_guard guard(lock_);
      if (count_ < kMaxChunks) {
        chunks_[count_++] = chunk;
        return;
      }
    }
    ::munmap(chunk, MemoryArena::kLargestChunkBytes);
  }

 private:
  std::mutex lock_;
  std::byte* chunks_[kMaxChunks] = {};
  size_t count_ = 0;
};

// Never destroyed: arenas held by static objects may go after it would.
RetainedChunks& retained_chunks() {
  static RetainedChunks* const chunks = new RetainedChunks();
  return *chunks;
}

}  // namespace

MemoryArena::~MemoryArena() {
  for (const Chunk& chunk : chunks_) {
    if (chunk.bytes == kLargestChunkBytes) {
      retained_chunks().give(chunk.at);
    } else if (chunk.bytes >= kMappedChunkBytes) {
      ::munmap(chunk.at, chunk.bytes);
    } else {
      delete[] chunk.at;
    }
  }
}

std::byte* MemoryArena::new_chunk(size_t bytes) {
  // Room first: a failure to grow the list then leaks no chunk.
  if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 8);
  // A full-size chunk a dropped memtable left comes with its pages in place.
  std::byte* at = bytes == kLargestChunkBytes ? retained_chunks().take() : nullptr;
  if (at == nullptr && bytes >= kMappedChunkBytes) {
    // Populated up front: the arena fills a chunk front to back and its
    // bytes count as held from the start, so nearly every page gets touched
    // anyway. One mapping call bringing them all in spares the committing
    // thread a page fault per page.
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // Out of memory, as operator new reports it.
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    at = static_cast<std::byte*>(mapped);
  } else if (at == nullptr) {
    at = new std::byte[bytes];
  }
  chunks_.push_back({at, bytes});
  chunk_bytes_ += bytes;
  return at;
}

void* MemoryArena::allocate(size_t bytes, size_t align) {
  const auto address = reinterpret_cast<uintptr_t>(cursor_);
  const size_t padding = (align - (address & (align - 1))) & (align - 1);
  if (cursor_ != nullptr && padding + bytes <= static_cast<size_t>(limit_ - cursor_)) {
    std::byte* out = cursor_ + padding;
    cursor_ = out + bytes;
    used_bytes_ += bytes;
    return out;
  }
  used_bytes_ += bytes;
  // new[] and mmap return memory aligned for any fundamental type, so a
  // fresh chunk needs no padding.
  if (bytes > next_chunk_bytes_ / 4) return new_chunk(bytes);
  std::byte* chunk = new_chunk(next_chunk_bytes_);
  limit_ = chunk + next_chunk_bytes_;
  cursor_ = chunk + bytes;
  if (next_chunk_bytes_ < kLargestChunkBytes) next_chunk_bytes_ *= 2;
  return chunk;
}

}  // namespace morvex::storage::table
