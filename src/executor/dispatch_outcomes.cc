#include "executor/dispatch_outcomes.h"

#include <algorithm>
#include <array>

namespace morvex::executor::executor {

namespace {

using command::CommandKind;
using output::OutputKind;

// The shared groups. A code stands in a group when every command of the
// group's sort can meet it the same way; a group never holds a code only
// some of its commands reach.
constexpr std::string_view kStoreCodes[] = {
    "failed_precondition.engine.runtime_closed", "unavailable.engine.control_plane",
    "unavailable.engine.persistence", "access_denied.engine.persistence", "not_found.engine.persistence_object",
    "failed_precondition.engine.persistence", "resource_exhausted.engine.persistence_budget",
    "corruption.engine.persistence_recovery", "internal.engine.persistence"};
constexpr std::string_view kBranchCodes[] = {"invalid_argument.engine.branch_name",
                                             "invalid_argument.engine.branch_name_reserved", "not_found.engine.branch"};
constexpr std::string_view kSpaceCodes[] = {"invalid_argument.engine.product_space",
                                            "invalid_argument.engine.product_space_reserved"};
constexpr std::string_view kAsOfCodes[] = {"invalid_argument.executor.as_of_conflict",
                                           "history_unavailable.engine.persistence_history"};
constexpr std::string_view kCommitCodes[] = {"invalid_argument.engine.persistence", "conflict.engine.persistence",
                                             "conflict.engine.branch_generation",
                                             "ambiguous_commit.engine.persistence"};
constexpr std::string_view kControlDataCodes[] = {
    "data_loss.engine.branch_catalog", "data_loss.engine.branch_id",   "data_loss.engine.control_name",
    "data_loss.engine.control_plane",  "data_loss.engine.control_plane_missing", "data_loss.engine.space_catalog"};
constexpr std::string_view kKvDataCodes[] = {"data_loss.engine.kv_key", "data_loss.engine.kv_value"};
constexpr std::string_view kJsonDataCodes[] = {"data_loss.engine.json_key", "data_loss.engine.json_document",
                                               "data_loss.engine.json_index", "data_loss.engine.json_index_key"};
constexpr std::string_view kEventDataCodes[] = {"data_loss.engine.event_key", "data_loss.engine.event_index_key",
                                                "data_loss.engine.event_metadata", "data_loss.engine.event_record"};
constexpr std::string_view kGraphDataCodes[] = {
    "data_loss.engine.graph_key",          "data_loss.engine.graph_metadata",
    "data_loss.engine.graph_node_key",     "data_loss.engine.graph_node_record",
    "data_loss.engine.graph_edge_key",     "data_loss.engine.graph_edge_record",
    "data_loss.engine.graph_reverse_edge_key", "data_loss.engine.graph_binding_key",
    "data_loss.engine.graph_binding_record", "data_loss.engine.graph_index",
    "data_loss.engine.graph_ontology_record", "data_loss.engine.graph_type_index_key",
    "data_loss.engine.graph_type_index_record"};
constexpr std::string_view kVectorDataCodes[] = {
    "data_loss.engine.vector_collection_key", "data_loss.engine.vector_collection",
    "data_loss.engine.vector_key",            "data_loss.engine.vector_record",
    "data_loss.engine.vector_artifact",       "data_loss.engine.vector_artifacts",
    "data_loss.engine.vector_index_manifest", "data_loss.engine.vector_index_manifest_key"};
constexpr std::string_view kInferenceCodes[] = {
    "inference.invalid_request",        "inference.unknown_model",          "inference.missing_model",
    "inference.unsupported_provider",   "inference.unsupported_operation",  "inference.unsupported_parameter",
    "inference.missing_api_key",        "inference.provider_auth_failed",   "inference.provider_rate_limited",
    "inference.provider_quota_exhausted", "inference.provider_model_not_found", "inference.provider_timeout",
    "inference.provider_unavailable",   "inference.provider_malformed_response", "inference.download_disabled",
    "inference.download_failed",        "inference.download_verification_failed", "inference.model_load_failed",
    "inference.local_runtime_failed",   "inference.registry_corrupt",       "inference.io_failure"};

struct GroupRow {
  ErrorGroup group;
  std::string_view name;
  std::string_view purpose;
  std::span<const std::string_view> codes;
};

constexpr std::array<GroupRow, kErrorGroupCount> kGroups{{
    {ErrorGroup::store, "store", "Every command that reaches the open database: closed, unhealthy or failing storage.",
     kStoreCodes},
    {ErrorGroup::branch, "branch", "Commands that name a branch: the name is invalid or no such branch exists.",
     kBranchCodes},
    {ErrorGroup::space, "space", "Commands that name a space: the name is invalid.", kSpaceCodes},
    {ErrorGroup::as_of, "as_of",
     "Reads as of an earlier version or instant: both given, or the history is no longer retained.", kAsOfCodes},
    {ErrorGroup::commit, "commit",
     "Commands that commit: over a commit's bounds (4,096 row mutations, rows of 16,777,216 bytes), a conflicting "
     "commit, or an outcome that could not be proven.",
     kCommitCodes},
    {ErrorGroup::control_data, "control_data", "Branch and space records that fail validation when read.",
     kControlDataCodes},
    {ErrorGroup::kv_data, "kv_data", "Stored KV rows that fail validation when read.", kKvDataCodes},
    {ErrorGroup::json_data, "json_data", "Stored JSON documents and index rows that fail validation when read.",
     kJsonDataCodes},
    {ErrorGroup::event_data, "event_data", "Stored event rows that fail validation when read.", kEventDataCodes},
    {ErrorGroup::graph_data, "graph_data", "Stored graph rows that fail validation when read.", kGraphDataCodes},
    {ErrorGroup::vector_data, "vector_data", "Stored vector rows and index artifacts that fail validation when read.",
     kVectorDataCodes},
    {ErrorGroup::inference, "inference",
     "Commands that ask a model: the catalogue, the provider or the local runtime refused or failed.",
     kInferenceCodes},
}};

// The codes particular to each command, by tag.
constexpr std::string_view kHubCloneCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_dataset", "invalid_argument.executor.hub_branch",
    "failed_precondition.executor.hub_clone", "unavailable.executor.hub_transport"};
constexpr std::string_view kHubInfoCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_filter", "not_found.executor.hub_resource", "unavailable.executor.hub_transport"};
constexpr std::string_view kHubListDatasetsCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_filter", "not_found.executor.hub_resource", "unavailable.executor.hub_transport"};
constexpr std::string_view kHubGetDatasetCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_dataset", "invalid_argument.executor.hub_filter", "not_found.executor.hub_dataset",
    "unavailable.executor.hub_transport"};
