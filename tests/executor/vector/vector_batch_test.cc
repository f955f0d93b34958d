// The vector batch and bulk-delete handlers end to end through
// Executor::execute: one item per input in input order, refused inputs as
// error items beside written ones, the refusals that fail a whole command
// (and write nothing), and the storage bound on one commit.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "executor/vector/vector_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::run;
using testing::run_ok;

using testing::effect;

// The test framework builds a new fixture object for each test, so each one starts with its own
// executor and an empty "docs" collection. Within one test the steps share that state, and later
// counts and revisions depend on the earlier writes.
class VectorBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dimension 3 is what the tests lean on when they want a refusal: an entry with a vector of
    // two numbers fails while its neighbours succeed.
    run_ok(executor(), R"({"type":"vector_create_collection","collection":"docs","dimension":3,"metric":"cosine"})");
  }
  Executor& executor() { return vectors_.executor; }
  // Commands are built as JSON values but sent as text, so they pass through the same parsing as
  // the literal commands in this suite.
  nlohmann::json data(const nlohmann::json& command) { return testing::vector_data(executor(), command.dump()); }
  // A batch over keys of "docs".
  nlohmann::json keys(std::string_view type, const nlohmann::json& list) {
    return data({{"type", type}, {"collection", "docs"}, {"keys", list}});
  }
  nlohmann::json upsert(const nlohmann::json& entries) {
    return data({{"type", "vector_batch_upsert"}, {"collection", "docs"}, {"entries", entries}});
  }
  // Asks the collection itself through its stats command. The tests use it to confirm what is
  // really stored, independently of what a batch answer claims to have written or deleted.
  uint64_t count() {
    return testing::vector_data(executor(),
                                R"({"type":"vector_collection_stats","collection":"docs"})")["items"][0]["count"];
  }

  // Initialised as part of constructing the fixture, which happens before SetUp runs and needs the
  // executor.
  testing::VectorTestExecutor vectors_ = open_vector_executor();
};

// A filter condition: the metadata member `field` equals the text.
nlohmann::json equals(std::string_view field, std::string_view text) {
  // The value is spelled as a tagged scalar, with its type next to it, which is the form the
  // filter reader expects. Only string values can be built this way.
  return {{"field", field}, {"op", "eq"}, {"value", {{"type", "string"}, {"value", text}}}};
}

// Makes no check on the vector's length, so the tests also use it to build entries of the wrong
// dimension.
nlohmann::json entry(std::string key, nlohmann::json vector) {
  return {{"key", std::move(key)}, {"vector", std::move(vector)}};
}

