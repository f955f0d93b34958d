// ActiveDeltaVectorSource: what the artifacts of an indexed query lack: the
// snapshot rows committed after the flat artifacts' copies of their keys
// (or of keys they do not hold), and the deletes newer than those copies, as
// tombstone candidates that win the merge over older artifact hits.
//
// Holds references into the query's snapshot, which outlives it; built,
// searched and dropped on one query's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/read_selector.h"
#include "engine/data/vector/flat_artifact_vector_source.h"
#include "engine/data/vector/vector_candidate_source.h"

namespace morvex::engine::data::vector {

class ActiveDeltaVectorSource final : public VectorCandidateSource {
 public:
  // A key counts as covered at the highest commit version at which a flat
  // input holds it in a row the query may see (under the input's fork cap
  // and the selector); a row or tombstone stays in the delta unless it is
  // covered at its own version or later. Without flat inputs nothing is
  // covered. Cannot fail.
  static ActiveDeltaVectorSource from_sources(std::span<const VectorRowPair> rows,
                                              std::span<const VectorTombstone> tombstones,
                                              std::span<const VectorFlatArtifactSourceInput> flat_inputs,
                                              const ReadSelector& selector);

  VectorSourceKind kind() const override { return VectorSourceKind::ActiveDelta; }
  uint64_t len() const override;
  uint64_t estimated_bytes() const override { return 0; }
  // Every referred row scored (the limit applies, the filter does not: the
  // plan filters the merged result), then every tombstone.
  diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                 VectorDistanceMetric metric, uint64_t limit,
                                                                 const std::optional<VectorFilter>& filter) const override;

 private:
  ActiveDeltaVectorSource(std::vector<const VectorRowPair*> rows, std::vector<const VectorTombstone*> tombstones)
      : rows_(std::move(rows)), tombstones_(std::move(tombstones)) {}

  std::vector<const VectorRowPair*> rows_;
  std::vector<const VectorTombstone*> tombstones_;
};

}  // namespace morvex::engine::data::vector
