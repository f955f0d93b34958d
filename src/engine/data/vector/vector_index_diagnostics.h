// VectorIndexDiagnostics: how one similarity query was answered: the
// manifest it found, the policy it ran under, the sources of the plans that
// ran and the candidates they were asked for, whether an index served the
// answer (and if not, why), and one line per artifact ref of its manifest.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvex::engine::data::vector {

// One artifact ref as the query saw it.
struct VectorArtifactSourceDiagnostic {
  std::string artifact_id;
  // "loaded", "missing", "corrupt", "over_budget", "stale" or "not_selected".
  std::string status;
  // Among the sources of the plan that ran.
  bool searched = false;
  bool operator==(const VectorArtifactSourceDiagnostic&) const = default;
};

struct VectorIndexDiagnostics {
  std::string collection;
  // "missing", "loaded", "corrupt", "stale", or "not_checked" (k = 0).
  std::string manifest_status = "not_checked";
  // Present when loaded; the four counts below are 0 unless loaded.
  std::optional<uint64_t> manifest_generation;
  uint64_t manifest_ref_count = 0;
  uint64_t manifest_inherited_ref_count = 0;
  uint64_t manifest_owned_ref_count = 0;
  uint64_t active_delta_count = 0;
  std::string policy_mode = "auto";
  // Copies of the policy's fields.
  uint64_t collection_exact_threshold = 0;
  uint64_t source_flat_threshold = 0;
  uint64_t source_hnsw_threshold = 0;
  uint64_t overfetch_factor = 0;
  bool filtered_underfill_fallback = false;
  uint64_t active_delta_seal_threshold = 0;
  uint64_t hnsw_memory_budget_bytes = 0;
  // Sum of the limits of the sources searched, saturating.
  uint64_t source_candidate_limit = 0;
  // The kind of the last source of the plan that ran; "none" before one runs.
  std::string resolved_index_kind_summary = "none";
  uint64_t exact_fallback_count = 0;
  uint64_t hnsw_graph_builds = 0;
  uint64_t indexed_source_count = 0;
  uint64_t exact_source_count = 0;
  uint64_t flat_source_count = 0;
  uint64_t hnsw_source_count = 0;
  uint64_t active_delta_source_count = 0;
  // Rows and estimated bytes of the flat and HNSW sources, saturating.
  uint64_t indexed_vector_count = 0;
  uint64_t derived_bytes = 0;
  bool last_query_used_index = false;
  std::optional<std::string> last_query_fallback_reason;
  std::vector<VectorArtifactSourceDiagnostic> artifact_sources;
  bool operator==(const VectorIndexDiagnostics&) const = default;
};

}  // namespace morvex::engine::data::vector