TEST_F(VectorBatchTest, UpsertWritesTheUsableEntriesInOneCommitAndReportsTheOthersAsErrors) {
  auto batch = upsert(
      {entry("a", {1, 0, 0}), entry("b", {1, 0}), {{"key", "c"}, {"vector", {0, 0, 1}}, {"metadata", {{"tag", "x"}}}}});
  EXPECT_EQ(batch["mode"], "itemwise");
  EXPECT_EQ(batch["status"], "partial");
  EXPECT_EQ(batch["applied"], true);
  // Counts the rows the commit wrote. Three entries went in and "b" has the wrong dimension, so
  // the count is 2.
  EXPECT_EQ(batch["commit"]["put_count"], 2);
  const auto& items = batch["items"];
  ASSERT_EQ(items.size(), 3u);
  // Items 0 and 2 must look alike. Each keeps its position in the input as its index, so the
  // refused entry between them does not shift the numbering, and both repeat the batch's own
  // commit because they were written together.
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(items[i]["index"], i);
    EXPECT_EQ(items[i]["status"], "ok");
    EXPECT_EQ(items[i]["applied"], true);
    EXPECT_EQ(items[i]["effect"], effect(true, "created", false, 1));
    EXPECT_EQ(items[i]["commit"], batch["commit"]);
    EXPECT_EQ(items[i]["result"], (nlohmann::json{{"vector_revision", 1}}));
    EXPECT_TRUE(items[i]["error"].is_null());
  }
  // A refused entry has no effect and no commit of its own even though the batch has one. Its
  // result is still an object, with a null revision, so a reader of the answer can look up the
  // member without first testing the status.
  EXPECT_EQ(items[1]["status"], "error");
  EXPECT_EQ(items[1]["applied"], false);
  EXPECT_TRUE(items[1]["effect"].is_null());
  EXPECT_TRUE(items[1]["commit"].is_null());
  EXPECT_EQ(items[1]["result"], (nlohmann::json{{"vector_revision", nullptr}}));
  EXPECT_EQ(items[1]["error"]["code"], "invalid_argument.executor.vector_dimension");
  EXPECT_EQ(items[1]["error"]["message"], "vector dimension mismatch: expected 3, got 2");
  // Reads "c" back with the single-key command to show that its metadata was stored along with the
  // vector and not just accepted.
  EXPECT_EQ(testing::vector_data(executor(),
                                 R"({"type":"vector_get","collection":"docs","key":"c"})")["value"]["data"]["metadata"],
            (nlohmann::json{{"tag", "x"}}));

  // A key holding a vector is updated; a deleted one is created again, its
  // revision running on.
  run_ok(executor(), R"({"type":"vector_delete","collection":"docs","key":"c"})");
  auto again = upsert({entry("a", {0, 1, 0}), entry("c", {0, 1, 1})});
  EXPECT_EQ(again["status"], "ok");
  EXPECT_EQ(again["items"][0]["effect"], effect(true, "updated", true, 1));
  EXPECT_EQ(again["items"][0]["result"]["vector_revision"], 2);
  EXPECT_EQ(again["items"][1]["effect"], effect(true, "created", false, 1));
  EXPECT_EQ(again["items"][1]["result"]["vector_revision"], 2);

  // Every entry refused: nothing reaches the engine.
  auto refused = upsert({entry("d", {1, 0}),
                         entry(std::string(1025, 'k'), {1, 0, 0}),
                         entry("e", {1e300, 0, 0}),
                         {{"key", "f"}, {"vector", {1, 0, 0}}, {"metadata", 7}}});
  // Each entry fails for its own reason: a vector that is too short, a key of 1025 characters, a
  // number that is too large, and metadata that is no object. 1e300 is an ordinary finite double,
  // yet it is refused as an embedding. With nothing left to write, the status is "error" and not
  // "partial".
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["applied"], false);
  EXPECT_TRUE(refused["commit"].is_null());
  EXPECT_EQ(refused["items"][1]["error"]["code"], "invalid_argument.engine.vector_key");
  EXPECT_EQ(refused["items"][2]["error"]["code"], "invalid_argument.engine.vector_embedding");
  EXPECT_EQ(refused["items"][3]["error"]["code"], "invalid_argument.engine.vector_metadata");
  // Still "a" and "c" from the earlier batches.
  EXPECT_EQ(count(), 2u);
}

TEST_F(VectorBatchTest, ARepeatedKeyFailsAWriteBatchUnlessOneOccurrenceIsRefused) {
  // "x" has to exist beforehand. Otherwise a delete batch that was wrongly carried out would leave
  // the same count as one that was refused.
  run_ok(executor(), R"({"type":"vector_upsert","collection":"docs","key":"x","vector":[1,0,0]})");
  struct Refusal {
    nlohmann::json command;
  } cases[] = {
      {{{"type", "vector_batch_upsert"},
        {"collection", "docs"},
        {"entries", {entry("a", {1, 0, 0}), entry("b", {1, 0, 0}), entry("a", {0, 1, 0})}}}},
      {{{"type", "vector_batch_delete"}, {"collection", "docs"}, {"keys", {"x", "y", "x"}}}},
  };
  // A repeated key refuses the command itself, so there is no batch answer with items to look at,
  // only an error. Its details and hints are empty, meaning that the answer does not name the
  // repeated key.
  for (const auto& c : cases) {
    auto refusal = run(executor(), c.command.dump());
    ASSERT_FALSE(refusal.has_value());
    EXPECT_EQ(refusal.error().code(), "invalid_argument.executor.vector_batch_duplicate_key");
    EXPECT_EQ(refusal.error().message(), "vector batch contains duplicate keys");
    EXPECT_TRUE(refusal.error().status().details.empty());
    EXPECT_TRUE(refusal.error().status().hints.empty());
  }
  // The count is 1 because "x" survived the refused delete and none of the upsert's entries were
  // stored.
  EXPECT_EQ(count(), 1u);
  // "b" appeared only once in its batch and was valid by itself; it is still absent, which shows
  // that the refusal covers the whole batch and not just the repeated key.
  EXPECT_EQ(run_ok(executor(), R"({"type":"vector_exists","collection":"docs","key":"b"})"),
            R"({"type":"bool","data":false})");

  // The second "a" is refused for its length, so the first is written.
  auto written = upsert({entry("a", {1, 0, 0}), entry("a", {1, 0})});
  // Duplicates are thus looked for among the entries that passed their own checks. Testing for
  // them first would turn this partial batch into a refused command.
  EXPECT_EQ(written["status"], "partial");
  EXPECT_EQ(written["items"][0]["status"], "ok");
  EXPECT_EQ(written["items"][1]["error"]["code"], "invalid_argument.executor.vector_dimension");
  EXPECT_EQ(count(), 2u);

  // Reads answer every position of a repeated key.
  auto got = keys("vector_batch_get", {"x", "x"});
  EXPECT_EQ(got["status"], "ok");
  EXPECT_EQ(got["items"][1]["result"]["value"]["key"], "x");
  EXPECT_EQ(keys("vector_batch_exists", {"x", "x"})["items"][1]["result"], (nlohmann::json{{"exists", true}}));
}

