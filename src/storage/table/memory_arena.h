// MemoryArena: the bump allocator a memtable places its row entries in. A
// memtable lives until its flush and then goes as a whole, so its entries are
// carved out of a few large chunks and freed all at once with the arena,
// instead of one heap block (and its malloc header) per entry.
//
// Not thread-safe: the memtable's writer allocates under its exclusive lock.
// The arena runs no destructors; its owner destroys what it placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex::storage::table {

class MemoryArena {
 public:
  // Chunks start small (a branch's memtable may stay nearly empty) and double
  // up to the largest size; a request above a quarter of the current chunk
  // size gets a chunk of its own, so a big request wastes no open chunk.
  static constexpr size_t kFirstChunkBytes = 4 * 1024;
  static constexpr size_t kLargestChunkBytes = 1024 * 1024;
  // Chunks from this size on are mapped from the system directly: a dropped
  // memtable's memory then goes back at once, rather than staying in a malloc
  // arena of the thread that committed it.
  static constexpr size_t kMappedChunkBytes = 128 * 1024;

  MemoryArena() = default;
  ~MemoryArena();
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // `bytes` of uninitialised memory aligned to `align` (a power of two of at
  // most alignof(std::max_align_t)), valid until the arena is destroyed.
  void* allocate(size_t bytes, size_t align);

  // Bytes of every chunk held: what the arena really takes from the heap.
  uint64_t chunk_bytes() const { return chunk_bytes_; }
  // Bytes handed out by allocate(), alignment padding excluded.
  uint64_t used_bytes() const { return used_bytes_; }

 private:
  std::byte* new_chunk(size_t bytes);

  struct Chunk {
    std::byte* at;
    size_t bytes;
  };
  std::vector<Chunk> chunks_;
  std::byte* cursor_ = nullptr;  // next free byte of the open chunk
  std::byte* limit_ = nullptr;   // end of the open chunk
  size_t next_chunk_bytes_ = kFirstChunkBytes;
  uint64_t chunk_bytes_ = 0;
  uint64_t used_bytes_ = 0;
};

}  // namespace morvex::storage::table