constexpr std::string_view kHubListRefsCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_dataset", "invalid_argument.executor.hub_filter", "not_found.executor.hub_dataset",
    "unavailable.executor.hub_transport"};
constexpr std::string_view kHubListYankedCodes[] = {"invalid_argument.executor.hub_url",
    "invalid_argument.executor.hub_since", "not_found.executor.hub_resource", "unavailable.executor.hub_transport"};
constexpr std::string_view kConfigureGetKeyCodes[] = {"invalid_argument.engine.config_key"};
constexpr std::string_view kSpaceCreateCodes[] = {"invalid_argument.engine.space_catalog"};
constexpr std::string_view kSpaceDeleteCodes[] = {"invalid_argument.engine.space_delete_default",
    "invalid_argument.engine.space_delete_too_large", "failed_precondition.engine.space_not_empty"};
constexpr std::string_view kBranchCreateCodes[] = {"already_exists.engine.branch"};
constexpr std::string_view kBranchForkCurrentCodes[] = {"already_exists.engine.branch",
    "invalid_argument.engine.branch_point"};
constexpr std::string_view kBranchForkAtVersionCodes[] = {"already_exists.engine.branch",
    "invalid_argument.engine.branch_point"};
constexpr std::string_view kBranchForkAtTimestampCodes[] = {"already_exists.engine.branch",
    "invalid_argument.engine.branch_point"};
constexpr std::string_view kBranchDeleteCodes[] = {"invalid_argument.engine.branch_delete",
    "failed_precondition.engine.branch_has_children"};
constexpr std::string_view kBranchMergeCodes[] = {"conflict.engine.promotion", "invalid_argument.engine.branch_point"};
constexpr std::string_view kBranchPreviewCodes[] = {"invalid_argument.engine.branch_point"};
constexpr std::string_view kKvPutCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvGetCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvDeleteCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvListCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvScanCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvBatchPutCodes[] = {"invalid_argument.engine.kv_key", "invalid_argument.engine.kv_batch",
    "invalid_argument.engine.kv_batch_duplicate_key", "invalid_argument.executor.kv_batch_duplicate_key"};
constexpr std::string_view kKvBatchGetCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvBatchDeleteCodes[] = {"invalid_argument.engine.kv_key",
    "invalid_argument.engine.kv_batch", "invalid_argument.engine.kv_batch_duplicate_key",
    "invalid_argument.executor.kv_batch_duplicate_key"};
constexpr std::string_view kKvBatchExistsCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvExistsCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvHistoryCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvCountCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kKvSampleCodes[] = {"invalid_argument.engine.kv_key"};
constexpr std::string_view kJsonSetCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long",
    "invalid_argument.engine.json_path_type", "invalid_argument.engine.json_path_not_found",
    "invalid_argument.engine.json_document_too_deep", "invalid_argument.engine.json_document_too_large",
    "invalid_argument.engine.json_array_too_large", "invalid_argument.engine.json_value"};
constexpr std::string_view kJsonGetCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long"};
constexpr std::string_view kJsonDeleteCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long",
    "invalid_argument.engine.json_path_type", "invalid_argument.engine.json_path_not_found"};
