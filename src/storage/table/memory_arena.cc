#include "storage/table/memory_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace morvex::storage::table {

MemoryArena::~MemoryArena() {
  for (const Chunk& chunk : chunks_) {
    if (chunk.bytes >= kMappedChunkBytes) {
      ::munmap(chunk.at, chunk.bytes);
    } else {
      delete[] chunk.at;
    }
  }
}

std::byte* MemoryArena::new_chunk(size_t bytes) {
  // Room first: a failure to grow the list then leaks no chunk.
  if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 8);
  std::byte* at = nullptr;
  if (bytes >= kMappedChunkBytes) {
    // Populated up front: the arena fills a chunk front to back and its
    // bytes count as held from the start, so nearly every page gets touched
    // anyway. One mapping call bringing them all in spares the committing
    // thread a page fault per page.
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // Out of memory, as operator new reports it.
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    at = static_cast<std::byte*>(mapped);
  } else {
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
