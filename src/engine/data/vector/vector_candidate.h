// The scored side of a similarity query: vector_score (one embedding against
// the query under a metric; larger is better under every metric), the
// candidates sources hand to the merge, the one candidate order every list of
// candidates and every result is sorted in, tombstones (a delete seen by a
// query) and the matches a query returns.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// Lengths must agree (`engine_codes::kInvalidArgumentVectorDimension`, "vector
// score dimension mismatch"). Cosine and Euclidean accumulate in double in
// index order: cosine is q.c / sqrt(|q|^2 |c|^2) clamped to [-1, 1] (0 when
// that product is 0), Euclidean 1 / (1 + |q - c|). The dot product
// accumulates 32-bit products in float from -0.0, so it matches what a float
// index computes.
diagnostics::EngineResult<float> vector_score(std::span<const float> query, std::span<const float> candidate,
                                              VectorDistanceMetric metric);

struct VectorTombstone {
  VectorKey key;
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const VectorTombstone&) const = default;
};

struct VectorCandidate {
  VectorKey key;
  // The candidate's own copy.
  VectorEntry entry;
  // Of the row, or of the delete for a tombstone.
  core::CommitVersion version;
  core::Timestamp timestamp;
  float score = 0.0f;
  // Stands for a delete; never returned to a caller.
  bool tombstone = false;
};

// A signed integer whose order is the IEEE 754 total order of `score`: the
// first key of the candidate order.
int32_t candidate_score_order(float score);

// Stable: higher score first in the IEEE 754 total order (+NaN above +inf,
// -NaN below -inf, +0.0 above -0.0), then key bytes ascending (a prefix
// first), then input order.
void sort_candidates(std::vector<VectorCandidate>& candidates);

// A live candidate as a query returns it.
struct VectorSearchMatch {
  std::string key;
  std::vector<float> embedding;
  std::optional<VectorMetadata> metadata;
  uint64_t vector_revision = 0;
  core::CommitVersion version;
  core::Timestamp timestamp;
  float score = 0.0f;
  bool operator==(const VectorSearchMatch&) const = default;

  static VectorSearchMatch from_candidate(VectorCandidate candidate);
};

// Best first, in the candidate order.
using VectorSearchResult = std::vector<VectorSearchMatch>;

}  // namespace morvex::engine::data::vector
