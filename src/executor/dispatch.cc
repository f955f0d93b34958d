// The one dispatch table: a row per command kind, in declaration order,
// reached by one indexed jump. Families this build leaves out have rows that
// answer a registered refusal, never a made-up result. Every row starts at
// the "not built" refusal, so a kind added without its handler is refused
// rather than run by a neighbour's row.
#include <array>

#include "executor/admin/admin_handler.h"
#include "executor/arrow/arrow_export.h"
#include "executor/arrow/arrow_import.h"
#include "executor/branch/branch_handler.h"
#include "executor/error/error_codes.h"
#include "executor/event/event_handler.h"
#include "executor/executor.h"
#include "executor/graph/graph_handler.h"
#include "executor/hub/hub_handler.h"
#include "executor/inference/inference_handler.h"
#include "executor/json/json_handler.h"
#include "executor/kv/kv_handler.h"
#include "executor/space/space_handler.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace {

using command::Command;
using command::CommandKind;
using Handler = ExecutorResult<Output> (*)(Executor&, const HandlerContext&, Command&&);

// The record is handed over where it lies in the command, which outlives the
// handler's call: a handler taking it by value moves it once, one taking a
// reference not at all.
template <class Record>
Record&& take(Command&& command) {
  // The reader builds each kind with its own record; anything else is a bug.
  return std::move(std::move(command).take_body().get<Record>());
}

// Reads nothing but the command's name and leaves the body where it is. The refusal travels back
// as an error value in the result, so Executor::execute treats it like the failure of a handler
// that did run.
ExecutorResult<Output> not_built(Executor&, const HandlerContext&, Command&& command) {
  return std::unexpected(
      error::render_status(executor_codes::kUnsupportedCommandNotBuilt,
                           "command `" + std::string(command.name()) + "` is not available in this build yet"));
}


// Arrow import goes through a free function that needs the Executor itself, which the generic
// handle below does not pass on. The context is left unnamed because the import call takes none.
ExecutorResult<Output> arrow_import(Executor& executor, const HandlerContext&, Command&& command) {
  return arrow::import_file(executor, take<types::arrow::ArrowImport>(std::move(command)));
}
// Export needs both the Executor and the context of this call, so it cannot share the generic row
// either.
ExecutorResult<Output> arrow_export(Executor& executor, const HandlerContext& context, Command&& command) {
  return arrow::export_file(executor, context, take<types::arrow::ArrowExport>(std::move(command)));
}

