/*
 * Checks FlatArtifactVectorSource against ExactVectorSource, used as the reference for what a
 * search should return. For each metric one artifact is built from the same rows; for each case
 * the test works out by hand which rows are visible, gives those to the exact source and requires
 * both to agree candidate by candidate. A second test fixes when a dimension mismatch is reported.
 */
#include "engine/data/vector/flat_artifact_vector_source.h"

#include <gtest/gtest.h>

#include "engine/data/vector/exact_vector_source.h"
#include "fixtures/result_matchers.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

// Selects rows whose "half" metadata equals the flag, so the cases can ask for either side.
std::optional<VectorFilter> flat_source_half_filter(bool half) {
  return VectorFilter{{VectorFilterCondition::create("half", half).value()}};
}

// The flat source answers exactly what the exact source answers over the
// same visible rows: keys, entries, versions and scores, in the same order.
TEST(FlatArtifactVectorSourceTest, EqualsExactSearchOverTheSameRows) {
  auto rows = test::clustered_vector_artifact_rows(11, 300, 8, 6);
  // Equal embeddings under different keys: ties come back by key.
  rows.push_back(test::vector_artifact_test_row("tie-b", rows[0].embedding, 400));
  // Added after "tie-b", against key order, so that order of arrival cannot pass for order by key.
  // Versions 400 and 401 lie past the bounds of 150 and 90, so the ties count only in cases that
  // read the latest state without a cap.
  rows.push_back(test::vector_artifact_test_row("tie-a", rows[0].embedding, 401));
  auto queries = test::clustered_vector_artifact_rows(12, 5, 8, 6);
  // A query on the tied rows, so that a small limit cuts between equal scores.
  queries.push_back(test::vector_artifact_test_row("on-the-ties", rows[0].embedding, 1));
  struct FlatSourceCase {
    std::string label;
    ReadSelector selector;
    std::optional<uint64_t> cap;
    std::optional<VectorFilter> filter;
  };
  // A filter without conditions is a case of its own beside no filter at all. The selector and the
  // cap are separate limits on visibility, and the loop below applies both.
  const FlatSourceCase cases[] = {
      {"latest", read_latest(), std::nullopt, std::nullopt},
      {"empty filter", read_latest(), std::nullopt, VectorFilter{}},
      {"half filter", read_latest(), std::nullopt, flat_source_half_filter(true)},
      {"as of version 150", read_at_version(core::CommitVersion(150)), std::nullopt, std::nullopt},
      {"as of timestamp 1200", read_at_timestamp(core::Timestamp(1200)), std::nullopt, flat_source_half_filter(false)},
      {"fork cap 90", read_latest(), 90, std::nullopt},
  };
  for (VectorDistanceMetric metric :
       {VectorDistanceMetric::Cosine, VectorDistanceMetric::Euclidean, VectorDistanceMetric::DotProduct}) {
    ASSERT_OK_AND_ASSIGN(auto artifact, FlatVectorArtifact::create(test::vector_artifact_test_identity(8, metric), rows));
    // Copies the artifact into the shared pointer, which leaves the local one usable for building
    // the reference rows.
    const VectorFlatArtifactSourceInput input{std::nullopt, std::make_shared<const FlatVectorArtifact>(artifact), 777};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name(metric)) + " " + c.label);
      VectorFlatArtifactSourceInput capped = input;
      capped.fork_version_cap = c.cap;
      const FlatArtifactVectorSource source(capped, c.selector);
      EXPECT_EQ(source.kind(), VectorSourceKind::Flat);
      // Counts all rows of the artifact, including those hidden by the selector or the cap, so it
      // is not a count of possible results.
      EXPECT_EQ(source.len(), rows.size());
      // Handed through unchanged from the input.
      EXPECT_EQ(source.estimated_bytes(), 777u);
      // The reference sees only the rows visible at the read point and cap.
      std::vector<VectorRowPair> visible;
      for (const auto& row : artifact.rows()) {
        // Without a cap the bound is the 64-bit maximum and no row is skipped.
        const uint64_t bound = c.cap.value_or(UINT64_MAX);
        if (row.commit_version > bound) continue;
        // An empty selector means the latest state. Otherwise the bound is compared with the
        // version or the timestamp, depending on its kind, and a row exactly at the bound stays:
        // as of version 150, 150 is visible and 151 is not.
        if (c.selector && (c.selector->kind == storage::api::StorageReadBound::Kind::Version ? row.commit_version
                                                                                             : row.timestamp) >
                              c.selector->value)
          continue;
        visible.push_back(VectorRowPair{persistence::PersistenceReadRow{{}, std::nullopt, row.commit_version,
                                                                        row.timestamp, false},
                                        row.to_entry()});
      }
      // No tombstones are passed, as the reference rows are already reduced to the visible ones.
      const ExactVectorSource exact(visible, {});
      for (const auto& query_row : queries) {
        ASSERT_OK_AND_ASSIGN(auto query, VectorEmbedding::create(query_row.embedding));
        // Three rows share one embedding (rows[0], "tie-a" and "tie-b"), so for the query on them
        // a limit of 2 has to cut inside the tie, and the order by key decides who stays.
        for (uint64_t limit : {uint64_t{0}, uint64_t{2}, uint64_t{10}, uint64_t{1'000}}) {
          ASSERT_OK_AND_ASSIGN(auto expected, exact.search(query, metric, limit, c.filter));
          ASSERT_OK_AND_ASSIGN(auto found, source.search(query, metric, limit, c.filter));
          // Fatal, because the loop indexes both lists by the same position.
          ASSERT_EQ(found.size(), expected.size());
          for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].key, expected[i].key);
            EXPECT_EQ(found[i].entry, expected[i].entry);
            EXPECT_EQ(found[i].version, expected[i].version);
            EXPECT_EQ(found[i].timestamp, expected[i].timestamp);
            // Exact equality, not within a tolerance: both sources must arrive at the same
            // floating-point result. A change to the scoring arithmetic in just one of them can
            // fail here.
            EXPECT_EQ(found[i].score, expected[i].score);
            EXPECT_FALSE(found[i].tombstone);
          }
        }
      }
    }
  }
}

