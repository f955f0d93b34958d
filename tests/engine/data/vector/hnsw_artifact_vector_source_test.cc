/*
 * Searches a cached HNSW artifact through its vector source and checks which rows are visible, in
 * what order and with which scores. Without a filter a search can go through the graph, while a
 * filter, even an empty one, leads to an exact scan of the rows. Each test builds an artifact from
 * rows, wraps it with a version cap, a size estimate and a flag in a source input, and compares
 * the keys or the error that the search gives.
 */
#include "engine/data/vector/hnsw_artifact_vector_source.h"

#include <gtest/gtest.h>

#include "fixtures/result_matchers.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

// Rows a..e on a line under Euclidean distance, versions 1..5, "e" without
// metadata, the others {"half": true|false}.
VectorHnswArtifactSourceInput hnsw_source_line_input(std::optional<uint64_t> cap = std::nullopt,
                                                     bool cap_below_covered = false) {
  std::vector<FlatVectorArtifactRow> rows;
  const char* keys[] = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < 5; ++i) {
    std::optional<std::string> metadata;
    if (i < 4) metadata = i % 2 == 0 ? R"({"half":true})" : R"({"half":false})";
    // The first coordinate equals i, so from the query (0, 0) the rows rank from "a" to "e". The
    // version is i + 1 and the timestamp ten times that, so "c" has version 3 and timestamp 30.
    rows.push_back(test::vector_artifact_test_row(keys[i], {static_cast<float>(i), 0.0f}, i + 1, metadata));
  }
  // The source must report the 555 given here as its estimated bytes instead of working out a
  // figure of its own.
  return VectorHnswArtifactSourceInput{
      cap,
      std::make_shared<const CachedHnswArtifact>(CachedHnswArtifact::build(
          test::vector_artifact_test_hnsw(VectorDistanceMetric::Euclidean, 2, std::move(rows), 1))),
      555, cap_below_covered};
}

// Keeps the order of the candidates, so a comparison checks the ranking as well as which rows were
// found.
std::vector<std::string> hnsw_source_keys(const std::vector<VectorCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) keys.push_back(candidate.key.as_str());
  return keys;
}

