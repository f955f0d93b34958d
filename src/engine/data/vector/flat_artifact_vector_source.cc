/*
 * Answers a search by handing the borrowed artifact's rows, the fork cap and the read selector to
 * the shared row scan, and returns its result or error unchanged.
 */
#include "engine/data/vector/flat_artifact_vector_source.h"

#include "engine/data/vector/vector_artifact_row_scan.h"

namespace morvex::engine::data::vector {

diagnostics::EngineResult<std::vector<VectorCandidate>> FlatArtifactVectorSource::search(
    const VectorEmbedding& query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter) const {
  return scan_artifact_rows(artifact_.rows(), fork_version_cap_, selector_, query.values(), metric, limit, filter);
}

}  // namespace morvex::engine::data::vector
