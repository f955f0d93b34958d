// The shared block buffer pool: buffers of every size class and larger ones
// stay apart and whole while held; a buffer given back on one thread is the
// one taken next on another; the stock of free buffers stays within its
// bound; many threads taking and giving back at once never share a buffer.
#include "storage/backend/block_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "storage/backend/block_bytes.h"

namespace morvex::storage::backend {
namespace block_buffer_pool_test {
namespace {

// Byte i is seed + 31 * i modulo 256, so seed 1 gives 1, 32, 63 and so on. Buffers with different
// seeds differ at every position, which makes any overlap visible to holds().
void fill(const PooledBuffer& buffer, uint8_t seed) {
  for (size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<uint8_t>(seed + i * 31);
}

bool holds(const PooledBuffer& buffer, uint8_t seed) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer.data()[i] != static_cast<uint8_t>(seed + i * 31)) return false;
  }
  return true;
}

TEST(BlockBufferPoolTest, BuffersOfEverySizeStayApartAndWholeWhileHeld) {
  // The bound has to exceed what the pooled sizes add up to, or the stock check at the end would
  // find fewer bytes than were given back.
  BlockBufferPool pool(1 << 20);
  const std::vector<size_t> sizes = {1,     1023,      1024,          1025,    16 * 1024 + 100,
                                     65535, 64 * 1024, 64 * 1024 + 1, 1 << 20, 3 * 1024 + 7};
  std::vector<PooledBuffer> held;
  uint64_t slot_bytes = 0;
  uint64_t stocked = 0;  // what giving them all back leaves in the stock: the pooled sizes only
  for (int round = 0; round < 3; ++round) {
    for (size_t size : sizes) {
      held.push_back(pool.take(size));
      ASSERT_TRUE(held.back());
      EXPECT_EQ(held.back().size(), size);
      // The seed is the buffer's position counted from one, which is why the check after the loops
      // uses i + 1.
      fill(held.back(), static_cast<uint8_t>(held.size()));
      // A size above the largest slot is counted as asked and never enters the stock. Others count
      // as their size rounded up to the slot step: with a step of 1024, 1025 bytes count as 2048.
      if (size > BlockBufferPool::kLargestSlotBytes) {
        slot_bytes += size;
      } else {
        const size_t pooled = (size + BlockBufferPool::kSlotStepBytes - 1) / BlockBufferPool::kSlotStepBytes *
                              BlockBufferPool::kSlotStepBytes;
        slot_bytes += pooled;
        stocked += pooled;
      }
    }
  }
  for (size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(holds(held[i], static_cast<uint8_t>(i + 1))) << i;
  EXPECT_EQ(pool.stats().in_use_bytes, slot_bytes);

  held.clear();
  EXPECT_EQ(pool.stats().in_use_bytes, 0u);
  EXPECT_EQ(pool.stats().stocked_bytes, stocked);
  // Taking zero bytes yields an empty buffer that tests false.
  EXPECT_FALSE(pool.take(0));
}

TEST(BlockBufferPoolTest, ABufferGivenBackOnOneThreadServesTheNextTakeOnAnother) {
  // The 512 buffers of 17 KiB come to 8.5 MiB, far below this bound, so none is dropped when given
  // back.
  BlockBufferPool pool(64 << 20);
  constexpr size_t kBlock = 16 * 1024 + 300;
  constexpr size_t kCount = 512;
  std::vector<PooledBuffer> taken(kCount);
  std::set<const uint8_t*> first;
  // Each thread is joined before the next starts, so the shared containers need no lock, and the
  // thread that took the buffers has ended before another gives them back.
  std::thread([&] {
    for (auto& buffer : taken) {
      buffer = pool.take(kBlock);
      first.insert(buffer.data());
    }
  }).join();
  std::thread([&] { taken.clear(); }).join();
  EXPECT_EQ(pool.stats().stocked_bytes, kCount * 17 * 1024);
  for (int round = 0; round < 3; ++round) {
    std::thread([&] {
      std::vector<PooledBuffer> again;
      std::set<const uint8_t*> seen;
      for (size_t i = 0; i < kCount; ++i) {
        // The smallest request is 16684 - 255 = 16429 bytes, still above 16384, so each one rounds
        // up to 17 KiB.
        again.push_back(pool.take(kBlock - i % 256));  // any size of the same class
        fill(again.back(), static_cast<uint8_t>(i));
        seen.insert(again.back().data());
      }
      // Equal sets mean that every address was reused and no new one appeared. The buffers return
      // to the stock when this thread's vector dies, ready for the next round.
      EXPECT_EQ(seen, first) << "round " << round;
      EXPECT_EQ(pool.stats().stocked_bytes, 0u);
      for (size_t i = 0; i < kCount; ++i) EXPECT_TRUE(holds(again[i], static_cast<uint8_t>(i)));
    }).join();
  }
  EXPECT_EQ(pool.stats().in_use_bytes, 0u);
}

TEST(BlockBufferPoolTest, TheStockOfFreeBuffersStaysWithinItsBound) {
  // Room for four 16 KiB buffers; the other 196 given back below must not be kept.
  constexpr uint64_t kStock = 64 * 1024;
  BlockBufferPool pool(kStock);
  std::vector<PooledBuffer> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(pool.take(16 * 1024));
    fill(held.back(), static_cast<uint8_t>(i));
  }
  held.clear();
  EXPECT_EQ(pool.stats().stocked_bytes, kStock);
  // Four of these takes can come from the stock and the rest need new memory. The seeds are
  // shifted by 7, so contents left from the first wave do not match.
  for (int i = 0; i < 200; ++i) {
    held.push_back(pool.take(16 * 1024));
    fill(held.back(), static_cast<uint8_t>(i + 7));
  }
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(holds(held[i], static_cast<uint8_t>(i + 7)));
  EXPECT_EQ(pool.stats().stocked_bytes, 0u);
  EXPECT_EQ(pool.stats().in_use_bytes, 200u * 16 * 1024);
}

TEST(BlockBufferPoolTest, ThreadsTakingAndGivingBackAtOnceNeverShareABuffer) {
  BlockBufferPool pool(256 * 1024);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized by them. Thread t writes only slots t * 64 to
  // t * 64 + 63, so thread 2 owns 128 to 191 and no lock is needed.
  std::vector<PooledBuffer> handoff(kThreads * 64);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(900 + t);
      std::vector<std::pair<PooledBuffer, uint8_t>> mine;
      for (int step = 0; step < 1500; ++step) {
        if (mine.size() < 40 && random() % 3 != 0) {
          // One request in four is anywhere from 1 byte to 80 KiB; the others lie between 15360
          // and 18359 bytes, so threads compete for a few neighbouring classes.
          const size_t size = random() % 4 == 0 ? 1 + random() % (80 * 1024) : 15 * 1024 + random() % 3000;
          const auto seed = static_cast<uint8_t>(random());
          mine.emplace_back(pool.take(size), seed);
          fill(mine.back().first, seed);
        } else if (!mine.empty()) {
          const size_t at = random() % mine.size();
          // A failed ASSERT returns from this lambda only; the thread still ends normally and can
          // be joined.
          ASSERT_TRUE(holds(mine[at].first, mine[at].second)) << "thread " << t << " step " << step;
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      // Handed to another thread to give back.
      for (int i = 0; i < 64 && !mine.empty(); ++i) {
        // A thread holds at most 40 buffers, so the 64 slots take all that are left.
        handoff[t * 64 + i] = std::move(mine.back().first);
        mine.pop_back();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::thread([&] { handoff.clear(); }).join();
  EXPECT_EQ(pool.stats().in_use_bytes, 0u);
}

TEST(BlockBufferPoolTest, BlockBytesReadBuffersAndCopiesComeFromThePool) {
  // The process-wide pool may already serve other users, so the test measures against this
  // starting value and not against zero.
  const uint64_t before = BlockBufferPool::process().stats().in_use_bytes;
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5};
  BlockBytes copy = BlockBytes::copy_of(source);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin(), source.end()));
  BlockBytes read = BlockBytes::for_overwrite(20000);
  std::memset(read.data(), 7, read.size());
  // Shrinking changes the visible size only: the pool must still count the full 20000 bytes below,
  // plus the 5 of the copy. Rounding up to slots can make the count larger, hence the lower bound.
  read.shrink_to(100);
  EXPECT_EQ(read.size(), 100u);
  EXPECT_EQ(read[99], 7);
  EXPECT_GE(BlockBufferPool::process().stats().in_use_bytes, before + 20000 + 5);
  BlockBytes moved = std::move(read);
  EXPECT_EQ(moved.size(), 100u);
  EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace block_buffer_pool_test
}  // namespace morvex::storage::backend
