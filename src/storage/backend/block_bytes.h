// BlockBytes: one immutable run of bytes read from an object or derived from
// one, as the block cache keeps it. A read fills a buffer taken without
// zeroing (the read overwrites it anyway, and zeroing a block costs about as
// much as the rest of a cache miss) from the process's block buffer pool, so
// that the thread evicting it hands it to the next read wherever that runs;
// bytes built elsewhere are adopted as they are, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "storage/backend/block_buffer_pool.h"

namespace morvex::storage::backend {

class BlockBytes {
 public:
  BlockBytes() = default;
  // Adopts `bytes` without copying them.
  explicit BlockBytes(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), size_(owned_.size()) {}
  BlockBytes(BlockBytes&& other) noexcept { *this = std::move(other); }
  BlockBytes& operator=(BlockBytes&& other) noexcept {
    if (this == &other) return *this;
    owned_ = std::move(other.owned_);
    raw_ = std::move(other.raw_);
    size_ = other.size_;
    other.owned_.clear();
    other.size_ = 0;
    return *this;
  }
  BlockBytes(const BlockBytes&) = delete;
  BlockBytes& operator=(const BlockBytes&) = delete;

  // `size` bytes of unspecified content, for a caller that writes every one
  // of them (or shrinks to what it wrote) before anyone reads them.
  static BlockBytes for_overwrite(size_t size) {
    BlockBytes out;
    out.raw_ = BlockBufferPool::process().take(size);
    out.size_ = size;
    return out;
  }

  // A copy of `bytes` in a pool buffer: a block kept from bytes that are
  // freed later (a table just written) lives where the cache's other blocks do.
  static BlockBytes copy_of(std::span<const uint8_t> bytes) {
    BlockBytes out = for_overwrite(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  const uint8_t* data() const { return raw_ ? raw_.data() : owned_.data(); }
  uint8_t* data() { return raw_ ? raw_.data() : owned_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  std::span<const uint8_t> span() const { return {data(), size_}; }

  // Keeps only the first `size` bytes (a short read); never grows.
  void shrink_to(size_t size) {
    if (size >= size_) return;
    if (!raw_) owned_.resize(size);
    size_ = size;
  }

 private:
  std::vector<uint8_t> owned_;
  PooledBuffer raw_;  // set instead of owned_ for a buffer taken without zeroing
  size_t size_ = 0;
};

}  // namespace morvex::storage::backend
