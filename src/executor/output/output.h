// Output: the one result of running one command, written as
// {"type": <tag>, "data": <payload>} by two writers with the same members:
// compact text in declaration order for the host (straight into one buffer,
// no intermediate tree), and a value tree, whose objects keep their keys in
// byte order, for IPC responses. It holds one of the payloads built so far;
// the remaining kinds of OutputKind join with their families' records.
//
// Reading back (the IPC client's side) is output_reader.cc.
//
// Writing only reads the Output: any thread may write one, each into its own
// buffer or tree.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <algorithm>
#include <type_traits>

#include "core/flat_variant.h"
#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"
#include "executor/output/output_kind.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

// Every payload an Output may hold, X(Payload) for each; each payload names
// its own kind (`Payload::kKind`), and no two name the same one.
#define MORVEX_OUTPUT_PAYLOADS(X)                                                                           \
  X(RemoteOriginResult) X(Pong) X(DatabaseInfo) X(Health) X(Metrics) X(Described) \
  X(Config) X(IpcStatus) X(IpcStop) X(ConfigValue) X(SpaceList) X(SpaceCreateResult) X(SpaceDeleteResult) \
  X(KvVersionedValue) X(VersionHistory) X(KeysPage) X(WriteResult) X(DeleteResult) X(JsonWriteResult) \
  X(JsonDeleteResult) X(BoolValue) X(UintValue) X(JsonListResult) X(VectorWriteResult) X(VectorMetadataUpdateResult) \
  X(VectorEmbeddingUpdateResult) X(VectorDeleteResult) X(VectorBulkDeleteResult) X(VectorKeyPage) \
  X(EventAppendResult) X(EventCount) X(EventTypeList) X(GraphNamePage) X(GraphNodeWriteResult) \
  X(GraphEdgeWriteResult) X(GraphDeleteResult) X(GraphOntologyWriteResult) X(GraphBulkInsertResult) \
  X(GraphDeletePolicyResult) X(GraphOntologyDeleteResult) X(GraphOntologyFreezeResult) X(GraphNodeResult) \
  X(GraphEdgeResult) X(GraphNodePage) X(GraphSampleResult) X(GraphNeighborPage) X(GraphBindingPage) \
  X(GraphInfoResult) X(GraphCreateResult) X(GraphBatchWriteResult) X(GraphOntologyResult) \
  X(GraphOntologySummaryResult) X(InferenceModels) X(InferenceTokenIds) X(InferenceText) X(InferenceUnload) \
  X(InferenceCapabilityResult) X(InferenceGeneration) X(InferenceEmbeddings) X(InferenceRanking) \
  X(InferenceCacheStatus) X(InferenceModelPulled) X(InferenceStatusReport) X(HubCloneDone) X(HubCloneStep) \
  X(HubInfoResult) X(HubDatasets) X(HubDataset) X(HubRefs) X(HubYanked) X(KvScanResult) X(SampleResult) \
  X(BatchResults) X(BatchGetResults) X(BatchExistsResults) X(BranchValue) X(Branches) X(BranchDeleteResult) \
  X(BranchComparison) X(BranchPreview) X(BranchMerge) X(EventRecord) X(EventRecords) X(EventRangeResult) \
  X(EventChainVerificationResult) X(EventBatchAppendResults) X(JsonVersionedValueResult) X(JsonVersionHistory) \
  X(JsonScanResult) X(JsonSampleResult) X(JsonIndexDefinitionResult) X(JsonIndexList) X(JsonBatchResults) \
  X(JsonBatchGetResults) X(JsonBatchExistsResults) X(VectorDataResult) X(VectorSampleResult) X(VectorVersionHistory) \
  X(VectorMatches) X(VectorIndexQuery) X(VectorScanResult) X(VectorCollectionList) X(VectorBatchUpsertResults) \
  X(VectorBatchGetResults) X(VectorBatchDeleteResults) X(VectorBatchExistsResults) X(GraphBfsResult) \
  X(GraphWccResult) X(GraphLccResult) X(GraphSsspResult) X(GraphPagerankResult) X(GraphCdlpResult) \
  X(ArrowImportDone) X(ArrowExportDone)

template <class Payload>
inline constexpr bool kIsOutputPayload = false;
#define MORVEX_OUTPUT_PAYLOAD_ALLOWED(Payload) \
  template <>                                  \
  inline constexpr bool kIsOutputPayload<Payload> = true;
MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_ALLOWED)
#undef MORVEX_OUTPUT_PAYLOAD_ALLOWED

#define MORVEX_OUTPUT_PAYLOAD_SIZE(Payload) sizeof(Payload),
#define MORVEX_OUTPUT_PAYLOAD_ALIGN(Payload) alignof(Payload),
inline constexpr size_t kOutputPayloadSize = std::max({MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_SIZE)});
inline constexpr size_t kOutputPayloadAlign = std::max({MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_ALIGN)});
#undef MORVEX_OUTPUT_PAYLOAD_SIZE
#undef MORVEX_OUTPUT_PAYLOAD_ALIGN

class Output {
 public:
  template <class Payload>
    requires kIsOutputPayload<std::remove_cvref_t<Payload>>
  Output(Payload&& payload)
      : kind_(std::remove_cvref_t<Payload>::kKind), payload_(std::forward<Payload>(payload)) {}

  Output(const Output& other);
  Output(Output&& other) noexcept;
  Output& operator=(const Output& other);
  Output& operator=(Output&& other) noexcept;
  ~Output();

  OutputKind kind() const { return kind_; }
  std::string_view tag() const { return output_tag(kind()); }
  template <class Payload>
    requires kIsOutputPayload<Payload>
  bool holds() const noexcept {
    return payload_.template holds<Payload>();
  }
  template <class Payload>
    requires kIsOutputPayload<Payload>
  const Payload* get_if() const noexcept {
    return payload_.template get_if<Payload>();
  }
  // For an output known to hold `Payload`; anything else is a bug.
  template <class Payload>
    requires kIsOutputPayload<Payload>
  const Payload& get() const {
    return payload_.template get<Payload>();
  }

  // Appends the compact text.
  void serialize(core::json::JsonWriter& writer) const;
  // The compact text in a fresh buffer (the host's form).
  std::string to_text() const;
  // The object value {"data": ..., "type": ...} (the IPC form).
  nlohmann::json to_value_tree() const;

  // The IPC client's reader (output_reader.cc): {"type": <tag>, "data": <payload>}
  // with its members in either order, or [<tag>, <payload>]. A value tree
  // presents "data" before "type"; content parsed from text keeps the text's
  // order. Kinds whose payload this build cannot decode yet are refused with
  // "no decoder for result kind `<tag>`".
  static Result<Output, core::json::JsonReadError> deserialize(const nlohmann::json& value);
  static Result<Output, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);

  bool operator==(const Output& other) const;

 private:
  OutputKind kind_;
  core::FlatVariant<kOutputPayloadSize, kOutputPayloadAlign> payload_;
};

}  // namespace morvex::executor::output