constexpr std::string_view kJsonHistoryCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonExistsCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonBatchExistsCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonBatchSetCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long",
    "invalid_argument.engine.json_path_type", "invalid_argument.engine.json_path_not_found",
    "invalid_argument.engine.json_batch", "invalid_argument.engine.json_batch_duplicate_document",
    "invalid_argument.engine.json_document_too_deep", "invalid_argument.engine.json_document_too_large",
    "invalid_argument.engine.json_array_too_large", "invalid_argument.engine.json_value",
    "invalid_argument.executor.json_batch_duplicate_key"};
constexpr std::string_view kJsonBatchGetCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long"};
constexpr std::string_view kJsonBatchDeleteCodes[] = {"invalid_argument.engine.json_document_id",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long",
    "invalid_argument.engine.json_path_type", "invalid_argument.engine.json_path_not_found",
    "invalid_argument.engine.json_batch", "invalid_argument.engine.json_batch_duplicate_document",
    "invalid_argument.executor.json_batch_duplicate_key"};
constexpr std::string_view kJsonListCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonScanCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonCountCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonSampleCodes[] = {"invalid_argument.engine.json_document_id"};
constexpr std::string_view kJsonCreateIndexCodes[] = {"invalid_argument.engine.json_index",
    "invalid_argument.engine.json_index_name", "invalid_argument.engine.json_index_name_reserved",
    "invalid_argument.engine.json_path", "invalid_argument.engine.json_path_too_long",
    "already_exists.engine.json_index"};
constexpr std::string_view kJsonDropIndexCodes[] = {"invalid_argument.engine.json_index_name"};
constexpr std::string_view kVectorCreateCollectionCodes[] = {"invalid_argument.engine.vector_collection",
    "invalid_argument.engine.vector_collection_reserved", "invalid_argument.engine.vector_dimension",
    "invalid_argument.engine.embedding_model", "already_exists.engine.vector_collection"};
constexpr std::string_view kVectorDeleteCollectionCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "failed_precondition.engine.vector_collection_not_empty"};
constexpr std::string_view kVectorCollectionStatsCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection"};
constexpr std::string_view kVectorSetEmbeddingModelCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.embedding_model",
    "failed_precondition.engine.embedding_model_mismatch"};
constexpr std::string_view kVectorCountCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection"};
constexpr std::string_view kVectorSampleCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection"};
constexpr std::string_view kVectorUpsertCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_dimension", "invalid_argument.engine.vector_embedding",
    "invalid_argument.engine.vector_metadata", "invalid_argument.engine.vector_metadata_too_large",
    "invalid_argument.engine.vector_metadata_field", "invalid_argument.executor.vector_input",
    "failed_precondition.engine.embedding_model_missing", "failed_precondition.engine.embedding_model_mismatch"};
constexpr std::string_view kVectorGetCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorHistoryCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorExistsCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorBatchExistsCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorListKeysCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorScanCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorUpdateMetadataCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_metadata", "invalid_argument.engine.vector_metadata_too_large",
    "invalid_argument.engine.vector_metadata_field", "invalid_argument.engine.vector_metadata_patch"};
constexpr std::string_view kVectorUpdateEmbeddingCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_dimension", "invalid_argument.engine.vector_embedding",
    "invalid_argument.executor.vector_input", "failed_precondition.engine.embedding_model_missing",
    "failed_precondition.engine.embedding_model_mismatch"};
constexpr std::string_view kVectorDeleteCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorDeleteByFilterCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_filter"};
constexpr std::string_view kVectorDeleteAllCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection"};
constexpr std::string_view kVectorQueryCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_dimension",
    "invalid_argument.engine.vector_embedding", "invalid_argument.engine.vector_filter",
    "invalid_argument.executor.vector_input", "failed_precondition.engine.embedding_model_missing",
    "failed_precondition.engine.embedding_model_mismatch"};
constexpr std::string_view kVectorIndexQueryCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_dimension",
    "invalid_argument.engine.vector_embedding", "invalid_argument.engine.vector_filter",
    "unavailable.engine.vector_artifacts", "failed_precondition.engine.vector_artifact",
    "failed_precondition.engine.vector_index_manifest"};
constexpr std::string_view kVectorBatchUpsertCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_dimension", "invalid_argument.engine.vector_embedding",
    "invalid_argument.engine.vector_metadata", "invalid_argument.engine.vector_metadata_too_large",
    "invalid_argument.engine.vector_metadata_field", "invalid_argument.engine.vector_batch",
    "invalid_argument.executor.vector_batch_duplicate_key", "invalid_argument.executor.vector_dimension"};
