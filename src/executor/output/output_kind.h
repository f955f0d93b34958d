// The 114 result kinds of the command surface in their one declaration order,
// with the tag that names each in JSON (`{"type": <tag>, "data": ...}`). A kind
// exists here before its payload records do: each family's records join the
// Output variant with that family.
//
// API:
//   OutputKind                       enumeration, values 0..113 in declaration order
//   kOutputKindCount                 114
//   output_tags()                    the 114 tags in declaration order
//   output_tag(kind)                 the tag, static text
//   find_output_kind(tag)            exact, case-sensitive match, or nullopt
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvex::executor::output {

// Every kind in declaration order, expanded once into the enumeration and
// once into the tag table (output_kind.cc). The enumerator is the tag,
// except `boolean` (tag "bool").
#define MORVEX_OUTPUT_KINDS(X)                                                                                       \
  X(pong) X(database_info) X(ipc_status) X(ipc_stop) X(hub_clone_result) X(hub_clone_progress) X(hub_info)           \
  X(hub_datasets) X(hub_dataset) X(hub_refs) X(hub_yanked) X(remote_origin_result) X(health) X(metrics) X(described) \
  X(config) X(config_value) X(space_list) X(space_create_result) X(space_delete_result) X(branch)                    \
  X(branch_comparison) X(branch_merge) X(branch_preview) X(branches) X(branch_delete_result) X(kv_versioned_value)   \
  X(json_versioned_value) X(version_history) X(json_version_history) X(keys_page) X(write_result) X(delete_result)   \
  X(json_write_result) X(json_delete_result) X(kv_scan_result) X(batch_results) X(batch_get_results)                 \
  X(json_batch_results) X(json_batch_get_results) X(boolean) X(batch_exists_results) X(json_batch_exists_results)    \
  X(vector_batch_exists_results) X(uint) X(sample_result) X(json_list_result) X(json_scan_result)                    \
  X(json_sample_result) X(json_index_definition) X(json_index_list) X(vector_write_result)                           \
  X(vector_metadata_update_result) X(vector_embedding_update_result) X(vector_delete_result)                         \
  X(vector_bulk_delete_result) X(vector_data) X(vector_sample_result) X(vector_version_history) X(vector_matches)    \
  X(vector_index_query) X(vector_key_page) X(vector_scan_result) X(vector_collection_list)                           \
  X(vector_batch_upsert_results) X(vector_batch_get_results) X(vector_batch_delete_results) X(event_append_result)   \
  X(event_record) X(event_records) X(event_count) X(event_type_list) X(event_range_result)                           \
  X(event_batch_append_results) X(event_chain_verification) X(graph_create_result) X(graph_info_result)              \
  X(graph_name_page) X(graph_node_result) X(graph_node_page) X(graph_sample_result) X(graph_edge_result)             \
  X(graph_neighbor_page) X(graph_binding_page) X(graph_node_write_result) X(graph_edge_write_result)                 \
  X(graph_delete_result) X(graph_batch_write_result) X(graph_ontology_result) X(graph_ontology_summary_result)       \
  X(graph_ontology_write_result) X(graph_wcc_result) X(graph_lcc_result) X(graph_sssp_result)                        \
  X(graph_pagerank_result) X(graph_cdlp_result) X(graph_bfs_result) X(graph_bulk_insert_result)                      \
  X(graph_delete_policy_result) X(graph_ontology_delete_result) X(graph_ontology_freeze_result)                      \
  X(arrow_import_result) X(arrow_export_result) X(inference_models) X(inference_model_pulled)                        \
  X(inference_capability) X(inference_generation) X(inference_token_ids) X(inference_text) X(inference_embeddings)   \
  X(inference_ranking) X(inference_unload_result) X(inference_cache_status) X(inference_status)

#define MORVEX_OUTPUT_KIND_ENUMERATOR(name) name,
enum class OutputKind : uint8_t { MORVEX_OUTPUT_KINDS(MORVEX_OUTPUT_KIND_ENUMERATOR) };
#undef MORVEX_OUTPUT_KIND_ENUMERATOR

inline constexpr size_t kOutputKindCount = 114;

std::span<const std::string_view> output_tags();
std::string_view output_tag(OutputKind kind);
std::optional<OutputKind> find_output_kind(std::string_view tag);

}  // namespace morvex::executor::output
