// The planner of a similarity query: from the size of the collection, the
// policy and what the artifacts of the manifest gave, it takes the exact,
// flat or HNSW road, fills the query's diagnostics and runs the plan: an
// ordered list of candidate sources with a limit each, whose candidates are
// merged per key (newest version wins, a delete beats a live hit of the same
// version), filtered, rescored exactly and cut to k. An indexed road on a
// full snapshot that finds fewer than k hits is rerun exactly when the
// policy asks for it.
//
// Pure over its inputs; one query's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_index_artifact_load_set.h"
#include "engine/data/vector/vector_index_diagnostics.h"
#include "engine/data/vector/vector_index_policy.h"

namespace morvex::engine::data::vector {

struct VectorQueryPlanInputs {
  std::string_view collection;
  // Already checked against the collection's dimension.
  const VectorEmbedding& query;
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  uint64_t k = 0;
  const std::optional<VectorFilter>& filter;
  std::span<const VectorRowPair> rows;
  std::span<const VectorTombstone> tombstones;
  ReadSelector selector;
  const VectorIndexArtifactLoadSet& load;
  const VectorIndexPolicy& policy;
  // The collection size of the road.
  uint64_t size = 0;
  // `rows` are every visible vector (not only the active delta).
  bool full_snapshot = false;
  // When set, the exact road searches it instead of an ExactVectorSource
  // over `rows`: the same vectors, already decoded.
  const VectorCandidateSource* exact_source = nullptr;
};

struct VectorPlanStep {
  const VectorCandidateSource* source = nullptr;
  uint64_t limit = 0;
};

// Errors are those of a source's search or of the rescoring.
diagnostics::EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> query_vector_sources_with_index_artifacts(
    const VectorQueryPlanInputs& inputs);

// Searches the steps in order (none when k is 0, though each is counted in
// `diagnostics`), merges, filters, rescores and keeps the best k.
diagnostics::EngineResult<VectorSearchResult> execute_vector_plan(const VectorEmbedding& query, VectorDistanceMetric metric,
                                                     uint64_t k, const std::optional<VectorFilter>& filter,
                                                     std::span<const VectorPlanStep> plan,
                                                     VectorIndexDiagnostics& diagnostics);

}  // namespace morvex::engine::data::vector
