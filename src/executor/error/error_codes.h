// The executor's error codes `<class>.executor.<subject>`, each text written
// here once. The public registry's table is built from these constants and
// every caller names them, so a code (part of the wire contract) cannot
// drift between its uses. `executor_codes::` is the short name in use.
#pragma once

namespace morvex::executor::error::codes {

// access_denied
inline constexpr char kAccessDeniedReadOnlySession[] = "access_denied.executor.read_only_session";

// failed_precondition
inline constexpr char kFailedPreconditionHubClone[] = "failed_precondition.executor.hub_clone";

// internal
inline constexpr char kInternalArrow[] = "internal.executor.arrow";
// The registry gives this code an unknown retry policy and a not-applicable commit outcome,
// because it reports only that a rendered code had no entry and says nothing about what became of
// the command behind it.
inline constexpr char kInternalUnregisteredCode[] = "internal.executor.unregistered_code";
// This code concerns the answer and not the command: a result was there but could not be
// serialized, so its registry row says not applicable where a refused command would say not
// started.
inline constexpr char kInternalWireResponse[] = "internal.executor.wire_response";

// invalid_argument
inline constexpr char kInvalidArgumentArrowBase64[] = "invalid_argument.executor.arrow_base64";
// The subject's leading "arrow" carries meaning: the registry reads the text after the last dot
// and gives every subject that starts so the Arrow details schema. Renaming one to begin otherwise
// would change its schema, and a new subject beginning with "arrow" joins that schema even if it
// has nothing to do with Arrow.
inline constexpr char kInvalidArgumentArrowCollection[] = "invalid_argument.executor.arrow_collection";
inline constexpr char kInvalidArgumentArrowEmbeddingType[] = "invalid_argument.executor.arrow_embedding_type";
inline constexpr char kInvalidArgumentArrowEmptyExport[] = "invalid_argument.executor.arrow_empty_export";
inline constexpr char kInvalidArgumentArrowEncoding[] = "invalid_argument.executor.arrow_encoding";
inline constexpr char kInvalidArgumentArrowEvent[] = "invalid_argument.executor.arrow_event";
inline constexpr char kInvalidArgumentArrowFormat[] = "invalid_argument.executor.arrow_format";
inline constexpr char kInvalidArgumentArrowGraph[] = "invalid_argument.executor.arrow_graph";
inline constexpr char kInvalidArgumentArrowInputMissing[] = "invalid_argument.executor.arrow_input_missing";
inline constexpr char kInvalidArgumentArrowJsonKey[] = "invalid_argument.executor.arrow_json_key";
inline constexpr char kInvalidArgumentArrowKeyColumn[] = "invalid_argument.executor.arrow_key_column";
inline constexpr char kInvalidArgumentArrowNonFiniteFloat[] = "invalid_argument.executor.arrow_non_finite_float";
inline constexpr char kInvalidArgumentArrowValueColumn[] = "invalid_argument.executor.arrow_value_column";
inline constexpr char kInvalidArgumentArrowVectorDimension[] = "invalid_argument.executor.arrow_vector_dimension";
inline constexpr char kInvalidArgumentArrowVectorKey[] = "invalid_argument.executor.arrow_vector_key";
inline constexpr char kInvalidArgumentAsOfConflict[] = "invalid_argument.executor.as_of_conflict";
inline constexpr char kInvalidArgumentBatchItem[] = "invalid_argument.executor.batch_item";
inline constexpr char kInvalidArgumentGraphAnalyticsBudget[] = "invalid_argument.executor.graph_analytics_budget";
inline constexpr char kInvalidArgumentHubBranch[] = "invalid_argument.executor.hub_branch";
inline constexpr char kInvalidArgumentHubDataset[] = "invalid_argument.executor.hub_dataset";
inline constexpr char kInvalidArgumentHubFilter[] = "invalid_argument.executor.hub_filter";
inline constexpr char kInvalidArgumentHubSince[] = "invalid_argument.executor.hub_since";
inline constexpr char kInvalidArgumentHubUrl[] = "invalid_argument.executor.hub_url";
inline constexpr char kInvalidArgumentIpcHello[] = "invalid_argument.executor.ipc_hello";
// A duplicate here means the same document and path together, while the KV and vector batch codes
// judge by key alone.
inline constexpr char kInvalidArgumentJsonBatchDuplicateKey[] = "invalid_argument.executor.json_batch_duplicate_key";
inline constexpr char kInvalidArgumentJsonNumber[] = "invalid_argument.executor.json_number";
// The bound its hint states is 16,777,216 bytes (2 to the 24th, 16 MiB) for each key and each
// value.
inline constexpr char kInvalidArgumentJsonStringTooLarge[] = "invalid_argument.executor.json_string_too_large";
inline constexpr char kInvalidArgumentKvBatchDuplicateKey[] = "invalid_argument.executor.kv_batch_duplicate_key";
inline constexpr char kInvalidArgumentLimit[] = "invalid_argument.executor.limit";
inline constexpr char kInvalidArgumentVectorBatchDuplicateKey[] = "invalid_argument.executor.vector_batch_duplicate_key";
inline constexpr char kInvalidArgumentVectorDimension[] = "invalid_argument.executor.vector_dimension";
// One code covers both ways to break the exactly-one rule: neither a vector nor a text given, or
// both at once.
inline constexpr char kInvalidArgumentVectorInput[] = "invalid_argument.executor.vector_input";
inline constexpr char kInvalidArgumentVectorLimit[] = "invalid_argument.executor.vector_limit";
inline constexpr char kInvalidArgumentWireRequest[] = "invalid_argument.executor.wire_request";

// not_found
inline constexpr char kNotFoundHubDataset[] = "not_found.executor.hub_dataset";
inline constexpr char kNotFoundHubResource[] = "not_found.executor.hub_resource";

// resource_exhausted
inline constexpr char kResourceExhaustedIpcConnections[] = "resource_exhausted.executor.ipc_connections";

// unavailable
inline constexpr char kUnavailableArrowIo[] = "unavailable.executor.arrow_io";
inline constexpr char kUnavailableHubTransport[] = "unavailable.executor.hub_transport";
// The deadline ran out while the request was still waiting for the execution lane, so its row can
// promise that nothing started and that the same request may be sent again.
inline constexpr char kUnavailableIpcDeadline[] = "unavailable.executor.ipc_deadline";
inline constexpr char kUnavailableIpcOwner[] = "unavailable.executor.ipc_owner";
// Kept apart from the transport code below because here the command was never sent: the row says
// not started, whereas a connection lost with a command in flight may have committed. Using one
// for the other would mislead a client about repeating a write.
inline constexpr char kUnavailableIpcOwnerGone[] = "unavailable.executor.ipc_owner_gone";
inline constexpr char kUnavailableIpcTransport[] = "unavailable.executor.ipc_transport";

// unsupported
inline constexpr char kUnsupportedArrowFeatureDisabled[] = "unsupported.executor.arrow_feature_disabled";
// Its registry row sits in the interim table, outside the fixed count of the main executor table,
// though lookup by code finds it all the same.
inline constexpr char kUnsupportedCommandNotBuilt[] = "unsupported.executor.command_not_built";
inline constexpr char kUnsupportedHubFeatureDisabled[] = "unsupported.executor.hub_feature_disabled";

}  // namespace morvex::executor::error::codes

namespace morvex {
namespace executor_codes = executor::error::codes;
}  // namespace morvex