TEST_F(VectorBatchTest, DeleteReportsEachKeyAndCommitsOnlyWhenSomethingWasDeleted) {
  run_ok(executor(), R"({"type":"vector_upsert","collection":"docs","key":"a","vector":[1,0,0]})");
  // The explicit length is needed: built from the bare literal, the string would end before the
  // zero byte and become the valid key "bad". The JSON text carries that byte as an escape, so it
  // reaches the key check intact.
  auto mixed = keys("vector_batch_delete", {"a", "missing", std::string("bad\0", 4)});
  EXPECT_EQ(mixed["status"], "partial");
  EXPECT_EQ(mixed["applied"], true);
  EXPECT_EQ(mixed["commit"]["delete_count"], 1);
  const auto& items = mixed["items"];
  EXPECT_EQ(items[0]["effect"], effect(true, "deleted", true, 1));
  EXPECT_EQ(items[0]["commit"], mixed["commit"]);
  EXPECT_EQ(items[0]["result"], (nlohmann::json{{"vector_revision", nullptr}}));
  // Deleting a missing key is no error. The item is "ok" but not applied, and its commit is null
  // although the batch has one, since it took no part in it. The batch is "partial" only because
  // of the third key.
  EXPECT_EQ(items[1]["status"], "ok");
  EXPECT_EQ(items[1]["applied"], false);
  EXPECT_EQ(items[1]["effect"], effect(false, "not_found", false, 0));
  EXPECT_TRUE(items[1]["commit"].is_null());
  EXPECT_EQ(items[1]["result"], (nlohmann::json{{"vector_revision", nullptr}}));
  EXPECT_EQ(items[2]["status"], "error");
  EXPECT_EQ(items[2]["error"]["code"], "invalid_argument.engine.vector_key");
  EXPECT_EQ(items[2]["result"], (nlohmann::json{{"vector_revision", nullptr}}));

  // "a" was deleted by the batch before, so now neither key exists. The status stays "ok", but
  // with nothing deleted there is no commit at all.
  auto none = keys("vector_batch_delete", {"a", "missing"});
  EXPECT_EQ(none["status"], "ok");
  EXPECT_EQ(none["applied"], false);
  EXPECT_TRUE(none["commit"].is_null());
}