// The record is not taken, because the member is called without arguments. The handler object is a
// temporary that lives until the return expression has been evaluated, which is long enough for
// the call.
ExecutorResult<Output> branch_list(Executor&, const HandlerContext& context, Command&&) {
  return BranchHandler(context).execute_branch_list();
}
// The functions from here to remote_get exist because their members do not accept a whole record:
// they are called with no argument, or with single fields of one. The generic handle always passes
// the record itself.
ExecutorResult<Output> ping(Executor&, const HandlerContext& context, Command&&) {
  return AdminHandler(context).execute_ping();
}
ExecutorResult<Output> config_get(Executor&, const HandlerContext& context, Command&&) {
  return AdminHandler(context).execute_config_get();
}
// take yields an rvalue reference into the command, so `.branch` can be moved from where it lies
// and the rest of the record stays behind. The command must therefore still exist while
// execute_info runs, which the caller's reference guarantees.
ExecutorResult<Output> info(Executor&, const HandlerContext& context, Command&& command) {
  return AdminHandler(context).execute_info(take<command::Info>(std::move(command)).branch);
}
ExecutorResult<Output> health(Executor&, const HandlerContext& context, Command&& command) {
  return AdminHandler(context).execute_health(take<command::Health>(std::move(command)).branch);
}
ExecutorResult<Output> metrics(Executor&, const HandlerContext& context, Command&& command) {
  return AdminHandler(context).execute_metrics(take<command::Metrics>(std::move(command)).branch);
}
// Two fields of one record are needed here, unlike in the neighbouring functions that pass on a
// single one.
ExecutorResult<Output> describe(Executor&, const HandlerContext& context, Command&& command) {
  // The record is moved into a local so that take runs once. Calling it a second time for the
  // second field would ask an already taken command for its body again.
  auto record = take<command::Describe>(std::move(command));
  return AdminHandler(context).execute_describe(record.branch, record.space);
}
// Passes on the bare key. The key is not checked here, so an unsuitable one has to be refused
// further down; the outcome table lists a config key error for this kind.
ExecutorResult<Output> configure_get_key(Executor&, const HandlerContext& context, Command&& command) {
  return AdminHandler(context).execute_configure_get_key(take<command::ConfigureGetKey>(std::move(command)).key);
}
// Status and stop requests go through the same path as other commands, and neither looks at the
// command's record.
ExecutorResult<Output> ipc_status(Executor&, const HandlerContext& context, Command&&) {
  return AdminHandler(context).execute_ipc_status();
}
ExecutorResult<Output> ipc_stop(Executor&, const HandlerContext& context, Command&&) {
  return AdminHandler(context).execute_ipc_stop();
}
// The inference members called without arguments have wrappers here; the other inference kinds go
// through the generic handle with their records.
ExecutorResult<Output> inference_models_list(Executor&, const HandlerContext& context, Command&&) {
  return InferenceHandler(context).execute_inference_models_list();
}
ExecutorResult<Output> inference_models_local(Executor&, const HandlerContext& context, Command&&) {
  return InferenceHandler(context).execute_inference_models_local();
}
ExecutorResult<Output> inference_cache_status(Executor&, const HandlerContext& context, Command&&) {
  return InferenceHandler(context).execute_inference_cache_status();
}
ExecutorResult<Output> inference_status(Executor&, const HandlerContext& context, Command&&) {
  return InferenceHandler(context).execute_inference_status();
}
// Served by AdminHandler and not by HubHandler, so a change to the hub family does not reach it.
ExecutorResult<Output> remote_get(Executor&, const HandlerContext& context, Command&&) {
  return AdminHandler(context).execute_remote_get();
}

// The family class a handler member belongs to.
template <class Member>
struct FamilyOf;
// Matches a pointer to a non-const member with exactly one parameter and deduces the class from
// it. The primary template has no definition, so a member of another shape, such as a const one or
// one with two parameters, stops the build in place of picking a wrong family.
template <class Family, class Answer, class Argument>
struct FamilyOf<Answer (Family::*)(Argument)> {
  using type = Family;
};

// One row's handler: the kind's record taken out of the command and handed
// to the member of the family's handler, built for this command on the
// executor's context, that runs it (by value or by const reference).
template <class Record, auto Handle>
ExecutorResult<Output> handle(Executor&, const HandlerContext& context, Command&& command) {
  // The class comes from the member pointer alone, so a table row names its handler once. For
  // &KvHandler::execute_kv_put this line declares a KvHandler. A new object is built for each
  // command, so nothing kept in it can carry over to the next one.
  typename FamilyOf<decltype(Handle)>::type family(context);
  // The take call yields an rvalue reference, which binds to a by-value or a const reference
  // parameter alike. A member that wanted a non-const lvalue reference would not compile here.
  return (family.*Handle)(take<Record>(std::move(command)));
}

// The enumerator's value is the row number, so values must run from 0 to kCommandKindCount - 1.
// There is no range check here: a kind cast from a bad integer would index past the table.
constexpr size_t index(CommandKind kind) { return static_cast<size_t>(kind); }

