/*
 * Checks the two partial writes of the vector service, patching metadata and replacing the
 * embedding, on rows that are live, deleted, damaged or were never written. Each test prepares
 * rows through upserts or raw commits, runs the updates, and compares the reported outcome with
 * what a versioned read returns. Successful updates must keep the part they do not name and raise
 * the revision, while refused ones must leave the stored versions of the watched keys as they
 * were.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/vector/vector_service.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

// The text must be valid JSON that the patch type accepts. Parsing throws on malformed text, which
// ends the test.
VectorMetadataPatch vector_patch(std::string_view json_text) {
  return VectorMetadataPatch::create(nlohmann::json::parse(json_text)).value();
}

class VectorUpdateTest : public ::testing::Test {
 protected:
  // Two-value embeddings are the rule for this collection; the dimension errors below depend on
  // it.
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK(service().collections().create_collection(docs_, vector_config(2)));
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // Upserts and hands back the outcome, so a test can compare later commit versions with this one.
  VectorWriteOutcome write(const std::string& key, std::vector<float> values,
                           std::optional<VectorMetadata> metadata = std::nullopt) {
    auto written =
        service().writes().upsert(docs_, vector_key(key), vector_embedding(std::move(values)), std::move(metadata));
    EXPECT_TRUE(written.has_value()) << written.error().debug_string();
    return std::move(written).value();
  }
  // Empty means that no live row exists. A failed read returns empty too, but also marks the test
  // as failed, so the two cannot be confused in a passing run.
  std::optional<VectorVersionedEntry> read(const std::string& key) {
    auto entry = service().reads().get_versioned(docs_, vector_key(key));
    EXPECT_TRUE(entry.has_value()) << entry.error().debug_string();
    return entry ? std::move(entry).value() : std::nullopt;
  }
  // Per key: the version it reads at (0 when absent) or the code of its read
  // failure. Any write to one of the keys changes it.
  std::vector<std::pair<uint64_t, std::string>> stored_state(const std::vector<std::string>& keys) {
    // A row read at version 7 gives (7, ""), an absent one (0, ""), and a damaged one 0 with its
    // error code.
    std::vector<std::pair<uint64_t, std::string>> state;
    for (const auto& key : keys) {
      auto entry = service().reads().get_versioned(docs_, vector_key(key));
      if (!entry) {
        state.emplace_back(0, std::string(entry.error().code()));
      } else {
        state.emplace_back(*entry ? (*entry)->version.get() : 0, "");
      }
    }
    return state;
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
};

// The merge is shallow, and each patch counts as a full write with its own commit and revision.
TEST_F(VectorUpdateTest, MetadataPatchesMergeTopLevelMembersIntoANewRevision) {
  struct Case {
    std::optional<std::string> stored;
    std::string patch;
    std::string merged;
  };
  // The second case stores null as a value instead of removing the member, unlike a JSON Merge
  // Patch. In the third, the nested object is replaced whole, so its old member "z" is gone.
  const Case cases[] = {
      {R"({"a":0,"b":2})", R"({"a":1})", R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2})", R"({"b":null})", R"({"a":1,"b":null})"},
      {R"({"x":{"z":2},"k":[1]})", R"({"x":{"y":1}})", R"({"k":[1],"x":{"y":1}})"},
      {std::nullopt, R"({"p":[1,{"q":"r"}],"n":-1})", R"({"n":-1,"p":[1,{"q":"r"}]})"},
      {"{}", R"({"a":true})", R"({"a":true})"},
      // Setting what is already there still writes a new version.
      {R"({"a":1})", R"({"a":1})", R"({"a":1})"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::string key = "k" + std::to_string(index++);
    // Two upserts come before the patch, so it must yield revision 3 and keep {3,4}, the embedding
    // of the second one.
    write(key, {1, 2}, c.stored ? std::optional(vector_metadata(*c.stored)) : std::nullopt);
    const auto before = write(key, {3, 4}, c.stored ? std::optional(vector_metadata(*c.stored)) : std::nullopt);
    ASSERT_OK_AND_ASSIGN(auto updated,
                         service().writes().update_metadata(docs_, vector_key(key), vector_patch(c.patch)));
    EXPECT_TRUE(updated.updated);
    EXPECT_EQ(updated.key, vector_key(key));
    EXPECT_EQ(updated.vector_revision, std::optional<uint64_t>(3));
    ASSERT_TRUE(updated.commit.has_value());
    EXPECT_EQ(updated.commit->put_count, 1u);
    EXPECT_EQ(updated.commit->delete_count, 0u);
    EXPECT_GT(updated.commit->version, before.commit.version);
    const auto now = read(key);
    ASSERT_TRUE(now.has_value());
    // One comparison covers the key, the untouched embedding, the merged metadata and the
    // revision.
    EXPECT_EQ(now->entry, (VectorEntry{key, {3, 4}, vector_metadata(c.merged), 3}));
    EXPECT_EQ(now->version, updated.commit->version);
  }
}

// The counterpart of the patch test, on a vector without metadata and on one that has some.
TEST_F(VectorUpdateTest, NewEmbeddingsKeepTheMetadata) {
  write("bare", {1, 1});
  write("tagged", {1, 1}, vector_metadata(R"({"tag":"x"})"));
  for (const auto& [key, metadata] : {std::pair<std::string, std::optional<VectorMetadata>>{"bare", std::nullopt},
                                      {"tagged", vector_metadata(R"({"tag":"x"})")}}) {
    SCOPED_TRACE(key);
    ASSERT_OK_AND_ASSIGN(auto updated,
                         service().writes().update_embedding(docs_, vector_key(key), vector_embedding({-1, 0.5})));
    EXPECT_TRUE(updated.updated);
    // The upsert was revision 1, so replacing the embedding makes 2.
    EXPECT_EQ(updated.vector_revision, std::optional<uint64_t>(2));
    EXPECT_EQ(updated.commit->put_count, 1u);
    EXPECT_EQ(read(key)->entry, (VectorEntry{key, {-1, 0.5}, metadata, 2}));
  }

  // A revision at the top of the range stays there.
  VectorService s = service();
  const auto record = s.branch_record().value();
  std::vector<persistence::RowMutation> mutations;
  // Stored directly, as no test could reach this revision by counting up. The address comes from
  // the store, so the service finds the row under its normal key.
  mutations.push_back(persistence::RowPut{
      s.store().vector_address(record, docs_, vector_key("max")),
      encode_vector_record(VectorRecord{docs_, vector_key("max"), UINT64_MAX, vector_embedding({1, 2}), std::nullopt})
          .value()});
  ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  ASSERT_OK_AND_ASSIGN(auto top, s.writes().update_embedding(docs_, vector_key("max"), vector_embedding({2, 2})));
  // Adding one would wrap to 0, so the revision has to stay at the maximum. The patch below checks
  // the same for the other update path.
  EXPECT_EQ(top.vector_revision, std::optional<uint64_t>(UINT64_MAX));
  ASSERT_OK_AND_ASSIGN(auto again, s.writes().update_metadata(docs_, vector_key("max"), vector_patch(R"({"a":1})")));
  EXPECT_EQ(again.vector_revision, std::optional<uint64_t>(UINT64_MAX));
}

// Tells two outcomes apart: a key without a live row is a success that reports no update, while a
// wrong request or a damaged row is an error. Neither may change what is stored.
TEST_F(VectorUpdateTest, AbsentKeysAndRefusalsWriteNothing) {
  write("live", {1, 2}, vector_metadata(R"({"a":1})"));
  write("gone", {1, 2});
  ASSERT_OK(service().writes().remove(docs_, vector_key("gone")));
  write("small", {1, 2}, vector_metadata(R"({"a":1})"));
  // Merged with {"a":1}, a patch {"b":"<n bytes>"} gives {"a":1,"b":"<n bytes>"}: n + 14 bytes.
  const auto big_patch = [](size_t merged_bytes) {
    // Works only for a row whose metadata is {"a":1}, and needs at least 14 bytes, since the
    // unsigned subtraction would wrap below that. For 20 it makes six letters, and
    // {"a":1,"b":"ffffff"} is 20 bytes long.
    return VectorMetadataPatch::create(nlohmann::json{{"b", std::string(merged_bytes - 14, 'f')}}).value();
  };
  {
    VectorService s = service();
    const auto record = s.branch_record().value();
    std::vector<persistence::RowMutation> mutations;
    // These bytes do not decode as a record, so reading this row fails.
    mutations.push_back(persistence::RowPut{s.store().vector_address(record, docs_, vector_key("bad")), {0x01, '{'}});
    ASSERT_OK(s.store().commit_batch(record, std::move(mutations)));
  }
  const auto missing = vector_collection("missing");
  // The order matters: index 3 below refers to "bad".
  const std::vector<std::string> keys = {"live", "gone", "small", "bad", "never"};
  const auto before = stored_state(keys);
  // Confirms that the raw row really reads as damaged before the cases rely on it.
  ASSERT_EQ(before[3].second, "data_loss.engine.vector_record");

  // No live row: reported, not refused.
  for (const char* key : {"never", "gone"}) {
    SCOPED_TRACE(key);
    ASSERT_OK_AND_ASSIGN(auto by_patch,
                         service().writes().update_metadata(docs_, vector_key(key), vector_patch(R"({"a":2})")));
    ASSERT_OK_AND_ASSIGN(auto by_values,
                         service().writes().update_embedding(docs_, vector_key(key), vector_embedding({0, 0})));
    for (const auto& outcome : {by_patch, by_values}) {
      EXPECT_FALSE(outcome.updated);
      EXPECT_FALSE(outcome.vector_revision.has_value());
      EXPECT_FALSE(outcome.commit.has_value());
      EXPECT_EQ(outcome.key, vector_key(key));
    }
  }
  // Updating a deleted key must not bring it back.
  EXPECT_FALSE(read("gone").has_value());

  // Reduces the different result types to one that carries only success or the error, so that all
  // calls fit in one table.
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
  // Some cases are wrong in two ways to fix the order of checks. A short embedding for an absent
  // key reports the dimension, not a missing row, and a short embedding for a missing collection
  // reports the collection. An empty message means that only the code is compared.
  const Case cases[] = {
      {"short embedding, absent key",
       [&] { return drop(service().writes().update_embedding(docs_, vector_key("never"), vector_embedding({1}))); },
       "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 1"},
      {"long embedding",
       [&] {
         return drop(service().writes().update_embedding(docs_, vector_key("live"), vector_embedding({1, 2, 3})));
       },
       "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 2, got 3"},
      {"merge one byte over the limit",
       [&] {
         return drop(
             service().writes().update_metadata(docs_, vector_key("small"), big_patch(kMaxVectorMetadataBytes + 1)));
       },
       "invalid_argument.engine.vector_metadata_too_large", "vector metadata exceeds the maximum encoded size"},
      {"missing collection, patch",
       [&] {
         return drop(service().writes().update_metadata(missing, vector_key("live"), vector_patch(R"({"a":2})")));
       },
       "not_found.engine.vector_collection", "vector collection does not exist"},
      {"missing collection, embedding",
       [&] { return drop(service().writes().update_embedding(missing, vector_key("live"), vector_embedding({1}))); },
       "not_found.engine.vector_collection", "vector collection does not exist"},
      {"damaged row, patch",
       [&] { return drop(service().writes().update_metadata(docs_, vector_key("bad"), vector_patch(R"({"a":2})"))); },
       "data_loss.engine.vector_record", ""},
      {"damaged row, embedding",
       [&] {
         return drop(service().writes().update_embedding(docs_, vector_key("bad"), vector_embedding({1, 2})));
       },
       "data_loss.engine.vector_record", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = c.run();
    // Fatal, because the error is read next.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
  // Compares versions and error codes of all five keys, so a write hidden behind any of the
  // refusals would show.
  EXPECT_EQ(stored_state(keys), before);

  // Exactly at the limit the metadata passes; the row is then too large for
  // storage, which refuses it whole.
  EXPECT_ERROR_CODE(service().writes().update_metadata(docs_, vector_key("small"), big_patch(kMaxVectorMetadataBytes)),
                    "invalid_argument.engine.persistence");
  // The refusal by storage must also leave "small" at its earlier version.
  EXPECT_EQ(stored_state(keys), before);
}

}  // namespace
}  // namespace morvex::engine::data::vector