TEST_F(VectorBatchTest, GetAndExistsAnswerEveryPositionWithoutWriting) {
  run_ok(executor(), R"({"type":"vector_upsert","collection":"docs","key":"a","vector":[1,0,0],"metadata":{"n":1}})");
  auto got = keys("vector_batch_get", {"a", "missing", std::string("bad\0", 4)});
  EXPECT_EQ(got["status"], "partial");
  EXPECT_EQ(got["applied"], false);
  EXPECT_TRUE(got["commit"].is_null());
  const auto& items = got["items"];
  // The answer of the single get serves as the expected value, so a found item in a batch must
  // have the very shape and content that vector_get returns.
  auto single = testing::vector_data(executor(), R"({"type":"vector_get","collection":"docs","key":"a"})");
  EXPECT_EQ(items[0]["status"], "ok");
  EXPECT_EQ(items[0]["result"], single);
  // Status words differ by command. A missing key is a "miss" for get, while delete and exists
  // report the same situation as "ok".
  EXPECT_EQ(items[1]["status"], "miss");
  EXPECT_EQ(items[1]["result"], (nlohmann::json{{"found", false}, {"value", nullptr}}));
  EXPECT_EQ(items[2]["status"], "error");
  // A refused key in a get still carries the not-found result beside its error. In the exists
  // batch below, the result of a refused key is null instead.
  EXPECT_EQ(items[2]["result"], (nlohmann::json{{"found", false}, {"value", nullptr}}));
  EXPECT_EQ(items[2]["error"]["code"], "invalid_argument.engine.vector_key");
  // A miss alone still makes the batch partial.
  EXPECT_EQ(keys("vector_batch_get", {"missing"})["status"], "partial");

  // The key that is too long stands in the middle, so the last item shows that a refusal does not
  // cut the batch short.
  auto exists = keys("vector_batch_exists", {"a", std::string(1025, 'k'), "missing"});
  EXPECT_EQ(exists["status"], "partial");
  EXPECT_EQ(exists["items"][0]["result"], (nlohmann::json{{"exists", true}}));
  EXPECT_EQ(exists["items"][1]["status"], "error");
  EXPECT_TRUE(exists["items"][1]["result"].is_null());
  EXPECT_EQ(exists["items"][1]["error"]["message"], "vector key is too long");
  EXPECT_EQ(exists["items"][2]["status"], "ok");
  EXPECT_EQ(exists["items"][2]["result"], (nlohmann::json{{"exists", false}}));
  // For exists, false is a full answer, so a lone missing key leaves the batch "ok" where a get
  // would make it "partial".
  EXPECT_EQ(keys("vector_batch_exists", {"missing"})["status"], "ok");
}

