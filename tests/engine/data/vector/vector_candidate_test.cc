/*
 * Pins down how vector candidates are scored, ordered and cut to a limit. Scores are checked first
 * on small vectors with known answers, then the sort order on hand-set scores including NaN and
 * signed zero, and last the whole path from stored rows and tombstones through filter, score, sort
 * and limit. The exact source is run over the same rows to show that it keeps to the same rules.
 * Tombstones take no part in the ranking and follow the live results.
 */
#include "engine/data/vector/vector_candidate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/data/vector/exact_vector_source.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

// The score is set directly, not computed from the embedding, so a test can use values such as NaN
// that are awkward to reach by scoring.
VectorCandidate scored_candidate(std::string key, float score) {
  VectorEntry entry{key, {1.0f}, std::nullopt, 1};
  return VectorCandidate{vector_key(key), std::move(entry), core::CommitVersion(1), core::Timestamp(1), score, false};
}

// Marks a tombstone with "!" after its key, so one list comparison checks order and kind together.
std::vector<std::string> candidate_keys(const std::vector<VectorCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const auto& c : candidates) keys.push_back(c.key.as_str() + (c.tombstone ? "!" : ""));
  return keys;
}

TEST(VectorScoreTest, MetricsOnKnownVectors) {
  // Euclidean scores are 1 / (1 + distance): from {0,0} to {3,4} the distance is 5, giving 1/6,
  // and equal vectors give 1. Cosine with a zero vector is 0 and not the NaN of a division by
  // zero. In the last case 1e30 * 1e30 overflows float to infinity, and adding the negative
  // infinity gives NaN.
  struct Case {
    std::vector<float> query, candidate;
    VectorDistanceMetric metric;
    float expected;
  };
  const auto cos = VectorDistanceMetric::Cosine;
  const auto euc = VectorDistanceMetric::Euclidean;
  const auto dot = VectorDistanceMetric::DotProduct;
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, cos, 1.0f},        {{1, 2}, {-1, -2}, cos, -1.0f},
      {{1, 2}, {0, 0}, cos, 0.0f},              {{0, 0}, {0, 0}, cos, 0.0f},
      {{1, 0}, {0, 1}, cos, 0.0f},              {{3, 4}, {3, 4}, euc, 1.0f},
      {{0, 0}, {3, 4}, euc, 1.0f / 6.0f},       {{1, 2}, {3, 4}, dot, 11.0f},
      {{1, -1}, {1, 1}, dot, 0.0f},             {{1e30f, 1e30f}, {1e30f, -1e30f}, dot, std::nanf("")},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(float score, vector_score(c.query, c.candidate, c.metric));
    // NaN compares unequal to everything, itself included, so it needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(score));  // inf + -inf
    } else {
      EXPECT_FLOAT_EQ(score, c.expected) << name(c.metric);
    }
  }
  // Dot products start from -0.0, so empty lists give -0.0; far points score near 0 but positive.
  ASSERT_OK_AND_ASSIGN(float empty_dot, vector_score({}, {}, dot));
  // The sign bit is tested because -0.0 == 0.0 holds, and an equality check could not tell them
  // apart.
  EXPECT_TRUE(std::signbit(empty_dot));
  ASSERT_OK_AND_ASSIGN(float empty_euclid, vector_score({}, {}, euc));
  EXPECT_EQ(empty_euclid, 1.0f);
  ASSERT_OK_AND_ASSIGN(float far, vector_score(std::vector<float>{0}, std::vector<float>{1e30f}, euc));
  // The score is about 1e-30, well within float range. Squaring 1e30 in float would overflow and
  // drag the score down to 0.
  EXPECT_GT(far, 0.0f);
  auto mismatch = vector_score(std::vector<float>{1, 2, 3}, std::vector<float>{1, 2, 3, 4}, cos);
  test::expect_error(mismatch, "invalid_argument.engine.vector_dimension", "vector score dimension mismatch");
}

