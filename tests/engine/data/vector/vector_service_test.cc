/*
 * Exercises collections over their whole life: creating, describing, listing, deleting, recreating
 * and declaring an embedding model, along with the store calls beneath them. Tests act through
 * collections() and writes(), and drop to store() with a branch record where they need raw rows,
 * configuration history or a particular generation. Infos and receipts returned earlier supply the
 * versions and timestamps for later as-of reads, so the order of steps inside a test matters.
 * Errors are mostly compared by code and full message, which makes changes to those texts visible
 * here.
 */
#include "engine/data/vector/vector_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/vector/vector_collection_record.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::expect_error;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;

// Unlike a fixture with a ready collection, this one only opens the database, so tests start with
// an empty list and create what they need.
class VectorServiceFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::open_vector_test_database(); }
  VectorService service(std::string space = "default") { return test::vector_service_of(*db_, std::move(space)); }
  // Keeps the order in which the service lists the names, which the tests compare. If listing
  // fails, the check is recorded and value_or supplies an empty list, so no missing value is read.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    auto infos = service().collections().list_collections();
    EXPECT_TRUE(infos.has_value());
    for (const auto& info : infos.value_or(std::vector<VectorCollectionInfo>{})) names.push_back(info.name.as_str());
    return names;
  }

  std::unique_ptr<api::Database> db_;
};

// Follows "a" through a first life with dimension 2, a forced delete, a second life with dimension
// 4 and another delete, then looks back at both lives.
TEST_F(VectorServiceFrameTest, CollectionLifeAndGenerations) {
  VectorService docs = service();
  EXPECT_TRUE(listed_names().empty());
  // Describing an unknown collection succeeds with an empty optional; reading a vector from one,
  // further down, is an error.
  ASSERT_OK_AND_ASSIGN(auto absent, docs.collections().collection_info(vector_collection("b")));
  EXPECT_FALSE(absent.has_value());
  const auto model = EmbeddingModelId::create("m1").value();
  ASSERT_OK_AND_ASSIGN(auto b, docs.collections().create_collection(vector_collection("b"),
                                                                    vector_config(3).with_embedding_model(model)));
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.dimension, 3u);
  EXPECT_EQ(b.embedding_model, model);
  ASSERT_OK(
      docs.collections().create_collection(vector_collection("ab"), vector_config(2, VectorDistanceMetric::Euclidean)));
  ASSERT_OK(
      docs.collections().create_collection(vector_collection("a"), vector_config(2, VectorDistanceMetric::DotProduct)));
  // Created in the order b, ab, a but listed by name, with the shorter "a" before "ab".
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"a", "ab", "b"}));
  expect_error(docs.collections().create_collection(vector_collection("b"), vector_config(3)),
               "already_exists.engine.vector_collection", "vector collection already exists");

  // Vectors of "a" are not counted under "ab" although its key frame is a prefix.
  ASSERT_OK(docs.writes().upsert(vector_collection("a"), vector_key("x"), vector_embedding({1, 2}), std::nullopt));
  ASSERT_OK(docs.writes().upsert(vector_collection("ab"), vector_key(""), vector_embedding({1, 2}), std::nullopt));
  ASSERT_OK_AND_ASSIGN(auto a_info, docs.collections().collection_info(vector_collection("a")));
  EXPECT_EQ(a_info->count, 1u);
  EXPECT_EQ(a_info->metric, VectorDistanceMetric::DotProduct);

  // Without force, the stored vector "x" blocks the delete and the message suggests the retry; the
  // next call with force succeeds.
  expect_error(docs.collections().delete_collection(vector_collection("a"), false),
               "failed_precondition.engine.vector_collection_not_empty",
               "vector collection `a` contains visible data; retry with force=true to delete it");
  ASSERT_OK_AND_ASSIGN(bool deleted, docs.collections().delete_collection(vector_collection("a"), true));
  EXPECT_TRUE(deleted);
  // Deleting a collection that is already gone, or never existed, reports false rather than an
  // error, so repeating a delete does no harm.
  for (const char* gone : {"a", "never"}) {
    ASSERT_OK_AND_ASSIGN(bool again, docs.collections().delete_collection(vector_collection(gone), true));
    EXPECT_FALSE(again) << gone;
  }
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"ab", "b"}));
  expect_error(docs.reads().get_versioned(vector_collection("a"), vector_key("x")),
               "not_found.engine.vector_collection", "vector collection does not exist");

  // A new collection under the old name gets a later version and must not bring back "x" from its
  // first life, although the earlier rows remain part of the history.
  ASSERT_OK_AND_ASSIGN(auto reborn, docs.collections().create_collection(vector_collection("a"), vector_config(4)));
  EXPECT_GT(reborn.version, a_info->version);
  ASSERT_OK_AND_ASSIGN(auto empty_again, docs.reads().get_versioned(vector_collection("a"), vector_key("x")));
  EXPECT_FALSE(empty_again.has_value());

  // History reads find the newest live configuration, even after deletion.
  ASSERT_OK(docs.collections().delete_collection(vector_collection("a"), false));
  const auto record = docs.branch_record().value();
  // Both lives are over, and the later one wins: dimension 4, not 2.
  ASSERT_OK_AND_ASSIGN(auto last, docs.store().require_collection_config_history(record, vector_collection("a")));
  EXPECT_EQ(last.dimension(), 4u);
  expect_error(docs.store().require_collection_config_history(record, vector_collection("never")),
               "not_found.engine.vector_collection", "vector collection does not exist");

  // As of a timestamp: before creation absent, during its first life dimension 2.
  ASSERT_OK_AND_ASSIGN(auto first_life, docs.store().require_collection_config_with_generation(
                                            record, vector_collection("a"), read_at_timestamp(a_info->timestamp)));
  EXPECT_EQ(first_life.config.dimension(), 2u);
  EXPECT_EQ(first_life.generation, a_info->version.get());
  // "b" was the first collection created, so one unit before its timestamp "a" did not exist
  // either.
  expect_error(docs.store().require_collection_config_with_generation(
                   record, vector_collection("a"), read_at_timestamp(core::Timestamp(b.timestamp.get() - 1))),
               "not_found.engine.vector_collection", "vector collection does not exist");
}