constexpr std::string_view kVectorBatchGetCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key"};
constexpr std::string_view kVectorBatchDeleteCodes[] = {"invalid_argument.engine.vector_collection",
    "not_found.engine.vector_collection", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_batch", "invalid_argument.executor.vector_batch_duplicate_key"};
constexpr std::string_view kEventBatchAppendCodes[] = {"invalid_argument.engine.event_type",
    "invalid_argument.engine.event_payload", "invalid_argument.engine.event_payload_too_large",
    "invalid_argument.engine.event_batch"};
constexpr std::string_view kEventAppendCodes[] = {"invalid_argument.engine.event_type",
    "invalid_argument.engine.event_payload", "invalid_argument.engine.event_payload_too_large"};
constexpr std::string_view kEventRangeCodes[] = {"invalid_argument.engine.event_type"};
constexpr std::string_view kEventRangeByTimeCodes[] = {"invalid_argument.engine.event_type"};
constexpr std::string_view kEventListCodes[] = {"invalid_argument.engine.event_type"};
constexpr std::string_view kGraphCreateCodes[] = {"invalid_argument.engine.graph_name",
    "invalid_argument.engine.graph_name_reserved", "already_exists.engine.graph"};
constexpr std::string_view kGraphDeleteCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "failed_precondition.engine.graph_not_empty"};
constexpr std::string_view kGraphListCodes[] = {"invalid_argument.engine.graph_cursor",
    "invalid_argument.engine.graph_name", "invalid_argument.engine.graph_name_reserved"};
constexpr std::string_view kGraphGetMetaCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph"};
constexpr std::string_view kGraphAddNodeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_properties",
    "invalid_argument.engine.graph_properties_too_large", "invalid_argument.engine.graph_property_name",
    "invalid_argument.engine.graph_binding", "unsupported.engine.graph_binding_cross_branch",
    "invalid_argument.engine.graph_type_name", "failed_precondition.engine.graph_ontology_node_type",
    "failed_precondition.engine.graph_ontology_required_property", "invalid_argument.engine.graph_type_name_reserved"};
constexpr std::string_view kGraphGetNodeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id"};
constexpr std::string_view kGraphRemoveNodeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id"};
constexpr std::string_view kGraphListNodesCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_cursor", "invalid_argument.engine.graph_node_id"};
constexpr std::string_view kGraphSampleCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph"};
constexpr std::string_view kGraphAddEdgeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved", "invalid_argument.engine.graph_edge_weight",
    "invalid_argument.engine.graph_edge_endpoint", "not_found.engine.graph_node",
    "failed_precondition.engine.graph_ontology_edge_type", "failed_precondition.engine.graph_ontology_endpoint_type",
    "invalid_argument.engine.graph_properties", "invalid_argument.engine.graph_properties_too_large",
    "invalid_argument.engine.graph_property_name"};
constexpr std::string_view kGraphGetEdgeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved"};
constexpr std::string_view kGraphRemoveEdgeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved"};
constexpr std::string_view kGraphNeighborsCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved", "invalid_argument.engine.graph_cursor"};
constexpr std::string_view kGraphBindingsForEntityCodes[] = {"invalid_argument.engine.graph_binding",
    "unsupported.engine.graph_binding_cross_branch", "invalid_argument.engine.graph_cursor"};
constexpr std::string_view kGraphBatchWriteCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved", "invalid_argument.engine.graph_edge_weight",
    "invalid_argument.engine.graph_edge_endpoint", "not_found.engine.graph_node",
    "failed_precondition.engine.graph_ontology_edge_type", "failed_precondition.engine.graph_ontology_endpoint_type",
    "invalid_argument.engine.graph_properties", "invalid_argument.engine.graph_properties_too_large",
    "invalid_argument.engine.graph_property_name", "invalid_argument.engine.graph_binding",
    "unsupported.engine.graph_binding_cross_branch", "invalid_argument.engine.graph_type_name",
    "failed_precondition.engine.graph_ontology_node_type",
    "failed_precondition.engine.graph_ontology_required_property", "invalid_argument.engine.graph_type_name_reserved"};
constexpr std::string_view kGraphDefineObjectTypeCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph", "invalid_argument.engine.graph_type_name",
    "invalid_argument.engine.graph_type_name_reserved", "failed_precondition.engine.graph_ontology_frozen",
    "invalid_argument.engine.graph_property_name", "invalid_argument.engine.graph_type_hint"};
constexpr std::string_view kGraphDefineLinkTypeCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph", "invalid_argument.engine.graph_type_name",
    "invalid_argument.engine.graph_type_name_reserved", "failed_precondition.engine.graph_ontology_frozen",
    "invalid_argument.engine.graph_property_name", "failed_precondition.engine.graph_ontology_node_type",
    "invalid_argument.engine.graph_type_hint"};
constexpr std::string_view kGraphDeleteObjectTypeCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph", "invalid_argument.engine.graph_type_name",
    "invalid_argument.engine.graph_type_name_reserved", "failed_precondition.engine.graph_ontology_frozen"};
constexpr std::string_view kGraphDeleteLinkTypeCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph", "invalid_argument.engine.graph_type_name",
    "invalid_argument.engine.graph_type_name_reserved", "failed_precondition.engine.graph_ontology_frozen"};
