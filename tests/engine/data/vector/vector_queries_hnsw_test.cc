/*
 * Measures how many of the true nearest rows the HNSW road finds, by asking the same queries of
 * the exact road. One test stores 1000 clustered rows and an artifact over them, then runs five
 * cases of filter and k, each with 15 queries under both policies. The exact answers serve as the
 * reference for recall and, where too few rows match, for the rerun's result. The unfiltered
 * queries and their exact keys are kept and used again at the end on a runtime index built without
 * the service.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <set>

#include "engine/data/vector/hnsw_runtime_index.h"
#include "engine/data/vector/vector_service.h"
#include "fixtures/result_matchers.h"
#include "vector_artifact_test_values.h"
#include "vector_index_query_test_support.h"

namespace morvex::engine::data::vector {
namespace {

constexpr size_t kHnswQueryRows = 1000;
constexpr size_t kHnswQueryDimension = 16;
constexpr size_t kHnswQueryCount = 15;

// Matches rows whose field equals 0, which fixes the shares: i % 10 is 0 for 100 of the 1000 rows,
// i % 100 for 10.
VectorFilter hnsw_query_filter(const std::string& field) {
  VectorFilter filter;
  filter.conditions.push_back(VectorFilterCondition::create(field, 0.0).value());
  return filter;
}

// Seeded clustered data read through the HNSW road (an artifact with m 16
// and ef_construction 200, a policy that admits HNSW and is otherwise the
// default) against the exact road.
TEST(VectorServiceHnswQueryTest, RecallAndTheUnderfillRule) {
  test::VectorIndexQueryDatabase data;
  const auto docs = test::vector_collection("docs");
  ASSERT_OK(data.service().collections().create_collection(docs, test::vector_config(kHnswQueryDimension)));
  const auto rows = test::clustered_vector_artifact_rows(7, kHnswQueryRows, kHnswQueryDimension, 20);
  std::vector<VectorUpsertEntry> entries;
  for (size_t i = 0; i < rows.size(); ++i) {
    // "half" matches about 50%, "tenth" 10%, "hundredth" 1%.
    entries.push_back({test::vector_key(rows[i].key), test::vector_embedding(rows[i].embedding),
                       test::vector_metadata("{\"half\":" + std::to_string(i % 2) + ",\"tenth\":" +
                                             std::to_string(i % 10) + ",\"hundredth\":" + std::to_string(i % 100) +
                                             "}")});
  }
  ASSERT_OK_AND_ASSIGN(auto batch, data.service().writes().batch_upsert(docs, entries));
  const auto storage_branch = data.service().branch_record().value().storage_branch_id;
  // The rows went in as one batch, so its single commit version covers them all.
  const auto ref = data.write_artifact(data.spec_from_rows("default", "docs", "hnsw-a", storage_branch),
                                       VectorArtifactKind::Hnsw, batch.commit()->version,
                                       test::HnswArtifactFileSettings{.m = 16, .ef_construction = 200, .ef_search = 40});
  data.store_manifest("default", data.manifest_for("default", "docs", {ref}));

  // 1000 rows exceed the threshold of 64, so this policy lets HNSW serve; the largest possible
  // exact threshold keeps the other policy off the indexes.
  VectorIndexPolicy hnsw;
  hnsw.source_hnsw_threshold = 64;
  VectorIndexPolicy exact;
  exact.collection_exact_threshold = std::numeric_limits<uint64_t>::max();
  std::mt19937_64 random(11);
  std::normal_distribution<float> jitter(0.0f, 0.05f);
  auto svc = data.service();
  std::vector<std::vector<float>> unfiltered_queries;
  std::vector<std::set<std::string>> unfiltered_keys;

  const struct {
    std::string label;
    std::optional<VectorFilter> filter;
    uint64_t k;
  } cases[] = {{"unfiltered", std::nullopt, 10},
               {"about 50%", hnsw_query_filter("half"), 10},
               {"about 10%", hnsw_query_filter("tenth"), 10},
               {"about 1%", hnsw_query_filter("hundredth"), 10},
               {"about 1%, more than match", hnsw_query_filter("hundredth"), 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t found = 0;
    size_t wanted = 0;
    for (size_t q = 0; q < kHnswQueryCount; ++q) {
      // Steps of 67 reach row 938 at q = 14, so the 15 start rows are distinct. The noise keeps a
      // query from being a plain copy of its row.
      auto query = rows[(q * 67) % rows.size()].embedding;
      for (float& value : query) value += jitter(random);
      const auto embedding = test::vector_embedding(query);
      ASSERT_OK_AND_ASSIGN(auto reference, svc.queries().query_with_selector_and_policy(docs, embedding, c.k, c.filter,
                                                                                        read_latest(), exact));
      ASSERT_OK_AND_ASSIGN(auto answer, svc.queries().query_with_selector_and_policy(docs, embedding, c.k, c.filter,
                                                                                     read_latest(), hnsw));
      const auto& [result, diagnostics] = answer;
      std::set<std::string> expected_keys;
      for (const auto& match : reference.first) expected_keys.insert(match.key);
      // Both counts run over all queries of a case: found is the keys shared with the exact
      // answers, wanted the size of those answers.
      for (const auto& match : result) found += expected_keys.count(match.key);
      wanted += reference.first.size();
      if (!c.filter) {
        unfiltered_queries.push_back(query);
        unfiltered_keys.push_back(expected_keys);
      }
      // The graph is built by the very first query and reused afterwards, which ties this check to
      // the unfiltered case coming first.
      EXPECT_EQ(diagnostics.hnsw_graph_builds, c.label == "unfiltered" && q == 0 ? 1u : 0u);
      // Holds in all cases, rerun or not, so it does not tell whether a rerun took place;
      // exact_fallback_count below does.
      EXPECT_TRUE(diagnostics.filtered_underfill_fallback);
      if (c.k == 30) {
        // Fewer rows match than k: the indexed attempt comes up short, the
        // full road's HNSW plan too, and the underfill rule reruns exactly.
        ASSERT_EQ(reference.first.size(), kHnswQueryRows / 100);
        EXPECT_EQ(diagnostics.resolved_index_kind_summary, "exact");
        EXPECT_EQ(diagnostics.exact_fallback_count, 1u);
        EXPECT_EQ(diagnostics.last_query_fallback_reason, "indexed_underfill");
        EXPECT_FALSE(diagnostics.last_query_used_index);
        EXPECT_EQ(diagnostics.hnsw_source_count, 1u);
        EXPECT_EQ(diagnostics.exact_source_count, 1u);
        EXPECT_EQ(result, reference.first);
      } else {
        EXPECT_EQ(diagnostics.resolved_index_kind_summary, "hnsw");
        EXPECT_TRUE(diagnostics.last_query_used_index);
        EXPECT_EQ(diagnostics.exact_fallback_count, 0u);
        EXPECT_EQ(diagnostics.artifact_sources,
                  (std::vector<VectorArtifactSourceDiagnostic>{{"hnsw-a", "loaded", true}}));
        // In the 1% case exactly ten rows match, so a full answer of k = 10 has to contain them
        // all.
        ASSERT_EQ(result.size(), c.k);
        // Every returned score is exact.
        for (const auto& match : result) {
          // Recomputed from the returned embedding and compared for equality, so an approximate
          // score from the index would show.
          EXPECT_EQ(match.score, vector_score(query, match.embedding, VectorDistanceMetric::Cosine).value());
        }
      }
    }
    // Each case wants 150 keys, 15 queries times ten, even with k = 30, as only ten rows match
    // there. The bar of 0.95 therefore needs 143 found.
    const double recall = static_cast<double>(found) / static_cast<double>(wanted);
    std::printf("[ recall ] %s: recall@%llu %.3f\n", c.label.c_str(), static_cast<unsigned long long>(c.k), recall);
    EXPECT_GE(recall, 0.95);
  }
  EXPECT_EQ(data.db().vector_artifacts().hnsw_cached_ids().size(), 1u);

  // The runtime index alone, searched at the artifact's ef_search.
  const auto runtime = HnswRuntimeIndex::build(
      test::vector_artifact_test_hnsw(VectorDistanceMetric::Cosine, kHnswQueryDimension, rows, 40));
  size_t runtime_found = 0;
  for (size_t q = 0; q < unfiltered_queries.size(); ++q) {
    // A neighbour's id is its index in rows, which gives the key to look up in the exact answer.
    for (const auto& neighbour : runtime.search(unfiltered_queries[q], 10, 40)) {
      runtime_found += unfiltered_keys[q].count(rows[neighbour.id].key);
    }
  }
  // Out of 150 keys again; the bar of 0.9 needs 135.
  const double runtime_recall = static_cast<double>(runtime_found) / static_cast<double>(10 * unfiltered_queries.size());
  std::printf("[ recall ] runtime index alone at ef_search 40: recall@10 %.3f\n", runtime_recall);
  EXPECT_GE(runtime_recall, 0.9);
}

}  // namespace
}  // namespace morvex::engine::data::vector
