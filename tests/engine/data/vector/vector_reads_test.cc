/*
 * Checks point reads of vectors, single and batched, latest and as of a past commit, against a
 * plain map kept beside the database. A random run of upserts and deletes saves a copy of the map
 * after each commit, and each copy is later compared with a read at that commit's timestamp. A
 * second test covers collections that are absent at the read point and rows whose stored bytes are
 * damaged. Deletes and damaged rows are committed through the store, ordinary writes through the
 * service.
 */
#include <gtest/gtest.h>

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

using VectorReadModel = std::map<std::string, VectorVersionedEntry>;

class VectorPointReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK_AND_ASSIGN(auto created, service().collections().create_collection(docs_, vector_config(3)));
    // Kept so that a test can read at a moment just before the collection existed.
    created_at_ = created.timestamp;
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // Deletes the row through the store and returns the receipt, whose timestamp becomes the read
  // point for the state after the delete.
  DataCommitReceipt remove(const std::string& key) {
    VectorService s = service();
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowDelete{s.store().vector_address(record, docs_, vector_key(key))});
    return s.store().commit_batch(record, std::move(mutations)).value();
  }
  // Reads each key and expects the model's entry, or nothing where the model has none. Without a
  // timestamp it reads the latest state. A fatal assertion ends only this helper, so the caller
  // still goes on to its next state.
  void expect_model(const VectorReadModel& model, const std::vector<VectorKey>& keys,
                    std::optional<core::Timestamp> at) {
    VectorService s = service();
    for (const auto& key : keys) {
      SCOPED_TRACE("key '" + key.as_str() + "'");
      auto expected = model.find(key.as_str());
      ASSERT_OK_AND_ASSIGN(auto read, at ? s.reads().get_at(docs_, key, *at) : s.reads().get_versioned(docs_, key));
      if (expected == model.end()) {
        EXPECT_FALSE(read.has_value());
      } else {
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected->second);
      }
    }
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
  core::Timestamp created_at_;
};

TEST_F(VectorPointReadTest, ReadsAgreeWithAModelLatestAndAsOfEachCommit) {
  // "a" is a prefix of "ab", so a lookup that matched by prefix would give the wrong entry.
  const std::vector<std::string> names = {"", "a", "ab", "b", "zz"};
  std::vector<VectorKey> keys;
  for (const auto& n : names) keys.push_back(vector_key(n));
  keys.push_back(vector_key("a"));  // duplicates answer positionally

  // The fixed seed and the plain modulo draws repeat the same sequence of steps on each run, so a
  // failure can be reproduced.
  std::mt19937_64 rng(35);
  VectorReadModel model;
  // Kept apart from the model because a delete erases the model's entry but not the count: a key
  // written twice, deleted and written again must get revision 3.
  std::map<std::string, uint64_t> revisions;
  std::vector<std::pair<core::Timestamp, VectorReadModel>> states;
  for (int step = 0; step < 40; ++step) {
    const std::string& name = names[rng() % names.size()];
    if (rng() % 4 == 0) {
      // Deleting an absent key is skipped, so it makes no commit and adds no state; states may
      // therefore hold fewer than 40 entries.
      if (!model.contains(name)) continue;
      const auto receipt = remove(name);
      model.erase(name);
      states.emplace_back(receipt.timestamp, model);
      continue;
    }
    // The step number makes each write's values distinct, and all three numbers are exact in a
    // float, so the model can be compared for equality.
    std::vector<float> values = {static_cast<float>(step), static_cast<float>(rng() % 7), -0.5f};
    std::optional<VectorMetadata> metadata;
    if (rng() % 2) metadata = vector_metadata("{\"step\":" + std::to_string(step) + "}");
    ASSERT_OK_AND_ASSIGN(auto written,
                         service().writes().upsert(docs_, vector_key(name), vector_embedding(values), metadata));
    EXPECT_EQ(written.vector_revision, ++revisions[name]);
    model.insert_or_assign(name, VectorVersionedEntry{VectorEntry{name, values, metadata, written.vector_revision},
                                                      written.commit.version, written.commit.timestamp});
    // The whole model is copied, so later steps cannot change what this timestamp is expected to
    // show.
    states.emplace_back(written.commit.timestamp, model);
  }

  expect_model(model, keys, std::nullopt);
  // These reads run after all the commits, which shows that later writes and deletes leave the
  // older states readable as they were.
  for (const auto& [at, state] : states) {
    SCOPED_TRACE("as of " + std::to_string(at.get()));
    expect_model(state, keys, at);
  }
  ASSERT_OK_AND_ASSIGN(auto batch, service().reads().batch_get(docs_, keys));
  ASSERT_OK_AND_ASSIGN(auto present, service().reads().batch_exists(docs_, keys));
  ASSERT_EQ(batch.entries.size(), keys.size());
  ASSERT_EQ(present.size(), keys.size());
  // Answers are matched to keys by index, so the repeated "a" must be answered at both of its
  // places. Single and batched existence checks must agree as well.
  for (size_t i = 0; i < keys.size(); ++i) {
    auto expected = model.find(keys[i].as_str());
    EXPECT_EQ(present[i], expected != model.end()) << i;
    ASSERT_OK_AND_ASSIGN(bool exists, service().reads().exists(docs_, keys[i]));
    EXPECT_EQ(exists, present[i]);
    if (expected == model.end()) {
      EXPECT_FALSE(batch.entries[i].has_value()) << i;
    } else {
      EXPECT_EQ(batch.entries[i], expected->second) << i;
    }
  }
  ASSERT_OK_AND_ASSIGN(auto none, service().reads().batch_exists(docs_, {}));
  EXPECT_TRUE(none.empty());
}

