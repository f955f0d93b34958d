// Scoring of vectors stored in blocks of eight, each block laid out
// dimension-major (the eight values of dimension 0, then of dimension 1 ...),
// so that one pass scores eight rows side by side. Each row still adds its
// terms in index order with separate multiplies and adds, exactly as
// vector_score does, so the scores are bit-identical to it: the parallelism
// is across rows, never across the terms of one sum.
//
// Pure functions; any thread. An AVX2 kernel is chosen at run time when the
// CPU has it (AVX2 only, never FMA: a fused multiply-add would round
// differently from vector_score).
#pragma once

#include <cstddef>
#include <span>

#include "engine/data/vector/vector_config.h"

namespace morvex::engine::data::vector {

inline constexpr size_t kVectorBlockLanes = 8;

// The query with what every row's score shares, computed once per query.
class VectorBlockQuery {
 public:
  VectorBlockQuery(std::span<const float> query, VectorDistanceMetric metric);

  std::span<const float> values() const { return values_; }
  VectorDistanceMetric metric() const { return metric_; }
  // |q|^2 in double, index order (cosine only).
  double squared_norm() const { return squared_norm_; }

 private:
  std::span<const float> values_;
  VectorDistanceMetric metric_;
  double squared_norm_ = 0.0;
};

// Writes the scores of the eight rows of `block` (dimension x 8 floats,
// 32-byte aligned) to `scores`. Lanes past the collection's end hold zeros and
// get a score the caller ignores. `upcoming`, when given, is a block the
// caller scores soon: it is fetched into the cache meanwhile, since a scan
// waits on memory more than on arithmetic and skipped blocks leave the
// hardware's own prefetching behind.
void score_vector_block(const VectorBlockQuery& query, const float* block, float* scores,
                        const float* upcoming = nullptr);

// Whether score_vector_block uses the AVX2 kernel on this CPU.
bool vector_block_scoring_uses_avx2();

// The portable kernel score_vector_block falls back to without AVX2; callable
// directly so that both kernels can be held to vector_score on any machine.
void score_vector_block_portable(const VectorBlockQuery& query, const float* block, float* scores);

}  // namespace morvex::engine::data::vector
