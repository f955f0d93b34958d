// The KV listing and batch handlers end to end through Executor::execute:
// paging by cursor and by start key, counts, samples, as-of reads, batch
// items, one commit per batch write and its bound, and duplicate refusal.
// (The Python tests check the same against a model; these run in every build.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::run;
using testing::open;
using testing::run_ok;

// Keys and values travel as base64 inside the JSON commands, so that bytes which are not valid
// text can be sent.
std::string b64(std::string_view text) {
  std::string out;
  core::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return out;
}

// Takes a JSON value and not text, so commands can be built from braces. Just the `data` member
// comes back.
nlohmann::json data(Executor& executor, const nlohmann::json& command) {
  return nlohmann::json::parse(run_ok(executor, command.dump()))["data"];
}

// The command putting keys k00000.. with value "v" in one batch.
nlohmann::json put_many(int count, std::string_view prefix = "k") {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    char key[16];
    // Padding to five digits makes byte order agree with number order; without it, k10 would sort
    // before k2. The buffer has room for any int.
    std::snprintf(key, sizeof key, "%05d", i);
    entries.push_back({{"key", b64(std::string(prefix) + key)}, {"value", b64("v")}});
  }
  return nlohmann::json{{"type", "kv_batch_put"}, {"entries", entries}};
}

// A list's cursor is the last key returned and is exclusive, while a scan's cursor is the next key
// to return and goes back in as an inclusive `start`. The literals YQ==, Yg==, Yw==, ZA== and ZQ==
// are the keys a to e in base64.
TEST(KvListingHandlers, PagesChainByCursorAndByStartKey) {
  Executor executor = open();
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    run_ok(executor, nlohmann::json{{"type", "kv_put"}, {"key", b64(key)}, {"value", b64("v")}}.dump());
  }
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_list","limit":2})"),
            R"({"type":"keys_page","data":{"items":["YQ==","Yg=="],"has_more":true,"cursor":"Yg=="}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_list","limit":2,"cursor":"Yg=="})"),
            R"({"type":"keys_page","data":{"items":["Yw==","ZA=="],"has_more":true,"cursor":"ZA=="}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_list","limit":2,"cursor":"ZA=="})"),
            R"({"type":"keys_page","data":{"items":["ZQ=="],"has_more":false,"cursor":null}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_list","limit":0})"),
            R"({"type":"keys_page","data":{"items":[],"has_more":false,"cursor":null}})");
  // The cursor bb is not a stored key but still marks a place between b and c, leaving c, d and e.
  EXPECT_EQ(data(executor, {{"type", "kv_list"}, {"cursor", b64("bb")}})["items"].size(), 3u);

  auto scan = data(executor, {{"type", "kv_scan"}, {"limit", 2}});
  EXPECT_EQ(scan["items"].size(), 2u);
  EXPECT_EQ(scan["cursor"], b64("c"));
  scan = data(executor, {{"type", "kv_scan"}, {"limit", 2}, {"start", b64("c")}});
  EXPECT_EQ(scan["items"][0]["key"], b64("c"));
  EXPECT_EQ(scan["cursor"], b64("e"));
  // A scan with limit 0 still names a as the place to begin, whereas a list with limit 0 reports
  // neither a cursor nor more items.
  scan = data(executor, {{"type", "kv_scan"}, {"limit", 0}});
  EXPECT_EQ(scan.dump(), R"({"cursor":"YQ==","has_more":true,"items":[]})");
  // Starting past the last key gives an empty page, not an error.
  scan = data(executor, {{"type", "kv_scan"}, {"start", b64("f")}});
  EXPECT_EQ(scan.dump(), R"({"cursor":null,"has_more":false,"items":[]})");

  EXPECT_EQ(run_ok(executor, R"({"type":"kv_count"})"), R"({"type":"uint","data":5})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_count","space":"other"})"), R"({"type":"uint","data":0})");
  // The sample is spread over the keys instead of taking the first two. Of five keys it picks
  // positions 0 and 2, which is i * 5 / 2 rounded down for i of 0 and 1.
  auto sample = data(executor, {{"type", "kv_sample"}, {"count", 2}});
  EXPECT_EQ(sample["total_count"], 5);
  EXPECT_EQ(sample["items"][0]["key"], b64("a"));
  EXPECT_EQ(sample["items"][1]["key"], b64("c"));
  // Leaving a prefix, cursor or start out is fine, but giving an empty one is an error, also when
  // it is written as an empty byte array. This differs from the JSON commands, where an empty
  // prefix means none.
  for (const char* text : {R"({"type":"kv_list","prefix":""})", R"({"type":"kv_list","cursor":[]})",
                           R"({"type":"kv_scan","start":""})", R"({"type":"kv_count","prefix":""})",
                           R"({"type":"kv_sample","prefix":""})"}) {
    EXPECT_ERROR_CODE(run(executor, text), "invalid_argument.engine.kv_key");
  }
}

