// BLAKE3 (unkeyed, 32-byte output) in portable C++: content addresses must
// come out the same on every machine, so the hash is ours rather than a
// library's that may pick a different code path per CPU.
//
// Blake3 keeps the chunk being filled and a stack of chaining values of the
// complete subtrees to its left (at most 54 for a 2^64-byte input), so any
// amount of input is hashed in fixed memory. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvex::core {

using Blake3Digest = std::array<uint8_t, 32>;

class Blake3 {
 public:
  Blake3();

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything fed so far; the state is left as it was, so
  // more input may follow.
  Blake3Digest finalize() const;

 private:
  using Words = std::array<uint32_t, 8>;

  // Compresses the full chunk held and folds it into the subtree stack.
  void finish_chunk();
  void push_chaining_value(Words value, uint64_t total_chunks);
  void start_chunk(uint64_t counter);

  Words chunk_cv_;
  uint64_t chunk_counter_ = 0;
  std::array<uint8_t, 64> block_{};
  size_t block_len_ = 0;
  size_t blocks_compressed_ = 0;
  std::array<Words, 54> stack_{};
  size_t stack_len_ = 0;
};

Blake3Digest blake3(std::span<const uint8_t> bytes);

}  // namespace morvex::core