// Rows are placed by kind, so the order of the assignments below has no effect on the result.
// hub_clone is written first but lands in row 9, and ping is written later but lands in row 0. If
// one kind were assigned twice, the later assignment would win without a warning.
constexpr std::array<Handler, command::kCommandKindCount> build_table() {
  namespace kb = types::kv_branch;
  namespace ev = types::event;
  namespace js = types::json;
  namespace vc = types::vector_commands;
  // The braces set every pointer to null, since a constant expression may not read uninitialised
  // elements.
  std::array<Handler, command::kCommandKindCount> table{};
  // Must run before the assignments below, which overwrite it row by row. After this loop no row
  // is null, so the indexed call in dispatch_command always has a function to jump to.
  for (auto& row : table) row = &not_built;
  // A row pairs three names: the kind, its record and the member that runs it. The compiler checks
  // that the member accepts the record, but not that the record is the one this kind carries. A
  // copied row with a stale kind still compiles, so keep all three in step.
  table[index(CommandKind::hub_clone)] = &handle<command::HubClone, &HubHandler::execute_hub_clone>;
  table[index(CommandKind::hub_info)] = &handle<command::HubInfo, &HubHandler::execute_hub_info>;
  table[index(CommandKind::hub_list_datasets)] =
      &handle<command::HubListDatasets, &HubHandler::execute_hub_list_datasets>;
  table[index(CommandKind::hub_get_dataset)] = &handle<command::HubGetDataset, &HubHandler::execute_hub_get_dataset>;
  table[index(CommandKind::hub_list_refs)] = &handle<command::HubListRefs, &HubHandler::execute_hub_list_refs>;
  table[index(CommandKind::hub_list_yanked)] = &handle<command::HubListYanked, &HubHandler::execute_hub_list_yanked>;
  // The two Arrow rows point at the hand-written functions above, because handle would drop the
  // Executor they need.
  table[index(CommandKind::arrow_import)] = &arrow_import;
  table[index(CommandKind::arrow_export)] = &arrow_export;
  // Inference rows mix both sorts: a plain function where the member is called without a record,
  // handle with a record type where it wants one.
  table[index(CommandKind::inference_models_list)] = &inference_models_list;
  table[index(CommandKind::inference_models_local)] = &inference_models_local;
  table[index(CommandKind::inference_models_pull)] =
      &handle<command::InferenceModelsPull, &InferenceHandler::execute_inference_models_pull>;
  table[index(CommandKind::inference_model_capability)] =
      &handle<command::InferenceModelCapability, &InferenceHandler::execute_inference_model_capability>;
  table[index(CommandKind::inference_generate)] =
      &handle<command::InferenceGenerate, &InferenceHandler::execute_inference_generate>;
  table[index(CommandKind::inference_tokenize)] =
      &handle<command::InferenceTokenize, &InferenceHandler::execute_inference_tokenize>;
  table[index(CommandKind::inference_detokenize)] =
      &handle<command::InferenceDetokenize, &InferenceHandler::execute_inference_detokenize>;
  table[index(CommandKind::inference_embed)] =
      &handle<command::InferenceEmbed, &InferenceHandler::execute_inference_embed>;
  table[index(CommandKind::inference_rank)] = &handle<command::InferenceRank, &InferenceHandler::execute_inference_rank>;
  table[index(CommandKind::inference_unload)] =
      &handle<command::InferenceUnload, &InferenceHandler::execute_inference_unload>;
  table[index(CommandKind::inference_cache_status)] = &inference_cache_status;
  table[index(CommandKind::inference_status)] = &inference_status;
  // The `ping` on the left is the enumerator and the one on the right is the function above. The
  // scoped enum name keeps the two apart, as it does for the rows that follow.
  table[index(CommandKind::ping)] = &ping;
  table[index(CommandKind::info)] = &info;
  table[index(CommandKind::health)] = &health;
  table[index(CommandKind::metrics)] = &metrics;
  // Uses the function above because execute_describe takes a branch and a space, and FamilyOf
  // matches members with one parameter only.
  table[index(CommandKind::describe)] = &describe;
  table[index(CommandKind::config_get)] = &config_get;
  table[index(CommandKind::configure_get_key)] = &configure_get_key;
  table[index(CommandKind::ipc_status)] = &ipc_status;
  table[index(CommandKind::ipc_stop)] = &ipc_stop;
  table[index(CommandKind::remote_get)] = &remote_get;
  // The kv records come from types::kv_branch, here kb. Its kind has the value 30, so this
  // assignment fills row 30 whatever its place in the function.
  table[index(CommandKind::kv_put)] = &handle<kb::KvPut, &KvHandler::execute_kv_put>;
  table[index(CommandKind::kv_get)] = &handle<kb::KvGet, &KvHandler::execute_kv_get>;
  table[index(CommandKind::kv_delete)] = &handle<kb::KvDelete, &KvHandler::execute_kv_delete>;
  table[index(CommandKind::kv_exists)] = &handle<kb::KvExists, &KvHandler::execute_kv_exists>;
  table[index(CommandKind::kv_history)] = &handle<kb::KvHistory, &KvHandler::execute_kv_history>;
  // JSON records have a namespace of their own. The aliases in this function matter because record
  // names differ between families only by their prefix, and a wrong alias fails to compile.
  table[index(CommandKind::json_set)] = &handle<js::JsonSet, &JsonHandler::execute_json_set>;
  table[index(CommandKind::json_get)] = &handle<js::JsonGet, &JsonHandler::execute_json_get>;
  table[index(CommandKind::json_delete)] = &handle<js::JsonDelete, &JsonHandler::execute_json_delete>;
  table[index(CommandKind::json_history)] = &handle<js::JsonHistory, &JsonHandler::execute_json_history>;
  table[index(CommandKind::json_exists)] = &handle<js::JsonExists, &JsonHandler::execute_json_exists>;
  table[index(CommandKind::json_list)] = &handle<js::JsonList, &JsonHandler::execute_json_list>;
  table[index(CommandKind::json_scan)] = &handle<js::JsonScan, &JsonHandler::execute_json_scan>;
  table[index(CommandKind::json_count)] = &handle<js::JsonCount, &JsonHandler::execute_json_count>;
  table[index(CommandKind::json_sample)] = &handle<js::JsonSample, &JsonHandler::execute_json_sample>;
  table[index(CommandKind::json_create_index)] =
      &handle<js::JsonCreateIndex, &JsonHandler::execute_json_create_index>;
  table[index(CommandKind::json_drop_index)] = &handle<js::JsonDropIndex, &JsonHandler::execute_json_drop_index>;
  table[index(CommandKind::json_list_indexes)] =
      &handle<js::JsonListIndexes, &JsonHandler::execute_json_list_indexes>;
  table[index(CommandKind::json_batch_get)] = &handle<js::JsonBatchGet, &JsonHandler::execute_json_batch_get>;
  table[index(CommandKind::json_batch_exists)] =
      &handle<js::JsonBatchExists, &JsonHandler::execute_json_batch_exists>;
  table[index(CommandKind::json_batch_set)] = &handle<js::JsonBatchSet, &JsonHandler::execute_json_batch_set>;
  table[index(CommandKind::json_batch_delete)] =
      &handle<js::JsonBatchDelete, &JsonHandler::execute_json_batch_delete>;
  // The rest of the kv family; it can stand apart from the earlier kv rows because placement
  // follows the kind.
  table[index(CommandKind::kv_list)] = &handle<kb::KvList, &KvHandler::execute_kv_list>;
  table[index(CommandKind::kv_scan)] = &handle<kb::KvScan, &KvHandler::execute_kv_scan>;
  table[index(CommandKind::kv_count)] = &handle<kb::KvCount, &KvHandler::execute_kv_count>;
  table[index(CommandKind::kv_sample)] = &handle<kb::KvSample, &KvHandler::execute_kv_sample>;
  table[index(CommandKind::kv_batch_put)] = &handle<kb::KvBatchPut, &KvHandler::execute_kv_batch_put>;
  table[index(CommandKind::kv_batch_get)] = &handle<kb::KvBatchGet, &KvHandler::execute_kv_batch_get>;
  table[index(CommandKind::kv_batch_delete)] = &handle<kb::KvBatchDelete, &KvHandler::execute_kv_batch_delete>;
  table[index(CommandKind::kv_batch_exists)] = &handle<kb::KvBatchExists, &KvHandler::execute_kv_batch_exists>;
  // Space records live in command itself, so no alias is needed for them.
  table[index(CommandKind::space_list)] = &handle<command::SpaceList, &SpaceHandler::execute_space_list>;
  table[index(CommandKind::space_create)] = &handle<command::SpaceCreate, &SpaceHandler::execute_space_create>;
  table[index(CommandKind::space_exists)] = &handle<command::SpaceExists, &SpaceHandler::execute_space_exists>;
  table[index(CommandKind::space_delete)] = &handle<command::SpaceDelete, &SpaceHandler::execute_space_delete>;
  // branch_list needs no record and has its own function. The branch records below come from
  // command, not from the kb namespace, in spite of that namespace's name.
  table[index(CommandKind::branch_list)] = &branch_list;
  table[index(CommandKind::branch_get)] = &handle<command::BranchGet, &BranchHandler::execute_branch_get>;
  table[index(CommandKind::branch_create)] = &handle<command::BranchCreate, &BranchHandler::execute_branch_create>;
  table[index(CommandKind::branch_fork_current)] =
      &handle<command::BranchForkCurrent, &BranchHandler::execute_branch_fork_current>;
  table[index(CommandKind::branch_fork_at_version)] =
      &handle<command::BranchForkAtVersion, &BranchHandler::execute_branch_fork_at_version>;
  table[index(CommandKind::branch_fork_at_timestamp)] =
      &handle<command::BranchForkAtTimestamp, &BranchHandler::execute_branch_fork_at_timestamp>;
  table[index(CommandKind::branch_delete)] = &handle<command::BranchDelete, &BranchHandler::execute_branch_delete>;
  table[index(CommandKind::branch_diff)] = &handle<command::BranchDiff, &BranchHandler::execute_branch_diff>;
  table[index(CommandKind::branch_preview)] = &handle<command::BranchPreview, &BranchHandler::execute_branch_preview>;
  table[index(CommandKind::branch_merge)] = &handle<command::BranchMerge, &BranchHandler::execute_branch_merge>;
  // Event kinds all want their records, including those with a narrow question such as
  // event_count, so the whole family goes through handle.
  table[index(CommandKind::event_append)] = &handle<ev::EventAppend, &EventHandler::execute_event_append>;
  table[index(CommandKind::event_get)] = &handle<ev::EventGet, &EventHandler::execute_event_get>;
  table[index(CommandKind::event_exists)] = &handle<ev::EventExists, &EventHandler::execute_event_exists>;
  table[index(CommandKind::event_count)] = &handle<ev::EventCount, &EventHandler::execute_event_count>;
  table[index(CommandKind::event_list)] = &handle<ev::EventList, &EventHandler::execute_event_list>;
  table[index(CommandKind::event_range)] = &handle<ev::EventRange, &EventHandler::execute_event_range>;
  table[index(CommandKind::event_range_by_time)] =
      &handle<ev::EventRangeByTime, &EventHandler::execute_event_range_by_time>;
  table[index(CommandKind::event_list_types)] = &handle<ev::EventListTypes, &EventHandler::execute_event_list_types>;
  table[index(CommandKind::event_verify_chain)] = &handle<ev::EventVerifyChain, &EventHandler::execute_event_verify_chain>;
  table[index(CommandKind::event_batch_append)] = &handle<ev::EventBatchAppend, &EventHandler::execute_event_batch_append>;
  // The collection rows of the vector family; the rows that work on single keys and batches follow
  // after the graph rows.
  table[index(CommandKind::vector_create_collection)] =
      &handle<vc::VectorCreateCollection, &VectorHandler::execute_vector_create_collection>;
  table[index(CommandKind::vector_delete_collection)] =
      &handle<vc::VectorDeleteCollection, &VectorHandler::execute_vector_delete_collection>;
  table[index(CommandKind::vector_list_collections)] =
      &handle<vc::VectorListCollections, &VectorHandler::execute_vector_list_collections>;
  table[index(CommandKind::vector_collection_stats)] =
      &handle<vc::VectorCollectionStats, &VectorHandler::execute_vector_collection_stats>;
  table[index(CommandKind::vector_set_embedding_model)] =
      &handle<vc::VectorSetEmbeddingModel, &VectorHandler::execute_vector_set_embedding_model>;
  table[index(CommandKind::vector_query)] = &handle<vc::VectorQuery, &VectorHandler::execute_vector_query>;
  table[index(CommandKind::vector_index_query)] = &handle<vc::VectorIndexQuery, &VectorHandler::execute_vector_index_query>;
  namespace gc = types::graph_commands;
  // The alias gc is declared just above, in the middle of the function, so graph rows cannot be
  // moved higher without moving it too.
  table[index(CommandKind::graph_create)] = &handle<gc::GraphCreate, &GraphHandler::execute_graph_create>;
  table[index(CommandKind::graph_delete)] = &handle<gc::GraphDelete, &GraphHandler::execute_graph_delete>;
  table[index(CommandKind::graph_list)] = &handle<gc::GraphList, &GraphHandler::execute_graph_list>;
  table[index(CommandKind::graph_get_meta)] = &handle<gc::GraphGetMeta, &GraphHandler::execute_graph_get_meta>;
  table[index(CommandKind::graph_add_node)] = &handle<gc::GraphAddNode, &GraphHandler::execute_graph_add_node>;
  table[index(CommandKind::graph_get_node)] = &handle<gc::GraphGetNode, &GraphHandler::execute_graph_get_node>;
  table[index(CommandKind::graph_remove_node)] = &handle<gc::GraphRemoveNode, &GraphHandler::execute_graph_remove_node>;
  table[index(CommandKind::graph_list_nodes)] = &handle<gc::GraphListNodes, &GraphHandler::execute_graph_list_nodes>;
  table[index(CommandKind::graph_sample)] = &handle<gc::GraphSample, &GraphHandler::execute_graph_sample>;
  table[index(CommandKind::graph_add_edge)] = &handle<gc::GraphAddEdge, &GraphHandler::execute_graph_add_edge>;
  table[index(CommandKind::graph_get_edge)] = &handle<gc::GraphGetEdge, &GraphHandler::execute_graph_get_edge>;
  table[index(CommandKind::graph_remove_edge)] = &handle<gc::GraphRemoveEdge, &GraphHandler::execute_graph_remove_edge>;
  table[index(CommandKind::graph_neighbors)] = &handle<gc::GraphNeighbors, &GraphHandler::execute_graph_neighbors>;
  table[index(CommandKind::graph_bindings_for_entity)] =
      &handle<gc::GraphBindingsForEntity, &GraphHandler::execute_graph_bindings_for_entity>;
  table[index(CommandKind::graph_batch_write)] = &handle<gc::GraphBatchWrite, &GraphHandler::execute_graph_batch_write>;
  table[index(CommandKind::graph_bulk_insert)] = &handle<gc::GraphBulkInsert, &GraphHandler::execute_graph_bulk_insert>;
  table[index(CommandKind::graph_apply_delete_policy)] =
      &handle<gc::GraphApplyDeletePolicy, &GraphHandler::execute_graph_apply_delete_policy>;
  table[index(CommandKind::graph_bfs)] = &handle<gc::GraphBfs, &GraphHandler::execute_graph_bfs>;
  table[index(CommandKind::graph_sssp)] = &handle<gc::GraphSssp, &GraphHandler::execute_graph_sssp>;
  table[index(CommandKind::graph_wcc)] = &handle<gc::GraphWcc, &GraphHandler::execute_graph_wcc>;
  table[index(CommandKind::graph_lcc)] = &handle<gc::GraphLcc, &GraphHandler::execute_graph_lcc>;
  table[index(CommandKind::graph_cdlp)] = &handle<gc::GraphCdlp, &GraphHandler::execute_graph_cdlp>;
  table[index(CommandKind::graph_pagerank)] = &handle<gc::GraphPagerank, &GraphHandler::execute_graph_pagerank>;
  table[index(CommandKind::graph_define_object_type)] =
      &handle<gc::GraphDefineObjectType, &GraphHandler::execute_graph_define_object_type>;
  table[index(CommandKind::graph_define_link_type)] =
      &handle<gc::GraphDefineLinkType, &GraphHandler::execute_graph_define_link_type>;
  table[index(CommandKind::graph_delete_object_type)] =
      &handle<gc::GraphDeleteObjectType, &GraphHandler::execute_graph_delete_object_type>;
  table[index(CommandKind::graph_delete_link_type)] =
      &handle<gc::GraphDeleteLinkType, &GraphHandler::execute_graph_delete_link_type>;
  table[index(CommandKind::graph_freeze_ontology)] =
      &handle<gc::GraphFreezeOntology, &GraphHandler::execute_graph_freeze_ontology>;
  table[index(CommandKind::graph_get_ontology)] = &handle<gc::GraphGetOntology, &GraphHandler::execute_graph_get_ontology>;
  table[index(CommandKind::graph_ontology_summary)] =
      &handle<gc::GraphOntologySummary, &GraphHandler::execute_graph_ontology_summary>;
  table[index(CommandKind::graph_nodes_by_type)] =
      &handle<gc::GraphNodesByType, &GraphHandler::execute_graph_nodes_by_type>;
  // The vector family continues here with its per-key commands and uses the vc alias from the top
  // of the function.
  table[index(CommandKind::vector_upsert)] = &handle<vc::VectorUpsert, &VectorHandler::execute_vector_upsert>;
  table[index(CommandKind::vector_get)] = &handle<vc::VectorGet, &VectorHandler::execute_vector_get>;
  table[index(CommandKind::vector_exists)] = &handle<vc::VectorExists, &VectorHandler::execute_vector_exists>;
  table[index(CommandKind::vector_history)] = &handle<vc::VectorHistory, &VectorHandler::execute_vector_history>;
  table[index(CommandKind::vector_delete)] = &handle<vc::VectorDelete, &VectorHandler::execute_vector_delete>;
  table[index(CommandKind::vector_update_metadata)] =
      &handle<vc::VectorUpdateMetadata, &VectorHandler::execute_vector_update_metadata>;
  table[index(CommandKind::vector_update_embedding)] =
      &handle<vc::VectorUpdateEmbedding, &VectorHandler::execute_vector_update_embedding>;
  table[index(CommandKind::vector_scan)] = &handle<vc::VectorScan, &VectorHandler::execute_vector_scan>;
  table[index(CommandKind::vector_count)] = &handle<vc::VectorCount, &VectorHandler::execute_vector_count>;
  table[index(CommandKind::vector_sample)] = &handle<vc::VectorSample, &VectorHandler::execute_vector_sample>;
  table[index(CommandKind::vector_list_keys)] = &handle<vc::VectorListKeys, &VectorHandler::execute_vector_list_keys>;
  // Both ways of reading a vector_batch_upsert, the quick reader and the general one, must produce
  // this same record type, since the row is chosen by kind and knows nothing of how the command
  // was read.
  table[index(CommandKind::vector_batch_upsert)] =
      &handle<vc::VectorBatchUpsert, &VectorHandler::execute_vector_batch_upsert>;
  table[index(CommandKind::vector_batch_get)] = &handle<vc::VectorBatchGet, &VectorHandler::execute_vector_batch_get>;
  table[index(CommandKind::vector_batch_exists)] =
      &handle<vc::VectorBatchExists, &VectorHandler::execute_vector_batch_exists>;
  table[index(CommandKind::vector_batch_delete)] =
      &handle<vc::VectorBatchDelete, &VectorHandler::execute_vector_batch_delete>;
  table[index(CommandKind::vector_delete_by_filter)] =
      &handle<vc::VectorDeleteByFilter, &VectorHandler::execute_vector_delete_by_filter>;
  table[index(CommandKind::vector_delete_all)] = &handle<vc::VectorDeleteAll, &VectorHandler::execute_vector_delete_all>;
  // Kinds that were not assigned above still hold not_built. Adding a command thus takes a row
  // here, and forgetting it gives a refusal at run time, not a build error.
  return table;
}

