// BlockBytes: one immutable run of bytes read from an object or derived from
// one, as the block cache keeps it. A read fills a buffer taken without
// zeroing (the read overwrites it anyway, and zeroing a block costs about as
// much as the rest of a cache miss); bytes built elsewhere are adopted as they
// are, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
    if (size > 0) out.raw_.reset(new uint8_t[size]);
    out.size_ = size;
    return out;
  }

  const uint8_t* data() const { return raw_ ? raw_.get() : owned_.data(); }
  uint8_t* data() { return raw_ ? raw_.get() : owned_.data(); }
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
  std::unique_ptr<uint8_t[]> raw_;  // set instead of owned_ for a buffer taken without zeroing
  size_t size_ = 0;
};

}  // namespace morvex::storage::backend
