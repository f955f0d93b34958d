// The records generic over an item record (Maybe, BatchItem, BatchResult),
// the output module's own records, the keyed and vector write payloads, the
// pages, the graph family's records, payloads and inputs and the hub records
// are described once: each registers with the frame, so the generated round trip over every
// described record (types/described_records_test.cc) covers it, once for
// every item record the generic ones are instantiated with. A record that
// stops registering, or an item record dropped from the instances, is
// noticed here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json/record_registry.h"

namespace morvex::executor::output::described_output_records_test {

TEST(DescribedOutputRecords, EveryRecordAndInstanceIsRegistered) {
  std::map<std::string, size_t> instances;
  for (const core::json::DescribedRecordEntry& entry : core::json::registered_records()) ++instances[std::string(entry.name)];
  // One entry per item record: six point reads, ten batch item records.
  EXPECT_GE(instances["Maybe"], 6u);
  EXPECT_GE(instances["BatchItem"], 10u);
  EXPECT_GE(instances["BatchResult"], 10u);
  for (const char* name : {"BatchItemResult", "BatchGetItemResult", "BatchExistsItemResult", "BatchExistsPresence",
                           "JsonIndexDefinition", "RemoteOriginInfo", "RemoteOriginFrontierInfo",
                           "InferenceUnloadResult", "variant Output::WriteResult", "variant Output::DeleteResult",
                           "variant Output::JsonWriteResult", "variant Output::JsonDeleteResult"})
    EXPECT_EQ(instances.count(name), 1u) << name;
  // The graph family: type summaries (a flattened definition), write payloads
  // (the batch write's result flattened), inputs; a binding is described for
  // content and for JSON text.
  for (const char* name :
       {"GraphObjectTypeSummaryData", "GraphLinkTypeSummaryData", "variant Output::GraphCreateResult",
        "variant Output::GraphNodeWriteResult", "variant Output::GraphEdgeWriteResult",
        "variant Output::GraphDeleteResult", "variant Output::GraphOntologyWriteResult",
        "variant Output::GraphOntologyDeleteResult", "variant Output::GraphBulkInsertResult",
        "variant Output::GraphDeletePolicyResult", "variant Output::GraphOntologyFreezeResult",
        "variant Output::GraphBatchWriteResult", "GraphNodeData", "GraphEdgeData", "GraphBulkNode", "GraphBulkEdge",
        "GraphAnalyticsBudget"})
    EXPECT_EQ(instances.count(name), 1u) << name;
  // The hub records of the command surface.
  for (const char* name : {"HubInfo", "HubDatasetSummary", "HubDatasetPage", "HubDatasetCard", "HubMorvexFeatures",
                           "HubBranchHighlight", "HubProvenance", "HubRefList", "HubRefEntry", "HubYankedList",
                           "HubYankedEntry", "HubCloneResult", "HubCloneProgress"})
    EXPECT_EQ(instances.count(name), 1u) << name;
  EXPECT_EQ(instances["GraphBindingTarget"], 2u);
  EXPECT_EQ(instances["GraphEntityBinding"], 2u);
  // The vector writes and every page read back by the one page reader.
  for (const char* name :
       {"variant Output::VectorWriteResult", "variant Output::VectorMetadataUpdateResult",
        "variant Output::VectorEmbeddingUpdateResult", "variant Output::VectorDeleteResult",
        "variant Output::VectorBulkDeleteResult", "variant Output::SpaceList", "variant Output::KeysPage",
        "variant Output::KvScanResult", "variant Output::SampleResult", "variant Output::JsonListResult",
        "variant Output::JsonScanResult", "variant Output::JsonSampleResult", "variant Output::JsonIndexList",
        "variant Output::EventRecords", "variant Output::EventRangeResult", "variant Output::EventTypeList",
        "variant Output::Branches", "variant Output::VectorKeyPage", "variant Output::VectorScanResult",
        "variant Output::VectorSampleResult", "variant Output::VectorCollectionList",
        "variant Output::InferenceModels"})
    EXPECT_EQ(instances.count(name), 1u) << name;
  // The vector inputs the command bodies carry.
  for (const char* name : {"BatchVectorEntry", "VectorFilterCondition", "VectorMetadataFilter"})
    EXPECT_EQ(instances.count(name), 1u) << name;
}

}  // namespace morvex::executor::output::described_output_records_test
