/*
 * Estimates the memory of flat and HNSW artifacts from their row count and shape, and bundles an
 * HNSW artifact with its graph and that estimate.
 */
#include "engine/data/vector/cached_hnsw_artifact.h"

#include <limits>

#include "core/saturating.h"

namespace morvex::engine::data::vector {

namespace {

uint64_t cached_artifact_saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

}  // namespace

// For 1,000 rows of dimension 384 this gives 1,000 x (1,536 + 64) = 1,600,000; an artifact without
// rows costs 0.
uint64_t flat_artifact_estimated_bytes(const FlatVectorArtifact& artifact) {
  const uint64_t per_row =
      core::saturating_add(cached_artifact_saturating_mul(4, artifact.identity().vector_dimension()), 64);
  return cached_artifact_saturating_mul(artifact.rows().size(), per_row);
}

uint64_t hnsw_runtime_estimated_bytes(const HnswVectorArtifact& artifact) {
  uint64_t per_row = cached_artifact_saturating_mul(4, artifact.identity().vector_dimension());
  per_row = core::saturating_add(per_row, cached_artifact_saturating_mul(16, artifact.config().m));
  per_row = core::saturating_add(per_row, 128);
  return cached_artifact_saturating_mul(artifact.rows().size(), per_row);
}

CachedHnswArtifact CachedHnswArtifact::build(HnswVectorArtifact artifact) {
  // The graph and the estimate both read the artifact, so they come before the move that gives it
  // away.
  HnswRuntimeIndex index = HnswRuntimeIndex::build(artifact);
  const uint64_t estimate = hnsw_runtime_estimated_bytes(artifact);
  return CachedHnswArtifact(std::move(index), std::move(artifact), estimate);
}

}  // namespace morvex::engine::data::vector
