// The KV point handlers end to end through Executor::execute, with the exact
// result texts the host receives.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::run;
using testing::run_ok;

using testing::open;

// The result text with its commit receipt replaced by "$C", after checking
// the receipt's members and order; `version` receives its version.
std::string with_commit_checked(const std::string& text, uint64_t puts, uint64_t deletes, uint64_t* version = nullptr,
                                uint64_t* timestamp = nullptr, std::string* committed_at = nullptr) {
  // The pattern pins the member order and `durability`; only the numbers vary. Groups 1 to 5 are
  // version, timestamp, committed_at, put_count and delete_count, and the code below picks them by
  // index, so a new group must go last or the indexes must move. It is static because compiling a
  // regex for each call is slow.
  static const std::regex receipt(
      R"re("commit":\{"version":(\d+),"timestamp":(\d+),"committed_at":(\d+|null),"durability":"not_durable","put_count":(\d+),"delete_count":(\d+)\})re");
  std::smatch match;
  // The match holds iterators into `text`, not copies, so `text` must outlive it. A temporary from
  // run_ok passed as the argument lives until the caller's full expression ends, which is long
  // enough.
  if (!std::regex_search(text, match, receipt)) {
    // This records a failure without ending the test. The out-parameters stay untouched on this
    // path, so callers set theirs to zero first, and the unchanged text also fails a caller's
    // comparison with "$C".
    ADD_FAILURE() << "no commit receipt in " << text;
    return text;
  }
  // The counts are compared as decimal text. EXPECT lets the function go on, so the out-parameters
  // are still filled when a count is wrong.
  EXPECT_EQ(match[4].str(), std::to_string(puts));
  EXPECT_EQ(match[5].str(), std::to_string(deletes));
  if (version != nullptr) *version = std::stoull(match[1].str());
  if (timestamp != nullptr) *timestamp = std::stoull(match[2].str());
  // This one stays text because the receipt may hold `null` here, which has no number to convert
  // to.
  if (committed_at != nullptr) *committed_at = match[3].str();
  // What stands around the receipt is kept byte for byte: `"affected_count":1},"commit":{...}}}`
  // becomes `"affected_count":1},"commit":$C}}`. Callers can then compare the whole result
  // although versions and times change from run to run.
  return match.prefix().str() + "\"commit\":$C" + match.suffix().str();
}

// The effect's kind depends on whether a live value exists at the moment of the write, not on
// whether the key was ever written. Put, put, delete, put therefore gives created, updated,
// deleted, created. The steps share one executor and must keep this order.
TEST(KvPointHandlers, PutReportsCreatedThenUpdatedThenCreatedAfterADelete) {
  Executor executor = open();
  const std::string put = R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})";
  uint64_t first = 0;
  uint64_t second = 0;
  EXPECT_EQ(with_commit_checked(run_ok(executor, put), 1, 0, &first),
            R"({"type":"write_result","data":{"key":"a2V5","effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C}})");
  // The same bytes again: a new commit, reported as an update.
  EXPECT_EQ(with_commit_checked(run_ok(executor, put), 1, 0, &second),
            R"({"type":"write_result","data":{"key":"a2V5","effect":{"applied":true,"kind":"updated","matched":true,)"
            R"("affected_count":1},"commit":$C}})");
  // Versions must rise strictly from one commit to the next, even when the stored bytes do not
  // change.
  EXPECT_GT(second, first);
  // A delete that hits a live value commits too, and its receipt counts 0 puts and 1 delete.
  EXPECT_EQ(with_commit_checked(run_ok(executor, R"({"type":"kv_delete","key":"a2V5"})"), 0, 1),
            R"({"type":"delete_result","data":{"key":"a2V5","effect":{"applied":true,"kind":"deleted","matched":true,)"
            R"("affected_count":1},"commit":$C}})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"a2V5"})"), R"({"type":"bool","data":false})");
  // The same command in array form, with its members by position: two nulls, then the key, then an
  // empty value. The delete left no live value, so this put reports `created` again.
  EXPECT_EQ(with_commit_checked(run_ok(executor, R"(["kv_put",null,null,"a2V5",""])"), 1, 0),
            R"({"type":"write_result","data":{"key":"a2V5","effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C}})");
  // Existence follows from the write, not from the value's length: an empty value still counts as
  // present.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"a2V5"})"), R"({"type":"bool","data":true})");
  // The empty value is stored like any other.
  EXPECT_NE(run_ok(executor, R"({"type":"kv_get","key":"a2V5"})").find(R"("found":true,"value":{"value":"",)"),
            std::string::npos);
}

