#include "storage/table/memory_arena.h"

#include <cstdint>

namespace morvex::storage::table {

std::byte* MemoryArena::new_chunk(size_t bytes) {
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
  chunk_bytes_ += bytes;
  return chunks_.back().get();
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
  // new[] returns memory aligned for any fundamental type, so a fresh chunk
  // needs no padding.
  if (bytes > next_chunk_bytes_ / 4) return new_chunk(bytes);
  std::byte* chunk = new_chunk(next_chunk_bytes_);
  limit_ = chunk + next_chunk_bytes_;
  cursor_ = chunk + bytes;
  if (next_chunk_bytes_ < kLargestChunkBytes) next_chunk_bytes_ *= 2;
  return chunk;
}

}  // namespace morvex::storage::table
