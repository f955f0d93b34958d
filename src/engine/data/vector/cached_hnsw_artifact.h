// CachedHnswArtifact: a loaded HNSW artifact together with the graph built
// from it and the memory that graph is charged for, as the artifact store
// caches it and queries share it; and the memory estimates of both cached
// artifact kinds.
//
// Immutable once made; shared read-only (std::shared_ptr<const ...>) by the
// store's cache and the queries using it, and may outlive its cache entry.
#pragma once

#include <cstdint>

#include "engine/data/vector/flat_vector_artifact.h"
#include "engine/data/vector/hnsw_runtime_index.h"
#include "engine/data/vector/hnsw_vector_artifact.h"

namespace morvex::engine::data::vector {

// Fixed formulas over an artifact's shape, every step saturating at 2^64 - 1:
// rows x (4 x dimension + 64) for a flat artifact, rows x (4 x dimension +
// 16 x m + 128) for an HNSW graph.
uint64_t flat_artifact_estimated_bytes(const FlatVectorArtifact& artifact);
uint64_t hnsw_runtime_estimated_bytes(const HnswVectorArtifact& artifact);

class CachedHnswArtifact {
 public:
  // Builds the graph and computes its estimate.
  static CachedHnswArtifact build(HnswVectorArtifact artifact);

  const HnswRuntimeIndex& index() const { return index_; }
  const HnswVectorArtifact& artifact() const { return artifact_; }
  uint64_t estimated_bytes() const { return estimated_bytes_; }

 private:
  CachedHnswArtifact(HnswRuntimeIndex index, HnswVectorArtifact artifact, uint64_t estimated_bytes)
      : index_(std::move(index)), artifact_(std::move(artifact)), estimated_bytes_(estimated_bytes) {}

  HnswRuntimeIndex index_;
  HnswVectorArtifact artifact_;
  uint64_t estimated_bytes_;
};

}  // namespace morvex::engine::data::vector