// A missing key gives a successful result from delete, get, history and exists. run_ok is used
// throughout, so turning one of these misses into an error would break the test.
TEST(KvPointHandlers, MissesAreAnswersNotErrors) {
  Executor executor = open();
  // Deleting a key without a live value commits nothing: no `commit` member.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_delete","key":"bWlzc2luZw=="})"),
            R"({"type":"delete_result","data":{"key":"bWlzc2luZw==","effect":{"applied":false,"kind":"not_found",)"
            R"("matched":false,"affected_count":0}}})");
  // `found` tells a miss from a stored empty value: a miss carries `"value":null`, whereas an
  // empty value comes back as an object whose own `value` is "".
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_get","key":"bWlzc2luZw=="})"),
            R"({"type":"kv_versioned_value","data":{"found":false,"value":null}})");
  // A key that was never written has null history data, not an object with an empty `items` list.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_history","key":"bWlzc2luZw=="})"),
            R"({"type":"version_history","data":null})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"bWlzc2luZw=="})"), R"({"type":"bool","data":false})");
  // Nothing was committed by the miss: the history is still empty.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_history","key":"bWlzc2luZw=="})"),
            R"({"type":"version_history","data":null})");
}

// A delete adds an entry to the history and does not erase the earlier ones: two puts and a delete
// give three items.
TEST(KvPointHandlers, HistoryListsTheTombstoneFirstThenValuesNewestFirst) {
  Executor executor = open();
  uint64_t v1 = 0, t1 = 0, v2 = 0, t2 = 0, v3 = 0, t3 = 0;
  std::string c1, c2, c3;
  // The returned text is dropped on purpose; the calls are made for the receipt values, which the
  // expected history is built from.
  with_commit_checked(run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"b25l"})"), 1, 0, &v1, &t1, &c1);
  with_commit_checked(run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dHdv"})"), 1, 0, &v2, &t2, &c2);
  with_commit_checked(run_ok(executor, R"({"type":"kv_delete","key":"aw=="})"), 0, 1, &v3, &t3, &c3);
  const std::string text = run_ok(executor, R"({"type":"kv_history","key":"aw=="})");
  // `value` is pasted in as raw JSON, so a caller passes `null` bare for the tombstone and
  // `"dHdv"` with its quotes. A null commit instant is left out of a history item altogether,
  // although the receipt writes it as `null`.
  auto item = [](const char* value, bool tombstone, uint64_t version, uint64_t timestamp,
                 const std::string& committed_at) {
    // The history's commit instant is the one the write's receipt reported.
    return std::string(R"({"value":)") + value + R"(,"tombstone":)" + (tombstone ? "true" : "false") +
           R"(,"version":)" + std::to_string(version) + R"(,"timestamp":)" + std::to_string(timestamp) +
           (committed_at == "null" ? "" : R"(,"committed_at":)" + committed_at) + "}";
  };
  // Comparing the whole text pins the order v3, v2, v1 as well as the members of the items.
  EXPECT_EQ(text, R"({"type":"version_history","data":{"items":[)" + item("null", true, v3, t3, c3) + "," +
                      item(R"("dHdv")", false, v2, t2, c2) + "," + item(R"("b25l")", false, v1, t1, c1) + "]}}");
}

