// ExactVectorSource: scores every row of a query snapshot exactly; and
// score_entries, the exact scoring that the active-delta source shares.
//
// Borrows its rows and tombstones from the query's snapshot; one query's
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/vector/vector_candidate_source.h"

namespace morvex::engine::data::vector {

// Rows the filter refuses are skipped (a given filter without conditions
// still refuses nothing); the rest are scored, sorted and cut to `limit`;
// then one tombstone candidate per tombstone, in order, uncounted: score 0,
// revision 0, no metadata and a placeholder embedding of 1.0s as long as the
// query. A scoring error drops everything.
diagnostics::EngineResult<std::vector<VectorCandidate>> score_entries(std::span<const VectorRowPair> rows,
                                                                      std::span<const VectorTombstone> tombstones,
                                                                      std::span<const float> query,
                                                                      VectorDistanceMetric metric, uint64_t limit,
                                                                      const std::optional<VectorFilter>& filter);

class ExactVectorSource final : public VectorCandidateSource {
 public:
  ExactVectorSource(std::span<const VectorRowPair> rows, std::span<const VectorTombstone> tombstones)
      : rows_(rows), tombstones_(tombstones) {}

  VectorSourceKind kind() const override { return VectorSourceKind::Exact; }
  uint64_t len() const override;
  uint64_t estimated_bytes() const override { return 0; }
  diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                 VectorDistanceMetric metric, uint64_t limit,
                                                                 const std::optional<VectorFilter>& filter) const override;

 private:
  std::span<const VectorRowPair> rows_;
  std::span<const VectorTombstone> tombstones_;
};

}  // namespace morvex::engine::data::vector