// Built entirely at compile time. An index outside the array during the build is not a constant
// expression, so a kind beyond kCommandKindCount fails to compile. At run time the table is
// read-only, and threads can share it without a lock.
constexpr auto kDispatchTable = build_table();

}  // namespace

// Runs one command without touching the write counter. Callers that want writes counted must go
// through execute.
ExecutorResult<Output> Executor::dispatch_command(Command&& command) {
  // Reading the kind in the same expression as the std::move is sound, because std::move is only a
  // cast and the handler's parameter is a reference; nothing has been moved when the row is looked
  // up. A context returned by value would also last until the whole call is over.
  return kDispatchTable[index(command.kind())](*this, ExecutorAccess::context(*this), std::move(command));
}

// Wraps the dispatch with the counting of writes. Failures come back as values in the result, so
// they reach the counter line too; an exception leaving the handler would skip it.
ExecutorResult<Output> Executor::execute(Command&& command) {
  // Asked before the dispatch because the handler may move the body out, after which the command
  // should not be questioned any more.
  const bool write = command.is_write();
  // The result is kept in a local, not returned at once, so that the counter moves after the
  // handler has finished. Counting first would announce a write that is still under way.
  auto result = dispatch_command(std::move(command));
  // Counted whatever the outcome: a refused write still tells IPC
  // subscribers that a write was attempted.
  if (write) write_counter_->fetch_add(1, std::memory_order_seq_cst);
  // The handler's result goes back unchanged; the counter has no influence on what the caller
  // sees.
  return result;
}

}  // namespace morvex::executor::executor
