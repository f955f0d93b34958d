/*
 * Reduces a query's snapshot to the rows and deletes its flat artifacts do not already cover, then
 * scores what is left. from_sources first maps each visible artifact key to its highest version
 * and then tests every row and tombstone against that map. The survivors are kept as pointers into
 * the caller's spans, which search follows to hand score_entries its input.
 */
#include "engine/data/vector/active_delta_vector_source.h"

#include <map>
#include <string>

#include "core/saturating.h"
#include "engine/data/vector/exact_vector_source.h"
#include "engine/data/vector/vector_artifact_row_scan.h"

namespace morvex::engine::data::vector {

ActiveDeltaVectorSource ActiveDeltaVectorSource::from_sources(
    std::span<const VectorRowPair> rows, std::span<const VectorTombstone> tombstones,
    std::span<const VectorFlatArtifactSourceInput> flat_inputs, const ReadSelector& selector) {
  // Usually nothing was written after the artifacts: then there is nothing
  // to weigh against them, and no map of every key they hold to build.
  if (rows.empty() && tombstones.empty()) return ActiveDeltaVectorSource({}, {});
  // Key bytes to the highest version an input holds them at.
  std::map<std::string, uint64_t, std::less<>> covered;
  for (const VectorFlatArtifactSourceInput& input : flat_inputs) {
    for (const FlatVectorArtifactRow& row : input.artifact->rows()) {
      // A copy the query may not see must not cover its key, or a snapshot row could be dropped
      // with no visible artifact hit in its place.
      if (!artifact_row_visible(row, input.fork_version_cap, selector, std::nullopt)) continue;
      auto [slot, inserted] = covered.try_emplace(row.key, row.commit_version);
      if (!inserted && row.commit_version > slot->second) slot->second = row.commit_version;
    }
  }
  // An equal version counts as covered: with a key held at 4 and 7, the map says 7, so a row at 7
  // is dropped and one at 8 is kept.
  auto newer_than_artifacts = [&covered](std::string_view key, uint64_t version) {
    auto found = covered.find(key);
    return found == covered.end() || version > found->second;
  };
  std::vector<const VectorRowPair*> kept_rows;
  kept_rows.reserve(rows.size());
  for (const VectorRowPair& pair : rows) {
    if (newer_than_artifacts(pair.entry.key, pair.row.commit_version)) kept_rows.push_back(&pair);
  }
  std::vector<const VectorTombstone*> kept_tombstones;
  for (const VectorTombstone& tombstone : tombstones) {
    if (newer_than_artifacts(tombstone.key.as_str(), tombstone.version.get())) kept_tombstones.push_back(&tombstone);
  }
  return ActiveDeltaVectorSource(std::move(kept_rows), std::move(kept_tombstones));
}

uint64_t ActiveDeltaVectorSource::len() const { return core::saturating_add(rows_.size(), tombstones_.size()); }

diagnostics::EngineResult<std::vector<VectorCandidate>> ActiveDeltaVectorSource::search(
    const VectorEmbedding& query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& /*filter*/) const {
  std::vector<VectorRowPair> rows;
  rows.reserve(rows_.size());
  // score_entries takes contiguous spans of values, so the referred rows are copied out first.
  for (const VectorRowPair* pair : rows_) rows.push_back(*pair);
  std::vector<VectorTombstone> tombstones;
  tombstones.reserve(tombstones_.size());
  for (const VectorTombstone* tombstone : tombstones_) tombstones.push_back(*tombstone);
  // No filter is passed: a newer row that fails it would vanish here and leave an older artifact
  // hit of its key unopposed.
  return score_entries(rows, tombstones, query.values(), metric, limit, std::nullopt);
}

}  // namespace morvex::engine::data::vector
