// VectorIndexPolicy: the tuning of one similarity query: below which
// collection sizes rows are scored exactly or artifacts left unsearched, how
// many candidates each artifact source is asked for, and the byte budgets
// that keep one query from loading or holding too much. Public queries use
// the defaults; only the HNSW threshold keeps them off the HNSW road.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace morvex::engine::data::vector {

struct VectorIndexPolicy {
  // Smaller collections are always scored exactly.
  uint64_t collection_exact_threshold = 64;
  // Below this size (and below the HNSW threshold) flat artifacts are not searched.
  uint64_t source_flat_threshold = 64;
  // From this size on HNSW artifacts are loaded and may be searched.
  uint64_t source_hnsw_threshold = std::numeric_limits<uint64_t>::max();
  // Reported only.
  uint64_t active_delta_seal_threshold = 16;
  // Each artifact source is asked for k times this many candidates (k when 0).
  uint64_t overfetch_factor = 4;
  // The HNSW runtime estimates of one query's sources together.
  uint64_t hnsw_memory_budget_bytes = 67'108'864;
  // The largest file of each kind a query loads.
  uint64_t flat_artifact_load_budget_bytes = 67'108'864;
  uint64_t hnsw_artifact_load_budget_bytes = 134'217'728;
  // Rerun exactly when an indexed search found fewer than k hits.
  bool filtered_underfill_fallback = true;

  bool operator==(const VectorIndexPolicy&) const = default;
};

}  // namespace morvex::engine::data::vector
