// The vector handlers of one key end to end through Executor::execute:
// revisions and effects of writes, reads as of an earlier state, history
// across a delete, the answers for a key without a live vector, and the
// order in which a command's problems are reported.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "executor/vector/vector_test_support.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::run;
using testing::run_ok;
using testing::vector_data;

// The dimension 3 is relied on throughout: the vectors of the tests have three components, and the
// refusals quote it as "expected 3".
constexpr std::string_view kCreateDocs =
    R"({"type":"vector_create_collection","collection":"docs","dimension":3,"metric":"cosine"})";

// The parts are pasted into the text without escaping. `vector` must be a JSON array as text, and
// `extra` must begin with a comma because it follows the vector directly. For example, key `a` and
// vector `[1,0,0]` give `"key":"a","vector":[1,0,0]}` at the end.
std::string upsert(std::string_view key, std::string_view vector, std::string_view extra = "") {
  return std::string(R"({"type":"vector_upsert","collection":"docs","key":")") + std::string(key) +
         R"(","vector":)" + std::string(vector) + std::string(extra) + "}";
}

// Builds a command that needs only a collection and a key, with the same rule of a leading comma
// for `extra`. Since the key is not escaped, a caller can pass the JSON escape for a zero byte as
// plain characters and leave it to the command reader to turn it into the byte.
std::string keyed(std::string_view type, std::string_view key, std::string_view extra = "") {
  return std::string(R"({"type":")") + std::string(type) + R"(","collection":"docs","key":")" + std::string(key) +
         "\"" + std::string(extra) + "}";
}

using testing::effect;

// GoogleTest builds a new fixture object for each test, so `open_vector_executor` is called anew
// every time and revisions can be expected to start at 1. The member is initialised before `SetUp`
// runs, which already needs the executor to create `docs`.
class VectorItemTest : public ::testing::Test {
 protected:
  void SetUp() override { run_ok(executor(), kCreateDocs); }
  Executor& executor() { return vectors_.executor; }
  // Returns the `data` member of a successful answer as parsed JSON, so tests can index into it
  // directly.
  nlohmann::json data(const std::string& text) { return vector_data(executor(), text); }

  testing::VectorTestExecutor vectors_ = open_vector_executor();
};

// The revision belongs to the key and keeps counting across a delete: the three upserts get 1, 2
// and 3. Created or updated depends only on whether a live vector was there, so the third upsert
// is "created" although its revision is 3.
TEST_F(VectorItemTest, UpsertsCountRevisionsAcrossADeleteAndReportCreatedOrUpdated) {
  auto first = data(upsert("a", "[1,0,0]", R"(,"metadata":{"tag":"x"})"));
  EXPECT_EQ(first["collection"], "docs");
  EXPECT_EQ(first["key"], "a");
  // The arguments stand for `applied`, `kind`, `matched` and `affected_count`. `matched` is false
  // for a create because no live vector was found.
  EXPECT_EQ(first["effect"], effect(true, "created", false, 1));
  EXPECT_EQ(first["vector_revision"], 1);
  EXPECT_EQ(first["commit"]["put_count"], 1);
  auto second = data(upsert("a", "[0,1,0]"));
  EXPECT_EQ(second["effect"], effect(true, "updated", true, 1));
  EXPECT_EQ(second["vector_revision"], 2);
  EXPECT_GT(second["commit"]["version"], first["commit"]["version"]);

  auto deleted = data(keyed("vector_delete", "a"));
  // Comparing the whole object shows that a delete reports no `vector_revision`. The commit is
  // copied from the answer itself because its values differ from run to run, so this comparison
  // says nothing about its content.
  EXPECT_EQ(deleted, (nlohmann::json{{"collection", "docs"},
                                     {"key", "a"},
                                     {"effect", effect(true, "deleted", true, 1)},
                                     {"commit", deleted["commit"]}}));
  EXPECT_EQ(deleted["commit"]["delete_count"], 1);
  auto third = data(upsert("a", "[0,0,1]"));
  EXPECT_EQ(third["effect"], effect(true, "created", false, 1));
  // The delete used up no revision: the last upsert before it had 2 and the first one after it has
  // 3.
  EXPECT_EQ(third["vector_revision"], 3);

  // The stored vector is the last one written, without the metadata of the first.
  auto got = data(keyed("vector_get", "a"));
  // Version and timestamp must be those of the third commit, which ties the read to that write.
  // The missing `metadata` member shows that an upsert replaces the whole entry and does not merge
  // with what an earlier one stored.
  EXPECT_EQ(got, (nlohmann::json{{"found", true},
                                 {"value",
                                  {{"key", "a"},
                                   {"data", {{"embedding", {0, 0, 1}}}},
                                   {"version", third["commit"]["version"]},
                                   {"timestamp", third["commit"]["timestamp"]},
                                   {"vector_revision", 3}}}}));
}