constexpr std::string_view kGraphFreezeOntologyCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph", "failed_precondition.engine.graph_ontology_freeze",
    "failed_precondition.engine.graph_ontology_frozen"};
constexpr std::string_view kGraphGetOntologyCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph"};
constexpr std::string_view kGraphOntologySummaryCodes[] = {"invalid_argument.engine.graph_name",
    "not_found.engine.graph"};
constexpr std::string_view kGraphNodesByTypeCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_type_name", "invalid_argument.engine.graph_cursor",
    "invalid_argument.engine.graph_node_id"};
constexpr std::string_view kGraphWccCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget"};
constexpr std::string_view kGraphLccCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget"};
constexpr std::string_view kGraphSsspCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget", "invalid_argument.engine.graph_node_id",
    "invalid_argument.engine.graph_edge_type", "invalid_argument.engine.graph_edge_type_reserved",
    "not_found.engine.graph_node", "failed_precondition.engine.graph_negative_weight"};
constexpr std::string_view kGraphPagerankCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget", "invalid_argument.engine.graph_pagerank_options",
    "invalid_argument.engine.graph_personalization"};
constexpr std::string_view kGraphCdlpCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget"};
constexpr std::string_view kGraphBfsCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "resource_exhausted.engine.graph_analytics_budget", "invalid_argument.engine.graph_node_id",
    "invalid_argument.engine.graph_edge_type", "invalid_argument.engine.graph_edge_type_reserved",
    "not_found.engine.graph_node"};
constexpr std::string_view kGraphBulkInsertCodes[] = {"invalid_argument.engine.graph_name", "not_found.engine.graph",
    "invalid_argument.engine.graph_node_id", "invalid_argument.engine.graph_edge_type",
    "invalid_argument.engine.graph_edge_type_reserved", "invalid_argument.engine.graph_edge_weight",
    "invalid_argument.engine.graph_edge_endpoint", "not_found.engine.graph_node",
    "failed_precondition.engine.graph_ontology_edge_type", "failed_precondition.engine.graph_ontology_endpoint_type",
    "invalid_argument.engine.graph_properties", "invalid_argument.engine.graph_properties_too_large",
    "invalid_argument.engine.graph_property_name", "failed_precondition.engine.graph_ontology_node_type",
    "failed_precondition.engine.graph_ontology_required_property", "invalid_argument.engine.graph_type_name_reserved"};
constexpr std::string_view kGraphApplyDeletePolicyCodes[] = {"invalid_argument.engine.graph_binding",
    "unsupported.engine.graph_binding_cross_branch"};
constexpr std::string_view kArrowImportCodes[] = {"invalid_argument.executor.arrow_format",
    "invalid_argument.executor.arrow_input_missing", "invalid_argument.executor.arrow_key_column",
    "invalid_argument.executor.arrow_value_column", "invalid_argument.executor.arrow_json_key",
    "invalid_argument.executor.arrow_vector_key", "invalid_argument.executor.arrow_vector_dimension",
    "invalid_argument.executor.arrow_embedding_type", "invalid_argument.executor.arrow_collection",
    "invalid_argument.executor.arrow_event", "invalid_argument.executor.arrow_graph",
    "invalid_argument.executor.arrow_base64", "invalid_argument.executor.arrow_encoding",
    "invalid_argument.executor.arrow_non_finite_float", "unavailable.executor.arrow_io", "internal.executor.arrow",
    "not_found.engine.vector_collection", "not_found.engine.graph", "invalid_argument.engine.kv_key",
    "invalid_argument.engine.json_document_id", "invalid_argument.engine.vector_key",
    "invalid_argument.engine.vector_dimension", "invalid_argument.engine.event_type",
    "invalid_argument.engine.event_payload", "invalid_argument.engine.graph_node_id",
    "invalid_argument.engine.graph_edge_type", "invalid_argument.executor.kv_batch_duplicate_key",
    "invalid_argument.executor.json_batch_duplicate_key", "invalid_argument.executor.vector_batch_duplicate_key"};
constexpr std::string_view kArrowExportCodes[] = {"invalid_argument.executor.arrow_format",
    "invalid_argument.executor.arrow_input_missing", "invalid_argument.executor.arrow_empty_export", "invalid_argument.executor.arrow_collection",
    "invalid_argument.executor.arrow_graph", "invalid_argument.executor.arrow_non_finite_float",
    "unavailable.executor.arrow_io", "internal.executor.arrow", "not_found.engine.vector_collection",
    "not_found.engine.graph"};

using G = ErrorGroup;
using K = CommandKind;
using O = OutputKind;

constexpr uint16_t bit(ErrorGroup group) { return static_cast<uint16_t>(1U << static_cast<unsigned>(group)); }

struct OutcomeRow {
  CommandKind kind;
  OutputKind answers;
  uint16_t groups;
  std::span<const std::string_view> codes;
};