// Older states stay readable after an overwrite and a delete, both by commit version and by
// wall-clock instant.
TEST(KvPointHandlers, ReadsAsOfAVersionOrAnInstantAfterLaterWritesAndADelete) {
  Executor executor = open();
  uint64_t v1 = 0, t1 = 0, v2 = 0, t2 = 0;
  std::string c1, c2;
  with_commit_checked(run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"b25l"})"), 1, 0, &v1, &t1, &c1);
  // Without a pause both puts could carry the same commit instant, and no instant would then tell
  // the first value from the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  with_commit_checked(run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dHdv"})"), 1, 0, &v2, &t2, &c2);
  // This pause keeps the delete's instant apart from the second put's, so that a read at the
  // second put's instant does not meet the delete.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // From here on a plain read misses, so a hit below can only come from its selector.
  run_ok(executor, R"({"type":"kv_delete","key":"aw=="})");
  // Wall-clock instants are the commits' `committed_at`.
  ASSERT_NE(c1, "null");
  // std::stoull throws on "null", so the test has to stop here and not merely record a failure.
  ASSERT_NE(c2, "null");
  const uint64_t at1 = std::stoull(c1);
  const uint64_t at2 = std::stoull(c2);
  // The midpoint below relies on this order, because an unsigned `at2 - at1` would wrap if it were
  // negative. With at1 = 1000 and at2 = 3000 the midpoint is 2000; with a gap of 1 the division
  // rounds down to at1, which still reads the first value.
  ASSERT_LT(at1, at2);
  // The lambda adds the quotes around `value` itself. A versioned value carries version and
  // timestamp but no `committed_at`, unlike a history item.
  auto hit = [](const char* value, uint64_t version, uint64_t timestamp) {
    return std::string(R"({"type":"kv_versioned_value","data":{"found":true,"value":{"value":")") + value +
           R"(","version":)" + std::to_string(version) + R"(,"timestamp":)" + std::to_string(timestamp) + "}}}";
  };
  auto get = [&](const std::string& selector) {
    return run_ok(executor, R"({"type":"kv_get","key":"aw==",)" + selector + "}");
  };
  // The bound is inclusive: reading as of v1 sees the commit v1 itself, and v2 likewise.
  EXPECT_EQ(get(R"("as_of":)" + std::to_string(v1)), hit("b25l", v1, t1));
  EXPECT_EQ(get(R"("as_of":)" + std::to_string(v2)), hit("dHdv", v2, t2));
  // An instant between the two commits reads the first; one at the second commit reads the second.
  EXPECT_EQ(get(R"("as_of_time":)" + std::to_string(at1 + (at2 - at1) / 2)), hit("b25l", v1, t1));
  EXPECT_EQ(get(R"("as_of_time":)" + std::to_string(at2)), hit("dHdv", v2, t2));
  // A null selector counts as absent, so this reads the present state, where the key is deleted.
  EXPECT_EQ(get(R"("as_of":null)"), R"({"type":"kv_versioned_value","data":{"found":false,"value":null}})");

  // The two selectors exclude each other, even when both hold the same number.
  auto both = run(executor, R"({"type":"kv_get","key":"aw==","as_of":1,"as_of_time":1})");
  EXPECT_ERROR_CODE(both, "invalid_argument.executor.as_of_conflict");
  // The key is checked first, the as-of fields before the scope.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_get","key":"","as_of":1,"as_of_time":1})"),
                    "invalid_argument.engine.kv_key");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_get","key":"aw==","branch":"nope","as_of":1,"as_of_time":1})"),
                    "invalid_argument.executor.as_of_conflict");
}

// The history is taken before and after the refused commands, so a write that slipped through
// would show up as an extra item.
TEST(KvPointHandlers, BadInputIsRefusedWithItsWholeStatusAndChangesNothing) {
  Executor executor = open();
  run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dg=="})");
  const std::string before = run_ok(executor, R"({"type":"kv_history","key":"aw=="})");
  // A null `message` means that only the code is compared. Some rows carry two faults to fix which
  // one is reported: an empty key wins over the unknown branch `nope` and over the reserved space
  // `_x`. The empty key is given both as "" and as an empty byte array.
  struct Case {
    const char* text;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"type":"kv_put","key":"","value":"dg==","branch":"nope"})", "invalid_argument.engine.kv_key",
       "KV key must not be empty"},
      {R"({"type":"kv_delete","key":[],"space":"_x"})", "invalid_argument.engine.kv_key", "KV key must not be empty"},
      {R"({"type":"kv_exists","key":""})", "invalid_argument.engine.kv_key", "KV key must not be empty"},
      {R"({"type":"kv_history","key":""})", "invalid_argument.engine.kv_key", "KV key must not be empty"},
      {R"({"type":"kv_put","key":"aw==","value":"eA==","branch":"nope"})", "not_found.engine.branch",
       "branch `nope` does not exist"},
      {R"({"type":"kv_delete","key":"aw==","space":"_system_"})", "invalid_argument.engine.product_space_reserved",
       nullptr},
      {R"({"type":"kv_put","key":"aw==","value":"eA==","branch":""})", "invalid_argument.engine.branch_name", nullptr},
  };
  for (const auto& c : cases) {
    auto result = run(executor, c.text);
    // The error may be read only when there is no value, so a command that succeeds must end the
    // test here.
    ASSERT_FALSE(result.has_value()) << c.text;
    const auto& status = result.error().status();
    EXPECT_EQ(status.code, c.code) << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(status.message, c.message) << c.text;
    }
    // The id's content is not fixed, only that there is one; the docs URL must contain the error
    // code.
    EXPECT_FALSE(status.reference_id.empty());
    EXPECT_NE(status.docs_url.find(c.code), std::string::npos) << status.docs_url;
  }
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_history","key":"aw=="})"), before);
}

