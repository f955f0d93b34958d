/*
 * Sends request text through read_wire_request and dispatch_request and checks the reply as text
 * or parsed JSON. The fixture gives each test its own shared executor, along with the branch and
 * space that were its defaults at opening. The framing tests need no executor and call correlate
 * and serialize_failure_frame directly.
 */
#include "executor/ipc/request_execution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

using Clock = std::chrono::steady_clock;

class RequestExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(executor::Executor executor, executor::Executor::open_cache());
    // The defaults must be read before the next statement moves the executor away.
    baseline_ = Baseline{executor.default_branch(), executor.default_space()};
    shared_ = std::make_unique<SharedExecutor>(std::move(executor));
  }
  // A test can pass an earlier `received` to make a request look as if it had already waited,
  // without sleeping.
  std::string run(const std::string& request_text, SessionAccess access = SessionAccess::ReadWrite,
                  Clock::time_point received = Clock::now()) {
    auto request = read_wire_request(request_text);
    EXPECT_TRUE(request.has_value()) << request_text;
    return dispatch_request(*shared_, baseline_, *request, access, received);
  }

  Baseline baseline_;
  std::unique_ptr<SharedExecutor> shared_;
};

TEST_F(RequestExecutionTest, ResultsAreValueTreesWithSortedKeys) {
  const std::string put = run(R"({"command":{"type":"kv_put","key":"a2V5","value":"dmFsdWU="}})");
  EXPECT_TRUE(put.starts_with(R"({"data":{)")) << put;
  EXPECT_TRUE(put.ends_with(R"("type":"write_result"})")) << put;
}

TEST_F(RequestExecutionTest, DeadlineCountsTheWaitForTheExecutor) {
  const auto counter = shared_->executor.write_counter()->load();
  // Received 80 ms ago with a 50 ms budget, the request is 30 ms overdue when dispatch begins.
  const std::string expired = run(R"({"deadline_ms":50,"command":{"type":"kv_put","key":"a2V5","value":"dmFsdWU="}})",
                                  SessionAccess::ReadWrite, Clock::now() - std::chrono::milliseconds(80));
  const auto error = nlohmann::json::parse(expired)["error"];
  EXPECT_EQ(error["code"], "unavailable.executor.ipc_deadline");
  EXPECT_EQ(error["message"], "the request's 50ms deadline expired before dispatch");
  // An unchanged write counter shows the put was refused before it wrote, not merely reported
  // late.
  EXPECT_EQ(shared_->executor.write_counter()->load(), counter);
  EXPECT_FALSE(run(R"({"deadline_ms":60000,"command":{"type":"kv_get","key":"a2V5"}})").contains("error"));
}

TEST_F(RequestExecutionTest, ScopeComesFromTheRequestOrTheBaseline) {
  // Changed after SetUp took the baseline, so the executor's current default and the baseline now
  // differ.
  ASSERT_OK(shared_->executor.set_default_space("elsewhere"));
  // An empty branch name counts as a given, invalid name and does not fall back to the baseline.
  const std::string bad_branch = run(R"({"branch":"","command":{"type":"kv_get","key":"a2V5"}})");
  EXPECT_TRUE(bad_branch.starts_with(R"({"error":)")) << bad_branch;
  // Without names the request runs in the scope the server started with.
  EXPECT_FALSE(run(R"({"command":{"type":"kv_get","key":"a2V5"}})").contains("error"));
  EXPECT_EQ(shared_->executor.default_space(), baseline_.space);
}

TEST(RequestCorrelation, WrapsPayloadsAndSanitisesTheLastResortFrame) {
  EXPECT_EQ(correlate(7, R"({"type":"pong"})"), R"({"id":7,"payload":{"type":"pong"}})");
  EXPECT_EQ(correlate(std::nullopt, "{}"), R"({"id":null,"payload":{}})");
  // A payload that does not parse is replaced by an error frame that keeps the request's id.
  const std::string broken = correlate(3, "{oops");
  EXPECT_TRUE(broken.starts_with(R"({"id":3,"payload":{"error":{"class":"internal","code":"internal.executor.wire_response","message":"response payload was not JSON: )"))
      << broken;
  // Double quotes and backslashes each become an apostrophe, so the message needs no escaping
  // inside its JSON string.
  EXPECT_EQ(serialize_failure_frame(std::nullopt, R"(bad "x" \ y)"),
            R"({"id":null,"payload":{"error":{"class":"internal","code":"internal.executor.wire_response","message":"bad 'x' ' y"}}})");
  EXPECT_EQ(kMalformedEnvelopeFallback.size(), 129u);
  EXPECT_EQ(kResponseFallback.size(), 118u);
}

}  // namespace
}  // namespace morvex::executor::ipc