constexpr std::array<OutcomeRow, command::kCommandKindCount> kOutcomes{{
    {K::ping, O::pong, bit(G::store), {}},
    {K::info, O::database_info, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::health, O::health, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::metrics, O::metrics, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::describe, O::described,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::control_data) |
         bit(G::kv_data) | bit(G::json_data) | bit(G::event_data) | bit(G::graph_data) | bit(G::vector_data),
     {}},
    {K::config_get, O::config, bit(G::store), {}},
    {K::ipc_status, O::ipc_status, 0, {}},
    {K::ipc_stop, O::ipc_stop, 0, {}},
    {K::remote_get, O::remote_origin_result, bit(G::store), {}},
    {K::hub_clone, O::hub_clone_result, 0, kHubCloneCodes},
    {K::hub_info, O::hub_info, 0, kHubInfoCodes},
    {K::hub_list_datasets, O::hub_datasets, 0, kHubListDatasetsCodes},
    {K::hub_get_dataset, O::hub_dataset, 0, kHubGetDatasetCodes},
    {K::hub_list_refs, O::hub_refs, 0, kHubListRefsCodes},
    {K::hub_list_yanked, O::hub_yanked, 0, kHubListYankedCodes},
    {K::configure_get_key, O::config_value, bit(G::store), kConfigureGetKeyCodes},
    {K::space_list, O::space_list, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::space_create, O::space_create_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::control_data),
     kSpaceCreateCodes},
    {K::space_exists, O::boolean, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::control_data), {}},
    {K::space_delete, O::space_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::control_data),
     kSpaceDeleteCodes},
    {K::branch_list, O::branches, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::branch_get, O::branch, bit(G::store) | bit(G::branch) | bit(G::control_data), {}},
    {K::branch_diff, O::branch_comparison,
     bit(G::store) | bit(G::branch) | bit(G::control_data) | bit(G::kv_data) |
         bit(G::json_data) | bit(G::event_data) | bit(G::graph_data) | bit(G::vector_data),
     {}},
    {K::branch_create, O::branch,
     bit(G::store) | bit(G::branch) | bit(G::commit) | bit(G::control_data),
     kBranchCreateCodes},
    {K::branch_fork_current, O::branch,
     bit(G::store) | bit(G::branch) | bit(G::commit) | bit(G::control_data),
     kBranchForkCurrentCodes},
    {K::branch_fork_at_version, O::branch,
     bit(G::store) | bit(G::branch) | bit(G::as_of) | bit(G::commit) | bit(G::control_data),
     kBranchForkAtVersionCodes},
    {K::branch_fork_at_timestamp, O::branch,
     bit(G::store) | bit(G::branch) | bit(G::as_of) | bit(G::commit) | bit(G::control_data),
     kBranchForkAtTimestampCodes},
    {K::branch_delete, O::branch_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::commit) | bit(G::control_data),
     kBranchDeleteCodes},
    {K::branch_merge, O::branch_merge,
     bit(G::store) | bit(G::branch) | bit(G::commit) | bit(G::control_data) |
         bit(G::kv_data) | bit(G::json_data) | bit(G::event_data) | bit(G::graph_data) | bit(G::vector_data),
     kBranchMergeCodes},
    {K::branch_preview, O::branch_preview,
     bit(G::store) | bit(G::branch) | bit(G::control_data) | bit(G::kv_data) |
         bit(G::json_data) | bit(G::event_data) | bit(G::graph_data) | bit(G::vector_data),
     kBranchPreviewCodes},
    {K::kv_put, O::write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::kv_data),
     kKvPutCodes},
    {K::kv_get, O::kv_versioned_value,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::kv_data),
     kKvGetCodes},
    {K::kv_delete, O::delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::kv_data),
     kKvDeleteCodes},
    {K::kv_list, O::keys_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::kv_data),
     kKvListCodes},
    {K::kv_scan, O::kv_scan_result, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data), kKvScanCodes},
    {K::kv_batch_put, O::batch_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::kv_data),
     kKvBatchPutCodes},
    {K::kv_batch_get, O::batch_get_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data),
     kKvBatchGetCodes},
    {K::kv_batch_delete, O::batch_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::kv_data),
     kKvBatchDeleteCodes},
    {K::kv_batch_exists, O::batch_exists_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data),
     kKvBatchExistsCodes},
    {K::kv_exists, O::boolean, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data), kKvExistsCodes},
    {K::kv_history, O::version_history,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data),
     kKvHistoryCodes},
    {K::kv_count, O::uint,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::kv_data),
     kKvCountCodes},
    {K::kv_sample, O::sample_result, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::kv_data), kKvSampleCodes},
    {K::json_set, O::json_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonSetCodes},
    {K::json_get, O::json_versioned_value,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::json_data),
     kJsonGetCodes},
    {K::json_delete, O::json_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonDeleteCodes},
    {K::json_history, O::json_version_history,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data),
     kJsonHistoryCodes},
    {K::json_exists, O::boolean, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data), kJsonExistsCodes},
    {K::json_batch_exists, O::json_batch_exists_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data),
     kJsonBatchExistsCodes},
    {K::json_batch_set, O::json_batch_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonBatchSetCodes},
    {K::json_batch_get, O::json_batch_get_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::json_data),
     kJsonBatchGetCodes},
    {K::json_batch_delete, O::json_batch_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonBatchDeleteCodes},
    {K::json_list, O::json_list_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::json_data),
     kJsonListCodes},
    {K::json_scan, O::json_scan_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data),
     kJsonScanCodes},
    {K::json_count, O::uint,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::json_data),
     kJsonCountCodes},
    {K::json_sample, O::json_sample_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data),
     kJsonSampleCodes},
    {K::json_create_index, O::json_index_definition,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonCreateIndexCodes},
    {K::json_drop_index, O::boolean,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::json_data),
     kJsonDropIndexCodes},
    {K::json_list_indexes, O::json_index_list, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::json_data), {}},
    {K::vector_create_collection, O::vector_collection_list,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorCreateCollectionCodes},
    {K::vector_delete_collection, O::boolean,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorDeleteCollectionCodes},
    {K::vector_list_collections, O::vector_collection_list,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     {}},
    {K::vector_collection_stats, O::vector_collection_list,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorCollectionStatsCodes},
    {K::vector_set_embedding_model, O::vector_collection_list,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorSetEmbeddingModelCodes},
    {K::vector_count, O::uint,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::vector_data),
     kVectorCountCodes},
    {K::vector_sample, O::vector_sample_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorSampleCodes},
    {K::vector_upsert, O::vector_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data) | bit(G::inference),
     kVectorUpsertCodes},
    {K::vector_get, O::vector_data,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::vector_data),
     kVectorGetCodes},
    {K::vector_history, O::vector_version_history,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorHistoryCodes},
    {K::vector_exists, O::boolean,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorExistsCodes},
    {K::vector_batch_exists, O::vector_batch_exists_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorBatchExistsCodes},
    {K::vector_list_keys, O::vector_key_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::vector_data),
     kVectorListKeysCodes},
    {K::vector_scan, O::vector_scan_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorScanCodes},
    {K::vector_update_metadata, O::vector_metadata_update_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorUpdateMetadataCodes},
    {K::vector_update_embedding, O::vector_embedding_update_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data) | bit(G::inference),
     kVectorUpdateEmbeddingCodes},
    {K::vector_delete, O::vector_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorDeleteCodes},
    {K::vector_delete_by_filter, O::vector_bulk_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorDeleteByFilterCodes},
    {K::vector_delete_all, O::vector_bulk_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorDeleteAllCodes},
    {K::vector_query, O::vector_matches,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::vector_data) | bit(G::inference),
     kVectorQueryCodes},
    {K::vector_index_query, O::vector_index_query,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::vector_data),
     kVectorIndexQueryCodes},
    {K::vector_batch_upsert, O::vector_batch_upsert_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorBatchUpsertCodes},
    {K::vector_batch_get, O::vector_batch_get_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::vector_data),
     kVectorBatchGetCodes},
    {K::vector_batch_delete, O::vector_batch_delete_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::vector_data),
     kVectorBatchDeleteCodes},
    {K::event_batch_append, O::event_batch_append_results,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::event_data),
     kEventBatchAppendCodes},
    {K::event_append, O::event_append_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::event_data),
     kEventAppendCodes},
    {K::event_get, O::event_record,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::event_data),
     {}},
    {K::event_exists, O::boolean, bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::event_data), {}},
    {K::event_count, O::event_count,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::event_data),
     {}},
    {K::event_range, O::event_range_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::event_data),
     kEventRangeCodes},
    {K::event_range_by_time, O::event_range_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::event_data),
     kEventRangeByTimeCodes},
    {K::event_list_types, O::event_type_list,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::event_data),
     {}},
    {K::event_list, O::event_records,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::event_data),
     kEventListCodes},
    {K::event_verify_chain, O::event_chain_verification,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::event_data),
     {}},
    {K::graph_create, O::graph_create_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphCreateCodes},
    {K::graph_delete, O::graph_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphDeleteCodes},
    {K::graph_list, O::graph_name_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphListCodes},
    {K::graph_get_meta, O::graph_info_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphGetMetaCodes},
    {K::graph_add_node, O::graph_node_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphAddNodeCodes},
    {K::graph_get_node, O::graph_node_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphGetNodeCodes},
    {K::graph_remove_node, O::graph_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphRemoveNodeCodes},
    {K::graph_list_nodes, O::graph_node_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphListNodesCodes},
    {K::graph_sample, O::graph_sample_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::graph_data),
     kGraphSampleCodes},
    {K::graph_add_edge, O::graph_edge_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphAddEdgeCodes},
    {K::graph_get_edge, O::graph_edge_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphGetEdgeCodes},
    {K::graph_remove_edge, O::graph_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphRemoveEdgeCodes},
    {K::graph_neighbors, O::graph_neighbor_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphNeighborsCodes},
    {K::graph_bindings_for_entity, O::graph_binding_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphBindingsForEntityCodes},
    {K::graph_batch_write, O::graph_batch_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphBatchWriteCodes},
    {K::graph_define_object_type, O::graph_ontology_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphDefineObjectTypeCodes},
    {K::graph_define_link_type, O::graph_ontology_write_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphDefineLinkTypeCodes},
    {K::graph_delete_object_type, O::graph_ontology_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphDeleteObjectTypeCodes},
    {K::graph_delete_link_type, O::graph_ontology_delete_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphDeleteLinkTypeCodes},
    {K::graph_freeze_ontology, O::graph_ontology_freeze_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphFreezeOntologyCodes},
    {K::graph_get_ontology, O::graph_ontology_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphGetOntologyCodes},
    {K::graph_ontology_summary, O::graph_ontology_summary_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphOntologySummaryCodes},
    {K::graph_nodes_by_type, O::graph_node_page,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphNodesByTypeCodes},
    {K::graph_wcc, O::graph_wcc_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphWccCodes},
    {K::graph_lcc, O::graph_lcc_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphLccCodes},
    {K::graph_sssp, O::graph_sssp_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphSsspCodes},
    {K::graph_pagerank, O::graph_pagerank_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphPagerankCodes},
    {K::graph_cdlp, O::graph_cdlp_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphCdlpCodes},
    {K::graph_bfs, O::graph_bfs_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::as_of) | bit(G::graph_data),
     kGraphBfsCodes},
    {K::graph_bulk_insert, O::graph_bulk_insert_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphBulkInsertCodes},
    {K::graph_apply_delete_policy, O::graph_delete_policy_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit) | bit(G::graph_data),
     kGraphApplyDeletePolicyCodes},
    {K::arrow_import, O::arrow_import_result,
     bit(G::store) | bit(G::branch) | bit(G::space) | bit(G::commit),
     kArrowImportCodes},
    {K::arrow_export, O::arrow_export_result, bit(G::store) | bit(G::branch) | bit(G::space), kArrowExportCodes},
    {K::inference_models_list, O::inference_models, bit(G::inference), {}},
    {K::inference_models_local, O::inference_models, bit(G::inference), {}},
    {K::inference_models_pull, O::inference_model_pulled, bit(G::inference), {}},
    {K::inference_model_capability, O::inference_capability, bit(G::inference), {}},
    {K::inference_generate, O::inference_generation, bit(G::inference), {}},
    {K::inference_tokenize, O::inference_token_ids, bit(G::inference), {}},
    {K::inference_detokenize, O::inference_text, bit(G::inference), {}},
    {K::inference_embed, O::inference_embeddings, bit(G::inference), {}},
    {K::inference_rank, O::inference_ranking, bit(G::inference), {}},
    {K::inference_unload, O::inference_unload_result, bit(G::inference), {}},
    {K::inference_cache_status, O::inference_cache_status, bit(G::inference), {}},
    {K::inference_status, O::inference_status, bit(G::inference), {}},
}};

