// The engine's error codes `<class>.engine.<subject>`, each text written
// here once. The catalogue is built from these constants and every caller
// names them, so a code (part of the wire contract) cannot drift between its
// uses. `engine_codes::` is the short name the layers above use.
#pragma once

namespace morvex::engine::diagnostics::codes {

// access_denied
inline constexpr char kAccessDeniedPersistence[] = "access_denied.engine.persistence";

// already_exists
inline constexpr char kAlreadyExistsBranch[] = "already_exists.engine.branch";
// AlreadyExists is the default class of no profile, so the registry can set it only from the text
// before the first dot; respell that prefix and the entry keeps its profile's class instead. This
// subject ends at `graph` without an underscore, so the needle `.graph_` misses it: its texts come
// from kOwnTexts and its details schema is the common one.
inline constexpr char kAlreadyExistsGraph[] = "already_exists.engine.graph";
inline constexpr char kAlreadyExistsJsonDocument[] = "already_exists.engine.json_document";
// The JSON index area rule matches this code too, but its row in kOwnTexts wins for both title and
// fix, so the caller reads about the existing index and not about an invalid request.
inline constexpr char kAlreadyExistsJsonIndex[] = "already_exists.engine.json_index";
inline constexpr char kAlreadyExistsPersistence[] = "already_exists.engine.persistence";
// The area rule for `.vector_collection` wants the prefix `not_found.`, so this code passes it by
// and matches the wider `.vector_` rule. Its row in kOwnTexts then replaces that rule's texts;
// without the row, the title would call the vector request invalid.
inline constexpr char kAlreadyExistsVectorCollection[] = "already_exists.engine.vector_collection";

// ambiguous_commit
inline constexpr char kAmbiguousCommitPersistence[] = "ambiguous_commit.engine.persistence";

// conflict
inline constexpr char kConflictArtifactImport[] = "conflict.engine.artifact_import";
// Its policy row sets both values: retry after a state change, and a write that definitely did not
// commit. Both hold whatever profile the code is registered under.
inline constexpr char kConflictBranchGeneration[] = "conflict.engine.branch_generation";
inline constexpr char kConflictPersistence[] = "conflict.engine.persistence";
// Only the retry policy is overridden here, so the commit outcome stays that of the profile,
// unlike the branch generation and persistence conflicts. No schema needle occurs in the text
// either, which leaves the common details schema.
inline constexpr char kConflictPromotion[] = "conflict.engine.promotion";

// corruption
inline constexpr char kCorruptionArtifactPayload[] = "corruption.engine.artifact_payload";
inline constexpr char kCorruptionPersistenceRecovery[] = "corruption.engine.persistence_recovery";

// data_loss
inline constexpr char kDataLossBranchCatalog[] = "data_loss.engine.branch_catalog";
// `.branch` selects the branch details schema, but no area rule matches: the rule for branches
// looks for `branch_name`. Title and fix therefore stay those of the profile.
inline constexpr char kDataLossBranchId[] = "data_loss.engine.branch_id";
inline constexpr char kDataLossControlName[] = "data_loss.engine.control_name";
inline constexpr char kDataLossControlPlane[] = "data_loss.engine.control_plane";
// This text begins with the whole of the code above it. Code lookups compare complete texts, so
// the two never mix; the needle searches look for parts, so both get the control plane schema
// through `control`.
inline constexpr char kDataLossControlPlaneMissing[] = "data_loss.engine.control_plane_missing";
inline constexpr char kDataLossEventIndexKey[] = "data_loss.engine.event_index_key";
inline constexpr char kDataLossEventKey[] = "data_loss.engine.event_key";
inline constexpr char kDataLossEventMetadata[] = "data_loss.engine.event_metadata";
inline constexpr char kDataLossEventRecord[] = "data_loss.engine.event_record";
// The data_loss graph codes share the needle `.graph_`, and with it one area title and the graph
// details schema. The class DataLoss, read from the prefix, is what sets them apart from the graph
// codes under invalid_argument.
inline constexpr char kDataLossGraphBindingKey[] = "data_loss.engine.graph_binding_key";
inline constexpr char kDataLossGraphBindingRecord[] = "data_loss.engine.graph_binding_record";
inline constexpr char kDataLossGraphEdgeKey[] = "data_loss.engine.graph_edge_key";
inline constexpr char kDataLossGraphEdgeRecord[] = "data_loss.engine.graph_edge_record";
inline constexpr char kDataLossGraphIndex[] = "data_loss.engine.graph_index";
inline constexpr char kDataLossGraphKey[] = "data_loss.engine.graph_key";
inline constexpr char kDataLossGraphMetadata[] = "data_loss.engine.graph_metadata";
inline constexpr char kDataLossGraphNodeKey[] = "data_loss.engine.graph_node_key";
inline constexpr char kDataLossGraphNodeRecord[] = "data_loss.engine.graph_node_record";
inline constexpr char kDataLossGraphOntologyRecord[] = "data_loss.engine.graph_ontology_record";
inline constexpr char kDataLossGraphReverseEdgeKey[] = "data_loss.engine.graph_reverse_edge_key";
inline constexpr char kDataLossGraphTypeIndexKey[] = "data_loss.engine.graph_type_index_key";
inline constexpr char kDataLossGraphTypeIndexRecord[] = "data_loss.engine.graph_type_index_record";
inline constexpr char kDataLossJsonDocument[] = "data_loss.engine.json_document";
inline constexpr char kDataLossJsonIndex[] = "data_loss.engine.json_index";
inline constexpr char kDataLossJsonIndexKey[] = "data_loss.engine.json_index_key";
// `json_key` matches `.json_` for the details schema but none of the JSON area rules, which name
// paths, documents, values and indexes. The title is thus the profile's, unlike that of
// json_index_key, which the `.json_index` rule covers.
inline constexpr char kDataLossJsonKey[] = "data_loss.engine.json_key";
inline constexpr char kDataLossKvKey[] = "data_loss.engine.kv_key";
inline constexpr char kDataLossKvValue[] = "data_loss.engine.kv_value";
inline constexpr char kDataLossSpaceCatalog[] = "data_loss.engine.space_catalog";
inline constexpr char kDataLossVectorArtifact[] = "data_loss.engine.vector_artifact";
// The plural needs no rule of its own, since `.vector_artifact` is found inside it as well.
// Renaming the subject so that this text no longer follows the dot would move the code to the
// general `.vector_` title.
inline constexpr char kDataLossVectorArtifacts[] = "data_loss.engine.vector_artifacts";
inline constexpr char kDataLossVectorCollection[] = "data_loss.engine.vector_collection";
inline constexpr char kDataLossVectorCollectionKey[] = "data_loss.engine.vector_collection_key";
inline constexpr char kDataLossVectorIndexManifest[] = "data_loss.engine.vector_index_manifest";
// Contains `.vector_index_manifest` like the code above it, so both get the same title and details
// schema; a caller that must tell them apart has to compare the code.
inline constexpr char kDataLossVectorIndexManifestKey[] = "data_loss.engine.vector_index_manifest_key";
inline constexpr char kDataLossVectorKey[] = "data_loss.engine.vector_key";
inline constexpr char kDataLossVectorRecord[] = "data_loss.engine.vector_record";

// failed_precondition
inline constexpr char kFailedPreconditionBranchHasChildren[] = "failed_precondition.engine.branch_has_children";
inline constexpr char kFailedPreconditionBranchStatus[] = "failed_precondition.engine.branch_status";
// `registry` in the subject selects the area title about an incompatible layout, and the control
// plane schema. The same needle catches migration_registry and storage_registry, and would catch a
// new subject with that word unless an earlier rule matched it first.
inline constexpr char kFailedPreconditionCapabilityRegistry[] = "failed_precondition.engine.capability_registry";
inline constexpr char kFailedPreconditionControlPayloadVersion[] = "failed_precondition.engine.control_payload_version";
// The subject begins with `default`, so `.branch` with its dot is not in the text and the details
// schema is the common one, while branch_status and branch_has_children get the branch schema.
inline constexpr char kFailedPreconditionDefaultBranch[] = "failed_precondition.engine.default_branch";
inline constexpr char kFailedPreconditionEmbeddingModelMismatch[] = "failed_precondition.engine.embedding_model_mismatch";
// No area rule or schema needle matches the two embedding model codes of this class. Without their
// rows in kOwnTexts they would carry only the general wording of the profile.
inline constexpr char kFailedPreconditionEmbeddingModelMissing[] = "failed_precondition.engine.embedding_model_missing";
inline constexpr char kFailedPreconditionGraphNegativeWeight[] = "failed_precondition.engine.graph_negative_weight";
inline constexpr char kFailedPreconditionGraphNotEmpty[] = "failed_precondition.engine.graph_not_empty";
inline constexpr char kFailedPreconditionGraphOntologyEdgeType[] = "failed_precondition.engine.graph_ontology_edge_type";
inline constexpr char kFailedPreconditionGraphOntologyEndpointType[] = "failed_precondition.engine.graph_ontology_endpoint_type";
inline constexpr char kFailedPreconditionGraphOntologyFreeze[] = "failed_precondition.engine.graph_ontology_freeze";
inline constexpr char kFailedPreconditionGraphOntologyFrozen[] = "failed_precondition.engine.graph_ontology_frozen";
inline constexpr char kFailedPreconditionGraphOntologyNodeType[] = "failed_precondition.engine.graph_ontology_node_type";
inline constexpr char kFailedPreconditionGraphOntologyRequiredProperty[] = "failed_precondition.engine.graph_ontology_required_property";
// Title and fix come from different places: the area rule for `layout` gives the title, while the
// kOwnTexts row, whose title is empty, gives the fix.
inline constexpr char kFailedPreconditionLayoutVersion[] = "failed_precondition.engine.layout_version";
inline constexpr char kFailedPreconditionMigrationRegistry[] = "failed_precondition.engine.migration_registry";
// Its policy row fixes the commit outcome as definitely not committed and leaves the retry policy
// to the profile. The row is found by equality, so other codes with `persistence` in them are not
// affected.
inline constexpr char kFailedPreconditionPersistence[] = "failed_precondition.engine.persistence";
inline constexpr char kFailedPreconditionRuntimeClosed[] = "failed_precondition.engine.runtime_closed";
inline constexpr char kFailedPreconditionSpaceNotEmpty[] = "failed_precondition.engine.space_not_empty";
inline constexpr char kFailedPreconditionStorageRegistry[] = "failed_precondition.engine.storage_registry";
inline constexpr char kFailedPreconditionVectorArtifact[] = "failed_precondition.engine.vector_artifact";
inline constexpr char kFailedPreconditionVectorCollectionNotEmpty[] = "failed_precondition.engine.vector_collection_not_empty";
inline constexpr char kFailedPreconditionVectorIndexManifest[] = "failed_precondition.engine.vector_index_manifest";
// No area rule matches, and the title in its kOwnTexts row is empty, so the title is the profile's
// and only the fix speaks of the lock.
inline constexpr char kFailedPreconditionWriterLock[] = "failed_precondition.engine.writer_lock";

// history_unavailable
inline constexpr char kHistoryUnavailablePersistenceHistory[] = "history_unavailable.engine.persistence_history";

// internal
inline constexpr char kInternalArtifactPayload[] = "internal.engine.artifact_payload";
inline constexpr char kInternalEventHash[] = "internal.engine.event_hash";
inline constexpr char kInternalGraphEmptyCommit[] = "internal.engine.graph_empty_commit";
inline constexpr char kInternalPersistence[] = "internal.engine.persistence";
// The subject vector_artifact also stands under data_loss, failed_precondition and
// invalid_argument. The area title ignores the class and is the same for all four, so a caller
// that needs to distinguish them must look at the class or the full code.
inline constexpr char kInternalVectorArtifact[] = "internal.engine.vector_artifact";

// invalid_argument
inline constexpr char kInvalidArgumentBranchCatalog[] = "invalid_argument.engine.branch_catalog";
inline constexpr char kInvalidArgumentBranchDelete[] = "invalid_argument.engine.branch_delete";
inline constexpr char kInvalidArgumentBranchName[] = "invalid_argument.engine.branch_name";
// Contains `branch_name`, so it takes the same area title as the code above it; that rule's fix
// already speaks of reserved prefixes.
inline constexpr char kInvalidArgumentBranchNameReserved[] = "invalid_argument.engine.branch_name_reserved";
inline constexpr char kInvalidArgumentBranchPoint[] = "invalid_argument.engine.branch_point";
// No table matches this subject, so title and fix are the profile's and the details schema is the
// common one. A new code whose subject holds none of the needles behaves in the same way.
inline constexpr char kInvalidArgumentConfigKey[] = "invalid_argument.engine.config_key";
inline constexpr char kInvalidArgumentEmbeddingModel[] = "invalid_argument.engine.embedding_model";
inline constexpr char kInvalidArgumentEventBatch[] = "invalid_argument.engine.event_batch";
inline constexpr char kInvalidArgumentEventMetadata[] = "invalid_argument.engine.event_metadata";
inline constexpr char kInvalidArgumentEventPayload[] = "invalid_argument.engine.event_payload";
inline constexpr char kInvalidArgumentEventPayloadTooLarge[] = "invalid_argument.engine.event_payload_too_large";
inline constexpr char kInvalidArgumentEventRecord[] = "invalid_argument.engine.event_record";
inline constexpr char kInvalidArgumentEventType[] = "invalid_argument.engine.event_type";
inline constexpr char kInvalidArgumentGraphBinding[] = "invalid_argument.engine.graph_binding";
inline constexpr char kInvalidArgumentGraphCursor[] = "invalid_argument.engine.graph_cursor";
inline constexpr char kInvalidArgumentGraphEdgeEndpoint[] = "invalid_argument.engine.graph_edge_endpoint";
inline constexpr char kInvalidArgumentGraphEdgeType[] = "invalid_argument.engine.graph_edge_type";
inline constexpr char kInvalidArgumentGraphEdgeTypeReserved[] = "invalid_argument.engine.graph_edge_type_reserved";
inline constexpr char kInvalidArgumentGraphEdgeWeight[] = "invalid_argument.engine.graph_edge_weight";
inline constexpr char kInvalidArgumentGraphName[] = "invalid_argument.engine.graph_name";
inline constexpr char kInvalidArgumentGraphNameReserved[] = "invalid_argument.engine.graph_name_reserved";
inline constexpr char kInvalidArgumentGraphNodeId[] = "invalid_argument.engine.graph_node_id";
inline constexpr char kInvalidArgumentGraphPagerankOptions[] = "invalid_argument.engine.graph_pagerank_options";
inline constexpr char kInvalidArgumentGraphPersonalization[] = "invalid_argument.engine.graph_personalization";
inline constexpr char kInvalidArgumentGraphProperties[] = "invalid_argument.engine.graph_properties";
inline constexpr char kInvalidArgumentGraphPropertiesTooLarge[] = "invalid_argument.engine.graph_properties_too_large";
inline constexpr char kInvalidArgumentGraphPropertyName[] = "invalid_argument.engine.graph_property_name";
inline constexpr char kInvalidArgumentGraphTypeHint[] = "invalid_argument.engine.graph_type_hint";
inline constexpr char kInvalidArgumentGraphTypeName[] = "invalid_argument.engine.graph_type_name";
inline constexpr char kInvalidArgumentGraphTypeNameReserved[] = "invalid_argument.engine.graph_type_name_reserved";
inline constexpr char kInvalidArgumentJsonArrayTooLarge[] = "invalid_argument.engine.json_array_too_large";
inline constexpr char kInvalidArgumentJsonBatch[] = "invalid_argument.engine.json_batch";
// The subject begins with `json_batch`, so `.json_document` does not occur in it and no other JSON
// area rule matches. Title and fix are the profile's, whereas kv_batch_duplicate_key has an area
// rule of its own.
inline constexpr char kInvalidArgumentJsonBatchDuplicateDocument[] = "invalid_argument.engine.json_batch_duplicate_document";
inline constexpr char kInvalidArgumentJsonDocument[] = "invalid_argument.engine.json_document";
inline constexpr char kInvalidArgumentJsonDocumentId[] = "invalid_argument.engine.json_document_id";
inline constexpr char kInvalidArgumentJsonDocumentTooDeep[] = "invalid_argument.engine.json_document_too_deep";
inline constexpr char kInvalidArgumentJsonDocumentTooLarge[] = "invalid_argument.engine.json_document_too_large";
inline constexpr char kInvalidArgumentJsonIndex[] = "invalid_argument.engine.json_index";
inline constexpr char kInvalidArgumentJsonIndexName[] = "invalid_argument.engine.json_index_name";
inline constexpr char kInvalidArgumentJsonIndexNameReserved[] = "invalid_argument.engine.json_index_name_reserved";
inline constexpr char kInvalidArgumentJsonPath[] = "invalid_argument.engine.json_path";
// A path that is not found is reported under invalid_argument: the class is read from the first
// segment, and the words `not_found` at the end play no part in it.
inline constexpr char kInvalidArgumentJsonPathNotFound[] = "invalid_argument.engine.json_path_not_found";
inline constexpr char kInvalidArgumentJsonPathTooLong[] = "invalid_argument.engine.json_path_too_long";
inline constexpr char kInvalidArgumentJsonPathType[] = "invalid_argument.engine.json_path_type";
inline constexpr char kInvalidArgumentJsonValue[] = "invalid_argument.engine.json_value";
inline constexpr char kInvalidArgumentKvBatch[] = "invalid_argument.engine.kv_batch";
// Contains `.kv_` as well as `kv_batch_duplicate_key`. The area rule for the longer text stands
// earlier in the table, and that order alone gives this code its wording about duplicate keys.
inline constexpr char kInvalidArgumentKvBatchDuplicateKey[] = "invalid_argument.engine.kv_batch_duplicate_key";
inline constexpr char kInvalidArgumentKvKey[] = "invalid_argument.engine.kv_key";
inline constexpr char kInvalidArgumentPersistence[] = "invalid_argument.engine.persistence";
// The area rule needs `product_space` beside `.space_` because the dot is followed by `product`
// here. The schema needle `.space` does not occur in the text, so the details schema is the common
// one.
inline constexpr char kInvalidArgumentProductSpace[] = "invalid_argument.engine.product_space";
inline constexpr char kInvalidArgumentProductSpaceReserved[] = "invalid_argument.engine.product_space_reserved";
inline constexpr char kInvalidArgumentSpaceCatalog[] = "invalid_argument.engine.space_catalog";
inline constexpr char kInvalidArgumentSpaceDeleteDefault[] = "invalid_argument.engine.space_delete_default";
inline constexpr char kInvalidArgumentSpaceDeleteTooLarge[] = "invalid_argument.engine.space_delete_too_large";
inline constexpr char kInvalidArgumentVectorArtifact[] = "invalid_argument.engine.vector_artifact";
inline constexpr char kInvalidArgumentVectorArtifactBudget[] = "invalid_argument.engine.vector_artifact_budget";
inline constexpr char kInvalidArgumentVectorBatch[] = "invalid_argument.engine.vector_batch";
inline constexpr char kInvalidArgumentVectorCollection[] = "invalid_argument.engine.vector_collection";
inline constexpr char kInvalidArgumentVectorCollectionReserved[] = "invalid_argument.engine.vector_collection_reserved";
inline constexpr char kInvalidArgumentVectorDimension[] = "invalid_argument.engine.vector_dimension";
inline constexpr char kInvalidArgumentVectorEmbedding[] = "invalid_argument.engine.vector_embedding";
inline constexpr char kInvalidArgumentVectorFilter[] = "invalid_argument.engine.vector_filter";
inline constexpr char kInvalidArgumentVectorIndexManifest[] = "invalid_argument.engine.vector_index_manifest";
inline constexpr char kInvalidArgumentVectorKey[] = "invalid_argument.engine.vector_key";
inline constexpr char kInvalidArgumentVectorMetadata[] = "invalid_argument.engine.vector_metadata";
inline constexpr char kInvalidArgumentVectorMetadataField[] = "invalid_argument.engine.vector_metadata_field";
inline constexpr char kInvalidArgumentVectorMetadataPatch[] = "invalid_argument.engine.vector_metadata_patch";
inline constexpr char kInvalidArgumentVectorMetadataTooLarge[] = "invalid_argument.engine.vector_metadata_too_large";
inline constexpr char kInvalidArgumentVectorRecord[] = "invalid_argument.engine.vector_record";

// not_found
inline constexpr char kNotFoundBranch[] = "not_found.engine.branch";
inline constexpr char kNotFoundGraph[] = "not_found.engine.graph";
inline constexpr char kNotFoundGraphNode[] = "not_found.engine.graph_node";
inline constexpr char kNotFoundJsonDocument[] = "not_found.engine.json_document";
// Has no row in kOwnTexts, unlike persistence_object below, and no area rule matches `persistence`
// alone, so title and fix are those of its profile.
inline constexpr char kNotFoundPersistence[] = "not_found.engine.persistence";
inline constexpr char kNotFoundPersistenceObject[] = "not_found.engine.persistence_object";
// Meets both halves of the collection area rule, the needle `.vector_collection` and the prefix
// `not_found.`. Another prefix would give it the general vector title.
inline constexpr char kNotFoundVectorCollection[] = "not_found.engine.vector_collection";

// resource_exhausted
inline constexpr char kResourceExhaustedGraphAnalyticsBudget[] = "resource_exhausted.engine.graph_analytics_budget";
// The policy row marks the write as definitely not committed but leaves the retry policy to the
// profile. ResourceExhausted is no profile's default class, so it too depends on the prefix.
inline constexpr char kResourceExhaustedPersistenceBudget[] = "resource_exhausted.engine.persistence_budget";

// unavailable
inline constexpr char kUnavailableControlPlane[] = "unavailable.engine.control_plane";
// Its policy row allows the same request to be sent again, where the Unavailable profile by itself
// would ask for a state change first.
inline constexpr char kUnavailablePersistence[] = "unavailable.engine.persistence";
inline constexpr char kUnavailableVectorArtifacts[] = "unavailable.engine.vector_artifacts";

// unsupported
inline constexpr char kUnsupportedGraphBindingCrossBranch[] = "unsupported.engine.graph_binding_cross_branch";
// The title comes from the area rule for `persistence_capability`, since the one in its kOwnTexts
// row is empty. `.persistence` alone would not select a title, only the persistence schema.
inline constexpr char kUnsupportedPersistenceCapability[] = "unsupported.engine.persistence_capability";

}  // namespace morvex::engine::diagnostics::codes

namespace morvex {
namespace engine_codes = engine::diagnostics::codes;
}  // namespace morvex
