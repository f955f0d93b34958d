// The JSON-document handlers end to end through Executor::execute: page
// cuts, batch working copies and commits, and the order in which a
// command's problems are reported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::run;
using testing::open;
using testing::run_ok;

// Fails the calling test's expectations through run_ok if the command is refused, and returns just
// the `data` member, leaving the type tag out.
nlohmann::json data(Executor& executor, std::string_view text) {
  return nlohmann::json::parse(run_ok(executor, text))["data"];
}

// The ids are pasted into the JSON text as they are, so they must need no escaping.
void put_docs(Executor& executor, std::initializer_list<const char*> ids) {
  for (const char* id : ids)
    run_ok(executor, std::string(R"({"type":"json_set","path":"$","value":{"n":1},"key":")") + id + "\"}");
}

// The two commands page differently. A scan's cursor names the first document not yet returned and
// goes back in as `start`, which is inclusive. A list's cursor names the last id returned and goes
// back in as `cursor`, which is exclusive. Mixing them up would repeat or skip a document.
TEST(JsonHandlers, ScanAndListCutTheirPages) {
  Executor executor = open();
  put_docs(executor, {"a", "b", "c"});
  // With a, b and c stored and a limit of 2, the page holds a and b and the cursor is c. The next
  // scan starts at c and finds nothing after it.
  auto first = data(executor, R"({"type":"json_scan","limit":2})");
  EXPECT_EQ(first["items"].size(), 2u);
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["cursor"], "c");
  auto rest = data(executor, R"({"type":"json_scan","limit":2,"start":"c"})");
  EXPECT_EQ(rest["items"].size(), 1u);
  EXPECT_EQ(rest["items"][0]["key"], "c");
  EXPECT_EQ(rest["has_more"], false);
  EXPECT_TRUE(rest["cursor"].is_null());
  // A scan with limit 0 returns nothing but still says where it would have started. A list with
  // limit 0, below, reports no more items and no cursor.
  auto none = data(executor, R"({"type":"json_scan","limit":0,"start":"b"})");
  EXPECT_TRUE(none["items"].empty());
  EXPECT_EQ(none["has_more"], true);
  EXPECT_EQ(none["cursor"], "b");
  EXPECT_EQ(data(executor, R"({"type":"json_scan","start":"b"})")["items"].size(), 2u);
  // The limit is 2^64 - 1, where adding one to look past the page would wrap to 0 and give an
  // empty page.
  EXPECT_EQ(data(executor, R"({"type":"json_scan","limit":18446744073709551615})")["items"].size(), 3u);

  EXPECT_EQ(run_ok(executor, R"({"type":"json_list","limit":0})"),
            R"({"type":"json_list_result","data":{"items":[],"has_more":false,"cursor":null}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"json_list","limit":2})"),
            R"({"type":"json_list_result","data":{"items":["a","b"],"has_more":true,"cursor":"b"}})");
  // A cursor naming no document is still a place in the id order.
  EXPECT_EQ(run_ok(executor, R"({"type":"json_list","cursor":"ab"})"),
            R"({"type":"json_list_result","data":{"items":["b","c"],"has_more":false,"cursor":null}})");
  // Without a count, a sample of this small store returns each document.
  auto sample = data(executor, R"({"type":"json_sample"})");
  EXPECT_EQ(sample["total_count"], 3);
  EXPECT_EQ(sample["items"].size(), 3u);
}