TEST_F(VectorBatchTest, EmptyListsAnswerAnEmptyBatchButTheCollectionMustExist) {
  // Compared as a whole, so the answer may carry neither an extra member nor an absent one: the
  // commit must be present as null and the items as an empty array.
  const nlohmann::json empty_batch{{"mode", "itemwise"},
                                   {"status", "ok"},
                                   {"applied", false},
                                   {"commit", nullptr},
                                   {"items", nlohmann::json::array()}};
  EXPECT_EQ(upsert(nlohmann::json::array()), empty_batch);
  for (const char* type : {"vector_batch_get", "vector_batch_exists", "vector_batch_delete"}) {
    EXPECT_EQ(keys(type, nlohmann::json::array()), empty_batch) << type;
  }
  // An empty list does not skip the collection lookup: with or without entries, a missing
  // collection is refused.
  for (const char* list : {R"("entries":[])", R"("entries":[{"key":"a","vector":[1,0,0]}])"}) {
    expect_vector_refusal(executor(), std::string(R"({"type":"vector_batch_upsert","collection":"none",)") + list + "}",
                          "not_found.engine.vector_collection", "vector collection does not exist");
  }
  // The keys repeat on purpose. A delete batch refuses repeated keys, but here the message is
  // about the collection, so the collection is looked up before duplicates are.
  for (const char* type : {"vector_batch_get", "vector_batch_exists", "vector_batch_delete"}) {
    expect_vector_refusal(executor(), std::string(R"({"type":")") + type + R"(","collection":"none","keys":["a","a"]})",
                          "not_found.engine.vector_collection", "vector collection does not exist");
  }
  // The name, then the scope, come before the collection.
  EXPECT_ERROR_CODE(run(executor(), R"({"type":"vector_batch_get","collection":"_x","keys":[],"branch":"nope"})"),
                    "invalid_argument.engine.vector_collection_reserved");
  // Both the branch and the collection are unknown and the error names the branch, which puts the
  // scope check ahead of the collection lookup. The command above gives a reserved name together
  // with the same unknown branch, and the name is reported.
  EXPECT_ERROR_CODE(run(executor(), R"({"type":"vector_batch_delete","collection":"none","keys":[],"branch":"nope"})"),
                    "not_found.engine.branch");
}

TEST_F(VectorBatchTest, BulkDeletesCountWhatTheyDeleteAndKeepTheCollection) {
  // The member "g" is "x" for "a" and "c", "y" for "b" and absent for "d" and "e". The counts
  // below follow from this.
  upsert({{{"key", "a"}, {"vector", {1, 0, 0}}, {"metadata", {{"g", "x"}}}},
          {{"key", "b"}, {"vector", {1, 0, 0}}, {"metadata", {{"g", "y"}}}},
          {{"key", "c"}, {"vector", {1, 0, 0}}, {"metadata", {{"g", "x"}}}},
          entry("d", {1, 0, 0}),
          entry("e", {1, 0, 0})});
  const auto by_filter = [&](const nlohmann::json& conditions) {
    return data(
        {{"type", "vector_delete_by_filter"}, {"collection", "docs"}, {"filter", {{"conditions", conditions}}}});
  };
  // The explicit array() call makes a list of one condition. The JSON library guesses between
  // array and object for a plain brace list, so the call leaves no doubt about the shape.
  auto nothing = by_filter(nlohmann::json::array({equals("g", "z")}));
  // Comparing the whole answer shows that a bulk delete without a match has no "commit" member at
  // all, unlike a batch, which gives it as null.
  EXPECT_EQ(nothing, (nlohmann::json{{"collection", "docs"}, {"effect", effect(false, "not_found", false, 0)}}));
  // Matches "a" and "c". Entries without "g" do not match, so "b", "d" and "e" remain and the next
  // count is 3.
  auto two = by_filter(nlohmann::json::array({equals("g", "x")}));
  EXPECT_EQ(two["effect"], effect(true, "deleted", true, 2));
  EXPECT_EQ(two["commit"]["delete_count"], 2);
  EXPECT_EQ(count(), 3u);

  auto all = data({{"type", "vector_delete_all"}, {"collection", "docs"}});
  EXPECT_EQ(all["effect"], effect(true, "deleted", true, 3));
  EXPECT_EQ(all["commit"]["delete_count"], 3);
  // The stats command still answers, with zero, so the collection outlives its vectors. Deleting
  // all once more is then reported as "not_found", not as a missing collection.
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(data({{"type", "vector_delete_all"}, {"collection", "docs"}}),
            (nlohmann::json{{"collection", "docs"}, {"effect", effect(false, "not_found", false, 0)}}));

  // The same refusal for an existing and a missing collection shows that the empty filter is
  // caught before the collection is looked up. The record reader accepts such a filter, so this
  // check belongs to running the command.
  for (const char* collection : {"docs", "none"}) {
    expect_vector_refusal(executor(),
                          std::string(R"({"type":"vector_delete_by_filter","collection":")") + collection +
                              R"(","filter":{"conditions":[]}})",
                          "invalid_argument.engine.vector_filter",
                          "vector metadata filter must not be empty for filtered delete");
  }
  expect_vector_refusal(executor(),
                        R"({"type":"vector_delete_by_filter","collection":"none","filter":{"conditions":[)"
                        R"({"field":"g","op":"eq","value":{"type":"string","value":"x"}}]}})",
                        "not_found.engine.vector_collection", "vector collection does not exist");
  // JSON text cannot carry an infinity, but a command built in memory can.
  types::vector_commands::VectorDeleteByFilter infinite;
  infinite.collection = "docs";
  infinite.filter.conditions.push_back(
      {"g", types::vector_input::VectorFilterOp::eq,
       types::vector_input::VectorScalar::number(std::numeric_limits<double>::infinity())});
  // Passing a Command object skips the JSON text and its parser, so the refusal has to come from
  // running the command.
  auto refused =
      executor().execute(command::Command(command::CommandKind::vector_delete_by_filter, std::move(infinite)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.vector_filter");
  EXPECT_EQ(refused.error().message(), "vector metadata filter number must be finite");
  expect_vector_refusal(executor(), R"({"type":"vector_delete_all","collection":"none"})",
                        "not_found.engine.vector_collection", "vector collection does not exist");
  EXPECT_ERROR_CODE(run(executor(), R"({"type":"vector_delete_all","collection":"docs","branch":"nope"})"),
                    "not_found.engine.branch");
}

// One batch is one commit: at the storage bound it is written, one row above
// it the whole command is refused and nothing is written.
TEST(VectorBatchBound, WriteBatchesAndBulkDeletesAreOneCommitRefusedWholeAboveTheBound) {
  // This test opens its own executor and leaves the fixture out: it needs a collection of
  // dimension 2 under another name. Both parts of the opened pair stay alive until the test ends.
  auto [db, executor] = open_vector_executor();
  run_ok(executor, R"({"type":"vector_create_collection","collection":"v","dimension":2,"metric":"cosine"})");
  // Keys are the prefix with a running number, "k0" up to "k4095" for 4096 entries. Each entry
  // carries "g" as "x", so one filter matches them all and a delete by filter touches as many rows
  // as a delete of everything.
  auto entries = [](int n, std::string_view prefix) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      list.push_back(
          {{"key", std::string(prefix) + std::to_string(i)}, {"vector", {1, 2}}, {"metadata", {{"g", "x"}}}});
    }
    return nlohmann::json{{"type", "vector_batch_upsert"}, {"collection", "v"}, {"entries", std::move(list)}};
  };
  auto count = [&] {
    return testing::vector_data(executor,
                                R"({"type":"vector_collection_stats","collection":"v"})")["items"][0]["count"];
  };
  const std::string persistence = "invalid_argument.engine.persistence";
  // The refused batch comes first, while the collection is empty, so the zero count proves that
  // none of its 4097 entries were stored. The next batch, one entry smaller, is written whole.
  EXPECT_ERROR_CODE(run(executor, entries(4097, "n").dump()), persistence);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(testing::vector_data(executor, entries(4096, "k").dump())["commit"]["put_count"], 4096);
  // Brings the collection to 4097 vectors through a second commit. The bound applies to one commit
  // and not to the size of a collection. The new vector also has "g" as "x", so the filter below
  // matches it too.
  run_ok(executor, R"({"type":"vector_upsert","collection":"v","key":"extra","vector":[1,0],"metadata":{"g":"x"}})");

  // 4096 generated keys and "extra" give 4097 distinct, existing keys, one row above what a single
  // commit takes.
  nlohmann::json all_keys = nlohmann::json::array();
  for (int i = 0; i < 4096; ++i) all_keys.push_back("k" + std::to_string(i));
  all_keys.push_back("extra");
  const nlohmann::json filter{{"conditions", nlohmann::json::array({equals("g", "x")})}};
  EXPECT_ERROR_CODE(
      run(executor, nlohmann::json{{"type", "vector_batch_delete"}, {"collection", "v"}, {"keys", all_keys}}.dump()),
      persistence);
  EXPECT_ERROR_CODE(run(executor, R"({"type":"vector_delete_all","collection":"v"})"), persistence);
  EXPECT_ERROR_CODE(
      run(executor,
          nlohmann::json{{"type", "vector_delete_by_filter"}, {"collection", "v"}, {"filter", filter}}.dump()),
      persistence);
  // All three bulk deletes were refused and the count has not moved, so none of them deleted a
  // first portion before hitting the bound.
  EXPECT_EQ(count(), 4097u);

  // Removes "extra" in a commit of its own and then drops it from the key list, which leaves
  // exactly 4096 rows to delete in one batch.
  run_ok(executor, R"({"type":"vector_delete","collection":"v","key":"extra"})");
  all_keys.erase(all_keys.end() - 1);
  auto deleted = testing::vector_data(
      executor, nlohmann::json{{"type", "vector_batch_delete"}, {"collection", "v"}, {"keys", all_keys}}.dump());
  EXPECT_EQ(deleted["commit"]["delete_count"], 4096);
  EXPECT_EQ(count(), 0u);
  // The batch delete emptied the collection, so it is filled again for the filtered delete, and
  // once more after that for the delete of everything. Each kind of bulk delete is thus tried with
  // exactly 4096 rows.
  run_ok(executor, entries(4096, "k").dump());
  auto filtered = testing::vector_data(
      executor, nlohmann::json{{"type", "vector_delete_by_filter"}, {"collection", "v"}, {"filter", filter}}.dump());
  EXPECT_EQ(filtered["effect"]["affected_count"], 4096);
  run_ok(executor, entries(4096, "k").dump());
  EXPECT_EQ(
      testing::vector_data(executor, R"({"type":"vector_delete_all","collection":"v"})")["effect"]["affected_count"],
      4096);
}

}  // namespace
}  // namespace morvex::executor::executor
