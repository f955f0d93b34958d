/*
 * Checks queries that may use stored artifacts against the answer computed from the rows alone.
 * The fixture writes 100 rows in one commit; a test then adds artifacts and a manifest naming
 * them, changes rows or forks the branch, and asks with a policy that allows an index. The answer
 * has to equal the exact road's match for match, while the diagnostics tell which road was taken
 * and why. Artifacts cover the rows up to one commit, so the order of writes, artifact, manifest
 * and fork decides what a query must see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "engine/data/vector/vector_service.h"
#include "fixtures/result_matchers.h"
#include "vector_artifact_test_values.h"
#include "vector_index_query_test_support.h"

namespace morvex::engine::data::vector {
namespace {

using test::vector_collection;
using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

// Above the threshold of 64 in the HNSW policy below, so that policy can pick an HNSW artifact.
constexpr uint64_t kIndexQueryRows = 100;

// With the threshold at its maximum, no collection is large enough to leave the exact road.
VectorIndexPolicy index_query_exact_policy() {
  VectorIndexPolicy policy;
  policy.collection_exact_threshold = std::numeric_limits<uint64_t>::max();
  return policy;
}

VectorIndexPolicy index_query_hnsw_policy() {
  VectorIndexPolicy policy;
  policy.source_hnsw_threshold = 64;
  return policy;
}

// Rows turn around a circle by 0.37 radians each, with a third component that repeats every 7
// rows; row 17 has about 6.29 radians and 0.3. The constant 1 keeps a vector from having zero
// length.
std::vector<float> index_query_embedding(uint64_t i) {
  return {std::cos(0.37f * static_cast<float>(i)), std::sin(0.37f * static_cast<float>(i)),
          static_cast<float>(i % 7) * 0.1f, 1.0f};
}

VectorFilter index_query_filter(const std::string& field, double value) {
  VectorFilter filter;
  filter.conditions.push_back(VectorFilterCondition::create(field, value).value());
  return filter;
}

// The same matches, field for field.
void expect_same_matches(const VectorSearchResult& got, const VectorSearchResult& expected) {
  // Order counts, since entries are compared by position, and scores must be equal rather than
  // close. The size check is fatal so the loop cannot run past the shorter list.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].key, expected[i].key) << i;
    EXPECT_EQ(got[i].score, expected[i].score) << i;
    EXPECT_EQ(got[i].version, expected[i].version) << i;
    EXPECT_EQ(got[i].embedding, expected[i].embedding) << i;
  }
}

// Holds the database, the collection name and the version of the first batch. GoogleTest makes a
// new fixture object for each test, so data_ is constructed and filled anew, and the cache
// counters a test reads are not carried over from another.
class VectorIndexQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(data_.service().collections().create_collection(docs_, test::vector_config(4)));
    std::vector<VectorUpsertEntry> entries;
    for (uint64_t i = 0; i < kIndexQueryRows; ++i) {
      char key[8];
      // Padding to three digits makes key order follow row order. r099 takes five bytes with its
      // terminator, within the eight.
      std::snprintf(key, sizeof key, "r%03llu", static_cast<unsigned long long>(i));
      entries.push_back({vector_key(key), vector_embedding(index_query_embedding(i)),
                         vector_metadata("{\"odd\":" + std::to_string(i % 2) + "}")});
    }
    ASSERT_OK_AND_ASSIGN(auto batch, data_.service().writes().batch_upsert(docs_, entries));
    // One batch means one version for all rows. Artifacts are recorded with this version, and what
    // commits later has to be merged in by the query.
    covered_ = batch.commit()->version;
  }

  core::BranchId default_storage_branch() { return data_.service().branch_record().value().storage_branch_id; }

  // A failed query is recorded as a test failure and yields an empty pair, so the caller goes on
  // to its own checks instead of reading a missing value.
  std::pair<VectorSearchResult, VectorIndexDiagnostics> ask(const std::vector<float>& query, uint64_t k,
                                                            const std::optional<VectorFilter>& filter,
                                                            const VectorIndexPolicy& policy,
                                                            const std::string& branch = "default") {
    auto answer = data_.service(branch).queries().query_with_selector_and_policy(docs_, vector_embedding(query), k,
                                                                                 filter, read_latest(), policy);
    EXPECT_TRUE(answer.has_value()) << answer.error().debug_string();
    return answer ? std::move(answer).value() : std::pair<VectorSearchResult, VectorIndexDiagnostics>{};
  }

  // The reference side of the comparisons. The diagnostics are checked too, since a reference that
  // came from an index would prove nothing.
  VectorSearchResult exact(const std::vector<float>& query, uint64_t k, const std::optional<VectorFilter>& filter,
                           const std::string& branch = "default") {
    auto [result, diagnostics] = ask(query, k, filter, index_query_exact_policy(), branch);
    EXPECT_EQ(diagnostics.resolved_index_kind_summary, "exact");
    EXPECT_FALSE(diagnostics.last_query_used_index);
    return result;
  }

  test::VectorIndexQueryDatabase data_;
  VectorCollectionName docs_ = vector_collection("docs");
  // Set in SetUp; used as the upper end of what an artifact covers and, in the fork test, as a
  // fork point.
  core::CommitVersion covered_;
};

// A manifest or artifact that cannot serve only shows in the diagnostics;
// the answer is the rows' exact one.
TEST_F(VectorIndexQueryTest, ArtifactsAndManifestsNeverFailAQuery) {
  const auto flat_spec = data_.spec_from_rows("default", "docs", "flat-a", default_storage_branch());
  const auto hnsw_spec = data_.spec_from_rows("default", "docs", "hnsw-a", default_storage_branch());
  const auto flat_file = test::write_flat_vector_artifact(flat_spec);
  const auto hnsw_file = test::write_hnsw_vector_artifact(hnsw_spec);
  const auto flat_ref = test::artifact_ref_for(flat_spec, flat_file, VectorArtifactKind::Flat, covered_);
  const auto hnsw_ref = test::artifact_ref_for(hnsw_spec, hnsw_file, VectorArtifactKind::Hnsw, covered_);
  const std::vector<float> query = index_query_embedding(17);
  // Taken before a manifest is stored. The vector rows do not change in this test, so one
  // reference does for all cases.
  const auto reference = exact(query, 5, std::nullopt);

  // One artifact problem: the file to put on disk, the ref the manifest gives for it, and the
  // status expected in the diagnostics.
  struct Case {
    std::string label;
    VectorArtifactKind kind;
    std::vector<uint8_t> file;  // empty: no file
    VectorArtifactRef ref;
    VectorIndexPolicy policy;
    std::string status;
  };
  std::vector<Case> cases;
  for (auto kind : {VectorArtifactKind::Flat, VectorArtifactKind::Hnsw}) {
    const bool flat = kind == VectorArtifactKind::Flat;
    const auto& file = flat ? flat_file : hnsw_file;
    const auto& ref = flat ? flat_ref : hnsw_ref;
    const auto policy = flat ? VectorIndexPolicy{} : index_query_hnsw_policy();
    cases.push_back({"missing", kind, {}, ref, policy, "missing"});
    // One byte short of the file, the largest budget that still has to refuse it.
    auto tight = policy;
    (flat ? tight.flat_artifact_load_budget_bytes : tight.hnsw_artifact_load_budget_bytes) = file.size() - 1;
    cases.push_back({"over budget", kind, file, ref, tight, "over_budget"});
    // Here and in the next case the file is sound but the ref disagrees with it in one value,
    // which counts as stale, not corrupt.
    auto other_checksum = ref;
    other_checksum.checksum ^= 1;
    cases.push_back({"another checksum", kind, file, other_checksum, policy, "stale"});
    auto other_count = ref;
    other_count.vector_count += 1;
    cases.push_back({"another row count", kind, file, other_count, policy, "stale"});
    // A sound file of another collection generation.
    auto regenerated = flat ? flat_spec : hnsw_spec;
    // File and ref agree with each other this time; it is the collection they no longer fit.
    regenerated.collection_generation += 1;
    const auto regenerated_file =
        flat ? test::write_flat_vector_artifact(regenerated) : test::write_hnsw_vector_artifact(regenerated);
    cases.push_back({"another generation", kind, regenerated_file,
                     test::artifact_ref_for(regenerated, regenerated_file, kind, covered_), policy, "stale"});
    // Every byte of the magic, the version and the trailer.
    std::vector<size_t> positions;
    for (size_t i = 0; i < 10; ++i) positions.push_back(i);
    for (size_t i = file.size() - 8; i < file.size(); ++i) positions.push_back(i);
    for (size_t position : positions) {
      auto flipped = file;
      // XOR with 0x20 changes one bit, so the byte is sure to differ. With 10 leading and 8
      // trailing positions that is 18 cases for each kind, next to the five above.
      flipped[position] ^= 0x20;
      cases.push_back({"byte " + std::to_string(position) + " flipped", kind, flipped, ref, policy, "corrupt"});
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.kind)) + ": " + c.label);
    const auto dir = data_.artifact_dir(c.kind);
    // Cases of one kind share an artifact id, so the directory is emptied first; otherwise a case
    // could find the file of the one before.
    std::filesystem::remove_all(dir);
    if (!c.file.empty()) data_.write_file(c.ref.artifact_id, c.kind, c.file);
    data_.store_manifest("default", data_.manifest_for("default", "docs", {c.ref}));
    auto [result, diagnostics] = ask(query, 5, std::nullopt, c.policy);
    expect_same_matches(result, reference);
    // The manifest itself loads in these cases, so the fallback reason must point at the artifact.
    EXPECT_EQ(diagnostics.manifest_status, "loaded");
    EXPECT_EQ(diagnostics.manifest_ref_count, 1u);
    EXPECT_EQ(diagnostics.resolved_index_kind_summary, "exact");
    EXPECT_FALSE(diagnostics.last_query_used_index);
    EXPECT_EQ(diagnostics.last_query_fallback_reason, "artifact_unavailable");
    EXPECT_EQ(diagnostics.artifact_sources,
              (std::vector<VectorArtifactSourceDiagnostic>{{c.ref.artifact_id, c.status, false}}));
    EXPECT_EQ(diagnostics.hnsw_graph_builds, 0u);
  }

  // Manifests that cannot serve: the artifacts are not even looked at.
  data_.write_file(flat_ref.artifact_id, VectorArtifactKind::Flat, flat_file);
  auto regenerated_manifest = data_.manifest_for("default", "docs", {flat_ref});
  // Each of the three manifests is right but for one value: the collection generation, the
  // dimension (3 instead of 4) or the branch generation.
  regenerated_manifest.collection_generation += 1;
  auto other_dimension = data_.manifest_for("default", "docs", {flat_ref});
  other_dimension.artifact_refs[0].vector_dimension = 3;
  auto other_branch = data_.manifest_for("default", "docs", {flat_ref});
  other_branch.branch_generation += 1;
  // Bytes that cannot be decoded give corrupt, a readable manifest of another state gives stale,
  // and a row that is gone gives missing.
  const struct {
    std::string label;
    std::optional<std::vector<uint8_t>> value;  // absent: the row deleted
    std::string status;
  } manifest_cases[] = {
      {"undecodable", std::vector<uint8_t>{0x01, '{'}, "corrupt"},
      {"empty value", std::vector<uint8_t>{}, "corrupt"},
      {"another collection generation", encode_vector_index_manifest(regenerated_manifest).value(), "stale"},
      {"another dimension", encode_vector_index_manifest(other_dimension).value(), "stale"},
      {"another branch generation", encode_vector_index_manifest(other_branch).value(), "stale"},
      {"deleted", std::nullopt, "missing"},
  };
  for (const auto& c : manifest_cases) {
    SCOPED_TRACE(c.label);
    if (c.value) {
      data_.store_manifest_value("default", "docs", *c.value);
    } else {
      auto svc = data_.service();
      auto record = svc.branch_record().value();
      // Deletes the manifest row in the branch's own storage, so the next query finds none.
      ASSERT_OK(svc.store().commit_batch(record, {persistence::RowDelete{persistence::RowAddress{
                                                     persistence::vector_index_manifest_key("default", "docs"),
                                                     record.storage_branch_id, persistence::RowClass::SpaceControl}}}));
    }
    auto [result, diagnostics] = ask(query, 5, std::nullopt, VectorIndexPolicy{});
    expect_same_matches(result, reference);
    EXPECT_EQ(diagnostics.manifest_status, c.status);
    // A stale manifest decodes, yet its generation and refs are still not reported.
    EXPECT_EQ(diagnostics.manifest_generation, std::nullopt);
    EXPECT_EQ(diagnostics.manifest_ref_count, 0u);
    EXPECT_EQ(diagnostics.last_query_fallback_reason, c.status);
    EXPECT_TRUE(diagnostics.artifact_sources.empty());
  }
}

// The flat road: artifact hits merged with what was written after them, the
// newest version of each key winning and every score exact.
TEST_F(VectorIndexQueryTest, FlatRoadMergesTheRowsWrittenAfterTheArtifacts) {
  const auto flat_spec = data_.spec_from_rows("default", "docs", "flat-a", default_storage_branch());
  const auto flat_ref = data_.write_artifact(flat_spec, VectorArtifactKind::Flat, covered_);
  // Offers an HNSW artifact as well; under the default policy it must stay unselected, as the
  // sources below show.
  const auto hnsw_ref = data_.write_artifact(data_.spec_from_rows("default", "docs", "hnsw-a", default_storage_branch()),
                                             VectorArtifactKind::Hnsw, covered_);
  data_.store_manifest("default", data_.manifest_for("default", "docs", {flat_ref, hnsw_ref}));

  // After the artifacts: r017 moves away and loses its "odd" match, r018 is
  // deleted, r100 is new and nearest.
  const std::vector<float> query = index_query_embedding(17);
  auto svc = data_.service();
  // r017 is the query's own row in the artifact, so the old copy would rank near the top if the
  // newer version did not win. Its new vector has a cosine of about -0.69 with the query.
  ASSERT_OK(svc.writes().upsert(docs_, vector_key("r017"), vector_embedding({-1.0f, 0.0f, 0.0f, 0.0f}),
                                vector_metadata(R"({"odd":0})")));
  // The query vector itself, present only after the artifact was written; odd is 1, so it leads
  // with and without the filter.
  ASSERT_OK(svc.writes().upsert(docs_, vector_key("r100"), vector_embedding(query), vector_metadata(R"({"odd":1})")));
  auto record = svc.branch_record().value();
  // Removed with a bare row delete, which has to hide the copy of r018 the artifact still holds.
  ASSERT_OK(svc.store().commit_batch(
      record, {persistence::RowDelete{svc.store().vector_address(record, docs_, vector_key("r018"))}}));

  for (const auto& filter : {std::optional<VectorFilter>{}, std::optional(index_query_filter("odd", 1))}) {
    SCOPED_TRACE(filter ? "odd only" : "no filter");
    auto [result, diagnostics] = ask(query, 5, filter, VectorIndexPolicy{});
    expect_same_matches(result, exact(query, 5, filter));
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result[0].key, "r100");
    for (const auto& match : result) {
      EXPECT_NE(match.key, "r017");
      EXPECT_NE(match.key, "r018");
    }
    EXPECT_EQ(diagnostics.manifest_status, "loaded");
    EXPECT_EQ(diagnostics.manifest_generation, 3u);
    EXPECT_EQ(diagnostics.manifest_ref_count, 2u);
    EXPECT_EQ(diagnostics.manifest_owned_ref_count, 2u);
    EXPECT_EQ(diagnostics.active_delta_count, 5u);
    EXPECT_EQ(diagnostics.resolved_index_kind_summary, "flat");
    EXPECT_TRUE(diagnostics.last_query_used_index);
    EXPECT_EQ(diagnostics.last_query_fallback_reason, std::nullopt);
    EXPECT_EQ(diagnostics.active_delta_source_count, 1u);
    EXPECT_EQ(diagnostics.flat_source_count, 1u);
    EXPECT_EQ(diagnostics.indexed_source_count, 1u);
    EXPECT_EQ(diagnostics.hnsw_source_count, 0u);
    EXPECT_EQ(diagnostics.indexed_vector_count, kIndexQueryRows);
    EXPECT_EQ(diagnostics.derived_bytes, flat_ref.derived_bytes);
    EXPECT_EQ(diagnostics.source_candidate_limit, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(diagnostics.artifact_sources,
              (std::vector<VectorArtifactSourceDiagnostic>{{"flat-a", "loaded", true}, {"hnsw-a", "not_selected", false}}));
  }
  // Both filters were served by one flat artifact held in the cache.
  EXPECT_EQ(data_.db().vector_artifacts().flat_cached_ids().size(), 1u);

  // k = 0 reads no manifest; a query of another length fails even then.
  auto [none, diagnostics] = ask(query, 0, std::nullopt, VectorIndexPolicy{});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(diagnostics.manifest_status, "not_checked");
  EXPECT_EQ(diagnostics.exact_source_count, 1u);
  EXPECT_EQ(diagnostics.source_candidate_limit, 0u);
  EXPECT_EQ(diagnostics.last_query_fallback_reason, "collection_below_exact_threshold");
  test::expect_error(svc.queries().query(docs_, vector_embedding({1.0f, 0.0f, 0.0f}), 0, std::nullopt),
                     "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 4, got 3");
  // Public queries agree with the exact road.
  ASSERT_OK_AND_ASSIGN(auto public_result, svc.queries().query(docs_, vector_embedding(query), 5, std::nullopt));
  expect_same_matches(public_result, exact(query, 5, std::nullopt));
}

// The rows after the artifacts are read once per state of the branch: a
// repeated query takes them from the cache, and every commit on the branch,
// of this collection or not, makes the next query read them again.
TEST_F(VectorIndexQueryTest, RowsAfterTheArtifactsAreReadAgainOnlyAfterACommit) {
  const auto flat_ref = data_.write_artifact(data_.spec_from_rows("default", "docs", "flat-a", default_storage_branch()),
                                             VectorArtifactKind::Flat, covered_);
  data_.store_manifest("default", data_.manifest_for("default", "docs", {flat_ref}));
  const auto& deltas = data_.db().vector_artifacts().active_deltas();
  const std::vector<float> query = index_query_embedding(17);
  auto svc = data_.service();
  // Asks on the flat road and checks the answer against the rows; returns
  // whether the rows after the artifacts were read.
  auto ask_flat = [&] {
    // The counter is compared after both queries, so a read by either one counts.
    const uint64_t misses = deltas.misses();
    auto [result, diagnostics] = ask(query, 5, std::nullopt, VectorIndexPolicy{});
    EXPECT_EQ(diagnostics.resolved_index_kind_summary, "flat");
    expect_same_matches(result, exact(query, 5, std::nullopt));
    return std::pair{result, deltas.misses() != misses};
  };

  EXPECT_TRUE(ask_flat().second);
  const uint64_t hits = deltas.hits();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ask_flat().second);
  // The rows' own answer in each ask is a query too.
  EXPECT_EQ(deltas.hits(), hits + 6);

  // Ties r017, the query's own row, and goes first by key.
  ASSERT_OK(svc.writes().upsert(docs_, vector_key("a900"), vector_embedding(query), std::nullopt));
  auto [added, read_after_upsert] = ask_flat();
  EXPECT_TRUE(read_after_upsert);
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added[0].key, "a900");
  EXPECT_FALSE(ask_flat().second);

  // A delete is a commit as well, so the cached rows may not be used again, or a900 would still
  // show.
  ASSERT_OK(svc.writes().remove(docs_, vector_key("a900")));
  auto [removed, read_after_delete] = ask_flat();
  EXPECT_TRUE(read_after_delete);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed[0].key, "r017");

  // Another collection's commit changes nothing here, but moves the branch.
  ASSERT_OK(svc.collections().create_collection(vector_collection("other"), test::vector_config(4)));
  // Creating the other collection was a commit on this branch, so the first ask reads again and
  // the second does not.
  EXPECT_TRUE(ask_flat().second);
  EXPECT_FALSE(ask_flat().second);
}

// A child's copy of its parent's manifest serves the child's own state: rows
// the child wrote after the fork, and none the parent wrote after it.
TEST_F(VectorIndexQueryTest, ForkedManifestServesTheChildWithinItsVersionBounds) {
  const core::BranchId parent = default_storage_branch();
  const auto flat_ref = data_.write_artifact(data_.spec_from_rows("default", "docs", "flat-a", parent),
                                             VectorArtifactKind::Flat, covered_);
  data_.store_manifest("default", data_.manifest_for("default", "docs", {flat_ref}));
  // Kept because the parent moves r005 below, while the child must still find the row at this
  // place.
  const std::vector<float> old_r005 = index_query_embedding(5);
  auto branches = data_.db().branches().value();
  // The manifest has to be stored before this, or the child would have none to inherit.
  ASSERT_OK(branches.fork_current(test::name("default"), test::name("child")));

  // Parent and child diverge after the fork.
  ASSERT_OK_AND_ASSIGN(auto moved,
                       data_.service().writes().upsert(docs_, vector_key("r005"),
                                                       vector_embedding({-1.0f, 0.0f, 0.0f, 0.0f}), std::nullopt));
  ASSERT_OK(data_.service("child").writes().upsert(docs_, vector_key("child-only"), vector_embedding(old_r005),
                                                   std::nullopt));
  auto [child_result, child_diagnostics] = ask(old_r005, 5, std::nullopt, VectorIndexPolicy{}, "child");
  expect_same_matches(child_result, exact(old_r005, 5, std::nullopt, "child"));
  ASSERT_GE(child_result.size(), 2u);
  // Both rows hold the query's vector and tie, so a set is compared and their order is left open.
  EXPECT_EQ((std::set<std::string>{child_result[0].key, child_result[1].key}),
            (std::set<std::string>{"child-only", "r005"}));
  EXPECT_EQ(child_diagnostics.manifest_status, "loaded");
  EXPECT_EQ(child_diagnostics.manifest_generation, 1u);
  // The one ref came from the parent, so it counts as inherited and not as owned.
  EXPECT_EQ(child_diagnostics.manifest_inherited_ref_count, 1u);
  EXPECT_EQ(child_diagnostics.manifest_owned_ref_count, 0u);
  EXPECT_EQ(child_diagnostics.resolved_index_kind_summary, "flat");
  EXPECT_TRUE(child_diagnostics.last_query_used_index);
  auto [parent_result, parent_diagnostics] = ask(old_r005, 5, std::nullopt, VectorIndexPolicy{});
  expect_same_matches(parent_result, exact(old_r005, 5, std::nullopt));
  EXPECT_TRUE(parent_diagnostics.last_query_used_index);
  // The separation works both ways: the child's later write must not show in the parent.
  for (const auto& match : parent_result) EXPECT_NE(match.key, "child-only");

  // An artifact built after a fork point: the fork's cap hides its newer
  // copy of r005, and the fork still finds its own older r005.
  const auto newer_ref = data_.write_artifact(data_.spec_from_rows("default", "docs", "flat-b", parent),
                                              VectorArtifactKind::Flat, moved.commit.version);
  data_.store_manifest("default", data_.manifest_for("default", "docs", {newer_ref}));
  // Forks from before the move of r005, though the manifest in place names an artifact from after
  // it.
  ASSERT_OK(branches.fork_at_version(test::name("default"), test::name("early"), covered_));
  auto [early_result, early_diagnostics] = ask(old_r005, 5, std::nullopt, VectorIndexPolicy{}, "early");
  expect_same_matches(early_result, exact(old_r005, 5, std::nullopt, "early"));
  ASSERT_FALSE(early_result.empty());
  EXPECT_EQ(early_result[0].key, "r005");
  // The version tells the two copies apart: covered_ belongs to the fixture's batch, not to the
  // later update.
  EXPECT_EQ(early_result[0].version, covered_);
  EXPECT_EQ(early_diagnostics.manifest_status, "loaded");
  EXPECT_TRUE(early_diagnostics.last_query_used_index);
}

}  // namespace
}  // namespace morvex::engine::data::vector
