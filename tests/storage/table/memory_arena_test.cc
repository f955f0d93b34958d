#include "storage/table/memory_arena.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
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

// Full-size chunks of dropped arenas are handed to later ones: arenas made
// and dropped on several threads at once, each thread holding two at a time,
// fill their chunks one arena after the other and then find every byte as
// they wrote it, so no chunk is held by two arenas at once (which a chunk
// kept twice, or handed out twice, would cause).
TEST(MemoryArenaTest, ChunksOfDroppedArenasServeLaterArenasAlone) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  // Enough blocks to take several full-size chunks per arena.
  constexpr size_t kBlockBytes = 4000;
  constexpr size_t kBlocks = 3 * MemoryArena::kLargestChunkBytes / kBlockBytes;
  std::atomic<int> failures{0};
  const auto fill_arena = [](MemoryArena& arena, uint8_t fill) {
    std::vector<uint8_t*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
      auto* at = static_cast<uint8_t*>(arena.allocate(kBlockBytes, 8));
      std::memset(at, fill, kBlockBytes);
      blocks.push_back(at);
    }
    return blocks;
  };
  const auto count_wrong = [](const std::vector<uint8_t*>& blocks, uint8_t fill) {
    int wrong = 0;
    for (const uint8_t* at : blocks)
      for (size_t j = 0; j < kBlockBytes; j += 61) wrong += at[j] != fill ? 1 : 0;
    return wrong;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const auto fill = static_cast<uint8_t>(2 * (t * kRounds + round));
        MemoryArena first;
        MemoryArena second;
        const std::vector<uint8_t*> first_blocks = fill_arena(first, fill);
        const std::vector<uint8_t*> second_blocks = fill_arena(second, static_cast<uint8_t>(fill + 1));
        if (first.chunk_bytes() < 2 * MemoryArena::kLargestChunkBytes) failures.fetch_add(1);
        failures.fetch_add(count_wrong(first_blocks, fill) + count_wrong(second_blocks, static_cast<uint8_t>(fill + 1)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace memory_arena_test
}  // namespace morvex::storage::table
