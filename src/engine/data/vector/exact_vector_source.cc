/*
 * Scores rows against a query by brute force and appends deletes as tombstone candidates.
 * ExactVectorSource::search passes its own rows, tombstones and filter to score_entries, which
 * filters, scores, sorts and cuts the rows before adding the tombstones. The result is therefore a
 * ranked run of rows followed by unranked tombstones, not one sorted list.
 */
#include "engine/data/vector/exact_vector_source.h"

#include "core/enum_names.h"

namespace morvex::engine::data::vector {

namespace {

constexpr core::EnumName<VectorSourceKind> kVectorSourceKindNames[] = {{VectorSourceKind::Exact, "exact"},
                                                                       {VectorSourceKind::ActiveDelta, "active_delta"},
                                                                       {VectorSourceKind::Flat, "flat"},
                                                                       {VectorSourceKind::Hnsw, "hnsw"}};

}  // namespace

std::string_view name(VectorSourceKind kind) { return core::enum_name(kVectorSourceKindNames, kind, "unknown"); }

diagnostics::EngineResult<std::vector<VectorCandidate>> score_entries(std::span<const VectorRowPair> rows,
                                                                      std::span<const VectorTombstone> tombstones,
                                                                      std::span<const float> query,
                                                                      VectorDistanceMetric metric, uint64_t limit,
                                                                      const std::optional<VectorFilter>& filter) {
  std::vector<VectorCandidate> candidates;
  for (const VectorRowPair& pair : rows) {
    // Filtering before scoring keeps refused rows from using up the limit, and their embeddings
    // are never scored.
    if (filter && !filter->matches(pair.entry.metadata)) continue;
    // One row that cannot be scored, or whose key is refused below, fails the whole call; no
    // partial list is returned.
    MORVEX_ASSIGN_OR_RETURN(float score, vector_score(query, pair.entry.embedding, metric));
    MORVEX_ASSIGN_OR_RETURN(VectorKey key, VectorKey::create(pair.entry.key));
    candidates.push_back(VectorCandidate{std::move(key), pair.entry, core::CommitVersion(pair.row.commit_version),
                                         core::Timestamp(pair.row.commit_timestamp), score, false});
  }
  // Sorting has to precede the cut, or the limit would keep the first rows read instead of the
  // best ones.
  sort_candidates(candidates);
  if (candidates.size() > limit) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(limit), candidates.end());
  candidates.reserve(candidates.size() + tombstones.size());
  // Tombstones join after the cut and do not count against the limit: 10 scored rows, limit 3 and
  // 2 tombstones give 5 candidates. A limit of 0 still returns every tombstone.
  for (const VectorTombstone& tombstone : tombstones) {
    // A delete has no stored vector, so the entry gets a filler embedding as long as the query;
    // the final true below marks the candidate as a tombstone, and its 0.0 is no computed score.
    VectorEntry placeholder{tombstone.key.as_str(), std::vector<float>(query.size(), 1.0f), std::nullopt, 0};
    candidates.push_back(VectorCandidate{tombstone.key, std::move(placeholder), tombstone.version,
                                         tombstone.timestamp, 0.0f, true});
  }
  return candidates;
}

uint64_t ExactVectorSource::len() const {
  const uint64_t rows = rows_.size();
  const uint64_t tombstones = tombstones_.size();
  // Compares against the remaining room before adding, since the unsigned sum itself would wrap to
  // a small count.
  return rows > UINT64_MAX - tombstones ? UINT64_MAX : rows + tombstones;
}

diagnostics::EngineResult<std::vector<VectorCandidate>> ExactVectorSource::search(
    const VectorEmbedding& query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter) const {
  return score_entries(rows_, tombstones_, query.values(), metric, limit, filter);
}

}  // namespace morvex::engine::data::vector
