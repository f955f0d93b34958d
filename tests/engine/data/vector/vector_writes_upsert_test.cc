/*
 * Checks full writes of vectors, singly and in batches, through the revisions, created flags and
 * commits they report and the rows they leave. Revisions are followed across overwrites, deletes
 * and a recreated collection up to the highest value. A batch must be one commit of its distinct
 * keys while still answering for each position. Refused requests must leave the number of stored
 * vectors unchanged. Setup steps that need a particular stored state commit rows or deletes
 * directly to the store, under the same addresses the service uses.
 */
#include <gtest/gtest.h>

#include <functional>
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

class VectorUpsertTest : public ::testing::Test {
 protected:
  // The collection takes two-value embeddings; the refusal cases use one and three values against
  // this.
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // Commits the row delete directly and does not look whether the row is live, so it can be
  // repeated for a key that is already gone.
  void remove(const std::string& key) {
    VectorService s = service();
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowDelete{s.store().vector_address(record, docs_, vector_key(key))});
    ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  }
  // Stores the given bytes under the normal address of the key. This allows records that the
  // service would not write itself, such as damaged ones or ones with a chosen revision.
  void put_raw(const std::string& key, std::vector<uint8_t> value) {
    VectorService s = service();
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(
        persistence::RowPut{s.store().vector_address(record, docs_, vector_key(key)), std::move(value)});
    ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  }
  // Returns the outcome so that tests can check the revision and the created flag directly.
  VectorWriteOutcome write(const std::string& key, std::vector<float> values,
                           std::optional<VectorMetadata> metadata = std::nullopt) {
    auto written =
        service().writes().upsert(docs_, vector_key(key), vector_embedding(std::move(values)), std::move(metadata));
    EXPECT_TRUE(written.has_value()) << written.error().debug_string();
    return std::move(written).value();
  }
  // Visible vectors, counted without decoding them.
  uint64_t stored_count() {
    auto info = service().collections().collection_info(docs_);
    EXPECT_TRUE(info.has_value() && info->has_value());
    // After a failed lookup the test is already marked as failed; 0 is returned instead of
    // dereferencing an empty result.
    return info && *info ? (*info)->count : 0;
  }
  // Every live row of the collection, in key order.
  std::vector<VectorRowPair> stored_rows() {
    VectorService s = service();
    // Reads through the query snapshot, which also exposes the commit version of each row.
    auto snapshot = s.queries().vector_query_snapshot(s.branch_record().value(), docs_, read_latest());
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? std::move(snapshot->rows) : std::vector<VectorRowPair>{};
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
};

// The revision counts the writes a key has had, not the age of the current row. The created flag,
// in contrast, asks only whether a live row was there.
TEST_F(VectorUpsertTest, RevisionsContinueAcrossDeletesAndSaturate) {
  const auto first = write("k", {1, 2}, vector_metadata(R"({"a":1})"));
  EXPECT_EQ(first.vector_revision, 1u);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.commit.put_count, 1u);
  const auto second = write("k", {3, 4});
  EXPECT_EQ(second.vector_revision, 2u);
  EXPECT_FALSE(second.created);
  // A rewrite replaces the record whole: no metadata is carried over.
  ASSERT_OK_AND_ASSIGN(auto read, service().reads().get_versioned(docs_, vector_key("k")));
  // The first write had metadata and the second gave none, so none may remain.
  EXPECT_EQ(read->entry, (VectorEntry{"k", {3, 4}, std::nullopt, 2}));

  remove("k");
  // A second delete of the same key must neither raise nor reset the count: the next write still
  // gets 3.
  remove("k");
  const auto revived = write("k", {5, 6});
  // Revisions 1 and 2 came before the deletes. The row counts as created again because nothing was
  // live.
  EXPECT_EQ(revived.vector_revision, 3u);
  EXPECT_TRUE(revived.created);

  // The count survives a collection deleted and created again.
  ASSERT_OK(service().collections().delete_collection(docs_, true));
  ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  EXPECT_EQ(write("k", {1, 1}).vector_revision, 4u);

  // A stored record with the highest revision stands in for a count that no test could reach by
  // writing.
  put_raw("max", encode_vector_record(VectorRecord{docs_, vector_key("max"), UINT64_MAX, vector_embedding({1, 2}),
                                                   std::nullopt})
                     .value());
  // One more would wrap to 0, so the value stays. The batch below takes the other write path to
  // the same limit.
  EXPECT_EQ(write("max", {1, 2}).vector_revision, UINT64_MAX);
  ASSERT_OK_AND_ASSIGN(auto batch,
                       service().writes().batch_upsert(
                           docs_, std::vector<VectorUpsertEntry>{{vector_key("max"), vector_embedding({1, 2}), {}}}));
  EXPECT_EQ(batch.vector_revisions(), std::vector<uint64_t>{UINT64_MAX});
}

