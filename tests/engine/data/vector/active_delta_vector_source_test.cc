/*
 * Checks which recent vector rows and tombstones an ActiveDeltaVectorSource keeps beside flat
 * artifacts, and what its search returns. Small helpers build rows, tombstones and one flat input
 * on a shared scale, timestamp = version x 10, so the same cut can be given as a version or as a
 * timestamp. Each case passes them to from_sources, which drops what the artifacts already cover,
 * and then reads the remainder back through search.
 */
#include "engine/data/vector/active_delta_vector_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

// The version goes into both the storage row and the entry, which must agree. The default
// embedding equals the query used in active_delta_keys, and the entry carries no metadata.
VectorRowPair active_delta_row(std::string key, uint64_t version, std::vector<float> embedding = {1.0f, 0.0f}) {
  persistence::PersistenceReadRow row;
  row.commit_version = version;
  row.commit_timestamp = version * 10;
  return VectorRowPair{std::move(row), VectorEntry{std::move(key), std::move(embedding), std::nullopt, version}};
}

// Uses the same scale as the rows, so version 12 is at timestamp 120.
VectorTombstone active_delta_tombstone(std::string key, uint64_t version) {
  return VectorTombstone{test::vector_key(std::move(key)), core::CommitVersion(version), core::Timestamp(version * 10)};
}

// A flat input holding "k" at version 10 (timestamp 100) and "other" at 3.
VectorFlatArtifactSourceInput active_delta_flat_input(std::optional<uint64_t> cap = std::nullopt) {
  auto artifact = FlatVectorArtifact::create(test::vector_artifact_test_identity(2, VectorDistanceMetric::Cosine),
                                             {test::vector_artifact_test_row("k", {0.0f, 1.0f}, 10),
                                              test::vector_artifact_test_row("other", {0.0f, 1.0f}, 3)})
                      .value();
  return VectorFlatArtifactSourceInput{cap, std::make_shared<const FlatVectorArtifact>(std::move(artifact)), 100};
}

// Returns one kind of candidate, rows or tombstones, as "key@version" in the order search gave
// them. The limit is the 64-bit maximum and there is no filter, so nothing is cut away.
std::vector<std::string> active_delta_keys(const ActiveDeltaVectorSource& source, bool tombstones) {
  auto found = source.search(test::vector_embedding({1.0f, 0.0f}), VectorDistanceMetric::Cosine, UINT64_MAX,
                             std::nullopt);
  EXPECT_TRUE(found.has_value());
  std::vector<std::string> keys;
  if (!found) return keys;
  for (const auto& candidate : *found) {
    if (candidate.tombstone == tombstones) keys.push_back(candidate.key.as_str() + "@" + std::to_string(candidate.version.get()));
  }
  return keys;
}