TEST(KvListingHandlers, ListAndCountAnswerAsOfAVersion) {
  Executor executor = open();
  auto first = data(executor, put_many(3));
  // The version of the batch's own commit is the point in time that the reads below go back to.
  const uint64_t version = first["commit"]["version"];
  // This key decodes to "later". It is added after the noted version, so reads as of that version
  // must not show it, while the key deleted next must still appear.
  run_ok(executor, R"({"type":"kv_put","key":"bGF0ZXI=","value":"dg=="})");
  run_ok(executor, nlohmann::json{{"type", "kv_delete"}, {"key", b64("k00000")}}.dump());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(data(executor, {{"type", "kv_list"}, {"as_of", version}})["items"],
            (nlohmann::json{b64("k00000"), b64("k00001"), b64("k00002")}));
  // The cursor names a key that has since been deleted; paging still works, because the position
  // is taken in the old version.
  EXPECT_EQ(data(executor, {{"type", "kv_list"}, {"as_of", version}, {"limit", 1}, {"cursor", b64("k00000")}})["items"],
            (nlohmann::json{b64("k00001")}));
  EXPECT_EQ(data(executor, {{"type", "kv_count"}, {"as_of", version}}), 3);
  EXPECT_EQ(data(executor, {{"type", "kv_count"}}), 3);  // one deleted, one added
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_count","as_of":1,"as_of_time":1})"),
                    "invalid_argument.executor.as_of_conflict");
}

TEST(KvBatchHandlers, ItemsShareOneCommitAndEmptyKeysBecomeErrorItems) {
  Executor executor = open();
  // An empty key spoils its own item and not the batch: the other item is stored and committed, so
  // the status is partial and `applied` is true.
  auto put = data(executor, {{"type", "kv_batch_put"},
                             {"entries", {{{"key", b64("a")}, {"value", b64("1")}}, {{"key", ""}, {"value", b64("2")}}}}});
  EXPECT_EQ(put["status"], "partial");
  EXPECT_EQ(put["applied"], true);
  EXPECT_EQ(put["items"][0]["commit"], put["commit"]);
  EXPECT_EQ(put["items"][0]["effect"]["kind"], "created");
  EXPECT_EQ(put["items"][1]["status"], "error");
  EXPECT_EQ(put["items"][1]["error"]["code"], "invalid_argument.engine.kv_key");
  EXPECT_TRUE(put["items"][1]["commit"].is_null());

  // Results keep the order and number of the keys asked for. Reads accept a repeated key, and the
  // first and last items are equal. The empty key gives an item with null fields, while the absent
  // b is a plain miss.
  auto get = data(executor, {{"type", "kv_batch_get"}, {"keys", {b64("a"), "", b64("b"), b64("a")}}});
  EXPECT_EQ(get["status"], "partial");
  EXPECT_EQ(get["items"][0]["result"]["value"], b64("1"));
  EXPECT_EQ(get["items"][0]["result"]["version"], put["commit"]["version"]);
  EXPECT_EQ(get["items"][1]["result"].dump(),
            R"({"found":false,"key":"","timestamp":null,"value":null,"version":null})");
  EXPECT_EQ(get["items"][2]["status"], "miss");
  EXPECT_EQ(get["items"][3]["result"], get["items"][0]["result"]);
  auto exists = data(executor, {{"type", "kv_batch_exists"}, {"keys", {b64("a"), b64("b")}}});
  EXPECT_EQ(exists["items"][0]["result"]["exists"], true);
  EXPECT_EQ(exists["items"][1]["result"]["exists"], false);

  // One key deleted and one not found makes the batch partial, and delete_count covers just the
  // key that was there.
  auto deleted = data(executor, {{"type", "kv_batch_delete"}, {"keys", {b64("a"), b64("b")}}});
  EXPECT_EQ(deleted["status"], "partial");
  EXPECT_EQ(deleted["commit"]["delete_count"], 1);
  EXPECT_EQ(deleted["items"][1]["effect"]["kind"], "not_found");
  // When no key is found at all, there is no commit and the status is ok, not partial.
  auto none = data(executor, {{"type", "kv_batch_delete"}, {"keys", {b64("a")}}});
  EXPECT_EQ(none["status"], "ok");
  EXPECT_TRUE(none["commit"].is_null());

  // The branch is resolved even when there are no keys to read.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_batch_get","keys":[],"branch":"gone"})"), "not_found.engine.branch");
}

