/*
 * Compares exact vector queries with a brute-force reference held in memory. The parameterized
 * suite sends random batches through the service, mirrors them in a std::map once committed, and
 * then expects the same ranking from both, for the latest state and for an earlier timestamp. The
 * mirror of the earlier state has to be copied before later writes change the model. The edge
 * tests fix the order of argument checks, how filters treat absent metadata, and which rows and
 * deletes a snapshot or delta holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/data/vector/vector_service.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::expect_error;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

constexpr size_t kExactQueryDimension = 8;

struct ExactQueryModelRow {
  std::vector<float> embedding;
  int group = -1;  // -1: stored without metadata
  // Stays 0 until write_batch learns the commit version and fills it in.
  uint64_t version = 0;
};
using ExactQueryModel = std::map<std::string, ExactQueryModelRow>;

// The reference: every score in double precision, narrowed once, ranked by
// score then key bytes; the keys of the best k.
std::vector<std::pair<std::string, float>> brute_force_top_k(const ExactQueryModel& model,
                                                             const std::vector<float>& query,
                                                             VectorDistanceMetric metric, size_t k,
                                                             std::optional<int> group) {
  std::vector<std::pair<std::string, float>> scored;
  for (const auto& [key, row] : model) {
    // A row without metadata carries -1, so a query for group 1 drops it just as it drops groups 0
    // and 2.
    if (group && row.group != *group) continue;
    double dot = 0, qq = 0, cc = 0, d2 = 0;
    for (size_t i = 0; i < query.size(); ++i) {
      const double q = query[i], c = row.embedding[i];
      dot += q * c;
      qq += q * q;
      cc += c * c;
      d2 += (q - c) * (q - c);
    }
    double score = 0;
    switch (metric) {
      case VectorDistanceMetric::Cosine:
        // A zero vector has no direction and would divide by zero, so it scores 0. The clamp takes
        // off rounding that could push parallel vectors just past 1.
        score = qq * cc == 0 ? 0 : std::clamp(dot / std::sqrt(qq * cc), -1.0, 1.0);
        break;
      case VectorDistanceMetric::Euclidean:
        // Turns a distance into a score where nearer is higher, so one descending sort serves each
        // metric: distance 0 gives 1, distance 3 gives 0.25.
        score = 1.0 / (1.0 + std::sqrt(d2));
        break;
      case VectorDistanceMetric::DotProduct:
        score = dot;  // exact in float too: quarter steps, short sums
        break;
    }
    // Narrowing happens before the sort. Two scores that differ only beyond float precision thus
    // become a tie and fall to key order; sorting the doubles could rank them the other way.
    scored.emplace_back(key, static_cast<float>(score));
  }
  // Keys compare as bytes, so on equal scores "v10" comes before "v2". Map keys are unique, which
  // leaves no pair undecided.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  // With fewer than k candidates the whole ranking is returned, not padded.
  if (scored.size() > k) scored.resize(k);
  return scored;
}

// Keeps one database per test case and the helpers that change service and model in step. The test
// parameter is the metric, which the collection and the reference must share.
class VectorExactQueryTest : public ::testing::TestWithParam<VectorDistanceMetric> {
 protected:
  void SetUp() override { db_ = test::open_vector_test_database(); }
  // Dereferences db_, so it can be called only after SetUp has opened the database.
  VectorService service() { return test::vector_service_of(*db_); }

  std::vector<float> random_embedding(std::mt19937_64& rng) {
    std::vector<float> values(kExactQueryDimension);
    // The remainder 0..16 becomes -8..8 and then -2..2 in steps of 0.25. Products are multiples of
    // 1/16 and eight of them sum to at most 32, which a float holds without rounding.
    for (auto& v : values) v = static_cast<float>(static_cast<int>(rng() % 17) - 8) * 0.25f;
    return values;
  }
  // Upserts "v<first>" up to "v<first + count - 1>" as one batch, then copies the rows into the
  // model. The first batch meets an empty model and keeps its random embeddings; a later one gives
  // keys ending in 3 the embedding of the model's first key.
  void write_batch(std::mt19937_64& rng, ExactQueryModel& model, int first, int count) {
    std::vector<VectorUpsertEntry> entries;
    std::vector<ExactQueryModelRow> rows;
    for (int i = first; i < first + count; ++i) {
      // Braced initializers run left to right, so the embedding draws from rng before the group
      // does and a seed reproduces the same data. The group falls in -1..2.
      ExactQueryModelRow row{random_embedding(rng), static_cast<int>(rng() % 4) - 1, 0};
      // Copies of one embedding under several keys: ties that only key order breaks.
      if (i % 10 == 3) row.embedding = model.empty() ? row.embedding : model.begin()->second.embedding;
      std::optional<VectorMetadata> metadata;
      if (row.group >= 0) metadata = vector_metadata("{\"group\":" + std::to_string(row.group) + ",\"n\":" +
                                                     std::to_string(i) + "}");
      entries.push_back({vector_key("v" + std::to_string(i)), vector_embedding(row.embedding), metadata});
      rows.push_back(row);
    }
    ASSERT_OK_AND_ASSIGN(auto batch, service().writes().batch_upsert(docs_, entries));
    // entries and rows were filled in step, so one index names the same key in both. The whole
    // batch shares one commit version.
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].version = batch.commit()->version.get();
      // Replaces the row of a key written before, which is what an upsert does to the stored
      // vector.
      model.insert_or_assign(entries[i].key.as_str(), rows[i]);
    }
  }
  // Runs one query, as of a timestamp if one is given, and checks it against the reference
  // ranking. The model passed in must describe the state at that same point in time.
  void expect_matches_reference(const ExactQueryModel& model, const std::vector<float>& query, size_t k,
                                std::optional<int> group, std::optional<core::Timestamp> at) {
    std::optional<VectorFilter> filter;
    if (group) {
      filter.emplace();
      filter->conditions.push_back(VectorFilterCondition::create("group", static_cast<double>(*group)).value());
    }
    const auto metric = GetParam();
    auto result = at ? service().queries().query_at(docs_, vector_embedding(query), k, filter, *at)
                     : service().queries().query(docs_, vector_embedding(query), k, filter);
    ASSERT_TRUE(result.has_value()) << result.error().debug_string();
    const auto expected = brute_force_top_k(model, query, metric, k, group);
    // Has to stop on a mismatch, because the loop below indexes the result by the expected size.
    ASSERT_EQ(result->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& match = (*result)[i];
      EXPECT_EQ(match.key, expected[i].first) << i;
      // Exact float equality is intended: it holds the service to the reference's precision and
      // not just to a near value.
      EXPECT_EQ(match.score, expected[i].second) << i;
      const auto& row = model.at(match.key);
      EXPECT_EQ(match.embedding, row.embedding);
      EXPECT_EQ(match.version.get(), row.version);
      EXPECT_EQ(match.metadata.has_value(), row.group >= 0);
    }
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
};

TEST_P(VectorExactQueryTest, TopKEqualsBruteForceLatestAndAsOfACommit) {
  const auto metric = GetParam();
  ASSERT_OK(service().collections().create_collection(docs_, vector_config(kExactQueryDimension, metric)));
  std::mt19937_64 rng(3500 + static_cast<int>(metric));
  ExactQueryModel model;
  write_batch(rng, model, 0, 300);
  // Copied before the second batch and the deletes, as it is the reference for the queries at
  // first_at.
  const ExactQueryModel first_state = model;
  // Read now because "v0" is among the keys deleted below. It belongs to the first batch, so its
  // timestamp marks that commit.
  ASSERT_OK_AND_ASSIGN(auto probe, service().reads().get_versioned(docs_, vector_key("v0")));
  const core::Timestamp first_at = probe->timestamp;

  // Later: rewrites of old keys, new keys and deletes, none visible as of first_at.
  write_batch(rng, model, 250, 100);
  {
    VectorService s = service();
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> deletes;
    // Removes 0, 7, ..., 294, which is 43 of the 350 keys, and leaves 307. Some of them, such as
    // "v252", were rewritten just before.
    for (int i = 0; i < 300; i += 7) {
      deletes.push_back(
          persistence::RowDelete{s.store().vector_address(record, docs_, vector_key("v" + std::to_string(i)))});
      model.erase("v" + std::to_string(i));
    }
    ASSERT_OK(s.store().commit_batch(record, std::move(deletes)));
  }

  for (int q = 0; q < 4; ++q) {
    const auto query = random_embedding(rng);
    // 1000 exceeds the number of stored keys, so that round compares the complete ranking, while 1
    // and 10 test the cut.
    for (size_t k : {size_t{1}, size_t{10}, size_t{1000}}) {
      for (std::optional<int> group : {std::optional<int>(), std::optional<int>(1)}) {
        SCOPED_TRACE("query " + std::to_string(q) + " k " + std::to_string(k) + (group ? " filtered" : ""));
        expect_matches_reference(model, query, k, group, std::nullopt);
        expect_matches_reference(first_state, query, k, group, first_at);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachMetric, VectorExactQueryTest,
                         ::testing::Values(VectorDistanceMetric::Cosine, VectorDistanceMetric::Euclidean,
                                           VectorDistanceMetric::DotProduct),
                         [](const auto& info) { return std::string(name(info.param)); });

// Walks the checks in order: a missing collection is reported first, then a wrong dimension, and
// only then does k matter.
TEST(VectorExactQueryEdgeTest, ChecksComeFirstAndFiltersSeeOnlyMetadata) {
  auto db = test::open_vector_test_database();
  VectorService s = test::vector_service_of(*db);
  const auto c = vector_collection("c");
  expect_error(s.queries().query(c, vector_embedding({1, 2, 3}), 1, std::nullopt), "not_found.engine.vector_collection",
               "vector collection does not exist");
  ASSERT_OK(s.collections().create_collection(c, vector_config(4)));
  // k = 0 does not skip the dimension check, although it would return nothing.
  for (uint64_t k : {0u, 5u}) {
    expect_error(s.queries().query(c, vector_embedding({1, 2, 3}), k, std::nullopt),
                 "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 4, got 3");
  }
  ASSERT_OK(s.writes().upsert(c, vector_key("plain"), vector_embedding({1, 0, 0, 0}), std::nullopt));
  ASSERT_OK(s.writes().upsert(c, vector_key("tagged"), vector_embedding({0, 1, 0, 0}), vector_metadata("{}")));
  ASSERT_OK_AND_ASSIGN(auto none, s.queries().query(c, vector_embedding({1, 0, 0, 0}), 0, std::nullopt));
  EXPECT_TRUE(none.empty());
  // A filter without conditions matches every vector, with or without metadata.
  ASSERT_OK_AND_ASSIGN(auto all, s.queries().query(c, vector_embedding({1, 0, 0, 0}), 5, VectorFilter{}));
  ASSERT_EQ(all.size(), 2u);
  // "plain" equals the query and scores 1; "tagged" is orthogonal to it and ranks below.
  EXPECT_EQ(all[0].key, "plain");
  EXPECT_EQ(all[0].score, 1.0f);
  EXPECT_EQ(all[0].vector_revision, 1u);
  EXPECT_FALSE(all[0].metadata.has_value());
  EXPECT_EQ(all[1].metadata, vector_metadata("{}"));
  VectorFilter missing_field;
  // An absent field does not satisfy even a condition on the empty value: neither "plain", with no
  // metadata, nor "tagged", with {}, passes.
  missing_field.conditions.push_back(VectorFilterCondition::create("tag", std::monostate{}).value());
  ASSERT_OK_AND_ASSIGN(auto filtered, s.queries().query(c, vector_embedding({1, 0, 0, 0}), 5, missing_field));
  EXPECT_TRUE(filtered.empty());
}


// Writes b, a, c and then deletes c, so write order differs from key order and one key exists only
// as a tombstone.
TEST(VectorExactQueryEdgeTest, SnapshotsHoldLiveRowsAndDeletesInKeyOrder) {
  auto db = test::open_vector_test_database();
  VectorService s = test::vector_service_of(*db);
  const auto c = vector_collection("c");
  ASSERT_OK(s.collections().create_collection(c, vector_config(1)));
  ASSERT_OK_AND_ASSIGN(auto first, s.writes().upsert(c, vector_key("b"), vector_embedding({1}), std::nullopt));
  ASSERT_OK(s.writes().upsert(c, vector_key("a"), vector_embedding({2}), std::nullopt));
  ASSERT_OK(s.writes().upsert(c, vector_key("c"), vector_embedding({3}), std::nullopt));
  const auto record = s.branch_record().value();
  std::vector<persistence::RowMutation> deletes;
  deletes.push_back(persistence::RowDelete{s.store().vector_address(record, c, vector_key("c"))});
  ASSERT_OK_AND_ASSIGN(auto deleted, s.store().commit_batch(record, std::move(deletes)));

  ASSERT_OK_AND_ASSIGN(auto full, s.queries().vector_query_snapshot(record, c, read_latest()));
  ASSERT_EQ(full.rows.size(), 2u);
  EXPECT_EQ(full.rows[0].entry.key, "a");
  EXPECT_EQ(full.rows[1].entry.key, "b");
  // A row reports the commit that wrote it, not the latest commit of the collection.
  EXPECT_EQ(full.rows[1].row.commit_version, first.commit.version.get());
  ASSERT_EQ(full.tombstones.size(), 1u);
  EXPECT_EQ(full.tombstones[0], (VectorTombstone{vector_key("c"), deleted.version, deleted.timestamp}));

  // The delta after the first write leaves "b" out but keeps the delete.
  ASSERT_OK_AND_ASSIGN(auto delta, s.queries().vector_active_delta_snapshot(record, c, first.commit.version));
  // The lower bound is exclusive: "b", written by the given commit itself, is left out, and "a",
  // written after it, is kept.
  ASSERT_EQ(delta.rows.size(), 1u);
  EXPECT_EQ(delta.rows[0].entry.key, "a");
  EXPECT_EQ(delta.tombstones.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto then,
                       s.queries().vector_query_snapshot(record, c, read_at_timestamp(first.commit.timestamp)));
  // As of the first commit just "b" exists. The delete of "c" comes later, so it leaves no
  // tombstone here.
  ASSERT_EQ(then.rows.size(), 1u);
  EXPECT_TRUE(then.tombstones.empty());
}

}  // namespace
}  // namespace morvex::engine::data::vector
