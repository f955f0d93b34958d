#include "engine/data/vector/vector_artifact_row_scan.h"

namespace morvex::engine::data::vector {

bool artifact_row_visible(const FlatVectorArtifactRow& row, std::optional<uint64_t> fork_version_cap,
                          const ReadSelector& selector, const std::optional<VectorFilter>& filter) {
  if (fork_version_cap && row.commit_version > *fork_version_cap) return false;
  if (selector) {
    const uint64_t bound = selector->value;
    const bool by_version = selector->kind == storage::api::StorageReadBound::Kind::Version;
    if ((by_version ? row.commit_version : row.timestamp) > bound) return false;
  }
  return !filter || filter->matches(row.metadata);
}

diagnostics::EngineResult<VectorCandidate> artifact_row_candidate(const FlatVectorArtifactRow& row,
                                                                  std::span<const float> query,
                                                                  VectorDistanceMetric metric) {
  MORVEX_ASSIGN_OR_RETURN(float score, vector_score(query, row.embedding, metric));
  MORVEX_ASSIGN_OR_RETURN(VectorKey key, VectorKey::create(row.key));
  return VectorCandidate{std::move(key), row.to_entry(), core::CommitVersion(row.commit_version),
                         core::Timestamp(row.timestamp), score, false};
}

diagnostics::EngineResult<std::vector<VectorCandidate>> scan_artifact_rows(
    std::span<const FlatVectorArtifactRow> rows, std::optional<uint64_t> fork_version_cap,
    const ReadSelector& selector, std::span<const float> query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter) {
  std::vector<VectorCandidate> candidates;
  for (const FlatVectorArtifactRow& row : rows) {
    if (!artifact_row_visible(row, fork_version_cap, selector, filter)) continue;
    MORVEX_ASSIGN_OR_RETURN(auto candidate, artifact_row_candidate(row, query, metric));
    candidates.push_back(std::move(candidate));
  }
  sort_candidates(candidates);
  if (candidates.size() > limit) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(limit), candidates.end());
  return candidates;
}

}  // namespace morvex::engine::data::vector