TEST(FlatArtifactVectorSourceTest, DimensionMismatchFailsOnlyWhenARowIsScored) {
  ASSERT_OK_AND_ASSIGN(auto artifact,
                       FlatVectorArtifact::create(test::vector_artifact_test_identity(2, VectorDistanceMetric::Cosine),
                                                  {test::vector_artifact_test_row("a", {1.0f, 0.0f}, 5)}));
  const VectorFlatArtifactSourceInput input{std::nullopt, std::make_shared<const FlatVectorArtifact>(artifact), 1};
  // Three components against an artifact of two. Creating the query succeeds, since an embedding
  // alone has nothing to be compared with.
  ASSERT_OK_AND_ASSIGN(auto query, VectorEmbedding::create({1.0f, 0.0f, 0.0f}));
  // Limit 0 still scores: the scan fails before it cuts.
  for (uint64_t limit : {uint64_t{0}, uint64_t{5}}) {
    test::expect_error(FlatArtifactVectorSource(input, read_latest()).search(query, VectorDistanceMetric::Cosine, limit, std::nullopt),
                       "invalid_argument.engine.vector_dimension", "vector score dimension mismatch");
  }
  // No visible row, nothing scored, no error.
  ASSERT_OK_AND_ASSIGN(auto none, FlatArtifactVectorSource(input, read_at_version(core::CommitVersion(4)))
                                      .search(query, VectorDistanceMetric::Cosine, 5, std::nullopt));
  // The only row is at version 5, so a read as of version 4 sees nothing and the same mismatched
  // query succeeds with an empty result.
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace morvex::engine::data::vector
