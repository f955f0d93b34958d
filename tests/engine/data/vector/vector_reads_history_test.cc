/*
 * Compares the history that reads() gives for a vector key with rows the tests build from the
 * outcome of their own commits. Upserts go through the service, while single-row deletes and
 * damaged values are committed straight to the store. The tests check order, revision numbering,
 * survival past a dropped collection, and that one damaged version fails the whole read. The
 * helpers share the one database the fixture opens, each through a service obtained when it is
 * called.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

class VectorHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // Commits mutations directly through the store, so a test can delete a row or plant bytes
  // without going through writes(). The receipt supplies the version and times for an expected
  // row.
  DataCommitReceipt commit_raw(std::vector<persistence::RowMutation> mutations) {
    VectorService s = service();
    auto receipt = s.store().commit_batch(s.branch_record().value(), std::move(mutations));
    EXPECT_TRUE(receipt.has_value()) << receipt.error().debug_string();
    return receipt.value();
  }
  persistence::RowAddress address(const std::string& key) {
    VectorService s = service();
    return s.store().vector_address(s.branch_record().value(), docs_, vector_key(key));
  }
  // The history row an upsert makes.
  VectorHistoryRow written(const std::string& key, std::vector<float> values, std::optional<VectorMetadata> metadata) {
    // The embedding is built from values here, before values is moved into the expected entry
    // below, so this order must stay.
    auto outcome = service().writes().upsert(docs_, vector_key(key), vector_embedding(values), metadata);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().debug_string();
    if (!outcome) return {};
    const auto& commit = outcome->commit;
    // Key, values and metadata come from the arguments, and only the revision and commit data from
    // the outcome, so the history is checked against what was asked for. The revision stands both
    // in the entry and on the row.
    return VectorHistoryRow{VectorEntry{key, std::move(values), std::move(metadata), outcome->vector_revision},
                            commit.version,
                            commit.timestamp,
                            outcome->vector_revision,
                            false,
                            commit.committed_at};
  }
  // A delete is expected to show up as a row of its own: a tombstone with neither entry nor
  // revision, but with the version and times of its commit.
  VectorHistoryRow deleted(const std::string& key) {
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowDelete{address(key)});
    const auto commit = commit_raw(std::move(mutations));
    return VectorHistoryRow{std::nullopt, commit.version, commit.timestamp, std::nullopt, true, commit.committed_at};
  }
  std::vector<VectorHistoryRow> history_of(const std::string& key) {
    auto history = service().reads().history(docs_, vector_key(key));
    EXPECT_TRUE(history.has_value()) << history.error().debug_string();
    // The outer result tells whether the read worked, the inner optional whether the key has a
    // history. If either is missing the helper returns no rows, so callers fail on their size
    // check instead of dereferencing nothing.
    EXPECT_TRUE(history && history->has_value());
    return history && *history ? (*history)->rows() : std::vector<VectorHistoryRow>{};
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
};

TEST_F(VectorHistoryTest, ListsWritesAndDeletesNewestFirstWithRevisionsRunningOn) {
  std::vector<VectorHistoryRow> expected;
  expected.push_back(written("k", {1, 2}, vector_metadata(R"({"n":1})")));
  // Left out of expected on purpose: a write to another key must not appear in the history of "k".
  written("other", {9, 9}, std::nullopt);
  expected.push_back(written("k", {3, 4}, std::nullopt));
  expected.push_back(written("k", {5, 6}, vector_metadata(R"({"n":3})")));
  expected.push_back(deleted("k"));
  expected.push_back(written("k", {7, 8}, std::nullopt));
  // The rows were collected oldest first, and the history lists the newest first.
  std::reverse(expected.begin(), expected.end());

  const auto rows = history_of("k");
  EXPECT_EQ(rows, expected);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::optional<uint64_t>> revisions;
  for (const auto& row : rows) revisions.push_back(row.vector_revision);
  // Read from the right: writes take 1, 2 and 3, the delete takes none, and the next write takes
  // 4. A delete neither resets the count nor uses up a number.
  EXPECT_EQ(revisions, (std::vector<std::optional<uint64_t>>{4, std::nullopt, 3, 2, 1}));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1].version, rows[i].version);
  for (const auto& row : rows) EXPECT_TRUE(row.committed_at.has_value());

  // A key never written in an existing collection has no history at all.
  ASSERT_OK_AND_ASSIGN(auto none, service().reads().history(docs_, vector_key("never")));
  EXPECT_FALSE(none.has_value());
  ASSERT_OK_AND_ASSIGN(auto empty_key, service().reads().history(docs_, vector_key("")));
  EXPECT_FALSE(empty_key.has_value());
}

TEST_F(VectorHistoryTest, OutlivesItsCollectionButNeedsOneThatExisted) {
  std::vector<VectorHistoryRow> expected;
  expected.push_back(written("k", {1, 2}, std::nullopt));
  expected.push_back(written("k", {3, 4}, std::nullopt));
  ASSERT_OK_AND_ASSIGN(bool dropped, service().collections().delete_collection(docs_, true));
  ASSERT_TRUE(dropped);
  auto after_drop = history_of("k");
  // Two writes plus the tombstone that dropping the collection left for the key.
  ASSERT_EQ(after_drop.size(), 3u);
  EXPECT_TRUE(after_drop[0].tombstone);
  EXPECT_FALSE(after_drop[0].entry.has_value());
  EXPECT_GT(after_drop[0].version, expected.back().version);
  EXPECT_EQ(after_drop[1], expected[1]);
  EXPECT_EQ(after_drop[2], expected[0]);

  // Created again, the key continues its revisions above the collection's delete.
  ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  const auto revived = written("k", {5, 6}, std::nullopt);
  // The two earlier writes hold 1 and 2 and the drop's tombstone holds none, so the first write
  // after the collection's return is 3.
  EXPECT_EQ(revived.vector_revision, 3u);
  const auto rows = history_of("k");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], revived);
  EXPECT_EQ(rows[1], after_drop[0]);

  // A collection that never existed is an error, unlike an unwritten key in an existing one, which
  // gives an empty optional.
  expect_error(service().reads().history(vector_collection("nowhere"), vector_key("k")),
               "not_found.engine.vector_collection", "vector collection does not exist");
}

TEST_F(VectorHistoryTest, ADamagedVersionFailsTheWholeHistory) {
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
  };
  // The first value cannot be decoded at all. The second is a well-formed record, but it names the
  // key "moved" and so disagrees with the row it is stored under.
  const std::vector<Case> cases = {
      {"undecodable value", {0x01, '[', ']'}},
      {"another key's record",
       encode_vector_record(VectorRecord{docs_, vector_key("moved"), 1, vector_embedding({1, 2}), std::nullopt})
           .value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own key, so the damage from one cannot cause the failure expected of the
    // next.
    const std::string key = std::string("k-") + c.name;
    written(key, {1, 2}, std::nullopt);
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowPut{address(key), c.value});
    commit_raw(std::move(mutations));
    // Buried under a newer good version, the damaged one still fails the history.
    mutations.clear();
    // Revision 3 follows the good first write and the damaged version in second place, so this
    // record itself gives no reason to fail.
    mutations.push_back(persistence::RowPut{
        address(key),
        encode_vector_record(VectorRecord{docs_, vector_key(key), 3, vector_embedding({3, 4}), std::nullopt}).value()});
    commit_raw(std::move(mutations));
    EXPECT_ERROR_CODE(service().reads().history(docs_, vector_key(key)), "data_loss.engine.vector_record");
  }
}

}  // namespace
}  // namespace morvex::engine::data::vector
