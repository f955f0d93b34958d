#include "storage/table/memory_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace morvex::storage::table {
namespace memory_arena_test {
namespace {

// Seeded requests of mixed sizes (some above a whole chunk) and alignments:
// every block is aligned, keeps its own bytes while later blocks are written,
// and the arena's counters match what was asked for and what it took.
TEST(MemoryArenaTest, BlocksAreAlignedDisjointAndCounted) {
  std::mt19937_64 rng(11);
  MemoryArena arena;
  struct Block {
    uint8_t* at;
    size_t bytes;
    uint8_t fill;
  };
  std::vector<Block> blocks;
  uint64_t asked = 0;
  for (int i = 0; i < 4000; ++i) {
    size_t bytes = 1 + rng() % 300;
    if (i % 500 == 7) bytes = MemoryArena::kLargestChunkBytes + rng() % 5000;  // larger than any chunk
    if (i % 97 == 3) bytes = MemoryArena::kFirstChunkBytes / 4 + 1 + rng() % 2000;
    const size_t align = size_t{1} << (rng() % 5);
    auto* at = static_cast<uint8_t*>(arena.allocate(bytes, align));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % align, 0u);
    const auto fill = static_cast<uint8_t>(i);
    std::memset(at, fill, bytes);
    blocks.push_back({at, bytes, fill});
    asked += bytes;
    ASSERT_EQ(arena.used_bytes(), asked);
    ASSERT_GE(arena.chunk_bytes(), arena.used_bytes());
  }
  for (const Block& block : blocks)
    for (size_t j = 0; j < block.bytes; ++j) ASSERT_EQ(block.at[j], block.fill);
  // A chunk is left with less free than the request that did not fit (at
  // most half the chunk while chunks still double); the open one may be
  // nearly empty.
  EXPECT_LE(arena.chunk_bytes(), 2 * asked + 15 * blocks.size() + MemoryArena::kLargestChunkBytes);
}

}  // namespace
}  // namespace memory_arena_test
}  // namespace morvex::storage::table