// A key can lack a live vector because it was never written or because it was deleted. Get,
// exists, delete and both updates must answer the two alike; only the history tells them apart.
TEST_F(VectorItemTest, AKeyWithoutALiveVectorIsAnAnswerNotAnError) {
  run_ok(executor(), upsert("gone", "[1,0,0]"));
  run_ok(executor(), keyed("vector_delete", "gone"));
  for (const char* key : {"never", "gone"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(run_ok(executor(), keyed("vector_get", key)),
              R"({"type":"vector_data","data":{"found":false,"value":null}})");
    EXPECT_EQ(run_ok(executor(), keyed("vector_exists", key)), R"({"type":"bool","data":false})");
    // A delete that finds nothing still names its collection and key, but it has no `commit`
    // member.
    EXPECT_EQ(run_ok(executor(), keyed("vector_delete", key)),
              std::string(R"({"type":"vector_delete_result","data":{"collection":"docs","key":")") + key +
                  R"(","effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
    // The two updates never create an entry, which is where they differ from an upsert.
    EXPECT_EQ(run_ok(executor(), keyed("vector_update_metadata", key, R"(,"patch":{"a":1})")),
              std::string(R"({"type":"vector_metadata_update_result","data":{"collection":"docs","key":")") + key +
                  R"(","effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
    EXPECT_EQ(run_ok(executor(), keyed("vector_update_embedding", key, R"(,"vector":[1,1,1])")),
              std::string(R"({"type":"vector_embedding_update_result","data":{"collection":"docs","key":")") + key +
                  R"(","effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
  }
  // A key never written has null as its history, while the deleted key keeps two items: its one
  // put and the tombstone. A third item would mean that one of the writes in the loop had stored
  // something.
  EXPECT_EQ(run_ok(executor(), keyed("vector_history", "never")), R"({"type":"vector_version_history","data":null})");
  // Nothing above revived the deleted key.
  EXPECT_EQ(data(keyed("vector_history", "gone"))["items"].size(), 2u);

  // The empty key is a key like any other.
  EXPECT_EQ(data(upsert("", "[1,0,0]"))["effect"]["kind"], "created");
  EXPECT_EQ(run_ok(executor(), keyed("vector_exists", "")), R"({"type":"bool","data":true})");
  EXPECT_EQ(data(keyed("vector_get", ""))["value"]["key"], "");
}

// Each update writes a full new revision, going from 1 to 2 to 3, and carries over the part it was
// not given.
TEST_F(VectorItemTest, UpdatesRewriteOnePartAndKeepTheOther) {
  run_ok(executor(), upsert("k", "[1,0,0]", R"(,"metadata":{"a":1,"b":{"x":1}})"));
  // The patch works on top-level members only. `b` was `{"x":1}` and becomes `{"y":2}`, not a mix
  // of both; `a` is not named and stays. A null is stored as a value, whereas in a JSON Merge
  // Patch it would remove the member.
  auto patched = data(keyed("vector_update_metadata", "k", R"(,"patch":{"b":{"y":2},"c":null})"));
  EXPECT_EQ(patched["key"], "k");
  EXPECT_EQ(patched["effect"], effect(true, "updated", true, 1));
  EXPECT_EQ(patched["vector_revision"], 2);
  EXPECT_EQ(patched["commit"]["put_count"], 1);
  EXPECT_EQ(data(keyed("vector_get", "k"))["value"]["data"],
            (nlohmann::json{{"embedding", {1, 0, 0}}, {"metadata", {{"a", 1}, {"b", {{"y", 2}}}, {"c", nullptr}}}}));

  auto replaced = data(keyed("vector_update_embedding", "k", R"(,"vector":[0.5,0.25,2])"));
  EXPECT_EQ(replaced["effect"], effect(true, "updated", true, 1));
  EXPECT_EQ(replaced["vector_revision"], 3);
  auto got = data(keyed("vector_get", "k"))["value"];
  // 0.5, 0.25 and 2 are exact in single precision as well, so they can be compared for equality
  // after being stored; a value such as 0.1 could come back changed.
  EXPECT_EQ(got["data"]["embedding"], (nlohmann::json{0.5, 0.25, 2}));
  EXPECT_EQ(got["data"]["metadata"]["a"], 1);
  EXPECT_EQ(got["vector_revision"], 3);
}

TEST_F(VectorItemTest, GetReadsAsOfACommitTimestampOrAnInstant) {
  auto first = data(upsert("k", "[1,0,0]"));
  // The pause sets the wall-clock instants of the two commits apart. The check that `at1` is less
  // than `at2`, and the read between them, would fail if both fell on the same instant.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = data(upsert("k", "[0,1,0]"));
  run_ok(executor(), keyed("vector_delete", "k"));
  const uint64_t t1 = first["commit"]["timestamp"];
  const uint64_t t2 = second["commit"]["timestamp"];
  // Takes one selector member without its comma and returns the embedding found, or a JSON null
  // when the key had no live vector at that point.
  auto embedding_as_of = [&](const std::string& selector) {
    auto got = data(keyed("vector_get", "k", "," + selector));
    return got["found"] == true ? got["value"]["data"]["embedding"] : nlohmann::json();
  };
  // The bound is inclusive: a read as of a commit's own timestamp sees that commit.
  EXPECT_EQ(embedding_as_of(R"("as_of":)" + std::to_string(t1)), (nlohmann::json{1, 0, 0}));
  EXPECT_EQ(embedding_as_of(R"("as_of":)" + std::to_string(t2)), (nlohmann::json{0, 1, 0}));
  // One step before the first commit the key did not exist yet, which is answered as not found and
  // not as an error.
  EXPECT_TRUE(embedding_as_of(R"("as_of":)" + std::to_string(t1 - 1)).is_null());
  // A read of the past also reports the version and revision of that time, not those of the latest
  // write.
  auto at_first = data(keyed("vector_get", "k", R"(,"as_of":)" + std::to_string(t1)))["value"];
  EXPECT_EQ(at_first["version"], first["commit"]["version"]);
  EXPECT_EQ(at_first["vector_revision"], 1);
  // Wall-clock instants are the commits' `committed_at`.
  ASSERT_TRUE(first["commit"]["committed_at"].is_number());
  ASSERT_TRUE(second["commit"]["committed_at"].is_number());
  const uint64_t at1 = first["commit"]["committed_at"];
  const uint64_t at2 = second["commit"]["committed_at"];
  ASSERT_LT(at1, at2);
  // The midpoint rounds down, so it stays below `at2`. With instants 10 and 13 it is 10 + 3 / 2 =
  // 11, where the first vector is still the current one.
  EXPECT_EQ(embedding_as_of(R"("as_of_time":)" + std::to_string(at1 + (at2 - at1) / 2)), (nlohmann::json{1, 0, 0}));
  EXPECT_EQ(embedding_as_of(R"("as_of_time":)" + std::to_string(at2)), (nlohmann::json{0, 1, 0}));
  // The latest state has the key deleted.
  EXPECT_EQ(data(keyed("vector_get", "k"))["found"], false);
}

// Each item is matched to the answer of the write that made it, which proves the order: the second
// upsert, then the delete, then the first upsert. The revisions read 2, none, 1.
TEST_F(VectorItemTest, HistoryListsEveryVersionNewestFirstWithTheDeleteBetween) {
  auto first = data(upsert("k", "[1,0,0]", R"(,"metadata":{"n":1})"));
  auto deleted = data(keyed("vector_delete", "k"));
  auto again = data(upsert("k", "[0,1,0]"));
  auto items = data(keyed("vector_history", "k"))["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["key"], "k");
  // The metadata written before the delete must not reappear in the entry created after it.
  EXPECT_EQ(items[0]["data"], (nlohmann::json{{"embedding", {0, 1, 0}}}));
  EXPECT_EQ(items[0]["vector_revision"], 2);
  EXPECT_EQ(items[0]["version"], again["commit"]["version"]);
  EXPECT_EQ(items[0]["tombstone"], false);
  // A tombstone has no data and no revision; both members are left out.
  EXPECT_EQ(items[1]["tombstone"], true);
  EXPECT_FALSE(items[1].contains("data"));
  EXPECT_FALSE(items[1].contains("vector_revision"));
  EXPECT_EQ(items[1]["version"], deleted["commit"]["version"]);
  EXPECT_EQ(items[1]["timestamp"], deleted["commit"]["timestamp"]);
  EXPECT_EQ(items[2]["data"], (nlohmann::json{{"embedding", {1, 0, 0}}, {"metadata", {{"n", 1}}}}));
  EXPECT_EQ(items[2]["vector_revision"], 1);
  EXPECT_EQ(items[2]["committed_at"], first["commit"]["committed_at"]);
}

// A text is embedded as a document with the collection's model; the stored vector is the service's.
TEST_F(VectorItemTest, WritesEmbedATextWithTheCollectionsModel) {
  auto embeddings = std::make_shared<testing::ScriptedEmbeddings>();
  // The scripted vector is neither a unit axis nor of length one, so reading back the same numbers
  // shows that the write stored the service's answer unchanged.
  embeddings->items = {{0, 0.5, 1}};
  executor().set_inference_service(embeddings);
  // `docs` was created without a model, so this text is refused. The count of one call checked
  // after the next upsert also proves that the service was not asked here.
  expect_vector_refusal(executor(), keyed("vector_upsert", "t", R"(,"text":"hello")"),
                        "failed_precondition.engine.embedding_model_missing",
                        "vector collection `docs` records no embedding model, so text cannot be embedded for it; "
                        "declare one with `vector collection set-embedding-model docs <model>`, or pass a vector "
                        "directly");
  run_ok(executor(), R"({"type":"vector_set_embedding_model","collection":"docs","model":"m1"})");
  EXPECT_EQ(data(keyed("vector_upsert", "t", R"(,"text":"hello")"))["effect"]["kind"], "created");
  ASSERT_EQ(embeddings->calls.size(), 1u);
  EXPECT_EQ(embeddings->calls[0].model, "m1");
  EXPECT_EQ(test::text_of(embeddings->calls[0].request), R"({"input":"hello","input_type":"document"})");
  EXPECT_EQ(data(keyed("vector_get", "t"))["value"]["data"]["embedding"], (nlohmann::json{0, 0.5, 1}));

  // The service answers with whatever `items` holds at the time of the call, so changing it here
  // affects only the update that follows.
  embeddings->items = {{1, 1, 0}};
  EXPECT_EQ(data(keyed("vector_update_embedding", "t", R"(,"text":"again")"))["vector_revision"], 2);
  // Replacing an embedding by text counts as a write too, so its input type is `document`, the
  // same as for an upsert.
  EXPECT_EQ(test::text_of(embeddings->calls[1].request), R"({"input":"again","input_type":"document"})");
  EXPECT_EQ(data(keyed("vector_get", "t"))["value"]["data"]["embedding"], (nlohmann::json{1, 1, 0}));

  // Neither a vector nor a text, and both together, are refused before the service is asked.
  EXPECT_ERROR_CODE(run(executor(), keyed("vector_upsert", "t")), "invalid_argument.executor.vector_input");
  EXPECT_ERROR_CODE(run(executor(), keyed("vector_update_embedding", "t", R"(,"vector":[1,0,0],"text":"x")")),
                    "invalid_argument.executor.vector_input");
  // The count is still 2, so neither of the refused commands reached the service.
  EXPECT_EQ(embeddings->calls.size(), 2u);
}

// The first problem in the handler's order is the one reported; a refused write stores nothing.
TEST_F(VectorItemTest, ReportTheFirstProblemInTheirOrderAndWriteNothing) {
  // A key of 1025 bytes is over the engine's limit.
  const std::string long_key(1025, 'k');
  // An unknown branch is often added as a second problem to show what is judged before it:
  // metadata, patch and embedding values are. The length of a replaced embedding is not, so
  // `[1,0]` with a bad branch reports the branch. 1e300 is finite as a double but too large for
  // f32, and 1e-300 is not zero but becomes zero there. An empty message means that only the code
  // is checked.
  struct Refusal {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"type":"vector_get","collection":"_d","key":"a\u0000b"})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      {R"({"type":"vector_exists","collection":"","key":"a\u0000b"})", "invalid_argument.engine.vector_collection",
       "vector collection name must not be empty"},
      {keyed("vector_delete", long_key), "invalid_argument.engine.vector_key", "vector key is too long"},
      {keyed("vector_history", "a\\u0000b"), "invalid_argument.engine.vector_key",
       "vector key contains an unsupported control byte"},
      {upsert("a", "[1,0,0,0]"), "invalid_argument.engine.vector_dimension",
       "vector dimension mismatch: expected 3, got 4"},
      {upsert("a", "[1,0,0]", R"(,"metadata":[1],"branch":"nope")"), "invalid_argument.engine.vector_metadata",
       "vector metadata must be a JSON object"},
      {upsert("a", "[1e300,0,0]", R"(,"branch":"nope")"), "invalid_argument.engine.vector_embedding",
       "vector embedding contains a non-finite value"},
      {upsert("a", "[1e-300,0,0]", R"(,"branch":"nope")"), "invalid_argument.engine.vector_embedding",
       "vector embedding value underflows to zero in f32"},
      {upsert("a", "[1,0,0]", R"(,"branch":"nope")"), "not_found.engine.branch", "branch `nope` does not exist"},
      {R"({"type":"vector_upsert","collection":"none","key":"a","vector":[1]})", "not_found.engine.vector_collection",
       "vector collection does not exist"},
      {keyed("vector_get", "a", R"(,"as_of":1,"as_of_time":1,"branch":"nope")"),
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {keyed("vector_update_metadata", "a", R"(,"patch":[1],"branch":"nope")"),
       "invalid_argument.engine.vector_metadata_patch", "vector metadata patch must be a JSON object"},
      {keyed("vector_update_metadata", "a", R"(,"patch":{},"branch":"nope")"),
       "invalid_argument.engine.vector_metadata_patch", "vector metadata patch must contain at least one field"},
      {keyed("vector_update_embedding", "a", R"(,"vector":[1,0],"branch":"nope")"), "not_found.engine.branch",
       "branch `nope` does not exist"},
      {keyed("vector_exists", "a", R"(,"space":"_x")"), "invalid_argument.engine.product_space_reserved", ""},
  };
  // The key `a` needs a live vector first, so that a refused update or delete would have something
  // to change.
  run_ok(executor(), upsert("a", "[1,0,0]"));
  // The complete history is kept as text. Any write that got through for `a` would add an item and
  // make the comparison at the end fail.
  const std::string before = run_ok(executor(), keyed("vector_history", "a"));
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_ERROR_CODE(run(executor(), c.text), c.code);
    } else {
      expect_vector_refusal(executor(), c.text, c.code, c.message);
    }
  }
  // The engine judges a replaced embedding's length against the collection too.
  expect_vector_refusal(executor(), keyed("vector_update_embedding", "a", R"(,"vector":[1,0])"),
                        "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 3, got 2");
  EXPECT_EQ(run_ok(executor(), keyed("vector_history", "a")), before);
}

// Every write command is counted, refused or not; reads are not.
TEST_F(VectorItemTest, WritesAdvanceTheWriteCounterWhateverTheirOutcome) {
  // The counter is compared with its value at this point, so the create in `SetUp` does not
  // matter.
  const uint64_t start = executor().write_counter()->load();
  run_ok(executor(), upsert("a", "[1,0,0]"));
  // Two components do not fit the dimension 3, so this upsert fails, yet it counts like the
  // others.
  EXPECT_FALSE(run(executor(), upsert("a", "[1,0]")).has_value());
  run_ok(executor(), keyed("vector_update_metadata", "a", R"(,"patch":{"x":1})"));
  run_ok(executor(), keyed("vector_update_embedding", "a", R"(,"vector":[0,1,0])"));
  run_ok(executor(), keyed("vector_delete", "a"));
  run_ok(executor(), keyed("vector_get", "a"));
  run_ok(executor(), keyed("vector_exists", "a"));
  run_ok(executor(), keyed("vector_history", "a"));
  // The five are the upsert, the refused upsert, the metadata update, the embedding update and the
  // delete; the three reads after them add nothing.
  EXPECT_EQ(executor().write_counter()->load(), start + 5);
}

}  // namespace
}  // namespace morvex::executor::executor
