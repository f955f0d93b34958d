#include "executor/command/command_body_reader.h"

#include "core/json/record_reader.h"
#include "executor/command/hub_commands.h"
#include "executor/command/inference_commands.h"
#include "executor/types/json/json_commands.h"
#include "executor/types/kv_branch/kv_batch_commands.h"
#include "executor/types/kv_branch/kv_key_commands.h"
#include "executor/types/kv_branch/kv_listing_commands.h"
#include "executor/types/arrow/arrow_records.h"
#include "executor/types/event/event_append_commands.h"
#include "executor/types/event/event_range_commands.h"
#include "executor/types/event/event_read_commands.h"
#include "executor/types/graph_commands/graph_batch_write_command.h"
#include "executor/types/graph_commands/graph_bulk_commands.h"
#include "executor/types/graph_commands/graph_component_commands.h"
#include "executor/types/graph_commands/graph_edge_commands.h"
#include "executor/types/graph_commands/graph_lifecycle_commands.h"
#include "executor/types/graph_commands/graph_node_commands.h"
#include "executor/types/graph_commands/graph_ontology_commands.h"
#include "executor/types/graph_commands/graph_ontology_state_commands.h"
#include "executor/types/graph_commands/graph_path_commands.h"
#include "executor/types/graph_commands/graph_query_commands.h"
#include "executor/types/vector_commands/vector_batch_commands.h"
#include "executor/types/vector_commands/vector_collection_commands.h"
#include "executor/types/vector_commands/vector_query_commands.h"
#include "executor/types/vector_commands/vector_read_commands.h"
#include "executor/types/vector_commands/vector_write_commands.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

std::unexpected<CommandReadError> malformed(const json::JsonReadError& error) {
  return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, error.message()));
}

template <class Record>
Result<Command, CommandReadError> command_of(CommandKind kind, Result<Record, json::JsonReadError> record) {
  if (!record) return malformed(record.error());
  return Command(kind, CommandBody(std::move(record).value()));
}

}  // namespace

