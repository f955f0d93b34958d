// The payloads of the Output kinds whose records exist in this build: kinds
// carrying one value, the paged lists, the results of single writes, and the
// remote-origin and event-count results. Each payload knows its kind; what
// goes under "data" comes from its description, once for both writers: a
// single value through its value's field kind, the shapes several kinds
// share from one description each (described_payloads.h), any other struct
// payload from its own, in its family's .cc. A member marked "omitted when
// absent" is an optional left out key and all; every other optional member
// is written as null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "executor/types/admin/admin_database_records.h"
#include "executor/types/arrow/arrow_records.h"
#include "executor/types/admin/admin_describe_records.h"
#include "executor/types/admin/admin_ipc_records.h"
#include "executor/types/common/maybe.h"
#include "executor/output/output_kind.h"
#include "executor/output/output_records.h"
#include "executor/output/page_info.h"
#include "executor/output/written_record.h"
#include "executor/output/payload_writing.h"
#include "executor/types/common/bytes.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"
#include "executor/types/json/json_index_records.h"
#include "executor/types/json/json_records.h"
#include "executor/types/common/batch_result.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "executor/types/kv_branch/entry_item.h"
#include "executor/types/kv_branch/branch_cleanup_item.h"
#include "executor/types/kv_branch/branch_comparison_item.h"
#include "executor/types/kv_branch/branch_item.h"
#include "executor/types/kv_branch/branch_preview_item.h"
#include "executor/types/event/event_records.h"
#include "executor/types/graph/graph_analytics_records.h"
#include "executor/types/graph/graph_element_records.h"
#include "executor/types/graph/graph_hit_records.h"
#include "executor/types/graph/graph_ontology_records.h"
#include "executor/types/graph/graph_traversal_records.h"
#include "executor/types/hub/hub_clone_records.h"
#include "executor/types/hub/hub_dataset_card.h"
#include "executor/types/hub/hub_dataset_page.h"
#include "executor/types/hub/hub_info.h"
#include "executor/types/hub/hub_ref_lists.h"
#include "executor/types/kv_branch/history_result.h"
#include "executor/types/kv_branch/versioned_value.h"
#include "executor/types/vector/vector_history_records.h"
#include "executor/types/vector/vector_index_query_result.h"
#include "executor/types/vector/vector_value_records.h"
#include "inference/registry/inference_capability.h"
#include "inference/registry/model_info.h"
#include "inference/runtime/inference_status.h"
#include "inference/runtime/model_cache_records.h"
#include "inference/runtime/rank_response.h"
#include "inference/wire/chat_response.h"
#include "inference/wire/embeddings_response.h"

