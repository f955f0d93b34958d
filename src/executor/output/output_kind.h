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

// The enumerator is the tag, except `boolean` (tag "bool").
enum class OutputKind : uint8_t {
  pong,
  database_info,
  ipc_status,
  ipc_stop,
  hub_clone_result,
  hub_clone_progress,
  hub_info,
  hub_datasets,
  hub_dataset,
  hub_refs,
  hub_yanked,
  remote_origin_result,
  health,
  metrics,
  described,
  config,
  config_value,
  space_list,
  space_create_result,
  space_delete_result,
  branch,
  branch_comparison,
  branch_merge,
  branch_preview,
  branches,
  branch_delete_result,
  kv_versioned_value,
  json_versioned_value,
  version_history,
  json_version_history,
  keys_page,
  write_result,
  delete_result,
  json_write_result,
  json_delete_result,
  kv_scan_result,
  batch_results,
  batch_get_results,
  json_batch_results,
  json_batch_get_results,
  boolean,
  batch_exists_results,
  json_batch_exists_results,
  vector_batch_exists_results,
  uint,
  sample_result,
  json_list_result,
  json_scan_result,
  json_sample_result,
  json_index_definition,
  json_index_list,
  vector_write_result,
  vector_metadata_update_result,
  vector_embedding_update_result,
  vector_delete_result,
  vector_bulk_delete_result,
  vector_data,
  vector_sample_result,
  vector_version_history,
  vector_matches,
  vector_index_query,
  vector_key_page,
  vector_scan_result,
  vector_collection_list,
  vector_batch_upsert_results,
  vector_batch_get_results,
  vector_batch_delete_results,
  event_append_result,
  event_record,
  event_records,
  event_count,
  event_type_list,
  event_range_result,
  event_batch_append_results,
  event_chain_verification,
  graph_create_result,
  graph_info_result,
  graph_name_page,
  graph_node_result,
  graph_node_page,
  graph_sample_result,
  graph_edge_result,
  graph_neighbor_page,
  graph_binding_page,
  graph_node_write_result,
  graph_edge_write_result,
  graph_delete_result,
  graph_batch_write_result,
  graph_ontology_result,
  graph_ontology_summary_result,
  graph_ontology_write_result,
  graph_wcc_result,
  graph_lcc_result,
  graph_sssp_result,
  graph_pagerank_result,
  graph_cdlp_result,
  graph_bfs_result,
  graph_bulk_insert_result,
  graph_delete_policy_result,
  graph_ontology_delete_result,
  graph_ontology_freeze_result,
  arrow_import_result,
  arrow_export_result,
  inference_models,
  inference_model_pulled,
  inference_capability,
  inference_generation,
  inference_token_ids,
  inference_text,
  inference_embeddings,
  inference_ranking,
  inference_unload_result,
  inference_cache_status,
  inference_status,
};

inline constexpr size_t kOutputKindCount = 114;

std::span<const std::string_view> output_tags();
std::string_view output_tag(OutputKind kind);
std::optional<OutputKind> find_output_kind(std::string_view tag);

}  // namespace morvex::executor::output