// A point get, put and delete are refused exactly as kv_exists (which goes
// through the scoped service) refuses the same scope: the key first, then the
// branch name, the space, the open database and the branch's existence, in
// that order, with the whole status alike.
TEST(KvPointHandlers, PointCommandsRefuseTheirScopeInTheServiceOrder) {
  Executor executor = open();
  // Creating and then deleting the branch gives a name that once existed. It must be refused with
  // the same message as `nope`, which never did.
  run_ok(executor, R"({"type":"branch_create","branch":"gone"})");
  run_ok(executor, R"({"type":"branch_delete","branch":"gone"})");
  struct Case {
    const char* key;
    const char* scope;  // the members after the key
    const char* code;
    const char* message;  // nullptr: any
  };
  // Rows with two faults prove the order: an empty branch name beats the reserved space
  // `_system_`, a reserved space beats the missing branch `nope`, and an empty key beats both a
  // bad name and a bad space.
  const Case open_cases[] = {
      {"aw==", R"("branch":"nope")", "not_found.engine.branch", "branch `nope` does not exist"},
      {"aw==", R"("branch":"gone","space":"fresh")", "not_found.engine.branch", "branch `gone` does not exist"},
      {"aw==", R"("branch":"","space":"_system_")", "invalid_argument.engine.branch_name", nullptr},
      {"aw==", R"("branch":"nope","space":"_x")", "invalid_argument.engine.product_space_reserved", nullptr},
      {"aw==", R"("space":"")", "invalid_argument.engine.product_space", nullptr},
      {"", R"("branch":"","space":"_x")", "invalid_argument.engine.kv_key", "KV key must not be empty"},
  };
  // On a closed database a well-formed but missing branch gives `runtime_closed` instead of
  // `not_found`, so the open check comes before the existence check. A reserved space and an empty
  // branch name are still reported, as they are checked earlier.
  const Case closed_cases[] = {
      {"aw==", R"("branch":"nope")", "failed_precondition.engine.runtime_closed",
       "database handle is closed and cannot accept operations"},
      {"aw==", R"("branch":"default","space":"s")", "failed_precondition.engine.runtime_closed",
       "database handle is closed and cannot accept operations"},
      {"aw==", R"("branch":"nope","space":"_x")", "invalid_argument.engine.product_space_reserved", nullptr},
      {"aw==", R"("branch":"")", "invalid_argument.engine.branch_name", nullptr},
  };
  // An ASSERT inside the lambda leaves only the lambda, so one bad case does not keep the later
  // ones from running.
  auto check = [&](const Case& c) {
    const std::string members = std::string(R"("key":")") + c.key + R"(",)" + c.scope;
    // kv_exists supplies the reference status that the point commands are compared with below.
    auto reference = run(executor, R"({"type":"kv_exists",)" + members + "}");
    ASSERT_FALSE(reference.has_value()) << members;
    EXPECT_EQ(reference.error().status().code, c.code) << members;
    // The get runs with and without `as_of`, because a read of an older version must refuse the
    // scope in the same way.
    for (const std::string& text : {R"({"type":"kv_get",)" + members + "}",
                                   R"({"type":"kv_get","as_of":1,)" + members + "}",
                                   R"({"type":"kv_put","value":"dg==",)" + members + "}",
                                   R"({"type":"kv_delete",)" + members + "}"}) {
      auto result = run(executor, text);
      ASSERT_FALSE(result.has_value()) << text;
      const auto& status = result.error().status();
      EXPECT_EQ(status.code, c.code) << text;
      if (c.message != nullptr) {
        EXPECT_EQ(status.message, c.message) << text;
      }
      // This holds even for rows whose expected message is null: the text is left open, but the
      // commands must agree on it.
      EXPECT_EQ(status.message, reference.error().status().message) << text;
      EXPECT_EQ(status.details, reference.error().status().details) << text;
      EXPECT_EQ(status.hints, reference.error().status().hints) << text;
    }
  };
  for (const Case& c : open_cases) check(c);
  // Closing has to come after the open cases, since `nope` would otherwise be answered with
  // `runtime_closed`.
  ASSERT_OK(executor.close());
  for (const Case& c : closed_cases) check(c);
}

TEST(KvPointHandlers, KeysAndSpacesAreKeptApartAndEchoedByteForByte) {
  Executor executor = open();
  // Commands without a `space` member now use `left`, which the put below relies on.
  ASSERT_OK(executor.set_default_space("left"));
  // A key with a zero byte and high bytes, written as a byte array, is echoed as base64.
  EXPECT_NE(run_ok(executor, R"({"type":"kv_put","key":[0,255,1],"value":"TA=="})").find(R"("key":"AP8B")"),
            std::string::npos);
  // The same key bytes in another space are a different entry, so the put into `left` is not seen
  // here.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"AP8B","space":"right"})"), R"({"type":"bool","data":false})");
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"AP8B"})"), R"({"type":"bool","data":true})");
  // Naming the space and branch outright reaches the same entry as leaving both out.
  EXPECT_EQ(run_ok(executor, R"({"type":"kv_exists","key":"AP8B","space":"left","branch":"default"})"),
            R"({"type":"bool","data":true})");
}

}  // namespace
}  // namespace morvex::executor::executor