namespace morvex::executor::output {

using types::common::Bytes;
using types::common::Maybe;
using types::common::CommitReceipt;
using types::common::MutationEffect;
namespace kv = types::kv_branch;
namespace event = types::event;
namespace graph = types::graph;
namespace vec = types::vector;

// Inside a struct payload described in its family's .cc (MORVEX_OUTPUT_PAYLOAD):
// its kind, equality, and the writers and reader of what goes under "data".
#define MORVEX_PAYLOAD_MEMBERS(P, kind)                                                        \
  static constexpr OutputKind kKind = OutputKind::kind;                                        \
  void write_data(core::json::JsonWriter& writer) const;                                        \
  void write_data(core::json::JsonTreeWriter& writer) const;                                    \
  static Result<P, core::json::JsonReadError> read_data(const core::json::JsonContent& payload, \
                                                        core::json::ContentSource source);      \
  friend bool operator==(const P&, const P&) = default
// Inside a shape several kinds share, K its kind (described in described_payloads.h).
#define MORVEX_PAYLOAD_SHAPE(P) \
  static constexpr OutputKind kKind = K; \
  friend bool operator==(const P&, const P&) = default

// A kind whose payload is one value standing directly under "data".
template <OutputKind K, class T>
struct SingleValue {
  MORVEX_PAYLOAD_SHAPE(SingleValue);
  using Value = T;
  T value;
};

// The database and IPC admin answers, one record each.
using Pong = SingleValue<OutputKind::pong, types::admin::AdminPing>;
using DatabaseInfo = SingleValue<OutputKind::database_info, types::admin::AdminDatabaseInfo>;
using Health = SingleValue<OutputKind::health, types::admin::AdminHealth>;
using Metrics = SingleValue<OutputKind::metrics, types::admin::AdminMetrics>;
using Described = SingleValue<OutputKind::described, types::admin::AdminDescribe>;
using Config = SingleValue<OutputKind::config, types::admin::AdminConfig>;
using IpcStatus = SingleValue<OutputKind::ipc_status, types::admin::AdminIpcStatus>;
using IpcStop = SingleValue<OutputKind::ipc_stop, types::admin::AdminIpcStop>;
using ConfigValue = SingleValue<OutputKind::config_value, std::optional<std::string>>;
// The file import and export results, one record each.
using ArrowImportDone = SingleValue<OutputKind::arrow_import_result, types::arrow::ArrowImportResult>;
using ArrowExportDone = SingleValue<OutputKind::arrow_export_result, types::arrow::ArrowExportResult>;
using KvVersionedValue = SingleValue<OutputKind::kv_versioned_value, Maybe<kv::VersionedValue>>;
// Null when the key has no stored version.
using VersionHistory = SingleValue<OutputKind::version_history, std::optional<kv::HistoryResult>>;
using BoolValue = SingleValue<OutputKind::boolean, bool>;
using UintValue = SingleValue<OutputKind::uint, uint64_t>;
using InferenceTokenIds = SingleValue<OutputKind::inference_token_ids, std::vector<uint32_t>>;
using InferenceText = SingleValue<OutputKind::inference_text, std::string>;
using InferenceUnload = SingleValue<OutputKind::inference_unload_result, InferenceUnloadResult>;
// The inference runtime's answers, each one record of the inference component.
using InferenceCapabilityResult = SingleValue<OutputKind::inference_capability, inference::registry::InferenceCapability>;
using InferenceGeneration = SingleValue<OutputKind::inference_generation, inference::wire::ChatResponse>;
using InferenceEmbeddings = SingleValue<OutputKind::inference_embeddings, inference::wire::EmbeddingsResponse>;
using InferenceRanking = SingleValue<OutputKind::inference_ranking, inference::runtime::RankResponse>;
using InferenceCacheStatus = SingleValue<OutputKind::inference_cache_status, inference::runtime::ModelCacheStatus>;
// Records holding a path: built only once their text is known to be writable.
using InferenceModelPulled =
    SingleValue<OutputKind::inference_model_pulled, WrittenRecord<inference::runtime::PullModelOutput>>;
using InferenceStatusReport = SingleValue<OutputKind::inference_status, WrittenRecord<inference::runtime::InferenceStatus>>;

// The hub's answers and a clone's result and steps, one record each.
using HubCloneDone = SingleValue<OutputKind::hub_clone_result, types::hub::HubCloneResult>;
using HubCloneStep = SingleValue<OutputKind::hub_clone_progress, types::hub::HubCloneProgress>;
using HubInfoResult = SingleValue<OutputKind::hub_info, types::hub::HubInfo>;
using HubDatasets = SingleValue<OutputKind::hub_datasets, types::hub::HubDatasetPage>;
using HubDataset = SingleValue<OutputKind::hub_dataset, types::hub::HubDatasetCard>;
using HubRefs = SingleValue<OutputKind::hub_refs, types::hub::HubRefList>;
using HubYanked = SingleValue<OutputKind::hub_yanked, types::hub::HubYankedList>;

// A paged list: `items`, then the page's `has_more` and `cursor`.
template <OutputKind K, class Item, class Cursor>
struct Page {
  MORVEX_PAYLOAD_SHAPE(Page);
  std::vector<Item> items;
  PageInfo<Cursor> page = PageInfo<Cursor>::last();
};

using SpaceList = Page<OutputKind::space_list, std::string, std::string>;
using KeysPage = Page<OutputKind::keys_page, Bytes, Bytes>;
using JsonListResult = Page<OutputKind::json_list_result, std::string, std::string>;
using VectorKeyPage = Page<OutputKind::vector_key_page, std::string, std::string>;
using EventTypeList = Page<OutputKind::event_type_list, std::string, std::string>;
using GraphNamePage = Page<OutputKind::graph_name_page, std::string, std::string>;
// The model catalogue or the models present locally; the owner sends either as one terminal page.
using InferenceModels = Page<OutputKind::inference_models, inference::registry::ModelInfo, std::string>;

// A sampled page: `total_count` (the live entries the sample was drawn
// from), then `items` and the page members.
template <OutputKind K, class Item, class Cursor>
struct CountedPage {
  MORVEX_PAYLOAD_SHAPE(CountedPage);
  uint64_t total_count = 0;
  std::vector<Item> items;
  PageInfo<Cursor> page = PageInfo<Cursor>::last();
};

using KvScanResult = Page<OutputKind::kv_scan_result, kv::ScanItem, Bytes>;
using SampleResult = CountedPage<OutputKind::sample_result, kv::SampleItem, Bytes>;

// A batch result standing directly under "data".
template <OutputKind K, class Item>
using BatchPayload = SingleValue<K, types::common::BatchResult<Item>>;

using BatchResults = BatchPayload<OutputKind::batch_results, kv::BatchItemResult>;
using BatchGetResults = BatchPayload<OutputKind::batch_get_results, kv::BatchGetItemResult>;
using BatchExistsResults = BatchPayload<OutputKind::batch_exists_results, kv::BatchExistsItemResult>;

struct RemoteOriginResult {
  MORVEX_PAYLOAD_MEMBERS(RemoteOriginResult, remote_origin_result);
  std::optional<RemoteOriginInfo> origin;  // null when the database has none
};

struct SpaceCreateResult {
  MORVEX_PAYLOAD_MEMBERS(SpaceCreateResult, space_create_result);
  std::string space;
  MutationEffect effect;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

struct SpaceDeleteResult {
  MORVEX_PAYLOAD_MEMBERS(SpaceDeleteResult, space_delete_result);
  std::string space;
  bool force = false;
  uint64_t deleted_rows = 0;
  MutationEffect effect;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

// `key`, `effect`, `commit`: the KV and JSON-document single writes. `Commit`
// is CommitReceipt (always written) or its optional (omitted when absent).
template <OutputKind K, class Key, class Commit>
struct KeyedWriteResult {
  MORVEX_PAYLOAD_SHAPE(KeyedWriteResult);
  Key key;
  MutationEffect effect;
  Commit commit;
};

using WriteResult = KeyedWriteResult<OutputKind::write_result, Bytes, CommitReceipt>;
using DeleteResult = KeyedWriteResult<OutputKind::delete_result, Bytes, std::optional<CommitReceipt>>;
using JsonWriteResult = KeyedWriteResult<OutputKind::json_write_result, std::string, CommitReceipt>;
using JsonDeleteResult = KeyedWriteResult<OutputKind::json_delete_result, std::string, std::optional<CommitReceipt>>;

// `collection`, `key`, `effect`, `commit`, `vector_revision`. `Revision` is
// u64 (always written), its optional (omitted when absent) or nothing (no
// such member, for deletes).
struct NoRevision {
  bool operator==(const NoRevision&) const = default;
};

template <OutputKind K, class Commit, class Revision>
struct VectorKeyWriteResult {
  MORVEX_PAYLOAD_SHAPE(VectorKeyWriteResult);
  std::string collection;
  std::string key;
  MutationEffect effect;
  Commit commit;
  Revision vector_revision{};
};

using VectorWriteResult = VectorKeyWriteResult<OutputKind::vector_write_result, CommitReceipt, uint64_t>;
using VectorMetadataUpdateResult = VectorKeyWriteResult<OutputKind::vector_metadata_update_result,
                                                        std::optional<CommitReceipt>, std::optional<uint64_t>>;
using VectorEmbeddingUpdateResult = VectorKeyWriteResult<OutputKind::vector_embedding_update_result,
                                                         std::optional<CommitReceipt>, std::optional<uint64_t>>;
using VectorDeleteResult =
    VectorKeyWriteResult<OutputKind::vector_delete_result, std::optional<CommitReceipt>, NoRevision>;

struct VectorBulkDeleteResult {
  MORVEX_PAYLOAD_MEMBERS(VectorBulkDeleteResult, vector_bulk_delete_result);
  std::string collection;
  MutationEffect effect;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

struct EventAppendResult {
  MORVEX_PAYLOAD_MEMBERS(EventAppendResult, event_append_result);
  uint64_t sequence = 0;
  std::string event_type;
  MutationEffect effect;
  CommitReceipt commit;
};

struct EventCount {
  MORVEX_PAYLOAD_MEMBERS(EventCount, event_count);
  uint64_t count = 0;
};

struct GraphNodeWriteResult {
  MORVEX_PAYLOAD_MEMBERS(GraphNodeWriteResult, graph_node_write_result);
  std::string graph;
  std::string node_id;
  MutationEffect effect;
  CommitReceipt commit;
};

struct GraphEdgeWriteResult {
  MORVEX_PAYLOAD_MEMBERS(GraphEdgeWriteResult, graph_edge_write_result);
  std::string graph;
  std::string src;
  std::string edge_type;
  std::string dst;
  MutationEffect effect;
  CommitReceipt commit;
};

// A node deletion carries `node_id`, an edge deletion `src`, `edge_type` and
// `dst`, a graph deletion neither; each is omitted when absent.
struct GraphDeleteResult {
  MORVEX_PAYLOAD_MEMBERS(GraphDeleteResult, graph_delete_result);
  std::string graph;
  std::optional<std::string> node_id;
  std::optional<std::string> src;
  std::optional<std::string> edge_type;
  std::optional<std::string> dst;
  MutationEffect effect;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

// `kind` is "object" or "link".
template <OutputKind K, class Commit>
struct GraphOntologyTypeResult {
  MORVEX_PAYLOAD_SHAPE(GraphOntologyTypeResult);
  std::string graph;
  std::string kind;
  std::string type_name;
  MutationEffect effect;
  Commit commit;
};

using GraphOntologyWriteResult = GraphOntologyTypeResult<OutputKind::graph_ontology_write_result, CommitReceipt>;
using GraphOntologyDeleteResult =
    GraphOntologyTypeResult<OutputKind::graph_ontology_delete_result, std::optional<CommitReceipt>>;

struct GraphBulkInsertResult {
  MORVEX_PAYLOAD_MEMBERS(GraphBulkInsertResult, graph_bulk_insert_result);
  std::string graph;
  uint64_t nodes_inserted = 0;
  uint64_t edges_inserted = 0;
  uint64_t commits = 0;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

// `policy` is "cascade", "detach" or "keep_dangling".
struct GraphDeletePolicyResult {
  MORVEX_PAYLOAD_MEMBERS(GraphDeletePolicyResult, graph_delete_policy_result);
  std::string policy;
  MutationEffect effect;
  std::optional<CommitReceipt> commit;  // omitted when absent
};

struct GraphOntologyFreezeResult {
  MORVEX_PAYLOAD_MEMBERS(GraphOntologyFreezeResult, graph_ontology_freeze_result);
  std::string graph;
  uint64_t object_types = 0;
  uint64_t link_types = 0;
  CommitReceipt commit;
};

// The graph reads: one node or edge (a miss is found false), pages of nodes,
// neighbours and bindings, a sample of nodes, and the graph's metadata (null
// when there is none, though the handler refuses a missing graph instead).
using GraphNodeResult = SingleValue<OutputKind::graph_node_result, Maybe<graph::GraphNodeDataOutput>>;
using GraphEdgeResult = SingleValue<OutputKind::graph_edge_result, Maybe<graph::GraphEdgeDataOutput>>;
using GraphNodePage = Page<OutputKind::graph_node_page, graph::GraphNodeDataOutput, std::string>;
using GraphSampleResult = CountedPage<OutputKind::graph_sample_result, graph::GraphNodeDataOutput, std::string>;
using GraphNeighborPage = Page<OutputKind::graph_neighbor_page, graph::GraphNeighborHit, std::string>;
using GraphBindingPage = Page<OutputKind::graph_binding_page, graph::GraphBindingHit, std::string>;
using GraphInfoResult = SingleValue<OutputKind::graph_info_result, std::optional<graph::GraphInfoData>>;
// A graph's ontology, plain or with its counts; null when the graph service reports none.
using GraphOntologyResult = SingleValue<OutputKind::graph_ontology_result, std::optional<graph::GraphOntologyData>>;
using GraphOntologySummaryResult =
    SingleValue<OutputKind::graph_ontology_summary_result, std::optional<graph::GraphOntologySummaryData>>;
// The walk and the whole-graph analyses: one record each, never null.
using GraphBfsResult = SingleValue<OutputKind::graph_bfs_result, graph::GraphBfsData>;
using GraphWccResult = SingleValue<OutputKind::graph_wcc_result, graph::GraphWccData>;
using GraphLccResult = SingleValue<OutputKind::graph_lcc_result, graph::GraphLccData>;
using GraphSsspResult = SingleValue<OutputKind::graph_sssp_result, graph::GraphSsspData>;
using GraphPagerankResult = SingleValue<OutputKind::graph_pagerank_result, graph::GraphPagerankData>;
using GraphCdlpResult = SingleValue<OutputKind::graph_cdlp_result, graph::GraphCdlpData>;

struct GraphCreateResult {
  MORVEX_PAYLOAD_MEMBERS(GraphCreateResult, graph_create_result);
  graph::GraphInfoData info;
  MutationEffect effect;
  CommitReceipt commit;
};

// `graph`, then the batch result's five members in the same object: there is
// no nested batch object.
struct GraphBatchWriteResult {
  MORVEX_PAYLOAD_MEMBERS(GraphBatchWriteResult, graph_batch_write_result);
  std::string graph;
  types::common::BatchResult<graph::GraphBatchItemResult> batch;
};

// The answer of "branch_get", "branch_create" and the forks.
using BranchValue = SingleValue<OutputKind::branch, kv::BranchItem>;
// Every branch; never paged.
using Branches = Page<OutputKind::branches, kv::BranchItem, std::string>;

// The answers of "branch_diff", "branch_preview" and "branch_merge".
using BranchComparison = SingleValue<OutputKind::branch_comparison, kv::BranchComparisonItem>;
using BranchPreview = SingleValue<OutputKind::branch_preview, kv::BranchPreviewItem>;
using BranchMerge = SingleValue<OutputKind::branch_merge, kv::PromotionOutcomeItem>;

struct BranchDeleteResult {
  MORVEX_PAYLOAD_MEMBERS(BranchDeleteResult, branch_delete_result);
  bool deleted = false;
  MutationEffect effect;
  kv::BranchItem branch;
  std::optional<uint64_t> generation_before;  // null when absent
  std::optional<uint64_t> generation_after;   // null when absent
  std::optional<kv::BranchCleanupItem> cleanup;  // null when absent
};
// The answers of the event reads: one event (a miss is found false), pages of
// events whose cursor is an event sequence, and the check of a whole log.
using EventRecord = SingleValue<OutputKind::event_record, Maybe<event::EventVersionedData>>;
using EventRecords = Page<OutputKind::event_records, event::EventVersionedData, uint64_t>;
using EventRangeResult = Page<OutputKind::event_range_result, event::EventVersionedData, uint64_t>;
using EventChainVerificationResult = SingleValue<OutputKind::event_chain_verification, event::EventChainVerification>;

using EventBatchAppendResults = BatchPayload<OutputKind::event_batch_append_results, event::EventBatchAppendItemResult>;
// The JSON-document answers.
using JsonVersionedValueResult = SingleValue<OutputKind::json_versioned_value, types::json::MaybeJsonVersionedValue>;
// Null when the document has no stored version.
using JsonVersionHistory =
    SingleValue<OutputKind::json_version_history, std::optional<std::vector<types::json::JsonHistoryItem>>>;
using JsonScanResult = Page<OutputKind::json_scan_result, types::json::JsonSampleItem, std::string>;
using JsonIndexDefinitionResult = SingleValue<OutputKind::json_index_definition, types::json::JsonIndexDefinition>;
// Never paged: `has_more` false and `cursor` null.
using JsonIndexList = Page<OutputKind::json_index_list, types::json::JsonIndexDefinition, std::string>;

// A sample is one terminal page: `has_more` false, `cursor` null.
using JsonSampleResult = CountedPage<OutputKind::json_sample_result, types::json::JsonSampleItem, std::string>;
using JsonBatchResults = BatchPayload<OutputKind::json_batch_results, types::json::JsonBatchItemResult>;
using JsonBatchGetResults = BatchPayload<OutputKind::json_batch_get_results, types::json::JsonBatchGetItemResult>;
using JsonBatchExistsResults = BatchPayload<OutputKind::json_batch_exists_results, types::common::BatchExistsPresence>;

// The vector answers.
using VectorDataResult = SingleValue<OutputKind::vector_data, Maybe<vec::VectorVersionedData>>;
// A sample is one terminal page: `has_more` false, `cursor` null.
using VectorSampleResult = CountedPage<OutputKind::vector_sample_result, vec::VectorVersionedData, std::string>;
// Null when the key has no stored version in the collection.
using VectorVersionHistory = SingleValue<OutputKind::vector_version_history, std::optional<vec::VectorHistoryResult>>;
using VectorMatches = SingleValue<OutputKind::vector_matches, std::vector<vec::VectorMatch>>;
using VectorIndexQuery = SingleValue<OutputKind::vector_index_query, vec::VectorIndexQueryResult>;
using VectorScanResult = Page<OutputKind::vector_scan_result, vec::VectorVersionedData, std::string>;
// Never paged: `has_more` false and `cursor` null.
using VectorCollectionList = Page<OutputKind::vector_collection_list, vec::VectorCollectionInfo, std::string>;
using VectorBatchUpsertResults = BatchPayload<OutputKind::vector_batch_upsert_results, vec::VectorBatchItemResult>;
using VectorBatchGetResults = BatchPayload<OutputKind::vector_batch_get_results, vec::VectorBatchGetItemResult>;
using VectorBatchDeleteResults = BatchPayload<OutputKind::vector_batch_delete_results, vec::VectorBatchItemResult>;
using VectorBatchExistsResults =
    BatchPayload<OutputKind::vector_batch_exists_results, types::common::BatchExistsPresence>;

}  // namespace morvex::executor::output
