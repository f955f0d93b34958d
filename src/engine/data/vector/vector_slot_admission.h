// VectorSlotAdmission: which slots of a decoded form a metadata filter lets
// through: none, every one, or the slots of a bitmap (bit s of word s / 64)
// with their count. Slots come in blocks of eight (vector_block_scoring.h), so
// one byte of the bitmap is one block's lanes.
//
// A plain value of one query; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex::engine::data::vector {

struct VectorSlotAdmission {
  enum class Reach { None, All, Some };

  Reach reach = Reach::All;
  // Only for Some: one bit per slot, the words past the last slot zero.
  std::vector<uint64_t> bits;
  size_t count = 0;

  static VectorSlotAdmission none() { return {Reach::None, {}, 0}; }
  static VectorSlotAdmission all() { return {Reach::All, {}, 0}; }
};

}  // namespace morvex::engine::data::vector