TEST_F(VectorPointReadTest, CollectionsMustExistAtTheReadPointAndDamagedRowsFail) {
  const auto key = vector_key("k");
  ASSERT_OK_AND_ASSIGN(auto written, service().writes().upsert(docs_, key, vector_embedding({1, 2, 3}), std::nullopt));
  ASSERT_OK(service().collections().delete_collection(docs_, true));
  // A generic lambda, since the reads checked here return different result types but must all fail
  // with the same error.
  const auto missing = [&](auto result) {
    expect_error(result, "not_found.engine.vector_collection", "vector collection does not exist");
  };
  missing(service().reads().get_versioned(docs_, key));
  missing(service().reads().exists(docs_, key));
  // Even an empty key list fails when the collection is gone, whereas in an existing collection
  // batch_exists answers it with an empty list.
  missing(service().reads().batch_get(docs_, {}));
  missing(service().reads().batch_exists(docs_, {}));
  // One tick before the creation timestamp the collection is absent, so the read fails in the same
  // way as after the drop.
  missing(service().reads().get_at(docs_, key, core::Timestamp(created_at_.get() - 1)));
  // As of its write, the vector and its collection are read as they were then.
  ASSERT_OK_AND_ASSIGN(auto then, service().reads().get_at(docs_, key, written.commit.timestamp));
  ASSERT_TRUE(then.has_value());
  EXPECT_EQ(then->entry.embedding, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(then->version, written.commit.version);

  // The collection must exist again, or the reads below would report it missing before they
  // reached the damaged rows.
  ASSERT_OK(service().collections().create_collection(docs_, vector_config(3)));
  VectorService s = service();
  const auto record = s.branch_record().value();
  std::vector<persistence::RowMutation> mutations;
  // The first value cannot be decoded; the second, under "other", decodes but names the key
  // "moved". Both go in as raw puts in one commit.
  mutations.push_back(persistence::RowPut{s.store().vector_address(record, docs_, key), {0x01, '[', ']'}});
  mutations.push_back(persistence::RowPut{
      s.store().vector_address(record, docs_, vector_key("other")),
      encode_vector_record(VectorRecord{docs_, vector_key("moved"), 1, vector_embedding({1, 2, 3}), std::nullopt})
          .value()});
  ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  for (const char* damaged : {"k", "other"}) {
    SCOPED_TRACE(damaged);
    EXPECT_ERROR_CODE(s.reads().exists(docs_, vector_key(damaged)), "data_loss.engine.vector_record");
    EXPECT_ERROR_CODE(s.reads().batch_get(docs_, std::vector<VectorKey>{vector_key(damaged)}),
                      "data_loss.engine.vector_record");
    // batch_exists reports only that a row is there, so a damaged row counts as present, while
    // exists on the same key fails with data loss.
    ASSERT_OK_AND_ASSIGN(auto flags, s.reads().batch_exists(docs_, std::vector<VectorKey>{vector_key(damaged)}));
    EXPECT_EQ(flags, std::vector<bool>{true});
  }
}

}  // namespace
}  // namespace morvex::engine::data::vector