TEST(VectorScoreTest, CandidateOrderIsTheTotalOrderThenKeyBytesThenInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<VectorCandidate> candidates = {
      scored_candidate("b", 0.5f),   scored_candidate("neg0", -0.0f), scored_candidate("a", 0.5f),
      scored_candidate("-nan", -nan), scored_candidate("ab", 0.5f),    scored_candidate("pos0", 0.0f),
      scored_candidate("+nan", nan),  scored_candidate("-inf", -inf),  scored_candidate("\xff", 0.5f),
      scored_candidate("inf", inf),
  };
  // A second "a" with an equal score and a later version, added last, so that only input order can
  // separate the two.
  candidates.push_back(scored_candidate("a", 0.5f));
  candidates.back().version = core::CommitVersion(2);
  sort_candidates(candidates);
  // Scores run downwards with positive NaN above infinity, +0.0 above -0.0 and negative NaN at the
  // bottom. The 0.5 ties are ordered by key as unsigned bytes; with signed chars "\xff" would sort
  // before "a".
  EXPECT_EQ(candidate_keys(candidates), (std::vector<std::string>{"+nan", "inf", "a", "a", "ab", "b", "\xff", "pos0",
                                                                  "neg0", "-inf", "-nan"}));
  EXPECT_EQ(candidates[2].version, core::CommitVersion(1));  // stable
}

// With the query {1, 0} the dot product picks out the first value, so row i scores i. Row i has
// version 10 + i, timestamp 100 + i, and metadata only when i is even.
TEST(VectorScoreTest, ScoreEntriesKeepsTheBestLiveThenEveryTombstone) {
  std::vector<VectorRowPair> rows;
  for (int i = 0; i < 5; ++i) {
    persistence::PersistenceReadRow row;
    row.commit_version = 10 + i;
    row.commit_timestamp = 100 + i;
    std::optional<VectorMetadata> metadata;
    if (i % 2 == 0) metadata = vector_metadata("{\"even\":true}");
    rows.push_back({row, VectorEntry{"k" + std::to_string(i), {static_cast<float>(i), 1.0f}, metadata, 1}});
  }
  const std::vector<VectorTombstone> tombstones = {{vector_key("gone"), core::CommitVersion(20), core::Timestamp(200)}};
  const std::vector<float> query = {1.0f, 0.0f};
  const auto dot = VectorDistanceMetric::DotProduct;

  ASSERT_OK_AND_ASSIGN(auto best, score_entries(rows, tombstones, query, dot, 2, std::nullopt));
  // The limit of 2 applies to live rows alone, and the tombstone comes on top as a third result.
  EXPECT_EQ(candidate_keys(best), (std::vector<std::string>{"k4", "k3", "gone!"}));
  EXPECT_EQ(best[0].version, core::CommitVersion(14));
  EXPECT_EQ(best[0].timestamp, core::Timestamp(104));
  // A tombstone has no stored entry, so it gets a placeholder: its key, an embedding of ones, no
  // metadata, revision 0 and a score of 0.
  EXPECT_EQ(best[2].entry, (VectorEntry{"gone", {1.0f, 1.0f}, std::nullopt, 0}));
  EXPECT_EQ(best[2].version, core::CommitVersion(20));
  EXPECT_EQ(best[2].score, 0.0f);

  // A limit of zero drops every live row but still reports the deletions.
  ASSERT_OK_AND_ASSIGN(auto none, score_entries(rows, tombstones, query, dot, 0, std::nullopt));
  EXPECT_EQ(candidate_keys(none), std::vector<std::string>{"gone!"});

  VectorFilter even;
  even.conditions.push_back(VectorFilterCondition::create("even", true).value());
  ASSERT_OK_AND_ASSIGN(auto evens, score_entries(rows, {}, query, dot, 10, even));
  EXPECT_EQ(candidate_keys(evens), (std::vector<std::string>{"k4", "k2", "k0"}));
  // Rows 1 and 3 have no metadata, and a missing field does not match false, so this filter
  // accepts no live row.
  VectorFilter nothing;
  nothing.conditions.push_back(VectorFilterCondition::create("even", false).value());
  const ExactVectorSource source(rows, tombstones);
  EXPECT_EQ(source.kind(), VectorSourceKind::Exact);
  EXPECT_EQ(name(source.kind()), "exact");
  // Five rows and one tombstone: both count towards the length.
  EXPECT_EQ(source.len(), 6u);
  EXPECT_EQ(source.estimated_bytes(), 0u);
  // The filter is not applied to tombstones, so the deletion is still reported.
  ASSERT_OK_AND_ASSIGN(auto filtered_out, source.search(vector_embedding(query), dot, 10, nothing));
  EXPECT_EQ(candidate_keys(filtered_out), std::vector<std::string>{"gone!"});

  // One row of the wrong length fails the whole call instead of being skipped.
  rows[3].entry.embedding.push_back(1.0f);  // a stored embedding of another length
  test::expect_error(score_entries(rows, {}, query, dot, 10, std::nullopt),
                     "invalid_argument.engine.vector_dimension", "vector score dimension mismatch");
}

}  // namespace
}  // namespace morvex::engine::data::vector