constexpr bool rows_in_declaration_order() {
  for (size_t at = 0; at < kOutcomes.size(); ++at) {
    if (static_cast<size_t>(kOutcomes[at].kind) != at) return false;
  }
  for (size_t at = 0; at < kGroups.size(); ++at) {
    if (static_cast<size_t>(kGroups[at].group) != at) return false;
  }
  return true;
}
static_assert(rows_in_declaration_order(), "one outcome row per command kind and one group row per group, in order");

const OutcomeRow& row(CommandKind kind) { return kOutcomes[static_cast<size_t>(kind)]; }

}  // namespace

std::string_view error_group_name(ErrorGroup group) { return kGroups[static_cast<size_t>(group)].name; }
std::string_view error_group_purpose(ErrorGroup group) { return kGroups[static_cast<size_t>(group)].purpose; }
std::span<const std::string_view> error_group_codes(ErrorGroup group) {
  return kGroups[static_cast<size_t>(group)].codes;
}

OutputKind command_result_kind(CommandKind kind) { return row(kind).answers; }

std::vector<ErrorGroup> command_error_groups(CommandKind kind) {
  std::vector<ErrorGroup> groups;
  for (const GroupRow& group : kGroups) {
    if ((row(kind).groups & bit(group.group)) != 0) groups.push_back(group.group);
  }
  return groups;
}

std::span<const std::string_view> command_own_error_codes(CommandKind kind) { return row(kind).codes; }

bool command_may_fail_with(CommandKind kind, std::string_view code) {
  const auto contains = [code](std::span<const std::string_view> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (contains(row(kind).codes)) return true;
  for (const GroupRow& group : kGroups) {
    if ((row(kind).groups & bit(group.group)) != 0 && contains(group.codes)) return true;
  }
  return false;
}

}  // namespace morvex::executor::executor
