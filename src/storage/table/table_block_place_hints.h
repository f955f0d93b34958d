// TableBlockPlaceHints: where each data block of a lazily read table was last
// seen decoded in memory, kept per block so that a cursor about to enter a
// block asks for the block's first line and its search tail while it is still
// testing the block's bounds and finding it in the cache.
//
// A hot block's lines mostly come from memory, and a seek otherwise waits for
// them one after another: the cache's index, its entry, then the block's head,
// which tells where the tail lies. The hint lets those waits overlap. It is a
// hint only: nothing is ever read through it, so a place that no longer holds
// the block (evicted, freed, reused) costs a useless fetch and nothing else.
// The block itself always comes from the cache lookup, which keeps its
// recency and checks exactly as before.
//
// Any thread may note or ask; a note and a concurrent ask may pair halves of
// two notes, which again only misdirects a fetch.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvex::storage::table {

class TableBlockPlaceHints {
 public:
  explicit TableBlockPlaceHints(size_t blocks)
      : blocks_(blocks), places_(std::make_unique<std::atomic<uintptr_t>[]>(blocks)),
        extents_(std::make_unique<std::atomic<uint64_t>[]>(blocks)) {}

  // Notes that block `block` lies decoded at `data` (`size` bytes), the last
  // `tail` of them its search words and offsets.
  void note(size_t block, const uint8_t* data, size_t size, size_t tail) const {
    if (block >= blocks_ || size > UINT32_MAX || tail > size) return;
    // A hot block is noted again on every cache hit, nearly always at the
    // place already noted: comparing first leaves the line shared between
    // the reader threads instead of writing it on each of their hits.
    const auto place = reinterpret_cast<uintptr_t>(data);
    const uint64_t extent = (uint64_t{size} << 32) | tail;
    if (places_[block].load(std::memory_order_relaxed) == place &&
        extents_[block].load(std::memory_order_relaxed) == extent)
      return;
    places_[block].store(place, std::memory_order_relaxed);
    extents_[block].store(extent, std::memory_order_relaxed);
  }

  // Asks for the lines of block `block` a seek into it reads first, where it
  // was last seen; nothing when it never was.
  void prefetch(size_t block) const {
    if (block >= blocks_) return;
    const uintptr_t place = places_[block].load(std::memory_order_relaxed);
    if (place == 0) return;
    const uint64_t extent = extents_[block].load(std::memory_order_relaxed);
    const size_t size = extent >> 32;
    const size_t tail = std::min<size_t>(extent & UINT32_MAX, std::min(size, kMostTailBytes));
    const auto* data = reinterpret_cast<const uint8_t*>(place);
    __builtin_prefetch(data);
    if (size == 0) return;
    const uint8_t* const end = data + size;
    for (const uint8_t* at = end - tail; at < end; at += 64) __builtin_prefetch(at);
    __builtin_prefetch(end - 1);
  }

 private:
  // A tail longer than this (a block of very many small entries) is asked for
  // only in part: the rest is fetched as the seek reaches it.
  static constexpr size_t kMostTailBytes = 4096;

  size_t blocks_;
  std::unique_ptr<std::atomic<uintptr_t>[]> places_;
  std::unique_ptr<std::atomic<uint64_t>[]> extents_;  // size << 32 | tail
};

}  // namespace morvex::storage::table
