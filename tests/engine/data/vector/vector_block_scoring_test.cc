// Both block kernels against vector_score, bit for bit, under every metric:
// the decoded form's answers are only the row scan's if its scores are.
#include "engine/data/vector/vector_block_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "engine/data/vector/vector_candidate.h"

namespace morvex::engine::data::vector {
namespace vector_block_scoring_test {

TEST(VectorBlockScoringTest, KernelsMatchVectorScoreBitForBit) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<float> spread(-3.0f, 3.0f);
  const VectorDistanceMetric metrics[] = {VectorDistanceMetric::Cosine, VectorDistanceMetric::Euclidean,
                                          VectorDistanceMetric::DotProduct};
  for (size_t dimension : {1u, 3u, 8u, 37u, 128u}) {
    std::vector<std::vector<float>> rows(kVectorBlockLanes, std::vector<float>(dimension));
    for (auto& row : rows)
      for (float& value : row) value = spread(rng);
    // An all-zero row (cosine's zero case) and a copy of the query (distance 0).
    std::fill(rows[0].begin(), rows[0].end(), 0.0f);
    std::vector<float> query(dimension);
    for (float& value : query) value = spread(rng);
    rows[1] = query;
    std::vector<float> block_storage(dimension * kVectorBlockLanes + 8);
    // The kernels load 32-byte aligned blocks.
    float* block = block_storage.data();
    while (reinterpret_cast<uintptr_t>(block) % 32 != 0) ++block;
    for (size_t i = 0; i < dimension; ++i)
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) block[i * kVectorBlockLanes + lane] = rows[lane][i];
    for (VectorDistanceMetric metric : metrics) {
      const VectorBlockQuery block_query(query, metric);
      alignas(32) float dispatched[kVectorBlockLanes];
      alignas(32) float portable[kVectorBlockLanes];
      score_vector_block(block_query, block, dispatched);
      score_vector_block_portable(block_query, block, portable);
      for (size_t lane = 0; lane < kVectorBlockLanes; ++lane) {
        const float expected = vector_score(query, rows[lane], metric).value();
        EXPECT_EQ(std::bit_cast<uint32_t>(dispatched[lane]), std::bit_cast<uint32_t>(expected))
            << "dimension " << dimension << " metric " << static_cast<int>(metric) << " lane " << lane;
        EXPECT_EQ(std::bit_cast<uint32_t>(portable[lane]), std::bit_cast<uint32_t>(expected))
            << "dimension " << dimension << " metric " << static_cast<int>(metric) << " lane " << lane;
      }
    }
  }
}

}  // namespace vector_block_scoring_test
}  // namespace morvex::engine::data::vector
