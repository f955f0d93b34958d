/*
 * Filters artifact rows by visibility, scores the visible ones exactly and turns the best into
 * candidates. The scan works in two passes: the first keeps just a sort key and an index per row,
 * the second builds full candidates for the rows that survive the cut. Any scoring or key error
 * ends the scan with that error.
 */
#include "engine/data/vector/vector_artifact_row_scan.h"

#include <algorithm>
#include <string>

namespace morvex::engine::data::vector {

bool artifact_row_visible(const FlatVectorArtifactRow& row, std::optional<uint64_t> fork_version_cap,
                          const ReadSelector& selector, const std::optional<VectorFilter>& filter) {
  // The cap applies whatever the read point says: with a cap of 40, a row committed at 45 stays
  // hidden even from a read as of version 50. Both bounds are inclusive, so a row at 40 is
  // visible.
  if (fork_version_cap && row.commit_version > *fork_version_cap) return false;
  if (selector) {
    const uint64_t bound = selector->value;
    const bool by_version = selector->kind == storage::api::StorageReadBound::Kind::Version;
    // The bound is compared with the commit version or the timestamp, depending on the selector's
    // kind; without a selector neither limits the row.
    if ((by_version ? row.commit_version : row.timestamp) > bound) return false;
  }
  return !filter || filter->matches(row.metadata);
}

// Fails when the row cannot be scored against the query or when its stored key is not a valid
// VectorKey.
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
  // Only the best `limit` rows become candidates: making one copies the row's
  // key, embedding and metadata, which for every row of a large artifact
  // costs far more than scoring it. The selection orders as sort_candidates
  // does (score, then key bytes, then stored order), so the cut is the same.
  struct ScoredRow {
    int32_t order = 0;
    // Position in `rows`, used to find the row again and to break the last tie.
    size_t index = 0;
  };
  std::vector<ScoredRow> scored;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Tested before scoring, so a hidden row costs no distance computation and cannot fail the
    // scan.
    if (!artifact_row_visible(rows[i], fork_version_cap, selector, filter)) continue;
    MORVEX_ASSIGN_OR_RETURN(float score, vector_score(query, rows[i].embedding, metric));
    scored.push_back(ScoredRow{candidate_score_order(score), i});
  }
  const auto before = [rows](const ScoredRow& a, const ScoredRow& b) {
    if (a.order != b.order) return a.order > b.order;
    const std::string& left = rows[a.index].key;
    const std::string& right = rows[b.index].key;
    if (left != right) return left < right;
    // partial_sort is not stable, so without this comparison rows with equal score and key could
    // come out in any order.
    return a.index < b.index;
  };
  // With 3 visible rows and a limit of 10, 3 are kept. A limit of 0 gives an empty result, but the
  // rows have been scored by then and a scoring error is still reported.
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(limit, scored.size()));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), before);
  std::vector<VectorCandidate> candidates;
  candidates.reserve(kept);
  for (size_t i = 0; i < kept; ++i) {
    // Scores the row a second time from the same inputs; this happens only for the kept rows.
    MORVEX_ASSIGN_OR_RETURN(auto candidate, artifact_row_candidate(rows[scored[i].index], query, metric));
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace morvex::engine::data::vector