TEST(HnswArtifactVectorSourceTest, RoadsAndVisibility) {
  struct HnswSourceCase {
    std::string label;
    std::optional<uint64_t> cap;
    bool cap_below_covered;
    ReadSelector selector;
    std::optional<VectorFilter> filter;
    uint64_t limit;
    std::vector<std::string> expected;
  };
  // Only "a" and "c" have half set to true. "e" has no metadata and fails this condition, though
  // it passes an empty filter.
  const VectorFilter half{{VectorFilterCondition::create("half", true).value()}};
  // Selectors and caps include their bound: version 2 keeps "a" and "b", and timestamp 30 keeps
  // the rows stamped 10, 20 and 30. Limits of 9 and 50 exceed the five rows, so in those cases
  // only visibility or the filter can shorten the result.
  const HnswSourceCase cases[] = {
      {"graph", std::nullopt, false, read_latest(), std::nullopt, 3, {"a", "b", "c"}},
      {"limit above rows", std::nullopt, false, read_latest(), std::nullopt, 50, {"a", "b", "c", "d", "e"}},
      {"limit 0", std::nullopt, false, read_latest(), std::nullopt, 0, {}},
      // An empty filter still scans exactly; rows without metadata pass it.
      {"empty filter", std::nullopt, false, read_latest(), VectorFilter{}, 9, {"a", "b", "c", "d", "e"}},
      {"condition", std::nullopt, false, read_latest(), half, 9, {"a", "c"}},
      {"as of version 2", std::nullopt, false, read_at_version(core::CommitVersion(2)), std::nullopt, 9, {"a", "b"}},
      {"as of timestamp 30", std::nullopt, false, read_at_timestamp(core::Timestamp(30)), std::nullopt, 9,
       {"a", "b", "c"}},
      {"cap below covered", 3, true, read_latest(), std::nullopt, 9, {"a", "b", "c"}},
      // A graph hit above the cap is dropped even when the cap claims to cover.
      {"cap on graph", 4, false, read_latest(), std::nullopt, 9, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto input = hnsw_source_line_input(c.cap, c.cap_below_covered);
    const HnswArtifactVectorSource source(input, c.selector);
    EXPECT_EQ(source.kind(), VectorSourceKind::Hnsw);
    // Counts the rows of the artifact, not the visible ones, so it stays at 5 under a cap or an
    // older selector.
    EXPECT_EQ(source.len(), 5u);
    EXPECT_EQ(source.estimated_bytes(), 555u);
    ASSERT_OK_AND_ASSIGN(auto query, VectorEmbedding::create({0.0f, 0.0f}));
    ASSERT_OK_AND_ASSIGN(auto found, source.search(query, VectorDistanceMetric::Euclidean, c.limit, c.filter));
    EXPECT_EQ(hnsw_source_keys(found), c.expected);
    for (const auto& candidate : found) {
      EXPECT_FALSE(candidate.tombstone);
      // This relation holds for each row of the input, so a candidate that mixed the version of
      // one row with the timestamp of another would fail.
      EXPECT_EQ(candidate.version.get() * 10, candidate.timestamp.get());
      EXPECT_EQ(candidate.entry.key, candidate.key.as_str());
    }
  }
}

TEST(HnswArtifactVectorSourceTest, ScoresAreExactAndTiesGoByKey) {
  // "z" and "m" hold the same vector, parallel to the query, so their cosine is 1 for both and the
  // key decides: "m" goes first although "z" was given first. "a" has a cosine of about -0.71 and
  // comes last.
  const auto rows = std::vector<FlatVectorArtifactRow>{test::vector_artifact_test_row("z", {1.0f, 1.0f}),
                                                       test::vector_artifact_test_row("m", {1.0f, 1.0f}),
                                                       test::vector_artifact_test_row("a", {-1.0f, 0.0f})};
  const VectorHnswArtifactSourceInput input{
      std::nullopt,
      std::make_shared<const CachedHnswArtifact>(
          CachedHnswArtifact::build(test::vector_artifact_test_hnsw(VectorDistanceMetric::Cosine, 2, rows))),
      1, false};
  ASSERT_OK_AND_ASSIGN(auto query, VectorEmbedding::create({2.0f, 2.0f}));
  ASSERT_OK_AND_ASSIGN(auto found,
                       HnswArtifactVectorSource(input, read_latest()).search(query, VectorDistanceMetric::Cosine, 3, std::nullopt));
  ASSERT_EQ(hnsw_source_keys(found), (std::vector<std::string>{"m", "z", "a"}));
  for (const auto& candidate : found) {
    ASSERT_OK_AND_ASSIGN(float score, vector_score(query.values(), candidate.entry.embedding, VectorDistanceMetric::Cosine));
    // Exact equality is meant here. A score derived from the graph's own distance could differ in
    // the last digits, so the source has to arrive at the same float as vector_score on the stored
    // embedding.
    EXPECT_EQ(candidate.score, score);
  }
}

TEST(HnswArtifactVectorSourceTest, EmptyArtifactsAndMismatchedQueries) {
  const VectorHnswArtifactSourceInput empty{
      std::nullopt,
      std::make_shared<const CachedHnswArtifact>(
          CachedHnswArtifact::build(test::vector_artifact_test_hnsw(VectorDistanceMetric::DotProduct, 2, {}))),
      1, false};
  ASSERT_OK_AND_ASSIGN(auto mismatched, VectorEmbedding::create({1.0f, 2.0f, 3.0f}));
  // An absent filter and an empty one take different roads, so both are tried. The query has three
  // values against the artifact's two, yet neither search fails, because there is no row to score.
  for (const auto& filter : {std::optional<VectorFilter>{}, std::optional<VectorFilter>{VectorFilter{}}}) {
    const HnswArtifactVectorSource source(empty, read_latest());
    EXPECT_EQ(source.len(), 0u);
    ASSERT_OK_AND_ASSIGN(auto found, source.search(mismatched, VectorDistanceMetric::DotProduct, 10, filter));
    EXPECT_TRUE(found.empty());
  }
  const auto input = hnsw_source_line_input();
  const HnswArtifactVectorSource source(input, read_latest());
  // Limit 0 on the graph scores nothing; the exact scan scores before it cuts.
  ASSERT_OK_AND_ASSIGN(auto none, source.search(mismatched, VectorDistanceMetric::Euclidean, 0, std::nullopt));
  EXPECT_TRUE(none.empty());
  test::expect_error(source.search(mismatched, VectorDistanceMetric::Euclidean, 0, VectorFilter{}),
                     "invalid_argument.engine.vector_dimension", "vector score dimension mismatch");
  // The graph never sees a query of another length.
  test::expect_error(source.search(mismatched, VectorDistanceMetric::Euclidean, 3, std::nullopt),
                     "invalid_argument.engine.vector_dimension", "vector score dimension mismatch");
}

}  // namespace
}  // namespace morvex::engine::data::vector
