// The vector listing handlers end to end through Executor::execute: scan and
// key pages chained by their cursors, counts and samples at the latest state
// and as of earlier ones, and the refusals in the order the handlers meet them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "executor/vector/vector_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::put_vector;
using testing::run_ok;
using testing::vector_data;

void create_docs(Executor& executor, const std::string& collection = "docs") {
  run_ok(executor, R"({"type":"vector_create_collection","collection":")" + collection +
                       R"(","dimension":2,"metric":"cosine"})");
}

std::vector<std::string> keys_of(const nlohmann::json& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) {
    keys.push_back(item.is_string() ? item.get<std::string>() : item["key"].get<std::string>());
  }
  return keys;
}

// "k00" ... with two digits, so byte order is number order.
std::string numbered(int i) { return (i < 10 ? "k0" : "k") + std::to_string(i); }

TEST(VectorListingHandlers, ScanPagesStartAtTheirCursor) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  const uint64_t at = put_vector(*db, "docs", "a", {1, 0}, R"({"tag":"x"})");
  put_vector(*db, "docs", "b", {0, 1});
  put_vector(*db, "docs", "c", {1, 1});

  // The whole record of a scanned vector, then the page fields.
  const std::string first = run_ok(executor, R"({"type":"vector_scan","collection":"docs","limit":1})");
  const auto version = nlohmann::json::parse(first)["data"]["items"][0]["version"].get<uint64_t>();
  EXPECT_GT(version, 0u);
  EXPECT_EQ(first, R"({"type":"vector_scan_result","data":{"items":[{"key":"a","data":{"embedding":[1.0,0.0],)"
                   R"("metadata":{"tag":"x"}},"version":)" +
                       std::to_string(version) + R"(,"timestamp":)" + std::to_string(at) +
                       R"(,"vector_revision":1}],"has_more":true,"cursor":"b"}})");

  struct Case {
    std::string fields;
    std::vector<std::string> keys;
    std::optional<std::string> cursor;
  } cases[] = {
      {R"("limit":2)", {"a", "b"}, "c"},
      {R"("start":"c","limit":2)", {"c"}, std::nullopt},
      {R"("start":"b")", {"b", "c"}, std::nullopt},
      {"", {"a", "b", "c"}, std::nullopt},
      // Between keys and past the last one.
      {R"("start":"bb","limit":5)", {"c"}, std::nullopt},
      {R"("start":"z")", {}, std::nullopt},
      // A zero limit still names where the next page starts; sent back, it answers the same.
      {R"("limit":0)", {}, "a"},
      {R"("start":"b","limit":0)", {}, "b"},
      {R"("start":"","limit":3)", {"a", "b", "c"}, std::nullopt},
      {R"("limit":18446744073709551615)", {"a", "b", "c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string text = R"({"type":"vector_scan","collection":"docs")";
    if (!c.fields.empty()) text += "," + c.fields;
    auto data = vector_data(executor, text + "}");
    EXPECT_EQ(keys_of(data["items"]), c.keys) << text;
    EXPECT_EQ(data["has_more"], c.cursor.has_value()) << text;
    EXPECT_EQ(data["cursor"], c.cursor ? nlohmann::json(*c.cursor) : nlohmann::json()) << text;
  }
}

// Pages are chained through the cursor each kind hands back; a deleted vector
// and writes between pages leave nothing lost and nothing repeated.
TEST(VectorListingHandlers, ChainedPagesCoverEveryLiveKeyOnce) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  for (int i = 0; i < 23; ++i) put_vector(*db, "docs", numbered(i), {1, static_cast<float>(i)});
  testing::delete_vector(*db, "docs", numbered(7));
  std::vector<std::string> live;
  for (int i = 0; i < 23; ++i) {
    if (i != 7) live.push_back(numbered(i));
  }

  for (uint64_t limit : {1, 4, 22, 23}) {
    std::vector<std::string> scanned;
    std::string start;
    for (bool more = true; more;) {
      std::string text = R"({"type":"vector_scan","collection":"docs","limit":)" + std::to_string(limit);
      if (!scanned.empty()) text += R"(,"start":")" + start + "\"";
      auto data = vector_data(executor, text + "}");
      for (const auto& key : keys_of(data["items"])) scanned.push_back(key);
      more = data["has_more"].get<bool>();
      if (more) start = data["cursor"].get<std::string>();
      ASSERT_LE(scanned.size(), live.size()) << "limit " << limit;
    }
    EXPECT_EQ(scanned, live) << "limit " << limit;

    std::vector<std::string> listed;
    std::string cursor;
    for (bool more = true; more;) {
      std::string text = R"({"type":"vector_list_keys","collection":"docs","limit":)" + std::to_string(limit);
      if (!listed.empty()) text += R"(,"cursor":")" + cursor + "\"";
      auto data = vector_data(executor, text + "}");
      for (const auto& key : keys_of(data["items"])) listed.push_back(key);
      more = data["has_more"].get<bool>();
      if (more) cursor = data["cursor"].get<std::string>();
      ASSERT_LE(listed.size(), live.size()) << "limit " << limit;
    }
    EXPECT_EQ(listed, live) << "limit " << limit;
  }

  // A cursor is just a key: the page after it reflects the state of its own command.
  auto first = vector_data(executor, R"({"type":"vector_list_keys","collection":"docs","limit":3})");
  EXPECT_EQ(first["cursor"], "k02");
  put_vector(*db, "docs", "k02a", {1, 1});
  testing::delete_vector(*db, "docs", "k03");
  auto next = vector_data(executor, R"({"type":"vector_list_keys","collection":"docs","limit":3,"cursor":"k02"})");
  EXPECT_EQ(keys_of(next["items"]), (std::vector<std::string>{"k02a", "k04", "k05"}));
}

