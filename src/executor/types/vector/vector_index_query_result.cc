/*
 * Describes the answer of an index query for JSON, from the artifact lines up through the
 * diagnostics to the result that holds both matches and diagnostics. No code here computes or
 * checks the figures; they pass through as the producer set them. The order of the fields in a
 * description is the order of the compact text and of the array form.
 */
#include "executor/types/vector/vector_index_query_result.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_kinds.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace vector_index_query_result {

using D = VectorIndexDiagnostics;
}  // namespace vector_index_query_result

// The diagnostics spell out their description but wrap it in result_record, which gives them the
// reading rule of the other result records. Only the two members marked kVectorOptional disappear
// when none; artifact_sources is unmarked, so a query without artifacts still writes it as [].
// Inserting a field midway shifts the position of the later ones in array form.
MORVEX_DESCRIBED_RESULT_IN(vector_index_query_result, VectorIndexArtifactSource, MORVEX_FIELD(artifact_id),
                           MORVEX_FIELD(status), MORVEX_FIELD(searched))
MORVEX_DESCRIBED_RECORD_IN(
    vector_index_query_result, VectorIndexDiagnostics,
    result_record(cj::describe<D>(
        kName, MORVEX_FIELD(collection), MORVEX_FIELD(manifest_status),
        MORVEX_FIELD(manifest_generation, kVectorOptional), MORVEX_FIELD(manifest_ref_count),
        MORVEX_FIELD(manifest_inherited_ref_count), MORVEX_FIELD(manifest_owned_ref_count),
        MORVEX_FIELD(active_delta_count), MORVEX_FIELD(policy_mode), MORVEX_FIELD(collection_exact_threshold),
        MORVEX_FIELD(source_flat_threshold), MORVEX_FIELD(source_hnsw_threshold), MORVEX_FIELD(overfetch_factor),
        MORVEX_FIELD(filtered_underfill_fallback), MORVEX_FIELD(active_delta_seal_threshold),
        MORVEX_FIELD(hnsw_memory_budget_bytes), MORVEX_FIELD(source_candidate_limit),
        MORVEX_FIELD(resolved_index_kind_summary), MORVEX_FIELD(exact_fallback_count), MORVEX_FIELD(hnsw_graph_builds),
        MORVEX_FIELD(indexed_source_count), MORVEX_FIELD(exact_source_count), MORVEX_FIELD(flat_source_count),
        MORVEX_FIELD(hnsw_source_count), MORVEX_FIELD(active_delta_source_count), MORVEX_FIELD(indexed_vector_count),
        MORVEX_FIELD(derived_bytes), MORVEX_FIELD(last_query_used_index),
        MORVEX_FIELD(last_query_fallback_reason, kVectorOptional), MORVEX_FIELD(artifact_sources))))
MORVEX_DESCRIBED_RESULT_IN(vector_index_query_result, VectorIndexQueryResult, MORVEX_FIELD(matches),
                           MORVEX_FIELD(diagnostics))

}  // namespace morvex::executor::types::vector
