/*
 * Tests how the query planner chooses between exact, flat and HNSW search and merges what the
 * sources return. The helpers build rows, tombstones and loaded artifacts in memory, and plan()
 * hands them to the planner with a fixed query, so no database is involved. Tests vary collection
 * size, policy, k and the full-snapshot flag, then read the chosen road and its fallback reason
 * from the diagnostics. The last test covers vector counting in manifest resolution and some
 * policy defaults.
 */
#include "engine/data/vector/vector_query_planner.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "engine/data/vector/vector_index_manifest_resolution.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"
#include "vector_artifact_test_values.h"

namespace morvex::engine::data::vector {
namespace {

// The largest uint64_t serves as "no limit", both as a threshold that is switched off and as an
// unbounded candidate limit.
constexpr uint64_t kPlannerNoLimit = std::numeric_limits<uint64_t>::max();

// Sets the same version on the stored row and the entry, since a merge by version needs them to
// agree. The timestamp is ten times the version, so version 9 is committed at 90; the tombstones
// below follow the same scheme.
VectorRowPair planner_row(std::string key, uint64_t version, std::vector<float> embedding,
                          std::optional<std::string> metadata = std::nullopt) {
  persistence::PersistenceReadRow row;
  row.commit_version = version;
  row.commit_timestamp = version * 10;
  std::optional<VectorMetadata> parsed;
  if (metadata) parsed = test::vector_metadata(*metadata);
  return VectorRowPair{std::move(row), VectorEntry{std::move(key), std::move(embedding), parsed, version}};
}

// The identity fixes dimension 2 and cosine, so rows passed in need two coordinates. value()
// relies on create succeeding.
std::shared_ptr<const FlatVectorArtifact> planner_flat(std::vector<FlatVectorArtifactRow> rows) {
  return std::make_shared<const FlatVectorArtifact>(
      FlatVectorArtifact::create(test::vector_artifact_test_identity(2, VectorDistanceMetric::Cosine), std::move(rows))
          .value());
}

// The artifact's rows, keys "a0".."a9" at version 5, as a loaded flat input.
VectorIndexArtifactLoadSet planner_flat_load(size_t inputs) {
  VectorIndexArtifactLoadSet load;
  // Each input repeats the same ten keys. Two inputs therefore count as 20 indexed vectors, yet a
  // merged result may show a key just once.
  for (size_t i = 0; i < inputs; ++i) {
    std::vector<FlatVectorArtifactRow> rows;
    for (int r = 0; r < 10; ++r) {
      // Against the query (1, 0), row r has cosine 1 / sqrt(1 + 0.01 * r * r): a0 scores 1, a1
      // about 0.995, and so on down. Rank thus follows the digit in the key.
      rows.push_back(test::vector_artifact_test_row("a" + std::to_string(r), {1.0f, 0.1f * static_cast<float>(r)}, 5,
                                                    R"({"old":true})"));
    }
    // The 1000 comes back in the diagnostics as derived_bytes, 2000 for two inputs.
    load.flat_inputs.push_back({std::nullopt, planner_flat(std::move(rows)), 1000});
    load.artifact_diagnostics.push_back({"artifact-1", "loaded", false});
  }
  // No HNSW input is loaded, and this gives the reason. A test that adds one has to reset it.
  load.hnsw_reason = "policy_not_hnsw";
  return load;
}

struct PlannerRun {
  VectorSearchResult result;
  VectorIndexDiagnostics diagnostics;
};

// Asks for the nearest to (1, 0) by cosine. rows and tombstones are the data from outside the
// artifacts: a delta, or the whole live state when full_snapshot is true.
PlannerRun plan(const std::vector<VectorRowPair>& rows, const std::vector<VectorTombstone>& tombstones,
                const VectorIndexArtifactLoadSet& load, const VectorIndexPolicy& policy, uint64_t size, uint64_t k,
                bool full_snapshot, const std::optional<VectorFilter>& filter = std::nullopt) {
  const auto query = test::vector_embedding({1.0f, 0.0f});
  auto answer = query_vector_sources_with_index_artifacts(VectorQueryPlanInputs{.collection = "docs",
                                                                                .query = query,
                                                                                .metric = VectorDistanceMetric::Cosine,
                                                                                .k = k,
                                                                                .filter = filter,
                                                                                .rows = rows,
                                                                                .tombstones = tombstones,
                                                                                .selector = read_latest(),
                                                                                .load = load,
                                                                                .policy = policy,
                                                                                .size = size,
                                                                                .full_snapshot = full_snapshot});
  EXPECT_TRUE(answer.has_value());
  // The failure is already recorded; empty values let the calling test carry on without reading a
  // missing answer.
  if (!answer) return {};
  return {std::move(answer->first), std::move(answer->second)};
}

// Adds the version to each key, as in "a0@5", so that a comparison also shows which source's copy
// won the merge.
std::vector<std::string> planner_keys(const VectorSearchResult& result) {
  std::vector<std::string> keys;
  for (const auto& match : result) keys.push_back(match.key + "@" + std::to_string(match.version.get()));
  return keys;
}

// Takes one delta row through each road by changing size, k and policy, and checks that the
// diagnostics tell which road was taken and why.
TEST(VectorQueryPlannerTest, RoadsAndTheirDiagnostics) {
  const std::vector<VectorRowPair> rows = {planner_row("d", 9, {1.0f, 0.0f})};
  // Small: exact, whatever the artifacts.
  auto small = plan(rows, {}, planner_flat_load(1), VectorIndexPolicy{}, 10, 3, false);
  // The artifact's ten rows do not appear: on the exact road just the rows passed in are searched.
  EXPECT_EQ(planner_keys(small.result), (std::vector<std::string>{"d@9"}));
  EXPECT_EQ(small.diagnostics.collection, "docs");
  EXPECT_EQ(small.diagnostics.resolved_index_kind_summary, "exact");
  EXPECT_EQ(small.diagnostics.exact_source_count, 1u);
  EXPECT_FALSE(small.diagnostics.last_query_used_index);
  EXPECT_EQ(small.diagnostics.last_query_fallback_reason, "collection_below_exact_threshold");
  EXPECT_EQ(small.diagnostics.artifact_sources,
            (std::vector<VectorArtifactSourceDiagnostic>{{"artifact-1", "loaded", false}}));

  // Two flat inputs: the delta first, then both artifacts.
  auto flat = plan(rows, {}, planner_flat_load(2), VectorIndexPolicy{}, 1000, 3, false);
  // a0 and d both have cosine 1, so the key decides and a0 leads. a1 follows at about 0.995, and
  // the copy of a0 in the second artifact adds no second match.
  EXPECT_EQ(planner_keys(flat.result), (std::vector<std::string>{"a0@5", "d@9", "a1@5"}));
  EXPECT_EQ(flat.diagnostics.resolved_index_kind_summary, "flat");
  EXPECT_EQ(flat.diagnostics.flat_source_count, 2u);
  EXPECT_EQ(flat.diagnostics.indexed_source_count, 2u);
  EXPECT_EQ(flat.diagnostics.active_delta_source_count, 1u);
  // Counted per input without removing duplicates: 2 * 10.
  EXPECT_EQ(flat.diagnostics.indexed_vector_count, 20u);
  EXPECT_EQ(flat.diagnostics.derived_bytes, 2000u);
  EXPECT_EQ(flat.diagnostics.policy_mode, "auto");
  EXPECT_EQ(flat.diagnostics.source_hnsw_threshold, kPlannerNoLimit);
  EXPECT_EQ(flat.diagnostics.overfetch_factor, 4u);
  EXPECT_TRUE(flat.diagnostics.last_query_used_index);
  // No reason is given when the indexed road ran as planned.
  EXPECT_EQ(flat.diagnostics.last_query_fallback_reason, std::nullopt);
  EXPECT_EQ(flat.diagnostics.source_candidate_limit, kPlannerNoLimit);
  for (const auto& line : flat.diagnostics.artifact_sources) EXPECT_TRUE(line.searched);

  // k = 0: every source counted, none searched.
  auto none = plan(rows, {}, planner_flat_load(2), VectorIndexPolicy{}, 1000, 0, true);
  EXPECT_TRUE(none.result.empty());
  EXPECT_EQ(none.diagnostics.flat_source_count, 2u);
  EXPECT_EQ(none.diagnostics.source_candidate_limit, 0u);

  // HNSW inputs whose estimates exceed the budget leave the road to flat.
  auto load = planner_flat_load(1);
  auto hnsw_rows = test::clustered_vector_artifact_rows(3, 50, 2, 2);
  auto runtime = std::make_shared<const CachedHnswArtifact>(
      CachedHnswArtifact::build(test::vector_artifact_test_hnsw(VectorDistanceMetric::Cosine, 2, hnsw_rows)));
  load.hnsw_inputs.push_back({std::nullopt, runtime, 500, false});
  load.artifact_diagnostics.push_back({"artifact-1", "loaded", false});
  load.hnsw_reason.reset();
  VectorIndexPolicy tight;
  // The default threshold is kPlannerNoLimit, which keeps HNSW out of reach, so it has to be
  // lowered before the budget can matter.
  tight.source_hnsw_threshold = 100;
  // One byte short of the estimate. The planner then falls back to the flat input instead of
  // failing the query.
  tight.hnsw_memory_budget_bytes = runtime->estimated_bytes() - 1;
  auto budget = plan(rows, {}, load, tight, 1000, 3, false);
  EXPECT_EQ(budget.diagnostics.resolved_index_kind_summary, "flat");
  EXPECT_EQ(budget.diagnostics.last_query_fallback_reason, "hnsw_memory_budget_exceeded");
  EXPECT_EQ(budget.diagnostics.hnsw_source_count, 0u);
  // A budget equal to the estimate is enough, so the limit is inclusive.
  tight.hnsw_memory_budget_bytes = runtime->estimated_bytes();
  auto within = plan(rows, {}, load, tight, 1000, 3, false);
  EXPECT_EQ(within.diagnostics.resolved_index_kind_summary, "hnsw");
  EXPECT_EQ(within.diagnostics.hnsw_source_count, 1u);
  // Covers just the road taken: the HNSW input's 500, without the flat input's 1000.
  EXPECT_EQ(within.diagnostics.derived_bytes, 500u);
  EXPECT_EQ(within.diagnostics.last_query_fallback_reason, std::nullopt);
}

// The artifact holds a0 to a9 at version 5, while the delta has a0 at 7 and a tombstone for a1 at
// 8. The higher version must win for each key.
TEST(VectorQueryPlannerTest, MergeKeepsTheNewestVersionOfEachKey) {
  // a0 rewritten after the artifact (and no longer "old"), a1 deleted.
  const std::vector<VectorRowPair> rows = {planner_row("a0", 7, {0.0f, 1.0f}, R"({"old":false})")};
  const std::vector<VectorTombstone> tombstones = {
      {test::vector_key("a1"), core::CommitVersion(8), core::Timestamp(80)}};
  auto merged = plan(rows, tombstones, planner_flat_load(1), VectorIndexPolicy{}, 1000, 10, false);
  // Ten artifact keys less the deleted a1. The rewritten a0 replaces its old copy and does not add
  // to the count.
  ASSERT_EQ(merged.result.size(), 9u);
  // The new a0 is (0, 1), orthogonal to the query, so it scores 0 and comes last. Its old copy
  // would have come first with 1.
  EXPECT_EQ(merged.result.back().key, "a0");
  EXPECT_EQ(merged.result.back().version.get(), 7u);
  // The exact score of the newer row.
  EXPECT_FLOAT_EQ(merged.result.back().score, 0.0f);
  for (const auto& match : merged.result) EXPECT_NE(match.key, "a1");

  VectorFilter old_only;
  old_only.conditions.push_back(VectorFilterCondition::create("old", true).value());
  auto filtered = plan(rows, tombstones, planner_flat_load(1), VectorIndexPolicy{}, 1000, 10, false, old_only);
  // The 9 live keys less a0, whose newer metadata fails the filter. The old copy of a0 would pass
  // it, so dropping a non-matching new row before versions are compared would bring the stale one
  // back.
  EXPECT_EQ(filtered.result.size(), 8u);
  for (const auto& match : filtered.result) EXPECT_NE(match.key, "a0");
}

// Asks for five matches where three keys live, so the indexed road must come up short. A full
// snapshot carries the live rows itself, which makes an exact rerun over them possible.
TEST(VectorQueryPlannerTest, UnderfilledIndexedRoadOfAFullSnapshotRerunsExact) {
  // The full snapshot: three live keys and two deleted after the artifact.
  std::vector<VectorRowPair> rows;
  for (int r : {0, 2, 4}) rows.push_back(planner_row("a" + std::to_string(r), 5, {1.0f, 0.1f * static_cast<float>(r)}));
  const std::vector<VectorTombstone> tombstones = {{test::vector_key("a1"), core::CommitVersion(6), core::Timestamp(60)},
                                                   {test::vector_key("a3"), core::CommitVersion(6), core::Timestamp(60)}};
  VectorIndexArtifactLoadSet load;
  std::vector<FlatVectorArtifactRow> artifact_rows;
  for (int r = 0; r < 5; ++r) {
    artifact_rows.push_back(test::vector_artifact_test_row("a" + std::to_string(r), {1.0f, 0.1f * static_cast<float>(r)}, 5));
  }
  load.flat_inputs.push_back({std::nullopt, planner_flat(std::move(artifact_rows)), 100});
  load.artifact_diagnostics.push_back({"artifact-1", "loaded", false});
  load.hnsw_reason = "policy_not_hnsw";
  VectorIndexPolicy policy;
  // Both thresholds drop to 1 so that a collection of size 3 is not sent straight to the exact
  // road.
  policy.collection_exact_threshold = 1;
  policy.source_flat_threshold = 1;

  auto rerun = plan(rows, tombstones, load, policy, 3, 5, true);
  // The rerun still finds three matches, since no more exist; a short result after it is final.
  EXPECT_EQ(planner_keys(rerun.result), (std::vector<std::string>{"a0@5", "a2@5", "a4@5"}));
  EXPECT_EQ(rerun.diagnostics.resolved_index_kind_summary, "exact");
  EXPECT_EQ(rerun.diagnostics.exact_fallback_count, 1u);
  EXPECT_EQ(rerun.diagnostics.last_query_fallback_reason, "indexed_underfill");
  EXPECT_FALSE(rerun.diagnostics.last_query_used_index);
  // The first execution's counts stay.
  EXPECT_EQ(rerun.diagnostics.flat_source_count, 1u);
  // Added by the rerun, next to the flat source counted in the first execution.
  EXPECT_EQ(rerun.diagnostics.exact_source_count, 1u);

  // The entry's indexed attempt (not a full snapshot) is left as it is.
  auto attempt = plan(rows, tombstones, load, policy, 3, 5, false);
  EXPECT_EQ(attempt.diagnostics.resolved_index_kind_summary, "flat");
  EXPECT_EQ(attempt.diagnostics.exact_fallback_count, 0u);
  // The switch governs this run too, although the query has no filter.
  policy.filtered_underfill_fallback = false;
  auto kept = plan(rows, tombstones, load, policy, 3, 5, true);
  EXPECT_EQ(kept.diagnostics.resolved_index_kind_summary, "flat");
  // With the fallback off, the flat road alone gives the same three keys, as the tombstones
  // already hide a1 and a3.
  EXPECT_EQ(planner_keys(kept.result), planner_keys(rerun.result));
}

TEST(VectorQueryPlannerTest, ManifestResolutionCountsEachSourceOnce) {
  VectorArtifactRef ref;
  ref.source_id = "s";
  ref.vector_count = 100;
  VectorIndexManifestResolution resolution;
  resolution.status = VectorManifestStatus::Loaded;
  // Two refs to one source describe the same vectors, so they count as 100 and not 200.
  resolution.refs = {ref, ref};
  EXPECT_EQ(resolution.indexed_vector_count(), 100u);
  resolution.refs[1].source_id = "t";
  EXPECT_EQ(resolution.indexed_vector_count(), 200u);
  resolution.refs[1].vector_count = kPlannerNoLimit;
  // The sum saturates. Plain unsigned addition of 100 and the maximum would wrap round to 99.
  EXPECT_EQ(resolution.indexed_vector_count(), kPlannerNoLimit);
  EXPECT_EQ(VectorIndexManifestResolution{}.indexed_vector_count(), 0u);
  EXPECT_EQ(name(VectorManifestStatus::Stale), "stale");
  const VectorIndexPolicy defaults;
  EXPECT_EQ(defaults.source_hnsw_threshold, kPlannerNoLimit);
  // This is 128 * 1024 * 1024 bytes, or 128 MiB.
  EXPECT_EQ(defaults.hnsw_artifact_load_budget_bytes, 134'217'728u);
}

}  // namespace
}  // namespace morvex::engine::data::vector
