// The graph, vector and admin records and command bodies are described once:
// each registers with the frame, so the generated round trip over every
// described record (described_records_test.cc) covers it. A record that
// stops registering (its codecs hand-written again, or its reader no longer
// built from its description) is noticed here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json/record_registry.h"

namespace morvex::executor::types::described_graph_vector_admin_test {

// The check runs one way: a name in the list must be registered, but a registered name that is not
// listed passes unnoticed. A new record therefore has to be added here by hand to be guarded. The
// generated round trip can't stand in for this, since it walks the registry itself: if VectorGet
// dropped out, that loop would simply be one entry shorter and still pass.
TEST(DescribedGraphVectorAdminRecords, EveryFamilyMemberIsRegistered) {
  // Names are copied into strings and compared by their text, not by pointer. A name registered
  // twice collapses into one entry, so this test does not notice duplicates.
  std::set<std::string> names;
  // The registry is read as it stands when the test runs, so each record must have registered by
  // then.
  for (const core::json::DescribedRecordEntry& entry : core::json::registered_records()) names.emplace(entry.name);
  // Names must match exactly, including the "variant Command::" prefix of the command bodies. Keep
  // the comma after each entry: two neighbouring literals without one are joined by the compiler,
  // so "AdminPing" "AdminHealth" would become the single name "AdminPingAdminHealth", which is not
  // found.
  const char* const expected[] = {
      // graph results
      "GraphBfsEdgeData", "GraphBfsData", "GraphNeighborHit", "GraphBindingHit", "GraphInfoData", "GraphOntologyData",
      "GraphOntologySummaryData",
      // graph command bodies
      "variant Command::GraphCreate", "variant Command::GraphDelete", "variant Command::GraphList",
      "variant Command::GraphGetMeta", "variant Command::GraphAddNode", "variant Command::GraphGetNode",
      "variant Command::GraphRemoveNode", "variant Command::GraphListNodes", "variant Command::GraphSample",
      "variant Command::GraphAddEdge", "variant Command::GraphGetEdge", "variant Command::GraphRemoveEdge",
      "variant Command::GraphBatchWrite", "variant Command::GraphBulkInsert",
      "variant Command::GraphApplyDeletePolicy", "variant Command::GraphWcc", "variant Command::GraphLcc",
      "variant Command::GraphCdlp", "variant Command::GraphSssp", "variant Command::GraphPagerank",
      "variant Command::GraphBfs", "variant Command::GraphNeighbors", "variant Command::GraphBindingsForEntity",
      "variant Command::GraphDefineObjectType", "variant Command::GraphDefineLinkType",
      "variant Command::GraphDeleteObjectType", "variant Command::GraphDeleteLinkType",
      "variant Command::GraphFreezeOntology", "variant Command::GraphGetOntology",
      "variant Command::GraphOntologySummary", "variant Command::GraphNodesByType",
      // vector results
      "VectorData", "VectorVersionedData", "VectorMatch", "VectorBatchItemResult", "VectorBatchGetItemResult",
      "VectorHistoryItem", "VectorHistoryResult", "VectorCollectionInfo", "VectorIndexArtifactSource",
      "VectorIndexDiagnostics", "VectorIndexQueryResult",
      // vector command bodies
      "variant Command::VectorUpsert", "variant Command::VectorUpdateMetadata",
      "variant Command::VectorUpdateEmbedding", "variant Command::VectorDelete",
      "variant Command::VectorDeleteByFilter", "variant Command::VectorDeleteAll",
      "variant Command::VectorBatchUpsert", "variant Command::VectorBatchGet", "variant Command::VectorBatchExists",
      "variant Command::VectorBatchDelete", "variant Command::VectorCreateCollection",
      "variant Command::VectorDeleteCollection", "variant Command::VectorListCollections",
      "variant Command::VectorCollectionStats", "variant Command::VectorSetEmbeddingModel",
      "variant Command::VectorQuery", "variant Command::VectorIndexQuery", "variant Command::VectorCount",
      "variant Command::VectorSample", "variant Command::VectorGet", "variant Command::VectorHistory",
      "variant Command::VectorExists", "variant Command::VectorListKeys", "variant Command::VectorScan",
      // admin results
      "AdminPing", "AdminMemoryBudget", "AdminDatabaseInfo", "AdminHealth", "AdminMetrics", "AdminConfig",
      "AdminVectorCollection", "AdminGraph", "AdminPrimitives", "AdminCapabilities", "AdminDescribe",
      "AdminIpcClient", "AdminIpcStatus", "AdminIpcStop"};
  // EXPECT lets the loop run on after a failure, so one run lists every name that is gone. The
  // streamed name is needed because the failed condition alone does not say which one it was.
  for (const char* name : expected) EXPECT_TRUE(names.contains(name)) << name;
}

}  // namespace morvex::executor::types::described_graph_vector_admin_test
