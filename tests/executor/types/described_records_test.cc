// Every record of the executor that is described once (its codecs generated
// from its field list) round-trips: written as text and as a value tree, read
// back from each, equal. The list comes from the descriptions themselves.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json/record_registry.h"

namespace morvex::executor::types::described_records_test {

TEST(DescribedExecutorRecords, EveryDescribedRecordRoundTrips) {
  std::set<std::string> names;
  for (const core::json::DescribedRecordEntry& entry : core::json::registered_records()) {
    names.emplace(entry.name);
    EXPECT_EQ(entry.round_trip(), "") << entry.name;
  }
  // Families described so far, so that a record that stops registering is noticed.
  for (const char* name : {"BranchItem", "BranchParentItem", "BranchMergeItem", "BranchCleanupItem", "VersionedValue",
                           "ScanItem", "SampleItem", "DerivedStateReportItem", "PromotedEntityItem",
                           "PreviewConflictItem", "ComparedEntityItem", "SpaceComparisonItem",
                           "BranchComparisonItem", "BranchPreviewItem", "PromotionOutcomeItem", "CommitReceipt",
                           "MutationEffect", "ArrowImportResult", "ArrowExportResult", "variant Command::ArrowImport",
                           "variant Command::ArrowExport", "variant Command::KvPut", "variant Command::KvList",
                           "variant Command::KvBatchPut", "BatchKvEntry", "variant Command::EventAppend",
                           "variant Command::EventRange", "variant Command::EventGet", "BatchEventEntry",
                           "variant Command::JsonSet", "variant Command::JsonBatchGet", "BatchJsonEntry",
                           "BatchJsonGetEntry", "variant Command::BranchMerge", "variant Command::SpaceDelete",
                           "variant Command::Describe", "variant Command::Info", "HistoryItem", "HistoryResult",
                           "BatchGetItemResult", "BatchExistsPresence", "JsonIndexDefinition",
                           "variant Output::SpaceDeleteResult", "variant Output::BranchDeleteResult",
                           "variant Output::EventAppendResult", "variant Output::RemoteOriginResult"})
    EXPECT_TRUE(names.contains(name)) << name;
}

}  // namespace morvex::executor::types::described_records_test
