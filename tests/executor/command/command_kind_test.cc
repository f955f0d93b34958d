/*
 * Checks the command kind lookups against a separate copy of the whole table, where a row's
 * position stands for the numeric value of its kind. The first test walks that table by index and
 * asks each lookup about the same kind: tag, record name, write flag and the way back from tag to
 * kind. The second feeds near misses to the tag lookup, which must find nothing. The third builds
 * commands that have no fields and checks that they answer with the name and write flag of their
 * kind.
 */
#include "executor/command/command_kind.h"

#include <gtest/gtest.h>

#include "executor/command/command.h"

namespace morvex::executor::command {
namespace {

// One expected row. It holds no enum value, because its index in the table is the value: a kind
// inserted in the middle of the enum needs its row at the same place, or every later row is
// compared with the wrong kind.
struct KindRow {
  // Looked up in both directions: the kind must give this text, and this text must give the kind
  // back.
  const char* tag;
  const char* record_name;
  // Compared kind by kind, and also summed over the table against a fixed total.
  bool is_write;
};

// Declaration order, record names and write flags of every kind.
constexpr KindRow kKinds[] = {
    {"ping", "Ping", false},
    {"info", "Info", false},
    {"health", "Health", false},
    {"metrics", "Metrics", false},
    {"describe", "Describe", false},
    {"config_get", "ConfigGet", false},
    {"ipc_status", "IpcStatus", false},
    {"ipc_stop", "IpcStop", true},
    {"remote_get", "RemoteGet", false},
    {"hub_clone", "HubClone", true},
    {"hub_info", "HubInfo", false},
    {"hub_list_datasets", "HubListDatasets", false},
    {"hub_get_dataset", "HubGetDataset", false},
    {"hub_list_refs", "HubListRefs", false},
    {"hub_list_yanked", "HubListYanked", false},
    {"configure_get_key", "ConfigureGetKey", false},
    {"space_list", "SpaceList", false},
    {"space_create", "SpaceCreate", true},
    {"space_exists", "SpaceExists", false},
    {"space_delete", "SpaceDelete", true},
    {"branch_list", "BranchList", false},
    {"branch_get", "BranchGet", false},
    {"branch_diff", "BranchDiff", false},
    {"branch_create", "BranchCreate", true},
    {"branch_fork_current", "BranchForkCurrent", true},
    {"branch_fork_at_version", "BranchForkAtVersion", true},
    {"branch_fork_at_timestamp", "BranchForkAtTimestamp", true},
    {"branch_delete", "BranchDelete", true},
    {"branch_merge", "BranchMerge", true},
    {"branch_preview", "BranchPreview", false},
    {"kv_put", "KvPut", true},
    {"kv_get", "KvGet", false},
    {"kv_delete", "KvDelete", true},
    {"kv_list", "KvList", false},
    {"kv_scan", "KvScan", false},
    {"kv_batch_put", "KvBatchPut", true},
    {"kv_batch_get", "KvBatchGet", false},
    {"kv_batch_delete", "KvBatchDelete", true},
    {"kv_batch_exists", "KvBatchExists", false},
    {"kv_exists", "KvExists", false},
    {"kv_history", "KvHistory", false},
    {"kv_count", "KvCount", false},
    {"kv_sample", "KvSample", false},
    {"json_set", "JsonSet", true},
    {"json_get", "JsonGet", false},
    {"json_delete", "JsonDelete", true},
    {"json_history", "JsonHistory", false},
    {"json_exists", "JsonExists", false},
    {"json_batch_exists", "JsonBatchExists", false},
    {"json_batch_set", "JsonBatchSet", true},
    {"json_batch_get", "JsonBatchGet", false},
    {"json_batch_delete", "JsonBatchDelete", true},
    {"json_list", "JsonList", false},
    {"json_scan", "JsonScan", false},
    {"json_count", "JsonCount", false},
    {"json_sample", "JsonSample", false},
    {"json_create_index", "JsonCreateIndex", true},
    {"json_drop_index", "JsonDropIndex", true},
    {"json_list_indexes", "JsonListIndexes", false},
    {"vector_create_collection", "VectorCreateCollection", true},
    {"vector_delete_collection", "VectorDeleteCollection", true},
    {"vector_list_collections", "VectorListCollections", false},
    {"vector_collection_stats", "VectorCollectionStats", false},
    {"vector_set_embedding_model", "VectorSetEmbeddingModel", true},
    {"vector_count", "VectorCount", false},
    {"vector_sample", "VectorSample", false},
    {"vector_upsert", "VectorUpsert", true},
    {"vector_get", "VectorGet", false},
    {"vector_history", "VectorHistory", false},
    {"vector_exists", "VectorExists", false},
    {"vector_batch_exists", "VectorBatchExists", false},
    {"vector_list_keys", "VectorListKeys", false},
    {"vector_scan", "VectorScan", false},
    {"vector_update_metadata", "VectorUpdateMetadata", true},
    {"vector_update_embedding", "VectorUpdateEmbedding", true},
    {"vector_delete", "VectorDelete", true},
    {"vector_delete_by_filter", "VectorDeleteByFilter", true},
    {"vector_delete_all", "VectorDeleteAll", true},
    {"vector_query", "VectorQuery", false},
    {"vector_index_query", "VectorIndexQuery", false},
    {"vector_batch_upsert", "VectorBatchUpsert", true},
    {"vector_batch_get", "VectorBatchGet", false},
    {"vector_batch_delete", "VectorBatchDelete", true},
    {"event_batch_append", "EventBatchAppend", true},
    {"event_append", "EventAppend", true},
    {"event_get", "EventGet", false},
    {"event_exists", "EventExists", false},
    {"event_count", "EventCount", false},
    {"event_range", "EventRange", false},
    {"event_range_by_time", "EventRangeByTime", false},
    {"event_list_types", "EventListTypes", false},
    {"event_list", "EventList", false},
    {"event_verify_chain", "EventVerifyChain", false},
    {"graph_create", "GraphCreate", true},
    {"graph_delete", "GraphDelete", true},
    {"graph_list", "GraphList", false},
    {"graph_get_meta", "GraphGetMeta", false},
    {"graph_add_node", "GraphAddNode", true},
    {"graph_get_node", "GraphGetNode", false},
    {"graph_remove_node", "GraphRemoveNode", true},
    {"graph_list_nodes", "GraphListNodes", false},
    {"graph_sample", "GraphSample", false},
    {"graph_add_edge", "GraphAddEdge", true},
    {"graph_get_edge", "GraphGetEdge", false},
    {"graph_remove_edge", "GraphRemoveEdge", true},
    {"graph_neighbors", "GraphNeighbors", false},
    {"graph_bindings_for_entity", "GraphBindingsForEntity", false},
    {"graph_batch_write", "GraphBatchWrite", true},
    {"graph_define_object_type", "GraphDefineObjectType", true},
    {"graph_define_link_type", "GraphDefineLinkType", true},
    {"graph_delete_object_type", "GraphDeleteObjectType", true},
    {"graph_delete_link_type", "GraphDeleteLinkType", true},
    {"graph_freeze_ontology", "GraphFreezeOntology", true},
    {"graph_get_ontology", "GraphGetOntology", false},
    {"graph_ontology_summary", "GraphOntologySummary", false},
    {"graph_nodes_by_type", "GraphNodesByType", false},
    {"graph_wcc", "GraphWcc", false},
    {"graph_lcc", "GraphLcc", false},
    {"graph_sssp", "GraphSssp", false},
    {"graph_pagerank", "GraphPagerank", false},
    {"graph_cdlp", "GraphCdlp", false},
    {"graph_bfs", "GraphBfs", false},
    {"graph_bulk_insert", "GraphBulkInsert", true},
    {"graph_apply_delete_policy", "GraphApplyDeletePolicy", true},
    {"arrow_import", "ArrowImport", true},
    {"arrow_export", "ArrowExport", false},
    {"inference_models_list", "InferenceModelsList", false},
    {"inference_models_local", "InferenceModelsLocal", false},
    {"inference_models_pull", "InferenceModelsPull", false},
    {"inference_model_capability", "InferenceModelCapability", false},
    {"inference_generate", "InferenceGenerate", false},
    {"inference_tokenize", "InferenceTokenize", false},
    {"inference_detokenize", "InferenceDetokenize", false},
    {"inference_embed", "InferenceEmbed", false},
    {"inference_rank", "InferenceRank", false},
    {"inference_unload", "InferenceUnload", false},
    {"inference_cache_status", "InferenceCacheStatus", false},
    {"inference_status", "InferenceStatus", false},
};

TEST(CommandKindTest, EveryKindHasItsTagRecordNameAndWriteFlag) {
  // A kind added without a row here, or a row without a kind, stops the build, so the loop below
  // cannot run past the end of the table.
  static_assert(std::size(kKinds) == kCommandKindCount);
  // This must be fatal: the loop indexes the tag list up to the kind count, and a shorter list
  // would be read out of bounds.
  ASSERT_EQ(command_tags().size(), kCommandKindCount);
  size_t writes = 0;
  for (size_t i = 0; i < kCommandKindCount; ++i) {
    // The cast relies on the kinds being numbered from zero without gaps. For example, index 7 is
    // the ipc_stop row, so the enumerator with value 7 must be ipc_stop.
    auto kind = static_cast<CommandKind>(i);
    // Puts the tag of the row in any failure message, since the expectations below share the same
    // lines for all kinds.
    SCOPED_TRACE(kKinds[i].tag);
    EXPECT_EQ(command_name(kind), kKinds[i].tag);
    EXPECT_EQ(command_tags()[i], kKinds[i].tag);
    EXPECT_EQ(command_record_name(kind), kKinds[i].record_name);
    EXPECT_EQ(command_is_write(kind), kKinds[i].is_write);
    // The lookup returns an optional, which is compared with the bare kind. A tag that is not
    // found therefore fails the expectation instead of reading an empty optional.
    EXPECT_EQ(find_command_kind(kKinds[i].tag), kind);
    writes += kKinds[i].is_write ? 1 : 0;
  }
  // A fixed total beside the per-row flags: changing a flag both in the table and in the code
  // still fails here until this number is changed too, which makes a change of write status a
  // deliberate one.
  EXPECT_EQ(writes, 48u);
}

// The lookup neither folds case, nor trims blanks, nor accepts a prefix. A miss is an empty
// optional.
TEST(CommandKindTest, TagsMatchExactly) {
  // The explicit length 7 keeps the zero byte after "kv_put" inside the view, so a comparison that
  // stopped at the first zero byte would wrongly match. "inference_statu" is a real tag less its
  // last letter, and "zzz" sorts after every tag in the table.
  for (std::string_view tag : {std::string_view("Ping"), std::string_view("ping "), std::string_view(" ping"),
                               std::string_view(""), std::string_view("kv_put\0", 7),
                               std::string_view("inference_statu"), std::string_view("zzz")})
    EXPECT_FALSE(find_command_kind(tag).has_value()) << tag;
}

// Commands here are made from a kind and nothing else, so there is no body from which the name or
// the flag could come.
TEST(CommandKindTest, CommandNameAndWriteFlagComeFromTheKindAlone) {
  // The kinds expected to have no fields. A kind that gains its first field, or loses its last
  // one, has to be moved out of or into this list.
  const CommandKind fieldless[] = {CommandKind::ping,
                                   CommandKind::config_get,
                                   CommandKind::ipc_status,
                                   CommandKind::ipc_stop,
                                   CommandKind::remote_get,
                                   CommandKind::branch_list,
                                   CommandKind::inference_models_list,
                                   CommandKind::inference_models_local,
                                   CommandKind::inference_cache_status,
                                   CommandKind::inference_status};
  size_t count = 0;
  for (size_t i = 0; i < kCommandKindCount; ++i) count += has_no_fields(static_cast<CommandKind>(i)) ? 1 : 0;
  // Counting over all the kinds catches a fieldless kind that this list leaves out, which the loop
  // below alone would not notice.
  EXPECT_EQ(count, std::size(fieldless));
  for (CommandKind kind : fieldless) {
    Command command = Command::without_fields(kind);
    EXPECT_EQ(command.name(), command_name(kind));
    // ipc_stop is the one write in this list, so the comparison itself gives the expected flag:
    // true for that kind and false for the other nine.
    EXPECT_EQ(command.is_write(), kind == CommandKind::ipc_stop);
  }
}

}  // namespace
}  // namespace morvex::executor::command