// A row or tombstone is dropped when a visible artifact row has the same key at the same or a
// later version. The artifact's k@10 covers k@10 and the tombstone k@9 but not k@11 or k@12, and
// its other@3 covers other@2. "a" and "gone" are in no artifact and stay.
TEST(ActiveDeltaVectorSourceTest, KeepsWhatTheFlatArtifactsDoNotHoldAtThatVersionOrLater) {
  const std::vector<VectorRowPair> rows = {active_delta_row("a", 12), active_delta_row("k", 10),
                                           active_delta_row("k", 11), active_delta_row("other", 2)};
  const std::vector<VectorTombstone> tombstones = {active_delta_tombstone("k", 9), active_delta_tombstone("k", 12),
                                                   active_delta_tombstone("gone", 1)};
  struct Case {
    std::string label;
    std::vector<VectorFlatArtifactSourceInput> inputs;
    // Decides which artifact rows are visible and thus able to cover something. It does not cut
    // the delta itself: a@12 stays in the case that reads as of version 9.
    ReadSelector selector;
    std::vector<std::string> rows;
    std::vector<std::string> tombstones;
  };
  const std::vector<Case> cases = {
      {"no flat inputs: everything", {}, read_latest(), {"a@12", "k@10", "k@11", "other@2"}, {"k@9", "k@12", "gone@1"}},
      {"covered at 10", {active_delta_flat_input()}, read_latest(), {"a@12", "k@11"}, {"k@12", "gone@1"}},
      // The fork cap hides the artifact's copy of "k": it covers nothing.
      {"capped below the row", {active_delta_flat_input(9)}, read_latest(), {"a@12", "k@10", "k@11"},
       {"k@9", "k@12", "gone@1"}},
      {"as of version 9", {active_delta_flat_input()}, read_at_version(core::CommitVersion(9)),
       {"a@12", "k@10", "k@11"}, {"k@9", "k@12", "gone@1"}},
      // Artifact timestamps are version x 10: "k" is at 100.
      {"as of timestamp 99", {active_delta_flat_input()}, read_at_timestamp(core::Timestamp(99)),
       {"a@12", "k@10", "k@11"}, {"k@9", "k@12", "gone@1"}},
      {"as of timestamp 100", {active_delta_flat_input()}, read_at_timestamp(core::Timestamp(100)), {"a@12", "k@11"},
       {"k@12", "gone@1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto source = ActiveDeltaVectorSource::from_sources(rows, tombstones, c.inputs, c.selector);
    EXPECT_EQ(source.kind(), VectorSourceKind::ActiveDelta);
    // The length counts rows and tombstones together, after the covered ones are gone.
    EXPECT_EQ(source.len(), c.rows.size() + c.tombstones.size());
    // Stays 0 even where the flat input brings an estimate of 100; the artifact's size is not
    // counted here.
    EXPECT_EQ(source.estimated_bytes(), 0u);
    auto found_rows = active_delta_keys(source, false);
    // Rows are compared as a set, because search ranks them rather than keeping input order.
    // Tombstones are not sorted, so they must come back in the order they were given.
    std::sort(found_rows.begin(), found_rows.end());
    auto expected_rows = c.rows;
    std::sort(expected_rows.begin(), expected_rows.end());
    EXPECT_EQ(found_rows, expected_rows);
    EXPECT_EQ(active_delta_keys(source, true), c.tombstones);
  }
}

// The limit applies to rows alone. With a limit of 1 the search still returns two candidates,
// since tombstones are added on top.
TEST(ActiveDeltaVectorSourceTest, IgnoresTheFilterAndKeepsTheLimitAndScoringErrors) {
  const std::vector<VectorRowPair> rows = {active_delta_row("a", 1, {1.0f, 0.0f}), active_delta_row("b", 2, {0.0f, 1.0f})};
  const std::vector<VectorTombstone> tombstones = {active_delta_tombstone("c", 3)};
  const auto source = ActiveDeltaVectorSource::from_sources(rows, tombstones, {}, read_latest());
  VectorFilter nothing_passes;
  // Neither row has metadata, so a filter that was applied would remove both. That "a" comes back
  // shows it was ignored.
  nothing_passes.conditions.push_back(VectorFilterCondition::create("absent", 1.0).value());
  ASSERT_OK_AND_ASSIGN(auto found, source.search(test::vector_embedding({1.0f, 0.0f}), VectorDistanceMetric::Cosine, 1,
                                                 nothing_passes));
  // The best row within the limit, then every tombstone.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].key.as_str(), "a");
  // The row and the query are the same vector, so their cosine is 1; "b" is at a right angle to
  // the query and loses the single place.
  EXPECT_FLOAT_EQ(found[0].score, 1.0f);
  EXPECT_TRUE(found[1].tombstone);

  // One component against a query of two. Building the source accepts the row; the mismatch comes
  // out when search scores it.
  const std::vector<VectorRowPair> short_row = {active_delta_row("s", 1, {1.0f})};
  const auto broken = ActiveDeltaVectorSource::from_sources(short_row, {}, {}, read_latest());
  EXPECT_ERROR_CODE(broken.search(test::vector_embedding({1.0f, 0.0f}), VectorDistanceMetric::Cosine, 5, std::nullopt),
                    "invalid_argument.engine.vector_dimension");
}

}  // namespace
}  // namespace morvex::engine::data::vector
