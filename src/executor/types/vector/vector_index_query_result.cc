#include "executor/types/vector/vector_index_query_result.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_kinds.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace vector_index_query_result {

constexpr auto kVectorIndexArtifactSource = result_record(cj::describe<VectorIndexArtifactSource>(
    "VectorIndexArtifactSource", cj::field("artifact_id", &VectorIndexArtifactSource::artifact_id),
    cj::field("status", &VectorIndexArtifactSource::status),
    cj::field("searched", &VectorIndexArtifactSource::searched)));

using D = VectorIndexDiagnostics;
constexpr auto kVectorIndexDiagnostics = result_record(cj::describe<D>(
    "VectorIndexDiagnostics",
    cj::field("collection", &D::collection),
    cj::field("manifest_status", &D::manifest_status),
    cj::field("manifest_generation", &D::manifest_generation, kVectorOptional),
    cj::field("manifest_ref_count", &D::manifest_ref_count),
    cj::field("manifest_inherited_ref_count", &D::manifest_inherited_ref_count),
    cj::field("manifest_owned_ref_count", &D::manifest_owned_ref_count),
    cj::field("active_delta_count", &D::active_delta_count),
    cj::field("policy_mode", &D::policy_mode),
    cj::field("collection_exact_threshold", &D::collection_exact_threshold),
    cj::field("source_flat_threshold", &D::source_flat_threshold),
    cj::field("source_hnsw_threshold", &D::source_hnsw_threshold),
    cj::field("overfetch_factor", &D::overfetch_factor),
    cj::field("filtered_underfill_fallback", &D::filtered_underfill_fallback),
    cj::field("active_delta_seal_threshold", &D::active_delta_seal_threshold),
    cj::field("hnsw_memory_budget_bytes", &D::hnsw_memory_budget_bytes),
    cj::field("source_candidate_limit", &D::source_candidate_limit),
    cj::field("resolved_index_kind_summary", &D::resolved_index_kind_summary),
    cj::field("exact_fallback_count", &D::exact_fallback_count),
    cj::field("hnsw_graph_builds", &D::hnsw_graph_builds),
    cj::field("indexed_source_count", &D::indexed_source_count),
    cj::field("exact_source_count", &D::exact_source_count),
    cj::field("flat_source_count", &D::flat_source_count),
    cj::field("hnsw_source_count", &D::hnsw_source_count),
    cj::field("active_delta_source_count", &D::active_delta_source_count),
    cj::field("indexed_vector_count", &D::indexed_vector_count),
    cj::field("derived_bytes", &D::derived_bytes),
    cj::field("last_query_used_index", &D::last_query_used_index),
    cj::field("last_query_fallback_reason", &D::last_query_fallback_reason, kVectorOptional),
    cj::field("artifact_sources", &D::artifact_sources)));

constexpr auto kVectorIndexQueryResult = result_record(cj::describe<VectorIndexQueryResult>(
    "VectorIndexQueryResult", cj::field("matches", &VectorIndexQueryResult::matches),
    cj::field("diagnostics", &VectorIndexQueryResult::diagnostics)));

}  // namespace vector_index_query_result

MORVEX_RECORD_CODECS_WITH_TREE(VectorIndexArtifactSource, vector_index_query_result::kVectorIndexArtifactSource)
MORVEX_RECORD_CODECS_WITH_TREE(VectorIndexDiagnostics, vector_index_query_result::kVectorIndexDiagnostics)
MORVEX_RECORD_CODECS_WITH_TREE(VectorIndexQueryResult, vector_index_query_result::kVectorIndexQueryResult)

}  // namespace morvex::executor::types::vector