// Sends hand-made rows straight to the store in a space that nothing has written to yet.
TEST_F(VectorServiceFrameTest, CommitBatchCountsCallerRowsAndRegistersNewSpaces) {
  VectorService fresh = service("fresh");
  const auto record = fresh.branch_record().value();
  expect_error(fresh.store().commit_batch(record, {}), "invalid_argument.engine.vector_batch",
               "vector batch must contain at least one mutation");
  const auto c = vector_collection("c");
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{fresh.store().collection_address(record, c),
                                          encode_collection_config(c, vector_config(2)).value()});
  // These keys were never written, yet their deletes are accepted and counted in the receipt.
  mutations.push_back(persistence::RowDelete{fresh.store().vector_address(record, c, vector_key("x"))});
  mutations.push_back(persistence::RowDelete{fresh.store().vector_address(record, c, vector_key("y"))});
  ASSERT_OK_AND_ASSIGN(auto receipt, fresh.store().commit_batch(record, std::move(mutations)));
  EXPECT_EQ(receipt.put_count, 1u);
  EXPECT_EQ(receipt.delete_count, 2u);
  // The test never creates the space itself; the commit does so, and the receipt above still
  // counts only the three rows passed in.
  ASSERT_OK_AND_ASSIGN(bool registered, db_->spaces(test::name("default")).value().exists(test::space("fresh")));
  EXPECT_TRUE(registered);

  // A stale generation refuses the commit.
  auto stale = record;
  // Raising the number makes it differ from the branch's current generation by one, and the
  // mismatch alone must cause the conflict.
  stale.generation += 1;
  std::vector<persistence::RowMutation> late;
  late.push_back(persistence::RowDelete{fresh.store().vector_address(record, c, vector_key("x"))});
  EXPECT_ERROR_CODE(fresh.store().commit_batch(stale, std::move(late)), "conflict.engine.branch_generation");

  // An unknown branch already fails when the vector service is requested, before any operation on
  // it.
  expect_error(db_->vector(test::name("nope"), test::space("default")), "not_found.engine.branch",
               "branch `nope` does not exist");
}

TEST_F(VectorServiceFrameTest, DamagedCollectionRowsFailDescriptionsAndLookups) {
  VectorService docs = service();
  const auto record = docs.branch_record().value();
  const auto c = vector_collection("c");
  ASSERT_OK(docs.collections().create_collection(vector_collection("ok"), vector_config(2)));
  std::vector<persistence::RowMutation> mutations;
  // Stores a configuration value that cannot be decoded at the regular address of "c", next to the
  // intact collection "ok".
  mutations.push_back(persistence::RowPut{docs.store().collection_address(record, c), {0x01, '{'}});
  ASSERT_OK(docs.store().commit_batch(record, std::move(mutations)));
  EXPECT_ERROR_CODE(docs.collections().collection_info(c), "data_loss.engine.vector_collection");
  // One damaged row fails the whole listing; "ok" is not returned as a partial result.
  EXPECT_ERROR_CODE(docs.collections().list_collections(), "data_loss.engine.vector_collection");
  // A write needs the collection's configuration, so it stops with the same data loss error
  // instead of storing the vector.
  EXPECT_ERROR_CODE(docs.writes().upsert(c, vector_key("k"), vector_embedding({1, 2}), std::nullopt),
                    "data_loss.engine.vector_collection");
  // Creation only asks whether a row is present, so a damaged one still occupies the name and is
  // not overwritten.
  expect_error(docs.collections().create_collection(c, vector_config(2)), "already_exists.engine.vector_collection",
               "vector collection already exists");
}

