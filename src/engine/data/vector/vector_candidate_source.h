// VectorCandidateSource: what a query searches for candidates (the exact
// rows, the active delta, a flat or an HNSW artifact), used through this
// interface; and the row pair and snapshot a query hands to its sources.
//
// Sources live on one query's stack and are used by its thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/data/vector/vector_candidate.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/diagnostics/engine_error.h"
#include "engine/persistence/persistence_rows.h"

namespace morvex::engine::data::vector {

// Codes and names are what the query diagnostics report.
enum class VectorSourceKind : uint8_t { Exact = 0, ActiveDelta = 1, Flat = 2, Hnsw = 3 };
// "exact", "active_delta", "flat", "hnsw".
std::string_view name(VectorSourceKind kind);

// A visible vector row of a snapshot: the row as read (version, timestamp)
// and its decoded entry.
struct VectorRowPair {
  persistence::PersistenceReadRow row;
  VectorEntry entry;
};

// The rows a query works on, both lists in key order as read.
struct VectorQuerySnapshot {
  std::vector<VectorRowPair> rows;
  std::vector<VectorTombstone> tombstones;
};

class VectorCandidateSource {
 public:
  virtual ~VectorCandidateSource() = default;

  virtual VectorSourceKind kind() const = 0;
  // Rows and tombstones held, saturating.
  virtual uint64_t len() const = 0;
  // Memory of the source's index data; 0 for the rows themselves.
  virtual uint64_t estimated_bytes() const = 0;
  // At most `limit` live candidates, best first, then the tombstones the
  // source holds. An error drops everything gathered.
  virtual diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                         VectorDistanceMetric metric, uint64_t limit,
                                                                         const std::optional<VectorFilter>& filter) const = 0;
};

}  // namespace morvex::engine::data::vector
