// The answer of "vector_index_query": the matches and how the query used the
// collection's index artifacts.
//   VectorIndexQueryResult {matches, diagnostics}
//   VectorIndexDiagnostics                29 fields: the manifest, the query policy in
//                                         force, the candidate sources run, the fallback
//   VectorIndexArtifactSource {artifact_id, status, searched}
//                                         one line per artifact the query considered
// Only `manifest_generation` and `last_query_fallback_reason` are optional:
// left out when none (never null), none when missing or null. Lists are
// always written, empty as []. Status, mode and kind strings are kept as
// given, so a value this build does not know reads and writes back unchanged.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector/vector_value_records.h"

namespace morvex::executor::types::vector {

struct VectorIndexArtifactSource {
  std::string artifact_id;
  std::string status;  // "loaded", "missing", "corrupt", "stale", "over_budget", "not_selected"
  bool searched = false;

  MORVEX_RECORD_MEMBERS(VectorIndexArtifactSource);
};

// Counts saturate at the u64 maximum where they are summed (the producer's
// job); here they are plain values.
struct VectorIndexDiagnostics {
  std::string collection;
  std::string manifest_status;  // "loaded", "missing", "corrupt", "stale", "not_checked"
  std::optional<uint64_t> manifest_generation;
  uint64_t manifest_ref_count = 0;
  uint64_t manifest_inherited_ref_count = 0;
  uint64_t manifest_owned_ref_count = 0;
  uint64_t active_delta_count = 0;
  std::string policy_mode;
  uint64_t collection_exact_threshold = 0;
  uint64_t source_flat_threshold = 0;
  uint64_t source_hnsw_threshold = 0;
  uint64_t overfetch_factor = 0;
  bool filtered_underfill_fallback = false;
  uint64_t active_delta_seal_threshold = 0;
  uint64_t hnsw_memory_budget_bytes = 0;
  uint64_t source_candidate_limit = 0;
  std::string resolved_index_kind_summary;  // "exact", "active_delta", "flat", "hnsw", "none"
  uint64_t exact_fallback_count = 0;
  uint64_t hnsw_graph_builds = 0;
  uint64_t indexed_source_count = 0;
  uint64_t exact_source_count = 0;
  uint64_t flat_source_count = 0;
  uint64_t hnsw_source_count = 0;
  uint64_t active_delta_source_count = 0;
  uint64_t indexed_vector_count = 0;
  uint64_t derived_bytes = 0;
  bool last_query_used_index = false;
  std::optional<std::string> last_query_fallback_reason;
  std::vector<VectorIndexArtifactSource> artifact_sources;  // in the manifest's order

  MORVEX_RECORD_MEMBERS(VectorIndexDiagnostics);
};

struct VectorIndexQueryResult {
  std::vector<VectorMatch> matches;  // in the order the query returned them
  VectorIndexDiagnostics diagnostics;

  MORVEX_RECORD_MEMBERS(VectorIndexQueryResult);
};

}  // namespace morvex::executor::types::vector
