/*
 * Scores eight rows side by side by keeping one running sum per lane while walking the dimensions,
 * then turning each lane's sums into a score. score_vector_block picks one of two kernels from a
 * CPU flag read once at start-up. Both kernels finish cosine and Euclidean through the same scalar
 * helpers and take the query's squared norm from VectorBlockQuery, so they differ only in how the
 * sums are formed. A change to the arithmetic in one kernel has to be made in the other and in
 * vector_score as well, or the scores stop matching bit for bit.
 */
#include "engine/data/vector/vector_block_scoring.h"

#include <immintrin.h>

#include <cmath>

namespace morvex::engine::data::vector {

namespace {

// The last step of vector_score for one row, from its sums.
float vector_block_cosine(double dot, double query_norm, double candidate_norm) {
  // Both norms are still squared, so one square root serves both: for (3,4) and (4,3) the dot is
  // 24, the product 25 * 25 = 625, and the score 24 / 25 = 0.96.
  const double product = query_norm * candidate_norm;
  // An all-zero query or row, including a padding lane, would otherwise divide 0 by 0 and give
  // NaN.
  if (product == 0.0) return 0.0f;
  double score = dot / std::sqrt(product);
  // Rounding can carry the quotient of nearly parallel vectors just past 1 in magnitude. A NaN
  // fails both comparisons and passes through unchanged.
  if (score < -1.0) score = -1.0;
  if (score > 1.0) score = 1.0;
  return static_cast<float>(score);
}

// A squared distance of 0 gives 1, and 9 gives 1 / (1 + 3) = 0.25, so nearer rows score higher.
float vector_block_euclidean(double squared) { return static_cast<float>(1.0 / (1.0 + std::sqrt(squared))); }

}  // namespace

// Plain loops over the eight lanes, which the compiler may widen (lanes are
// independent) but never reassociate.
void score_vector_block_portable(const VectorBlockQuery& query, const float* block, float* scores) {
  // The query alone sets the dimension and nothing is checked against the block, which must hold
  // at least eight floats for each query value.
  const std::span<const float> q = query.values();
  const size_t dimension = q.size();
  switch (query.metric()) {
    case VectorDistanceMetric::Cosine: {
      double dot[kVectorBlockLanes] = {};
      double norm[kVectorBlockLanes] = {};
      for (size_t i = 0; i < dimension; ++i) {
        const double qi = q[i];
        // The eight lanes' values for dimension i start here: lane 3 of dimension 2 is float 2 * 8
        // + 3 = 19 of the block.
        const float* row = block + i * kVectorBlockLanes;
        for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) {
          const double c = row[lane];
          dot[lane] += qi * c;
          norm[lane] += c * c;
        }
      }
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane)
        scores[lane] = vector_block_cosine(dot[lane], query.squared_norm(), norm[lane]);
      return;
    }
    case VectorDistanceMetric::Euclidean: {
      double squared[kVectorBlockLanes] = {};
      for (size_t i = 0; i < dimension; ++i) {
        const double qi = q[i];
        const float* row = block + i * kVectorBlockLanes;
        for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) {
          const double d = qi - static_cast<double>(row[lane]);
          squared[lane] += d * d;
        }
      }
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) scores[lane] = vector_block_euclidean(squared[lane]);
      return;
    }
    case VectorDistanceMetric::DotProduct: {
      float dot[kVectorBlockLanes];
      // Negative zero is the neutral start for addition: -0.0 + -0.0 stays -0.0, while a start of
      // +0.0 would turn it into +0.0, which the candidate order ranks higher.
      for (float& one : dot) one = -0.0f;
      for (size_t i = 0; i < dimension; ++i) {
        const float qi = q[i];
        const float* row = block + i * kVectorBlockLanes;
        for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) {
          const float product = qi * row[lane];
          dot[lane] += product;
        }
      }
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) scores[lane] = dot[lane];
      return;
    }
  }
}