TEST(VectorListingHandlers, KeyPagesFilterByPrefixAndResumeAfterTheCursor) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  for (const char* key : {"a", "b", "ba", "bb", "c"}) put_vector(*db, "docs", key, {1, 0});

  EXPECT_EQ(run_ok(executor, R"({"type":"vector_list_keys","collection":"docs","limit":2})"),
            R"({"type":"vector_key_page","data":{"items":["a","b"],"has_more":true,"cursor":"b"}})");
  struct Case {
    std::string fields;
    std::vector<std::string> keys;
    std::optional<std::string> cursor;
  } cases[] = {
      {R"("cursor":"b")", {"ba", "bb", "c"}, std::nullopt},
      {R"("prefix":"b")", {"b", "ba", "bb"}, std::nullopt},
      {R"("prefix":"b","limit":2)", {"b", "ba"}, "ba"},
      {R"("prefix":"b","cursor":"ba")", {"bb"}, std::nullopt},
      {R"("prefix":"ba")", {"ba"}, std::nullopt},
      {R"("prefix":"d")", {}, std::nullopt},
      {R"("cursor":"c")", {}, std::nullopt},
      // The empty text is a key like any other: every key begins with it, every key comes after it.
      {R"("prefix":"","cursor":"")", {"a", "b", "ba", "bb", "c"}, std::nullopt},
      {R"("limit":0)", {}, std::nullopt},
      {R"("limit":5)", {"a", "b", "ba", "bb", "c"}, std::nullopt},
      {R"("limit":18446744073709551615)", {"a", "b", "ba", "bb", "c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"type":"vector_list_keys","collection":"docs",)" + c.fields + "}";
    auto data = vector_data(executor, text);
    EXPECT_EQ(keys_of(data["items"]), c.keys) << text;
    EXPECT_EQ(data["has_more"], c.cursor.has_value()) << text;
    EXPECT_EQ(data["cursor"], c.cursor ? nlohmann::json(*c.cursor) : nlohmann::json()) << text;
  }

  // Without a limit a page holds 100 keys.
  create_docs(executor, "many");
  for (int i = 0; i < 101; ++i) put_vector(*db, "many", "m" + std::to_string(1000 + i), {0, 1});
  auto page = vector_data(executor, R"({"type":"vector_list_keys","collection":"many"})");
  EXPECT_EQ(page["items"].size(), 100u);
  EXPECT_EQ(page["cursor"], "m1099");
  auto rest = vector_data(executor, R"({"type":"vector_list_keys","collection":"many","cursor":"m1099"})");
  EXPECT_EQ(keys_of(rest["items"]), std::vector<std::string>{"m1100"});
  EXPECT_EQ(rest["has_more"], false);
}

TEST(VectorListingHandlers, SamplesAreEvenlySpreadOverTheKeyOrder) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_sample","collection":"docs"})"),
            R"({"type":"vector_sample_result","data":{"total_count":0,"items":[],"has_more":false,"cursor":null}})");
  // Written out of order: the sample follows the keys, not the writes.
  for (int i = 24; i >= 0; --i) put_vector(*db, "docs", numbered(i), {1, static_cast<float>(i)});

  std::vector<std::string> all;
  for (int i = 0; i < 25; ++i) all.push_back(numbered(i));
  struct Case {
    std::string fields;
    std::vector<std::string> keys;
  } cases[] = {
      {"", {"k00", "k02", "k05", "k07", "k10", "k12", "k15", "k17", "k20", "k22"}},
      {R"(,"count":30)", all},
      {R"(,"count":25)", all},
      {R"(,"count":0)", {}},
      {R"(,"count":1)", {"k00"}},
      {R"(,"count":3)", {"k00", "k08", "k16"}},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"type":"vector_sample","collection":"docs")" + c.fields + "}";
    auto data = vector_data(executor, text);
    EXPECT_EQ(keys_of(data["items"]), c.keys) << text;
    EXPECT_EQ(data["total_count"], 25) << text;
    EXPECT_EQ(data["has_more"], false) << text;
    EXPECT_TRUE(data["cursor"].is_null()) << text;
  }
  // The items are whole vectors as read.
  auto one = vector_data(executor, R"({"type":"vector_sample","collection":"docs","count":1})")["items"][0];
  EXPECT_EQ(one["data"]["embedding"], nlohmann::json::parse("[1.0,0.0]"));
  EXPECT_EQ(one["vector_revision"], 1);
}

