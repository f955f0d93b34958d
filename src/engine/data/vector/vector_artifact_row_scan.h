// What the artifact-backed sources share: which artifact rows a query may
// see, the candidate an artifact row becomes, and the exact scan over an
// artifact's rows (the whole of a flat search, and the fallback of an HNSW
// search whenever its graph cannot answer).
//
// Pure functions over borrowed rows; one query's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/read_selector.h"
#include "engine/data/vector/flat_vector_artifact.h"
#include "engine/data/vector/vector_candidate.h"
#include "engine/data/vector/vector_filter.h"

namespace morvex::engine::data::vector {

// A row above the branch's fork cap is not the branch's; then the read point
// (latest, as of a commit version, as of a timestamp); then a given filter,
// even one without conditions, must accept the row's metadata.
bool artifact_row_visible(const FlatVectorArtifactRow& row, std::optional<uint64_t> fork_version_cap,
                          const ReadSelector& selector, const std::optional<VectorFilter>& filter);

// Scored exactly; a live candidate (artifacts report no deletions).
diagnostics::EngineResult<VectorCandidate> artifact_row_candidate(const FlatVectorArtifactRow& row,
                                                                  std::span<const float> query,
                                                                  VectorDistanceMetric metric);

// Every visible row scored in stored order, sorted in the candidate order and
// cut to `limit`. A scoring error drops everything gathered.
diagnostics::EngineResult<std::vector<VectorCandidate>> scan_artifact_rows(
    std::span<const FlatVectorArtifactRow> rows, std::optional<uint64_t> fork_version_cap,
    const ReadSelector& selector, std::span<const float> query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter);

}  // namespace morvex::engine::data::vector
