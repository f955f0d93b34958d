/*
 * Computes one embedding's score and defines the order that ranks candidates. sort_candidates
 * compares scores through candidate_score_order rather than as floats, and from_candidate then
 * turns a ranked candidate into a returned match. The block kernels reproduce vector_score's
 * arithmetic, so its order of operations and its precision are part of its contract.
 */
#include "engine/data/vector/vector_candidate.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

// Positive scores keep their bit pattern, which already rises with the value. For a negative one
// the shifts build the mask 0x7FFFFFFF: -0.0 (0x80000000) becomes -1, just below +0.0 at 0, and
// -1.0 becomes -1065353217, lower still.
int32_t candidate_score_order(float score) {
  int32_t bits = std::bit_cast<int32_t>(score);
  // Negative values (sign bit set) order backwards: flip their magnitude bits.
  bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  return bits;
}

diagnostics::EngineResult<float> vector_score(std::span<const float> query, std::span<const float> candidate,
                                              VectorDistanceMetric metric) {
  // The loops index both spans by the query's length, so a shorter candidate would be read out of
  // bounds. Two empty spans pass and score 0 for cosine, 1 for Euclidean and -0.0 for the dot
  // product.
  if (query.size() != candidate.size()) {
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorDimension,
                                                           "vector score dimension mismatch"));
  }
  switch (metric) {
    case VectorDistanceMetric::Cosine: {
      double dot = 0.0, query_norm = 0.0, candidate_norm = 0.0;
      for (size_t i = 0; i < query.size(); ++i) {
        const double q = query[i];
        const double c = candidate[i];
        dot += q * c;
        query_norm += q * q;
        candidate_norm += c * c;
      }
      const double product = query_norm * candidate_norm;
      // A zero vector has no direction; without this the division would be 0 / 0.
      if (product == 0.0) return 0.0f;
      double score = dot / std::sqrt(product);
      // Comparisons leave a NaN as it is.
      if (score < -1.0) score = -1.0;
      if (score > 1.0) score = 1.0;
      return static_cast<float>(score);
    }
    case VectorDistanceMetric::Euclidean: {
      double squared = 0.0;
      for (size_t i = 0; i < query.size(); ++i) {
        const double d = static_cast<double>(query[i]) - static_cast<double>(candidate[i]);
        squared += d * d;
      }
      return static_cast<float>(1.0 / (1.0 + std::sqrt(squared)));
    }
    case VectorDistanceMetric::DotProduct: {
      // Starting at -0.0 preserves the sign when every product is -0.0.
      float dot = -0.0f;
      for (size_t i = 0; i < query.size(); ++i) {
        const float product = query[i] * candidate[i];
        dot += product;
      }
      return dot;
    }
  }
  // Reached only when the metric holds a value outside the three enumerators.
  return 0.0f;
}

void sort_candidates(std::vector<VectorCandidate>& candidates) {
  // Comparing integers keeps this a strict weak ordering even with NaN scores, which the sort
  // requires and a plain float comparison would not give.
  std::stable_sort(candidates.begin(), candidates.end(), [](const VectorCandidate& a, const VectorCandidate& b) {
    const int32_t left = candidate_score_order(a.score);
    const int32_t right = candidate_score_order(b.score);
    if (left != right) return left > right;
    // std::string compares as unsigned bytes (char_traits<char>::compare).
    return a.key.as_str() < b.key.as_str();
  });
}

// The entry's strings and vectors are moved out of the by-value parameter, so a caller avoids
// copies by moving its candidate in. The key comes from the entry, and the tombstone flag is not
// carried over, so deletes must be filtered out beforehand.
VectorSearchMatch VectorSearchMatch::from_candidate(VectorCandidate candidate) {
  return VectorSearchMatch{std::move(candidate.entry.key),
                           std::move(candidate.entry.embedding),
                           std::move(candidate.entry.metadata),
                           candidate.entry.vector_revision,
                           candidate.version,
                           candidate.timestamp,
                           candidate.score};
}

}  // namespace morvex::engine::data::vector