TEST(VectorListingHandlers, CountsAndKeyPagesReadEarlierStates) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  create_docs(executor, "other");
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_count","collection":"docs"})"), R"({"type":"uint","data":0})");
  // A commit elsewhere marks a state in which "docs" exists but is empty.
  // Each state is named by its commit timestamp (as_of) and by a wall-clock
  // instant taken just after its commit (as_of_time).
  struct State {
    uint64_t timestamp;
    uint64_t instant;
  };
  const auto now_micros = [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
  };
  const auto write = [&](const std::string& collection, const std::string& key) {
    const State state{put_vector(*db, collection, key, {1, 0}), now_micros()};
    // The next commit must carry a later instant than this state's.
    while (now_micros() <= state.instant) {
    }
    return state;
  };
  const State empty_at = write("other", "x");
  const State one_at = write("docs", "a");
  write("docs", "b");
  const State three_at = write("docs", "c");
  testing::delete_vector(*db, "docs", "a");

  const auto count = [&](const std::string& fields) {
    return vector_data(executor, R"({"type":"vector_count","collection":"docs")" + fields + "}").get<uint64_t>();
  };
  const auto keys = [&](const std::string& fields) {
    return keys_of(vector_data(executor, R"({"type":"vector_list_keys","collection":"docs")" + fields + "}")["items"]);
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(count(""), 2u);
  EXPECT_EQ(keys(""), (Keys{"b", "c"}));
  for (const bool wall_clock : {false, true}) {
    const char* field = wall_clock ? "as_of_time" : "as_of";
    const auto at = [&](const State& state) {
      return std::string(",\"") + field + "\":" + std::to_string(wall_clock ? state.instant : state.timestamp);
    };
    EXPECT_EQ(count(at(empty_at)), 0u) << field;
    EXPECT_EQ(count(at(one_at)), 1u) << field;
    EXPECT_EQ(count(at(three_at)), 3u) << field;
    EXPECT_EQ(keys(at(empty_at)), Keys{}) << field;
    EXPECT_EQ(keys(at(three_at)), (Keys{"a", "b", "c"})) << field;
    EXPECT_EQ(keys(at(three_at) + R"(,"cursor":"a","limit":1)"), Keys{"b"}) << field;
  }
}