namespace {

// The target attribute enables AVX2 for this function alone, so it may be called only once the CPU
// check has passed. A 256-bit register holds four doubles, so the cosine and Euclidean sums are
// split into a low half for lanes 0 to 3 and a high half for lanes 4 to 7.
__attribute__((target("avx2"))) void score_vector_block_avx2(const VectorBlockQuery& query, const float* block,
                                                              float* scores, const float* upcoming) {
  const std::span<const float> q = query.values();
  const size_t dimension = q.size();
  // One hint per dimension, spread over the arithmetic rather than issued at
  // once; with nothing upcoming it names the block already being read.
  const char* prefetched = reinterpret_cast<const char*>(upcoming != nullptr ? upcoming : block);
  switch (query.metric()) {
    case VectorDistanceMetric::Cosine: {
      __m256d dot_low = _mm256_setzero_pd(), dot_high = _mm256_setzero_pd();
      __m256d norm_low = _mm256_setzero_pd(), norm_high = _mm256_setzero_pd();
      for (size_t i = 0; i < dimension; ++i) {
        // Each dimension advances 8 * 4 = 32 bytes. A prefetch is only a hint and does not fault,
        // so it cannot change a score.
        _mm_prefetch(prefetched + i * kVectorBlockLanes * sizeof(float), _MM_HINT_T0);
        const __m256d qi = _mm256_set1_pd(static_cast<double>(q[i]));
        // This load requires 32-byte alignment. Because each dimension spans exactly 32 bytes, an
        // aligned block start keeps every later load aligned too.
        const __m256 row = _mm256_load_ps(block + i * kVectorBlockLanes);
        const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(row));
        const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(row, 1));
        dot_low = _mm256_add_pd(dot_low, _mm256_mul_pd(qi, low));
        dot_high = _mm256_add_pd(dot_high, _mm256_mul_pd(qi, high));
        norm_low = _mm256_add_pd(norm_low, _mm256_mul_pd(low, low));
        norm_high = _mm256_add_pd(norm_high, _mm256_mul_pd(high, high));
      }
      // The aligned stores below need these arrays on a 32-byte boundary; the offset of 4 doubles
      // is again 32 bytes, so the high half is aligned as well.
      alignas(32) double dot[kVectorBlockLanes];
      alignas(32) double norm[kVectorBlockLanes];
      _mm256_store_pd(dot, dot_low);
      _mm256_store_pd(dot + 4, dot_high);
      _mm256_store_pd(norm, norm_low);
      _mm256_store_pd(norm + 4, norm_high);
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane)
        scores[lane] = vector_block_cosine(dot[lane], query.squared_norm(), norm[lane]);
      return;
    }
    case VectorDistanceMetric::Euclidean: {
      __m256d low_sum = _mm256_setzero_pd(), high_sum = _mm256_setzero_pd();
      for (size_t i = 0; i < dimension; ++i) {
        _mm_prefetch(prefetched + i * kVectorBlockLanes * sizeof(float), _MM_HINT_T0);
        const __m256d qi = _mm256_set1_pd(static_cast<double>(q[i]));
        const __m256 row = _mm256_load_ps(block + i * kVectorBlockLanes);
        // Values are widened before the subtraction, so the difference is formed in double as in
        // the portable kernel; subtracting in float would round first.
        const __m256d low = _mm256_sub_pd(qi, _mm256_cvtps_pd(_mm256_castps256_ps128(row)));
        const __m256d high = _mm256_sub_pd(qi, _mm256_cvtps_pd(_mm256_extractf128_ps(row, 1)));
        low_sum = _mm256_add_pd(low_sum, _mm256_mul_pd(low, low));
        high_sum = _mm256_add_pd(high_sum, _mm256_mul_pd(high, high));
      }
      alignas(32) double squared[kVectorBlockLanes];
      _mm256_store_pd(squared, low_sum);
      _mm256_store_pd(squared + 4, high_sum);
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) scores[lane] = vector_block_euclidean(squared[lane]);
      return;
    }
    case VectorDistanceMetric::DotProduct: {
      // Every lane starts from negative zero, for the same reason as in the portable kernel.
      __m256 sum = _mm256_set1_ps(-0.0f);
      for (size_t i = 0; i < dimension; ++i) {
        _mm_prefetch(prefetched + i * kVectorBlockLanes * sizeof(float), _MM_HINT_T0);
        const __m256 qi = _mm256_set1_ps(q[i]);
        // The dot product stays in 32-bit floats, so all eight lanes fit in one register. The
        // product is rounded before it is added, which a fused operation would skip.
        sum = _mm256_add_ps(sum, _mm256_mul_ps(qi, _mm256_load_ps(block + i * kVectorBlockLanes)));
      }
      // An unaligned store, because the caller's score array carries no alignment requirement.
      _mm256_storeu_ps(scores, sum);
      return;
    }
  }
}

// Set during static initialization. Until then it reads as false, which selects the portable
// kernel and yields the same scores.
const bool kVectorBlockHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

// Only the span is kept, so the query's floats must outlive this object and stay unchanged, or the
// stored norm no longer fits them.
VectorBlockQuery::VectorBlockQuery(std::span<const float> query, VectorDistanceMetric metric)
    : values_(query), metric_(metric) {
  // For the other metrics the norm stays 0.0, and neither kernel reads it there.
  if (metric != VectorDistanceMetric::Cosine) return;
  // The same sum, in the same order, as vector_score forms for |q|^2.
  for (float value : query) {
    const double q = value;
    squared_norm_ += q * q;
  }
}

bool vector_block_scoring_uses_avx2() { return kVectorBlockHasAvx2; }

// The portable path drops the upcoming block, which affects speed only.
void score_vector_block(const VectorBlockQuery& query, const float* block, float* scores, const float* upcoming) {
  if (kVectorBlockHasAvx2) {
    score_vector_block_avx2(query, block, scores, upcoming);
  } else {
    score_vector_block_portable(query, block, scores);
  }
}

}  // namespace morvex::engine::data::vector
