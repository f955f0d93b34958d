/*
 * Picks between an exact scan of the rows and the graph. On the graph path the index proposes row
 * numbers, and each row kept is scored again with the query's metric before the final sort.
 */
#include "engine/data/vector/hnsw_artifact_vector_source.h"

#include <algorithm>

#include "engine/data/vector/vector_artifact_row_scan.h"

namespace morvex::engine::data::vector {

diagnostics::EngineResult<std::vector<VectorCandidate>> HnswArtifactVectorSource::search(
    const VectorEmbedding& query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter) const {
  const CachedHnswArtifact& runtime = *input_.runtime;
  const auto& rows = runtime.artifact().rows();
  // A filter without conditions is still a filter here and takes the scan.
  if (filter || selector_ || input_.cap_below_covered_version) {
    return scan_artifact_rows(rows, input_.fork_version_cap, selector_, query.values(), metric, limit, filter);
  }
  const uint64_t k = std::min<uint64_t>(limit, rows.size());
  if (k == 0) return std::vector<VectorCandidate>{};
  // The graph reads as many values as it indexed: a query of another length
  // never reaches it and fails as scoring any row would.
  if (query.dimension() != runtime.artifact().identity().vector_dimension()) {
    MORVEX_TRY(vector_score(query.values(), rows.front().embedding, metric));
  }
  // With ef_search 64, a limit of 10 searches with a beam of 64, and a limit of 100, given enough
  // rows, with 100.
  const uint64_t ef = std::max<uint64_t>(k, runtime.artifact().config().ef_search);
  std::vector<VectorCandidate> candidates;
  for (const HnswNeighbour& neighbour : runtime.index().search(query.values(), k, ef)) {
    if (neighbour.id >= rows.size()) continue;
    const FlatVectorArtifactRow& row = rows[neighbour.id];
    // A hit dropped here is not replaced, so the result can be shorter than k.
    if (input_.fork_version_cap && row.commit_version > *input_.fork_version_cap) continue;
    MORVEX_ASSIGN_OR_RETURN(auto candidate, artifact_row_candidate(row, query.values(), metric));
    candidates.push_back(std::move(candidate));
  }
  // Exact scores may order the hits differently from the graph's distances.
  sort_candidates(candidates);
  if (candidates.size() > limit) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(limit), candidates.end());
  return candidates;
}

}  // namespace morvex::engine::data::vector
