/*
 * Builds the in-memory HNSW graph from artifacts and checks its distances, its size estimate and
 * its recall. A search result names a row by its position in the artifact, so the key of a hit has
 * to be looked up in the artifact's own rows. The recall test runs each query three ways, as an
 * exact scan for the truth, on the bare graph and through the vector source, and counts the keys
 * that agree.
 */
#include "engine/data/vector/hnsw_runtime_index.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/data/vector/cached_hnsw_artifact.h"
#include "engine/data/vector/flat_artifact_vector_source.h"
#include "engine/data/vector/hnsw_artifact_vector_source.h"
#include "engine/data/vector/vector_artifact_row_scan.h"
#include "fixtures/result_matchers.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

// 100 queries with ten results each make 1,000 possible hits, so the threshold of 0.95 leaves room
// for 50 misses in all.
constexpr size_t kHnswRecallRows = 1'500;
constexpr size_t kHnswRecallDimension = 16;
constexpr size_t kHnswRecallQueries = 100;

TEST(HnswRuntimeIndexTest, DistancesPerMetricNearestFirst) {
  struct HnswDistanceCase {
    VectorDistanceMetric metric;
    std::vector<float> query;
    // Row keys a, b, c hold (1, 0), (0, 2), (0, 0).
    std::vector<HnswNeighbour> expected;
  };
  // Euclidean distances are squared: from (1, 1) to b at (0, 2) it is 1 + 1 = 2, with no root
  // taken. Under dot product the distance is 1 minus the product, so b gets 1 - 2 = -1, and
  // negative distances are normal.
  const HnswDistanceCase cases[] = {
      // A zero vector is at distance 1 under cosine.
      {VectorDistanceMetric::Cosine, {2.0f, 0.0f}, {{0, 0.0f}, {1, 1.0f}, {2, 1.0f}}},
      {VectorDistanceMetric::Euclidean, {1.0f, 1.0f}, {{0, 1.0f}, {1, 2.0f}, {2, 2.0f}}},
      {VectorDistanceMetric::DotProduct, {0.0f, 1.0f}, {{1, -1.0f}, {0, 1.0f}, {2, 1.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.metric));
    const auto artifact = test::vector_artifact_test_hnsw(
        c.metric, 2,
        {test::vector_artifact_test_row("a", {1.0f, 0.0f}), test::vector_artifact_test_row("b", {0.0f, 2.0f}),
         test::vector_artifact_test_row("c", {0.0f, 0.0f})});
    const HnswRuntimeIndex index = HnswRuntimeIndex::build(artifact);
    EXPECT_EQ(index.metric(), c.metric);
    EXPECT_EQ(index.size(), 3u);
    // The search width of 1 is smaller than the limit of 3, and still all three rows must come
    // back: a narrow width must not shorten the result.
    const auto found = index.search(c.query, 3, 1);
    ASSERT_EQ(found.size(), 3u);
    // Only the first id is compared. In each case the other two rows are equally far away and may
    // come in either order, while their distances are the same either way.
    EXPECT_EQ(found[0].id, c.expected[0].id);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_FLOAT_EQ(found[i].distance, c.expected[i].distance);
    EXPECT_EQ(index.search(c.query, 2, 1).size(), 2u);
    EXPECT_TRUE(index.search(c.query, 0, 10).empty());
    // A query of another length never reaches the graph.
    EXPECT_TRUE(index.search(std::vector<float>{1.0f}, 3, 10).empty());
  }
  const HnswRuntimeIndex empty = HnswRuntimeIndex::build(test::vector_artifact_test_hnsw(VectorDistanceMetric::Cosine, 2, {}));
  EXPECT_EQ(empty.size(), 0u);
  // An artifact without rows still builds, and searching it gives an empty result, not an error.
  EXPECT_TRUE(empty.search(std::vector<float>{1.0f, 0.0f}, 10, 10).empty());
}

TEST(HnswRuntimeIndexTest, CachedArtifactCarriesItsEstimate) {
  const auto artifact = test::vector_artifact_test_hnsw(
      VectorDistanceMetric::Euclidean, 3, {test::vector_artifact_test_row("a", {1, 2, 3}), test::vector_artifact_test_row("b", {1, 2, 4})});
  // Three floats of 4 bytes with 256 and 128 added make 396 bytes for a row, so 792 for the two
  // rows.
  EXPECT_EQ(hnsw_runtime_estimated_bytes(artifact), 2u * (3 * 4 + 16 * 16 + 128));
  const CachedHnswArtifact cached = CachedHnswArtifact::build(artifact);
  EXPECT_EQ(cached.estimated_bytes(), hnsw_runtime_estimated_bytes(artifact));
  EXPECT_EQ(cached.index().size(), 2u);
  EXPECT_EQ(cached.artifact().rows().size(), 2u);
}

// The graph built with m 16 and ef_construction 200 finds the exact top 10,
// both searched alone at the artifact's ef_search and through the source.
// Cosine, whose distance is ours; the others are the library's own (their
// distances are checked above) and slow a sanitizer build down for nothing.
TEST(HnswRuntimeIndexTest, RecallAtTenOnClusteredData) {
  for (VectorDistanceMetric metric : {VectorDistanceMetric::Cosine}) {
    SCOPED_TRACE(name(metric));
    auto rows = test::clustered_vector_artifact_rows(7, kHnswRecallRows, kHnswRecallDimension, 24);
    const auto queries = test::clustered_vector_artifact_rows(8, kHnswRecallQueries, kHnswRecallDimension, 24);
    VectorHnswArtifactSourceInput input{
        std::nullopt,
        std::make_shared<const CachedHnswArtifact>(
            CachedHnswArtifact::build(test::vector_artifact_test_hnsw(metric, kHnswRecallDimension, rows, 64))),
        1, false};
    const HnswArtifactVectorSource source(input, read_latest());
    // Neighbour ids are positions in these rows. The local rows must not be indexed with them,
    // since the artifact may hold its rows in another order.
    const auto& indexed = input.runtime->artifact().rows();
    size_t index_hits = 0;
    size_t source_hits = 0;
    for (const auto& query_row : queries) {
      ASSERT_OK_AND_ASSIGN(auto query, VectorEmbedding::create(query_row.embedding));
      ASSERT_OK_AND_ASSIGN(auto exact, scan_artifact_rows(indexed, std::nullopt, read_latest(), query.values(), metric,
                                                          10, std::nullopt));
      // Hits are counted by key against exactly these exact results, so a neighbour that ties with
      // the tenth one but is not in the set counts as a miss.
      std::set<std::string> truth;
      for (const auto& candidate : exact) truth.insert(candidate.key.as_str());
      // Passing the artifact's own ef_search measures the graph at the width the artifact is
      // configured for; a wider search would flatter the recall.
      for (const auto& neighbour : input.runtime->index().search(query.values(), 10, input.runtime->artifact().config().ef_search)) {
        index_hits += truth.count(indexed[neighbour.id].key);
      }
      ASSERT_OK_AND_ASSIGN(auto found, source.search(query, metric, 10, std::nullopt));
      for (const auto& candidate : found) source_hits += truth.count(candidate.key.as_str());
    }
    // The divisor is a double, so the division keeps its fraction: 950 hits give 0.95, which just
    // passes.
    const double index_recall = static_cast<double>(index_hits) / (10.0 * kHnswRecallQueries);
    const double source_recall = static_cast<double>(source_hits) / (10.0 * kHnswRecallQueries);
    RecordProperty(std::string("recall_at_10_") + std::string(name(metric)), std::to_string(index_recall));
    EXPECT_GE(index_recall, 0.95);
    EXPECT_GE(source_recall, 0.95);
  }
}

}  // namespace
}  // namespace morvex::engine::data::vector
