#include "executor/command/command_writer.h"

#include <variant>

#include "core/json/json_writer.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

using WriteResult = Result<void, CommandWriteError>;

std::unexpected<CommandWriteError> not_its_record(CommandKind kind) {
  return std::unexpected(CommandWriteError("command `" + std::string(command_name(kind)) + "` does not hold a `" +
                                           command_record_name(kind) + "` record"));
}

// The kind's own record type is named once per kind below; a command holding
// any other record is refused before a byte is written.
template <class Record>
WriteResult write_record(const Command& command, std::string& out) {
  const Record* record = std::get_if<Record>(&command.body());
  if (record == nullptr) return not_its_record(command.kind());
  json::JsonWriter writer(out);
  record->serialize(writer);
  return {};
}

WriteResult write_without_fields(const Command& command, std::string& out) {
  if (!std::holds_alternative<NoFields>(command.body())) return not_its_record(command.kind());
  json::JsonWriter writer(out);
  writer.begin_object();
  writer.key("type");
  writer.string(command.name());
  writer.end_object();
  return {};
}

}  // namespace

WriteResult write_command(const Command& command, std::string& out) {
  const CommandKind kind = command.kind();
  if (has_no_fields(kind)) return write_without_fields(command, out);
  namespace kv = types::kv_branch;
  switch (kind) {
    case CommandKind::info: return write_record<Info>(command, out);
    case CommandKind::health: return write_record<Health>(command, out);
    case CommandKind::metrics: return write_record<Metrics>(command, out);
    case CommandKind::describe: return write_record<Describe>(command, out);
    case CommandKind::configure_get_key: return write_record<ConfigureGetKey>(command, out);
    case CommandKind::kv_put: return write_record<kv::KvPut>(command, out);
    case CommandKind::kv_get: return write_record<kv::KvGet>(command, out);
    case CommandKind::kv_delete: return write_record<kv::KvDelete>(command, out);
    case CommandKind::kv_exists: return write_record<kv::KvExists>(command, out);
    case CommandKind::kv_history: return write_record<kv::KvHistory>(command, out);
    case CommandKind::kv_list: return write_record<kv::KvList>(command, out);
    case CommandKind::kv_scan: return write_record<kv::KvScan>(command, out);
    case CommandKind::kv_count: return write_record<kv::KvCount>(command, out);
    case CommandKind::kv_sample: return write_record<kv::KvSample>(command, out);
    case CommandKind::kv_batch_put: return write_record<kv::KvBatchPut>(command, out);
    case CommandKind::kv_batch_get: return write_record<kv::KvBatchGet>(command, out);
    case CommandKind::kv_batch_delete: return write_record<kv::KvBatchDelete>(command, out);
    case CommandKind::kv_batch_exists: return write_record<kv::KvBatchExists>(command, out);
    case CommandKind::space_list: return write_record<SpaceList>(command, out);
    case CommandKind::space_create: return write_record<SpaceCreate>(command, out);
    case CommandKind::space_exists: return write_record<SpaceExists>(command, out);
    case CommandKind::space_delete: return write_record<SpaceDelete>(command, out);
    case CommandKind::branch_get: return write_record<BranchGet>(command, out);
    case CommandKind::branch_diff: return write_record<BranchDiff>(command, out);
    case CommandKind::branch_create: return write_record<BranchCreate>(command, out);
    case CommandKind::branch_fork_current: return write_record<BranchForkCurrent>(command, out);
    case CommandKind::branch_fork_at_version: return write_record<BranchForkAtVersion>(command, out);
    case CommandKind::branch_fork_at_timestamp: return write_record<BranchForkAtTimestamp>(command, out);
    case CommandKind::branch_delete: return write_record<BranchDelete>(command, out);
    case CommandKind::branch_merge: return write_record<BranchMerge>(command, out);
    case CommandKind::branch_preview: return write_record<BranchPreview>(command, out);
    default: break;
  }
  namespace event = types::event;
  switch (kind) {
    case CommandKind::event_append: return write_record<event::EventAppend>(command, out);
    case CommandKind::event_batch_append: return write_record<event::EventBatchAppend>(command, out);
    case CommandKind::event_get: return write_record<event::EventGet>(command, out);
    case CommandKind::event_exists: return write_record<event::EventExists>(command, out);
    case CommandKind::event_count: return write_record<event::EventCount>(command, out);
    case CommandKind::event_list_types: return write_record<event::EventListTypes>(command, out);
    case CommandKind::event_verify_chain: return write_record<event::EventVerifyChain>(command, out);
    case CommandKind::event_range: return write_record<event::EventRange>(command, out);
    case CommandKind::event_range_by_time: return write_record<event::EventRangeByTime>(command, out);
    case CommandKind::event_list: return write_record<event::EventList>(command, out);
    default: break;
  }
  namespace js = types::json;
  switch (kind) {
    case CommandKind::json_set: return write_record<js::JsonSet>(command, out);
    case CommandKind::json_get: return write_record<js::JsonGet>(command, out);
    case CommandKind::json_delete: return write_record<js::JsonDelete>(command, out);
    case CommandKind::json_history: return write_record<js::JsonHistory>(command, out);
    case CommandKind::json_exists: return write_record<js::JsonExists>(command, out);
    case CommandKind::json_batch_exists: return write_record<js::JsonBatchExists>(command, out);
    case CommandKind::json_batch_set: return write_record<js::JsonBatchSet>(command, out);
    case CommandKind::json_batch_get: return write_record<js::JsonBatchGet>(command, out);
    case CommandKind::json_batch_delete: return write_record<js::JsonBatchDelete>(command, out);
    case CommandKind::json_list: return write_record<js::JsonList>(command, out);
    case CommandKind::json_scan: return write_record<js::JsonScan>(command, out);
    case CommandKind::json_count: return write_record<js::JsonCount>(command, out);
    case CommandKind::json_sample: return write_record<js::JsonSample>(command, out);
    case CommandKind::json_create_index: return write_record<js::JsonCreateIndex>(command, out);
    case CommandKind::json_drop_index: return write_record<js::JsonDropIndex>(command, out);
    case CommandKind::json_list_indexes: return write_record<js::JsonListIndexes>(command, out);
    default: break;
  }
  namespace vec = types::vector_commands;
  switch (kind) {
    case CommandKind::vector_count: return write_record<vec::VectorCount>(command, out);
    case CommandKind::vector_sample: return write_record<vec::VectorSample>(command, out);
    case CommandKind::vector_get: return write_record<vec::VectorGet>(command, out);
    case CommandKind::vector_history: return write_record<vec::VectorHistory>(command, out);
    case CommandKind::vector_exists: return write_record<vec::VectorExists>(command, out);
    case CommandKind::vector_list_keys: return write_record<vec::VectorListKeys>(command, out);
    case CommandKind::vector_scan: return write_record<vec::VectorScan>(command, out);
    case CommandKind::vector_query: return write_record<vec::VectorQuery>(command, out);
    case CommandKind::vector_index_query: return write_record<vec::VectorIndexQuery>(command, out);
    default: break;
  }
  // Vector collection, point-write and batch commands.
  namespace vc = types::vector_commands;
  switch (kind) {
    case CommandKind::vector_create_collection: return write_record<vc::VectorCreateCollection>(command, out);
    case CommandKind::vector_delete_collection: return write_record<vc::VectorDeleteCollection>(command, out);
    case CommandKind::vector_list_collections: return write_record<vc::VectorListCollections>(command, out);
    case CommandKind::vector_collection_stats: return write_record<vc::VectorCollectionStats>(command, out);
    case CommandKind::vector_set_embedding_model: return write_record<vc::VectorSetEmbeddingModel>(command, out);
    case CommandKind::vector_upsert: return write_record<vc::VectorUpsert>(command, out);
    case CommandKind::vector_update_metadata: return write_record<vc::VectorUpdateMetadata>(command, out);
    case CommandKind::vector_update_embedding: return write_record<vc::VectorUpdateEmbedding>(command, out);
    case CommandKind::vector_delete: return write_record<vc::VectorDelete>(command, out);
    case CommandKind::vector_delete_by_filter: return write_record<vc::VectorDeleteByFilter>(command, out);
    case CommandKind::vector_delete_all: return write_record<vc::VectorDeleteAll>(command, out);
    case CommandKind::vector_batch_upsert: return write_record<vc::VectorBatchUpsert>(command, out);
    case CommandKind::vector_batch_get: return write_record<vc::VectorBatchGet>(command, out);
    case CommandKind::vector_batch_exists: return write_record<vc::VectorBatchExists>(command, out);
    case CommandKind::vector_batch_delete: return write_record<vc::VectorBatchDelete>(command, out);
    default: break;
  }
  namespace graph = types::graph_commands;
  switch (kind) {
    case CommandKind::graph_create: return write_record<graph::GraphCreate>(command, out);
    case CommandKind::graph_delete: return write_record<graph::GraphDelete>(command, out);
    case CommandKind::graph_list: return write_record<graph::GraphList>(command, out);
    case CommandKind::graph_get_meta: return write_record<graph::GraphGetMeta>(command, out);
    case CommandKind::graph_add_node: return write_record<graph::GraphAddNode>(command, out);
    case CommandKind::graph_get_node: return write_record<graph::GraphGetNode>(command, out);
    case CommandKind::graph_remove_node: return write_record<graph::GraphRemoveNode>(command, out);
    case CommandKind::graph_list_nodes: return write_record<graph::GraphListNodes>(command, out);
    case CommandKind::graph_sample: return write_record<graph::GraphSample>(command, out);
    case CommandKind::graph_add_edge: return write_record<graph::GraphAddEdge>(command, out);
    case CommandKind::graph_get_edge: return write_record<graph::GraphGetEdge>(command, out);
    case CommandKind::graph_remove_edge: return write_record<graph::GraphRemoveEdge>(command, out);
    case CommandKind::graph_neighbors: return write_record<graph::GraphNeighbors>(command, out);
    case CommandKind::graph_bindings_for_entity: return write_record<graph::GraphBindingsForEntity>(command, out);
    case CommandKind::graph_batch_write: return write_record<graph::GraphBatchWrite>(command, out);
    case CommandKind::graph_define_object_type: return write_record<graph::GraphDefineObjectType>(command, out);
    case CommandKind::graph_define_link_type: return write_record<graph::GraphDefineLinkType>(command, out);
    case CommandKind::graph_delete_object_type: return write_record<graph::GraphDeleteObjectType>(command, out);
    case CommandKind::graph_delete_link_type: return write_record<graph::GraphDeleteLinkType>(command, out);
    case CommandKind::graph_freeze_ontology: return write_record<graph::GraphFreezeOntology>(command, out);
    case CommandKind::graph_get_ontology: return write_record<graph::GraphGetOntology>(command, out);
    case CommandKind::graph_ontology_summary: return write_record<graph::GraphOntologySummary>(command, out);
    case CommandKind::graph_nodes_by_type: return write_record<graph::GraphNodesByType>(command, out);
    case CommandKind::graph_wcc: return write_record<graph::GraphWcc>(command, out);
    case CommandKind::graph_lcc: return write_record<graph::GraphLcc>(command, out);
    case CommandKind::graph_cdlp: return write_record<graph::GraphCdlp>(command, out);
    case CommandKind::graph_sssp: return write_record<graph::GraphSssp>(command, out);
    case CommandKind::graph_pagerank: return write_record<graph::GraphPagerank>(command, out);
    case CommandKind::graph_bfs: return write_record<graph::GraphBfs>(command, out);
    case CommandKind::graph_bulk_insert: return write_record<graph::GraphBulkInsert>(command, out);
    case CommandKind::graph_apply_delete_policy: return write_record<graph::GraphApplyDeletePolicy>(command, out);
    case CommandKind::arrow_import: return write_record<types::arrow::ArrowImport>(command, out);
    case CommandKind::arrow_export: return write_record<types::arrow::ArrowExport>(command, out);
    default: break;
  }
  switch (kind) {
    case CommandKind::inference_models_pull: return write_record<InferenceModelsPull>(command, out);
    case CommandKind::inference_model_capability: return write_record<InferenceModelCapability>(command, out);
    case CommandKind::inference_generate: return write_record<InferenceGenerate>(command, out);
    case CommandKind::inference_tokenize: return write_record<InferenceTokenize>(command, out);
    case CommandKind::inference_detokenize: return write_record<InferenceDetokenize>(command, out);
    case CommandKind::inference_embed: return write_record<InferenceEmbed>(command, out);
    case CommandKind::inference_rank: return write_record<InferenceRank>(command, out);
    case CommandKind::inference_unload: return write_record<InferenceUnload>(command, out);
    case CommandKind::hub_clone: return write_record<HubClone>(command, out);
    case CommandKind::hub_info: return write_record<HubInfo>(command, out);
    case CommandKind::hub_list_datasets: return write_record<HubListDatasets>(command, out);
    case CommandKind::hub_get_dataset: return write_record<HubGetDataset>(command, out);
    case CommandKind::hub_list_refs: return write_record<HubListRefs>(command, out);
    case CommandKind::hub_list_yanked: return write_record<HubListYanked>(command, out);
    default: break;
  }
  // A kind whose family has no record in this build: the reader refuses it
  // the same way, so no client can hold one except by pairing it with
  // another kind's record.
  return std::unexpected(
      CommandWriteError("command `" + std::string(command_name(kind)) + "` is not available in this build yet"));
}

Result<void, CommandWriteError> Command::serialize(std::string& out) const { return write_command(*this, out); }

}  // namespace morvex::executor::command
