// The 138 command kinds in their one declaration order, which every table
// keyed by kind follows (tag list, names, write flags, dispatch), and the
// lookups over them. Each kind has its tag ("kv_put", used in JSON) and its
// record name ("KvPut", printed in reader messages).
//
// API:
//   CommandKind                      enumeration, values 0..137 in declaration order
//   kCommandKindCount                138
//   command_tags()                   the 138 tags in declaration order
//   command_name(kind)               the tag, static text
//   command_is_write(kind)           true for exactly the 48 kinds that change data or the process
//   command_record_name(kind)        "KvPut" (the CamelCase form of the tag)
//   find_command_kind(tag)           exact, case-sensitive match, or nullopt
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvex::executor::command {

enum class CommandKind : uint8_t {
  ping,
  info,
  health,
  metrics,
  describe,
  config_get,
  ipc_status,
  ipc_stop,
  remote_get,
  hub_clone,
  hub_info,
  hub_list_datasets,
  hub_get_dataset,
  hub_list_refs,
  hub_list_yanked,
  configure_get_key,
  space_list,
  space_create,
  space_exists,
  space_delete,
  branch_list,
  branch_get,
  branch_diff,
  branch_create,
  branch_fork_current,
  branch_fork_at_version,
  branch_fork_at_timestamp,
  branch_delete,
  branch_merge,
  branch_preview,
  kv_put,
  kv_get,
  kv_delete,
  kv_list,
  kv_scan,
  kv_batch_put,
  kv_batch_get,
  kv_batch_delete,
  kv_batch_exists,
  kv_exists,
  kv_history,
  kv_count,
  kv_sample,
  json_set,
  json_get,
  json_delete,
  json_history,
  json_exists,
  json_batch_exists,
  json_batch_set,
  json_batch_get,
  json_batch_delete,
  json_list,
  json_scan,
  json_count,
  json_sample,
  json_create_index,
  json_drop_index,
  json_list_indexes,
  vector_create_collection,
  vector_delete_collection,
  vector_list_collections,
  vector_collection_stats,
  vector_set_embedding_model,
  vector_count,
  vector_sample,
  vector_upsert,
  vector_get,
  vector_history,
  vector_exists,
  vector_batch_exists,
  vector_list_keys,
  vector_scan,
  vector_update_metadata,
  vector_update_embedding,
  vector_delete,
  vector_delete_by_filter,
  vector_delete_all,
  vector_query,
  vector_index_query,
  vector_batch_upsert,
  vector_batch_get,
  vector_batch_delete,
  event_batch_append,
  event_append,
  event_get,
  event_exists,
  event_count,
  event_range,
  event_range_by_time,
  event_list_types,
  event_list,
  event_verify_chain,
  graph_create,
  graph_delete,
  graph_list,
  graph_get_meta,
  graph_add_node,
  graph_get_node,
  graph_remove_node,
  graph_list_nodes,
  graph_sample,
  graph_add_edge,
  graph_get_edge,
  graph_remove_edge,
  graph_neighbors,
  graph_bindings_for_entity,
  graph_batch_write,
  graph_define_object_type,
  graph_define_link_type,
  graph_delete_object_type,
  graph_delete_link_type,
  graph_freeze_ontology,
  graph_get_ontology,
  graph_ontology_summary,
  graph_nodes_by_type,
  graph_wcc,
  graph_lcc,
  graph_sssp,
  graph_pagerank,
  graph_cdlp,
  graph_bfs,
  graph_bulk_insert,
  graph_apply_delete_policy,
  arrow_import,
  arrow_export,
  inference_models_list,
  inference_models_local,
  inference_models_pull,
  inference_model_capability,
  inference_generate,
  inference_tokenize,
  inference_detokenize,
  inference_embed,
  inference_rank,
  inference_unload,
  inference_cache_status,
  inference_status,
};

inline constexpr size_t kCommandKindCount = 138;

std::span<const std::string_view> command_tags();
std::string_view command_name(CommandKind kind);
bool command_is_write(CommandKind kind);
std::string command_record_name(CommandKind kind);
std::optional<CommandKind> find_command_kind(std::string_view tag);

}  // namespace morvex::executor::command