// A key may occur several times in a batch. Each occurrence gets its own revision, but only the
// last one is stored.
TEST_F(VectorUpsertTest, BatchesAreOneCommitOfDistinctKeysWithPositionalRevisions) {
  // Brings "live" to revision 4 before the batch.
  for (int i = 0; i < 4; ++i) write("live", {1, 0});
  std::vector<VectorUpsertEntry> entries = {
      {vector_key("live"), vector_embedding({1, 1}), {}},
      {vector_key("new"), vector_embedding({2, 2}), {}},
      {vector_key("live"), vector_embedding({3, 3}), vector_metadata(R"({"last":true})")},
      {vector_key("new"), vector_embedding({4, 4}), {}},
      {vector_key(""), vector_embedding({5, 5}), {}},
  };
  ASSERT_OK_AND_ASSIGN(auto batch, service().writes().batch_upsert(docs_, entries));
  // By position: "live" goes from 4 to 5, "new" starts at 1, "live" gets 6, "new" gets 2, and the
  // empty key starts at 1.
  EXPECT_EQ(batch.vector_revisions(), (std::vector<uint64_t>{5, 1, 6, 2, 1}));
  // The second "new" is not created, since the earlier entry in the same batch already brought it
  // to life.
  EXPECT_EQ(batch.created(), (std::vector<bool>{false, true, false, false, true}));
  ASSERT_TRUE(batch.commit().has_value());
  // Five entries over three distinct keys make three row writes.
  EXPECT_EQ(batch.commit()->put_count, 3u);
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 3u);
  // Rows come in key order, so the empty key is first whatever its place in the batch.
  EXPECT_EQ(rows[0].entry, (VectorEntry{"", {5, 5}, std::nullopt, 1}));
  EXPECT_EQ(rows[1].entry, (VectorEntry{"live", {3, 3}, vector_metadata(R"({"last":true})"), 6}));
  EXPECT_EQ(rows[2].entry, (VectorEntry{"new", {4, 4}, std::nullopt, 2}));
  // All rows carry the version of the single batch commit.
  for (const auto& row : rows) EXPECT_EQ(row.row.commit_version, batch.commit()->version.get());

  // No entries means success with empty answers and no commit, as long as the collection exists.
  ASSERT_OK_AND_ASSIGN(auto empty, service().writes().batch_upsert(docs_, {}));
  EXPECT_FALSE(empty.commit().has_value());
  EXPECT_TRUE(empty.vector_revisions().empty());
  EXPECT_TRUE(empty.created().empty());
}

// A batch is refused whole, whichever entry is at fault.
TEST_F(VectorUpsertTest, RefusalsWriteNothing) {
  write("k", {1, 2});
  put_raw("bad", {0x01, '{'});
  const auto before = stored_count();
  const auto missing = vector_collection("missing");
  // The keys b0, b1 and so on differ from "k" and "bad", so a batch of n adds exactly n new rows.
  auto batch_of = [&](int n) {
    std::vector<VectorUpsertEntry> entries;
    for (int i = 0; i < n; ++i) entries.push_back({vector_key("b" + std::to_string(i)), vector_embedding({1, 2}), {}});
    return entries;
  };
  // Drops the success value so that single and batch results share one type in the table.
  auto drop = [](auto result) -> diagnostics::EngineResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  struct Case {
    std::string label;
    std::function<diagnostics::EngineResult<void>()> run;
    std::string_view code;
    std::string_view message;
  };
  // The first two entries are valid, so writing them before the third is checked would raise the
  // count.
  const std::vector<VectorUpsertEntry> third_short = {{vector_key("x"), vector_embedding({1, 2}), {}},
                                                     {vector_key("y"), vector_embedding({1, 2}), {}},
                                                     {vector_key("z"), vector_embedding({1}), {}}};
  // The damaged row is met only after a valid new key, which must not be stored either.
  const std::vector<VectorUpsertEntry> second_damaged = {{vector_key("x"), vector_embedding({1, 2}), {}},
                                                        {vector_key("bad"), vector_embedding({1, 2}), {}}};
  // A short embedding or an empty batch sent to a missing collection reports the collection, so
  // that check comes first. Damaged rows refuse even a full overwrite. Where the message is empty,
  // only the code is compared.
  const Case cases[] = {
      {"short upsert",
       [&] { return drop(service().writes().upsert(docs_, vector_key("n"), vector_embedding({1}), {})); },
       "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 1"},
      {"long upsert",
       [&] {
         return drop(service().writes().upsert(docs_, vector_key("k"), vector_embedding({1, 2, 3}), {}));
       },
       "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 3"},
      {"third entry short", [&] { return drop(service().writes().batch_upsert(docs_, third_short)); },
       "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 1"},
      {"missing collection",
       [&] { return drop(service().writes().upsert(missing, vector_key("k"), vector_embedding({1}), {})); },
       "not_found.engine.vector_collection", "vector collection does not exist"},
      {"empty batch, missing collection", [&] { return drop(service().writes().batch_upsert(missing, {})); },
       "not_found.engine.vector_collection", "vector collection does not exist"},
      {"damaged live row",
       [&] {
         return drop(service().writes().upsert(docs_, vector_key("bad"), vector_embedding({1, 2}), {}));
       },
       "data_loss.engine.vector_record", ""},
      {"damaged second key", [&] { return drop(service().writes().batch_upsert(docs_, second_damaged)); },
       "data_loss.engine.vector_record", ""},
      {"batch over 4096 rows", [&] { return drop(service().writes().batch_upsert(docs_, batch_of(4097))); },
       "invalid_argument.engine.persistence",
       "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = c.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message);
    }
    // Checked after each case, so a partial write is pinned to the request that made it.
    EXPECT_EQ(stored_count(), before);
  }
  // The largest batch that fits: 4096 distinct keys pass in one commit, one more was refused
  // above.
  ASSERT_OK_AND_ASSIGN(auto full, service().writes().batch_upsert(docs_, batch_of(4096)));
  EXPECT_EQ(full.commit()->put_count, 4096u);
  EXPECT_EQ(stored_count(), before + 4096);
}

}  // namespace
}  // namespace morvex::engine::data::vector