TEST(KvBatchHandlers, DuplicatesAndOversizedBatchesStoreNothing) {
  Executor executor = open();
  // This key decodes to "seed". It is a witness: the refused duplicate delete below must leave it
  // in place, and it is the extra one in the final count.
  run_ok(executor, R"({"type":"kv_put","key":"c2VlZA==","value":"dg=="})");
  // The repeat of x comes last, after two entries that are valid alone, so the final count would
  // show it if either had been stored before the check.
  auto duplicate = run(executor, nlohmann::json{{"type", "kv_batch_put"},
                                                {"entries",
                                                 {{{"key", b64("x")}, {"value", ""}},
                                                  {{"key", b64("y")}, {"value", ""}},
                                                  {{"key", b64("x")}, {"value", ""}}}}}
                                     .dump());
  EXPECT_ERROR_CODE(duplicate, "invalid_argument.executor.kv_batch_duplicate_key");
  EXPECT_EQ(duplicate.error().message(), "KV batch contains duplicate keys");
  // A repeat is found wherever it stands: after keys that rise, between
  // falling ones, beside an empty key; keys that only rise store.
  struct Case {
    std::vector<std::string> keys;
    bool repeats;
  };
  // The accepted rows leave nine distinct keys: a, b, c and d, then ab and ba, then the three that
  // begin with b and end in a raw byte. Empty keys are not stored and do not count as repeats of
  // each other. The bytes above 0x7f are there because their order depends on whether bytes
  // compare as signed or unsigned.
  const Case cases[] = {
      {{"a", "b", "c", "a"}, true}, {{"a", "a"}, true},          {{"a", "", "a"}, true},
      {{"c", "b", "a", "b"}, true}, {{"b", "a", "c", "d"}, false}, {{"a", "ab", "b", "ba"}, false},
      {{"", "a", "", "b"}, false},  {{"b\xff", "b\x01", "b\x80"}, false}, {{"b\xff", "b\x80", "b\xff"}, true},
  };
  for (const Case& c : cases) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& key : c.keys) entries.push_back({{"key", b64(key)}, {"value", ""}});
    // The cases write to a space of their own, so their keys stay out of the default space's count
    // at the end.
    auto put = run(executor, nlohmann::json{{"type", "kv_batch_put"}, {"entries", entries}, {"space", "cases"}}.dump());
    if (c.repeats) {
      EXPECT_ERROR_CODE(put, "invalid_argument.executor.kv_batch_duplicate_key");
    } else {
      // The error is read just when the expectation fails, since the macro evaluates the streamed
      // text in that case alone.
      EXPECT_TRUE(put.has_value()) << put.error().to_string();
    }
  }
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_count","space":"cases"})"), R"({"type":"uint","data":9})");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_batch_delete","keys":["c2VlZA==","c2VlZA=="]})"),
                    "invalid_argument.executor.kv_batch_duplicate_key");
  // Two empty keys are two error items, not a duplicate.
  auto empties = data(executor, {{"type", "kv_batch_put"},
                                 {"entries", {{{"key", ""}, {"value", ""}}, {{"key", ""}, {"value", ""}}}}});
  // With no valid item left, the status is error and not partial.
  EXPECT_EQ(empties["status"], "error");

  // 4,096 puts are the most one batch commit takes, and one more is refused as a whole.
  EXPECT_EQ(data(executor, put_many(4096))["commit"]["put_count"], 4096);
  // The prefix n makes these keys new, so a partly stored batch would raise the count that
  // follows. That count is 4,097: the 4,096 keys of the batch before and the seed.
  EXPECT_ERROR_CODE(run(executor, put_many(4097, "n").dump()), "invalid_argument.engine.persistence");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_count"})"), R"({"type":"uint","data":4097})");
}

}  // namespace
}  // namespace morvex::executor::executor