Result<Command, CommandReadError> read_command_body(CommandKind kind, const json::JsonContent& body) {
  if (has_no_fields(kind)) {
    auto bound = json::bind_command_fields(body, {}, command_record_name(kind));
    if (!bound) return malformed(bound.error());
    return Command::without_fields(kind);
  }
  namespace kv = types::kv_branch;
  switch (kind) {
    case CommandKind::info: return command_of(kind, read_info(body));
    case CommandKind::health: return command_of(kind, read_health(body));
    case CommandKind::metrics: return command_of(kind, read_metrics(body));
    case CommandKind::describe: return command_of(kind, read_describe(body));
    case CommandKind::configure_get_key: return command_of(kind, read_configure_get_key(body));
    case CommandKind::kv_put: return command_of(kind, kv::read_kv_put(body));
    case CommandKind::kv_get: return command_of(kind, kv::read_kv_get(body));
    case CommandKind::kv_delete: return command_of(kind, kv::read_kv_delete(body));
    case CommandKind::kv_exists: return command_of(kind, kv::read_kv_exists(body));
    case CommandKind::kv_history: return command_of(kind, kv::read_kv_history(body));
    case CommandKind::kv_list: return command_of(kind, kv::read_kv_list(body));
    case CommandKind::kv_scan: return command_of(kind, kv::read_kv_scan(body));
    case CommandKind::kv_count: return command_of(kind, kv::read_kv_count(body));
    case CommandKind::kv_sample: return command_of(kind, kv::read_kv_sample(body));
    case CommandKind::kv_batch_put: return command_of(kind, kv::read_kv_batch_put(body));
    case CommandKind::kv_batch_get: return command_of(kind, kv::read_kv_batch_get(body));
    case CommandKind::kv_batch_delete: return command_of(kind, kv::read_kv_batch_delete(body));
    case CommandKind::kv_batch_exists: return command_of(kind, kv::read_kv_batch_exists(body));
    case CommandKind::space_list: return command_of(kind, read_space_list(body));
    case CommandKind::space_create: return command_of(kind, read_space_create(body));
    case CommandKind::space_exists: return command_of(kind, read_space_exists(body));
    case CommandKind::space_delete: return command_of(kind, read_space_delete(body));
    case CommandKind::branch_get: return command_of(kind, read_branch_get(body));
    case CommandKind::branch_diff: return command_of(kind, read_branch_diff(body));
    case CommandKind::branch_create: return command_of(kind, read_branch_create(body));
    case CommandKind::branch_fork_current: return command_of(kind, read_branch_fork_current(body));
    case CommandKind::branch_fork_at_version: return command_of(kind, read_branch_fork_at_version(body));
    case CommandKind::branch_fork_at_timestamp: return command_of(kind, read_branch_fork_at_timestamp(body));
    case CommandKind::branch_delete: return command_of(kind, read_branch_delete(body));
    case CommandKind::branch_merge: return command_of(kind, read_branch_merge(body));
    case CommandKind::branch_preview: return command_of(kind, read_branch_preview(body));
    default: break;
  }
  namespace event = types::event;
  switch (kind) {
    case CommandKind::event_append: return command_of(kind, event::read_event_append(body));
    case CommandKind::event_batch_append: return command_of(kind, event::read_event_batch_append(body));
    case CommandKind::event_get: return command_of(kind, event::read_event_get(body));
    case CommandKind::event_exists: return command_of(kind, event::read_event_exists(body));
    case CommandKind::event_count: return command_of(kind, event::read_event_count(body));
    case CommandKind::event_list_types: return command_of(kind, event::read_event_list_types(body));
    case CommandKind::event_verify_chain: return command_of(kind, event::read_event_verify_chain(body));
    case CommandKind::event_range: return command_of(kind, event::read_event_range(body));
    case CommandKind::event_range_by_time: return command_of(kind, event::read_event_range_by_time(body));
    case CommandKind::event_list: return command_of(kind, event::read_event_list(body));
    default: break;
  }
  namespace js = types::json;
  switch (kind) {
    case CommandKind::json_set: return command_of(kind, js::read_json_set(body));
    case CommandKind::json_get: return command_of(kind, js::read_json_get(body));
    case CommandKind::json_delete: return command_of(kind, js::read_json_delete(body));
    case CommandKind::json_history: return command_of(kind, js::read_json_history(body));
    case CommandKind::json_exists: return command_of(kind, js::read_json_exists(body));
    case CommandKind::json_batch_exists: return command_of(kind, js::read_json_batch_exists(body));
    case CommandKind::json_batch_set: return command_of(kind, js::read_json_batch_set(body));
    case CommandKind::json_batch_get: return command_of(kind, js::read_json_batch_get(body));
    case CommandKind::json_batch_delete: return command_of(kind, js::read_json_batch_delete(body));
    case CommandKind::json_list: return command_of(kind, js::read_json_list(body));
    case CommandKind::json_scan: return command_of(kind, js::read_json_scan(body));
    case CommandKind::json_count: return command_of(kind, js::read_json_count(body));
    case CommandKind::json_sample: return command_of(kind, js::read_json_sample(body));
    case CommandKind::json_create_index: return command_of(kind, js::read_json_create_index(body));
    case CommandKind::json_drop_index: return command_of(kind, js::read_json_drop_index(body));
    case CommandKind::json_list_indexes: return command_of(kind, js::read_json_list_indexes(body));
    default: break;
  }
  namespace vec = types::vector_commands;
  switch (kind) {
    case CommandKind::vector_count: return command_of(kind, vec::read_vector_count(body));
    case CommandKind::vector_sample: return command_of(kind, vec::read_vector_sample(body));
    case CommandKind::vector_get: return command_of(kind, vec::read_vector_get(body));
    case CommandKind::vector_history: return command_of(kind, vec::read_vector_history(body));
    case CommandKind::vector_exists: return command_of(kind, vec::read_vector_exists(body));
    case CommandKind::vector_list_keys: return command_of(kind, vec::read_vector_list_keys(body));
    case CommandKind::vector_scan: return command_of(kind, vec::read_vector_scan(body));
    case CommandKind::vector_query: return command_of(kind, vec::read_vector_query(body));
    case CommandKind::vector_index_query: return command_of(kind, vec::read_vector_index_query(body));
    default: break;
  }
  // Vector collection, point-write and batch commands.
  namespace vc = types::vector_commands;
  switch (kind) {
    case CommandKind::vector_create_collection: return command_of(kind, vc::read_vector_create_collection(body));
    case CommandKind::vector_delete_collection: return command_of(kind, vc::read_vector_delete_collection(body));
    case CommandKind::vector_list_collections: return command_of(kind, vc::read_vector_list_collections(body));
    case CommandKind::vector_collection_stats: return command_of(kind, vc::read_vector_collection_stats(body));
    case CommandKind::vector_set_embedding_model: return command_of(kind, vc::read_vector_set_embedding_model(body));
    case CommandKind::vector_upsert: return command_of(kind, vc::read_vector_upsert(body));
    case CommandKind::vector_update_metadata: return command_of(kind, vc::read_vector_update_metadata(body));
    case CommandKind::vector_update_embedding: return command_of(kind, vc::read_vector_update_embedding(body));
    case CommandKind::vector_delete: return command_of(kind, vc::read_vector_delete(body));
    case CommandKind::vector_delete_by_filter: return command_of(kind, vc::read_vector_delete_by_filter(body));
    case CommandKind::vector_delete_all: return command_of(kind, vc::read_vector_delete_all(body));
    case CommandKind::vector_batch_upsert: return command_of(kind, vc::read_vector_batch_upsert(body));
    case CommandKind::vector_batch_get: return command_of(kind, vc::read_vector_batch_get(body));
    case CommandKind::vector_batch_exists: return command_of(kind, vc::read_vector_batch_exists(body));
    case CommandKind::vector_batch_delete: return command_of(kind, vc::read_vector_batch_delete(body));
    default: break;
  }
  namespace graph = types::graph_commands;
  switch (kind) {
    case CommandKind::graph_create: return command_of(kind, graph::read_graph_create(body));
    case CommandKind::graph_delete: return command_of(kind, graph::read_graph_delete(body));
    case CommandKind::graph_list: return command_of(kind, graph::read_graph_list(body));
    case CommandKind::graph_get_meta: return command_of(kind, graph::read_graph_get_meta(body));
    case CommandKind::graph_add_node: return command_of(kind, graph::read_graph_add_node(body));
    case CommandKind::graph_get_node: return command_of(kind, graph::read_graph_get_node(body));
    case CommandKind::graph_remove_node: return command_of(kind, graph::read_graph_remove_node(body));
    case CommandKind::graph_list_nodes: return command_of(kind, graph::read_graph_list_nodes(body));
    case CommandKind::graph_sample: return command_of(kind, graph::read_graph_sample(body));
    case CommandKind::graph_add_edge: return command_of(kind, graph::read_graph_add_edge(body));
    case CommandKind::graph_get_edge: return command_of(kind, graph::read_graph_get_edge(body));
    case CommandKind::graph_remove_edge: return command_of(kind, graph::read_graph_remove_edge(body));
    case CommandKind::graph_neighbors: return command_of(kind, graph::read_graph_neighbors(body));
    case CommandKind::graph_bindings_for_entity: return command_of(kind, graph::read_graph_bindings_for_entity(body));
    case CommandKind::graph_batch_write: return command_of(kind, graph::read_graph_batch_write(body));
    case CommandKind::graph_define_object_type: return command_of(kind, graph::read_graph_define_object_type(body));
    case CommandKind::graph_define_link_type: return command_of(kind, graph::read_graph_define_link_type(body));
    case CommandKind::graph_delete_object_type: return command_of(kind, graph::read_graph_delete_object_type(body));
    case CommandKind::graph_delete_link_type: return command_of(kind, graph::read_graph_delete_link_type(body));
    case CommandKind::graph_freeze_ontology: return command_of(kind, graph::read_graph_freeze_ontology(body));
    case CommandKind::graph_get_ontology: return command_of(kind, graph::read_graph_get_ontology(body));
    case CommandKind::graph_ontology_summary: return command_of(kind, graph::read_graph_ontology_summary(body));
    case CommandKind::graph_nodes_by_type: return command_of(kind, graph::read_graph_nodes_by_type(body));
    case CommandKind::graph_wcc: return command_of(kind, graph::read_graph_wcc(body));
    case CommandKind::graph_lcc: return command_of(kind, graph::read_graph_lcc(body));
    case CommandKind::graph_cdlp: return command_of(kind, graph::read_graph_cdlp(body));
    case CommandKind::graph_sssp: return command_of(kind, graph::read_graph_sssp(body));
    case CommandKind::graph_pagerank: return command_of(kind, graph::read_graph_pagerank(body));
    case CommandKind::graph_bfs: return command_of(kind, graph::read_graph_bfs(body));
    case CommandKind::graph_bulk_insert: return command_of(kind, graph::read_graph_bulk_insert(body));
    case CommandKind::graph_apply_delete_policy:
      return command_of(kind, graph::read_graph_apply_delete_policy(body));
    case CommandKind::arrow_import: return command_of(kind, types::arrow::read_arrow_import(body));
    case CommandKind::arrow_export: return command_of(kind, types::arrow::read_arrow_export(body));
    default: break;
  }
  switch (kind) {
    case CommandKind::inference_models_pull: return command_of(kind, read_inference_models_pull(body));
    case CommandKind::inference_model_capability: return command_of(kind, read_inference_model_capability(body));
    case CommandKind::inference_generate: return command_of(kind, read_inference_generate(body));
    case CommandKind::inference_tokenize: return command_of(kind, read_inference_tokenize(body));
    case CommandKind::inference_detokenize: return command_of(kind, read_inference_detokenize(body));
    case CommandKind::inference_embed: return command_of(kind, read_inference_embed(body));
    case CommandKind::inference_rank: return command_of(kind, read_inference_rank(body));
    case CommandKind::inference_unload: return command_of(kind, read_inference_unload(body));
    case CommandKind::hub_clone: return command_of(kind, read_hub_clone(body));
    case CommandKind::hub_info: return command_of(kind, read_hub_info(body));
    case CommandKind::hub_list_datasets: return command_of(kind, read_hub_list_datasets(body));
    case CommandKind::hub_get_dataset: return command_of(kind, read_hub_get_dataset(body));
    case CommandKind::hub_list_refs: return command_of(kind, read_hub_list_refs(body));
    case CommandKind::hub_list_yanked: return command_of(kind, read_hub_list_yanked(body));
    default: break;
  }
  return std::unexpected(CommandReadError(CommandReadErrorKind::command_not_built,
                                          "command `" + std::string(command_name(kind)) +
                                              "` is not available in this build yet"));
}

}  // namespace morvex::executor::command