TEST(VectorListingHandlers, RefusalsComeInTheOrderOfTheSteps) {
  auto [db, executor] = open_vector_executor();
  create_docs(executor);
  put_vector(*db, "docs", "a", {1, 0});
  const std::string long_key(1025, 'k');
  const std::string too_long = "vector key is too long";
  const std::string zero_byte = "vector key contains an unsupported control byte";
  const std::string conflict =
      "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both";
  struct Refusal {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      // The collection name first, whatever else is wrong.
      {R"({"type":"vector_scan","collection":"_d","start":")" + long_key + R"(","branch":"nope"})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      {R"({"type":"vector_count","collection":"a/b","as_of":1,"as_of_time":1})",
       "invalid_argument.engine.vector_collection", "vector collection name must not contain `/`"},
      {R"({"type":"vector_sample","collection":"","branch":"nope"})", "invalid_argument.engine.vector_collection",
       "vector collection name must not be empty"},
      {R"({"type":"vector_list_keys","collection":"_d","prefix":")" + long_key + R"("})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      // Keys before the read point and the scope.
      {R"({"type":"vector_scan","collection":"docs","start":"a\u0000b","branch":"nope"})",
       "invalid_argument.engine.vector_key", zero_byte},
      {R"({"type":"vector_list_keys","collection":"docs","prefix":")" + long_key +
           R"(","cursor":"a\u0000","as_of":1,"as_of_time":1})",
       "invalid_argument.engine.vector_key", too_long},
      {R"({"type":"vector_list_keys","collection":"docs","cursor":")" + long_key + R"(","as_of":1,"as_of_time":1})",
       "invalid_argument.engine.vector_key", too_long},
      // The read point before the scope, the scope before the collection.
      {R"({"type":"vector_count","collection":"none","as_of":1,"as_of_time":1,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict", conflict},
      {R"({"type":"vector_list_keys","collection":"none","as_of":1,"as_of_time":1,"space":"_x"})",
       "invalid_argument.executor.as_of_conflict", conflict},
      {R"({"type":"vector_count","collection":"none","branch":"nope"})", "not_found.engine.branch",
       "branch `nope` does not exist"},
      {R"({"type":"vector_scan","collection":"none","space":"_x"})", "invalid_argument.engine.product_space_reserved",
       "product space is reserved for engine control data"},
      {R"({"type":"vector_sample","collection":"none","branch":"nope"})", "not_found.engine.branch",
       "branch `nope` does not exist"},
      {R"({"type":"vector_list_keys","collection":"none","branch":"nope"})", "not_found.engine.branch",
       "branch `nope` does not exist"},
  };
  for (const auto& c : cases) expect_vector_refusal(executor, c.text, c.code, c.message);
  for (const char* text : {R"({"type":"vector_scan","collection":"none"})",
                           R"({"type":"vector_count","collection":"none"})",
                           R"({"type":"vector_sample","collection":"none"})",
                           R"({"type":"vector_list_keys","collection":"none"})",
                           R"({"type":"vector_count","collection":"none","as_of":1})"}) {
    expect_vector_refusal(executor, text, "not_found.engine.vector_collection", "vector collection does not exist");
  }
  // The longest key is accepted.
  const std::string longest(1024, 'k');
  EXPECT_EQ(vector_data(executor, R"({"type":"vector_scan","collection":"docs","start":")" + longest + "\"}")["items"],
            nlohmann::json::array());
  EXPECT_EQ(vector_data(executor, R"({"type":"vector_list_keys","collection":"docs","prefix":")" + longest + "\"}")
                ["items"],
            nlohmann::json::array());
}

}  // namespace
}  // namespace morvex::executor::executor