// A forced delete removes the collection row and its vectors together, so the limit on mutations
// per commit also limits how large a collection can be deleted this way.
TEST_F(VectorServiceFrameTest, ForcedDeleteIsOneCommitWithinTheStorageBound) {
  VectorService docs = service();
  // Stores n vectors of dimension 1 in a single batch, so a collection of 4096 can be filled even
  // though it is then too large to delete.
  auto fill = [&](const VectorCollectionName& c, int n) {
    ASSERT_OK(docs.collections().create_collection(c, vector_config(1)));
    std::vector<VectorUpsertEntry> entries;
    for (int i = 0; i < n; ++i) entries.push_back({vector_key("k" + std::to_string(i)), vector_embedding({1}), {}});
    ASSERT_OK(docs.writes().batch_upsert(c, entries));
  };
  // The collection row plus 4,096 vectors is one mutation too many.
  const auto over = vector_collection("over");
  const auto edge = vector_collection("edge");
  fill(over, 4096);
  // 4095 vectors plus the collection row make exactly 4096 mutations, the largest commit allowed.
  fill(edge, 4095);
  expect_error(docs.collections().delete_collection(over, true), "invalid_argument.engine.persistence",
               "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096");
  // The refused delete must leave nothing half done: the collection and its 4096 vectors are still
  // there.
  ASSERT_OK_AND_ASSIGN(auto kept, docs.collections().collection_info(over));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->count, 4096u);
  ASSERT_OK_AND_ASSIGN(bool deleted, docs.collections().delete_collection(edge, true));
  EXPECT_TRUE(deleted);
  ASSERT_OK_AND_ASSIGN(auto gone, docs.collections().collection_info(edge));
  EXPECT_FALSE(gone.has_value());
  // Reads below the collection level, where the deleted vectors remain visible as markers: one for
  // each of the 4095 vectors and none for the collection row.
  ASSERT_OK_AND_ASSIGN(auto rows, db_->vector(test::name("default"), test::space("default"))
                                      .value()
                                      .queries()
                                      .vector_query_snapshot(docs.branch_record().value(), edge, read_latest()));
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_EQ(rows.tombstones.size(), 4095u);
}

// Moves one collection from no model to m1, checking at each stage what is accepted, what is
// refused and what a read of the past reports.
TEST_F(VectorServiceFrameTest, EmbeddingModelsAreRecordedOnceAndReadAsOfTheirTime) {
  VectorService docs = service();
  const auto c = vector_collection("c");
  const auto m1 = EmbeddingModelId::create("m1").value();
  const auto m2 = EmbeddingModelId::create("m2").value();
  expect_error(docs.collections().require_embedding_model(c, m1), "not_found.engine.vector_collection",
               "vector collection does not exist");
  ASSERT_OK_AND_ASSIGN(auto created, docs.collections().create_collection(c, vector_config(2)));
  // With no model recorded, requiring one passes. It does not record it either, as the next check
  // still finds none.
  ASSERT_OK(docs.collections().require_embedding_model(c, m2));
  expect_error(docs.collections().recorded_embedding_model(c), "failed_precondition.engine.embedding_model_missing",
               "vector collection `c` records no embedding model, so text cannot be embedded for it; declare one "
               "with `vector collection set-embedding-model c <model>`, or pass a vector directly");

  ASSERT_OK_AND_ASSIGN(auto declared, docs.collections().declare_embedding_model(c, m1));
  EXPECT_EQ(declared.embedding_model, m1);
  EXPECT_GT(declared.version, created.version);
  // Declaring the same model again succeeds but keeps the version, while the first declaration
  // raised it.
  ASSERT_OK_AND_ASSIGN(auto same, docs.collections().declare_embedding_model(c, m1));
  EXPECT_EQ(same.version, declared.version);  // nothing committed
  const std::string mismatch =
      "vector collection `c` stores vectors from `m1`; `m2` would mix two models in one collection, whose distances "
      "are not comparable";
  // Once m1 is recorded, declaring and requiring m2 fail alike and share one message, so the text
  // is built once.
  expect_error(docs.collections().declare_embedding_model(c, m2), "failed_precondition.engine.embedding_model_mismatch",
               mismatch);
  expect_error(docs.collections().require_embedding_model(c, m2), "failed_precondition.engine.embedding_model_mismatch",
               mismatch);

  ASSERT_OK_AND_ASSIGN(auto now, docs.collections().recorded_embedding_model(c));
  EXPECT_EQ(now, m1);
  // The timestamp of the declaring commit already includes the declaration.
  ASSERT_OK_AND_ASSIGN(auto then, docs.collections().recorded_embedding_model_at(c, declared.timestamp));
  EXPECT_EQ(then, m1);
  // At creation time no model was recorded, and the later declaration must not apply backwards.
  // The message therefore differs from the one for a collection that has no model now.
  expect_error(docs.collections().recorded_embedding_model_at(c, created.timestamp),
               "failed_precondition.engine.embedding_model_missing",
               "vector collection `c` recorded no embedding model as of the requested snapshot, so text cannot be "
               "searched against it; a model declared since does not vouch for the vectors it held then \u2014 pass "
               "a vector directly");
}

}  // namespace
}  // namespace morvex::engine::data::vector