TEST(JsonHandlers, BatchWritesKeepOneWorkingCopyPerDocumentAndCommitOnce) {
  Executor executor = open();
  // The second entry sees the first one's change: the document is created at version 1 and updated
  // to version 2 in the working copy. It is stored once, hence a put_count of 1, and both items
  // name the same commit.
  auto set = data(executor, R"({"type":"json_batch_set","entries":[["n","$.a",1],["n","$.b",2]]})");
  EXPECT_EQ(set["items"][0]["effect"]["kind"], "created");
  EXPECT_EQ(set["items"][0]["result"]["document_version"], 1);
  EXPECT_EQ(set["items"][1]["effect"]["kind"], "updated");
  EXPECT_EQ(set["items"][1]["result"]["document_version"], 2);
  EXPECT_EQ(set["commit"]["put_count"], 1);
  EXPECT_EQ(set["items"][0]["commit"], set["items"][1]["commit"]);
  EXPECT_EQ(data(executor, R"({"type":"json_get","key":"n","path":"$"})")["value"]["value"],
            nlohmann::json({{"a", 1}, {"b", 2}}));

  // Deleting the root removes the document from the working copy, so the second entry finds
  // nothing to delete and carries no commit.
  auto gone = data(executor, R"({"type":"json_batch_delete","entries":[["n","$"],["n","$.a"]]})");
  EXPECT_EQ(gone["items"][0]["effect"]["kind"], "deleted");
  EXPECT_EQ(gone["items"][1]["effect"]["kind"], "not_found");
  EXPECT_TRUE(gone["items"][1]["commit"].is_null());
  EXPECT_EQ(gone["commit"]["delete_count"], 1);
  // A batch that changes nothing makes no commit and still succeeds.
  auto nothing = data(executor, R"({"type":"json_batch_delete","entries":[["n","$"],["m","$.x"]]})");
  EXPECT_TRUE(nothing["commit"].is_null());
  EXPECT_EQ(nothing["status"], "ok");

  // A path that meets a value of another kind fails the whole batch.
  run_ok(executor, R"({"type":"json_set","key":"s","path":"$","value":{"a":1}})");
  // The entry for t is valid by itself and comes first, but $.a in s holds the number 1, so
  // nothing can be set beneath it. The check that follows shows that t was not stored either.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_batch_set","entries":[["t","$",1],["s","$.a.b",2]]})"),
                    "invalid_argument.engine.json_path_type");
  EXPECT_EQ(run_ok(executor, R"({"type":"json_exists","key":"t"})"), R"({"type":"bool","data":false})");
}

TEST(JsonHandlers, ProblemsAreReportedInStageOrder) {
  // Each command below has at least one problem, and most have several, so the code returned shows
  // which stage ran first. Four of them are writes: two json_set, one json_batch_set and one
  // json_create_index. They make up the count checked at the end.
  Executor executor = open();
  // Fields first (key, then path, then value), then as-of, then scope.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_get","key":"","path":"$..","as_of":1,"as_of_time":2})"),
                    "invalid_argument.engine.json_document_id");
  // The same command with a good key now shows the path error, and with a good path, next, the
  // as-of conflict, which still comes before the empty branch name.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_get","key":"k","path":"$..","as_of":1,"as_of_time":2})"),
                    "invalid_argument.engine.json_path");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_get","key":"k","path":"$","as_of":1,"as_of_time":2,"branch":""})"),
                    "invalid_argument.executor.as_of_conflict");
  // 101 nested arrays are too deep, and this is reported although the branch does not exist
  // either. With a shallow value, next, the missing branch comes to light.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_set","key":"k","path":"$","branch":"nope","value":)" +
                                      std::string(101, '[') + std::string(101, ']') + "}"),
                    "invalid_argument.engine.json_document_too_deep");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_set","key":"k","path":"$","branch":"nope","value":1})"),
                    "not_found.engine.branch");
  // A batch resolves as-of and scope before it looks at any entry.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_batch_get","entries":[["","$"]],"as_of":1,"as_of_time":2})"),
                    "invalid_argument.executor.as_of_conflict");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_batch_set","entries":[["","$",1]],"space":"_system_"})"),
                    "invalid_argument.engine.product_space_reserved");
  // The reserved index name is reported before the malformed field path.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_create_index","name":"_x","field_path":"$..","index_type":"tag"})"),
                    "invalid_argument.engine.json_index_name_reserved");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"json_exists","key":""})"), "invalid_argument.engine.json_document_id");
  // Writes are counted whether they succeed or not; reads are not.
  EXPECT_EQ(executor.write_counter()->load(), 4u);
}

}  // namespace
}  // namespace morvex::executor::executor
