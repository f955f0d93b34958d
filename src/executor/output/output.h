// Output: the one result of running one command, written as
// {"type": <tag>, "data": <payload>} by two writers with the same members:
// compact text in declaration order for the host (straight into one buffer,
// no intermediate tree), and a value tree, whose objects keep their keys in
// byte order, for IPC responses. The variant holds the payloads built so far;
// the remaining kinds of OutputKind join with their families' records.
//
// Reading back (the IPC client's side) is output_reader.cc.
//
// Writing only reads the Output: any thread may write one, each into its own
// buffer or tree.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <variant>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"
#include "executor/output/output_kind.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

using OutputPayload =
    std::variant<RemoteOriginResult, Pong, DatabaseInfo, Health, Metrics, Described, Config, IpcStatus, IpcStop,
                 ConfigValue, SpaceList, SpaceCreateResult, SpaceDeleteResult, KvVersionedValue,
                 VersionHistory,
                 KeysPage, WriteResult, DeleteResult, JsonWriteResult, JsonDeleteResult, BoolValue, UintValue,
                 JsonListResult, VectorWriteResult, VectorMetadataUpdateResult, VectorEmbeddingUpdateResult,
                 VectorDeleteResult, VectorBulkDeleteResult, VectorKeyPage, EventAppendResult, EventCount,
                 EventTypeList, GraphNamePage, GraphNodeWriteResult, GraphEdgeWriteResult, GraphDeleteResult,
                 GraphOntologyWriteResult, GraphBulkInsertResult, GraphDeletePolicyResult, GraphOntologyDeleteResult,
                 GraphOntologyFreezeResult, GraphNodeResult, GraphEdgeResult, GraphNodePage, GraphSampleResult,
                 GraphNeighborPage, GraphBindingPage, GraphInfoResult, GraphCreateResult, GraphBatchWriteResult,
                 GraphOntologyResult, GraphOntologySummaryResult,
                 InferenceModels, InferenceTokenIds, InferenceText, InferenceUnload,
                 InferenceCapabilityResult, InferenceGeneration, InferenceEmbeddings, InferenceRanking,
                 InferenceCacheStatus, InferenceModelPulled, InferenceStatusReport,
                 HubCloneDone, HubCloneStep, HubInfoResult, HubDatasets, HubDataset, HubRefs, HubYanked,
                 KvScanResult, SampleResult, BatchResults, BatchGetResults, BatchExistsResults, BranchValue,
                 Branches, BranchDeleteResult, BranchComparison, BranchPreview, BranchMerge, EventRecord,
                 EventRecords, EventRangeResult, EventChainVerificationResult, EventBatchAppendResults,
                 JsonVersionedValueResult, JsonVersionHistory, JsonScanResult, JsonSampleResult,
                 JsonIndexDefinitionResult, JsonIndexList, JsonBatchResults, JsonBatchGetResults, JsonBatchExistsResults,
                 VectorDataResult, VectorSampleResult, VectorVersionHistory, VectorMatches, VectorIndexQuery,
                 VectorScanResult, VectorCollectionList, VectorBatchUpsertResults, VectorBatchGetResults,
                 VectorBatchDeleteResults, VectorBatchExistsResults,
                 GraphBfsResult, GraphWccResult, GraphLccResult, GraphSsspResult, GraphPagerankResult,
                 GraphCdlpResult, ArrowImportDone, ArrowExportDone>;

class Output {
 public:
  template <class Payload>
    requires std::is_constructible_v<OutputPayload, Payload&&>
  Output(Payload payload) : payload_(std::move(payload)) {}

  // Out of line: inline, each of them would instantiate the payload variant's
  // copy, move, destruction or comparison over every kind, with every
  // record's own members, in each translation unit that passes an Output.
  Output(const Output& other);
  Output(Output&& other) noexcept;
  Output& operator=(const Output& other);
  Output& operator=(Output&& other) noexcept;
  ~Output();

  OutputKind kind() const;
  std::string_view tag() const { return output_tag(kind()); }
  const OutputPayload& payload() const { return payload_; }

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
  OutputPayload payload_;
};

}  // namespace morvex::executor::output
