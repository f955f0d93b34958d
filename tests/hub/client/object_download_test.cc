// The resumable object download against scripted faults on 127.0.0.1: which
// failures are retried, what the next request asks for, what the sink holds,
// the warning event of every wait, and that the last error is returned when
// the attempts run out.
#include "hub/client/object_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"

namespace morvex::hub::client {
namespace object_download_test {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::ScriptedResponse;

const protocol::Hash kHash = *protocol::Hash::parse("blake3:" + std::string(64, 'd'));

std::string object_bytes() {
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

std::string problem(uint16_t status) {
  return R"({"type":"about:blank","title":"Refused","status":)" + std::to_string(status) +
         R"(,"error_code":"MORVEX-API-TEST-REFUSED","detail":"scripted"})";
}

ScriptedResponse whole() {
  ScriptedResponse r;
  r.body = object_bytes();
  return r;
}
ScriptedResponse cut_at(size_t n) {
  ScriptedResponse r = whole();
  r.cut_after = n;
  return r;
}
// Bytes `n`.. of the object, as a 206; cut after `cut` of them when given.
ScriptedResponse rest_from(size_t n, std::optional<size_t> cut = std::nullopt) {
  ScriptedResponse r;
  r.cut_after = cut;
  r.status = 206;
  r.body = object_bytes().substr(n);
  r.header("Content-Range", "bytes " + std::to_string(n) + "-2999/3000");
  return r;
}
ScriptedResponse refused(uint16_t status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Fast waits: a tenth of the policy's delays, capped at 20 ms.
RetryPolicy quick_policy(uint32_t attempts = 5) {
  RetryPolicy policy;
  policy.base_delay = core::Duration::from_millis(2);
  policy.max_delay = core::Duration::from_millis(20);
  policy.max_attempts = attempts;
  policy.disable_jitter = true;
  return policy;
}

Client client_for(const LoopbackHttpServer& server, core::Duration timeout = core::Duration::from_secs(30)) {
  ClientConfig config;
  config.timeout = timeout;
  return std::move(*Client::create(*core::Url::parse(server.base_url()), config));
}

}  // namespace object_download_test

TEST(ObjectDownloadTest, ScriptedFaultsAreRetriedResumedOrReturned) {
  namespace t = object_download_test;
  const std::string object = t::object_bytes();
  auto busy_with_wait = t::refused(503, t::problem(503));
  busy_with_wait.header("Retry-After", "5");
  struct Case {
    std::string name;
    std::vector<t::ScriptedResponse> script;
    std::optional<std::string> error;  // the display text; none: the object arrives whole
    std::vector<std::optional<std::string>> ranges;  // each request's Range header
  };
  const std::vector<Case> cases = {
      {"cut before the first byte", {t::cut_at(0), t::whole()}, std::nullopt, {std::nullopt, std::nullopt}},
      {"cut after 1000 bytes", {t::cut_at(1000), t::rest_from(1000)}, std::nullopt, {std::nullopt, "bytes=1000-"}},
      {"range ignored: 200 with the whole object", {t::cut_at(1000), t::whole()}, std::nullopt,
       {std::nullopt, "bytes=1000-"}},
      {"two cuts, then the rest", {t::cut_at(1000), t::rest_from(1000, 700), t::rest_from(1700)}, std::nullopt,
       {std::nullopt, "bytes=1000-", "bytes=1700-"}},
      {"500, 503 with Retry-After and 429, then the object",
       {t::refused(500, t::problem(500)), busy_with_wait, t::refused(429, t::problem(429)), t::whole()},
       std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"501 is not retried", {t::refused(501, t::problem(501))}, "server error 501 Not Implemented: scripted",
       {std::nullopt}},
      {"404 is not retried", {t::refused(404, t::problem(404))}, "404 Not Found: scripted", {std::nullopt}},
      {"416 is not retried", {t::cut_at(1000), t::refused(416, t::problem(416))},
       "416 Range Not Satisfiable (total size 0)", {std::nullopt, "bytes=1000-"}},
      {"an HTML 503 is not retried", {t::refused(503, "<html>down</html>")},
       "protocol violation: error body didn't parse as ProblemDetails: ", {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t::LoopbackHttpServer server;
    for (const t::ScriptedResponse& r : c.script) server.enqueue(r);
    const Client client = t::client_for(server);
    BufferSink sink;
    auto result = download_object(client, t::quick_policy(), t::kHash, sink);
    const std::string held(sink.bytes().begin(), sink.bytes().end());
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_EQ(*result, object.size());
      EXPECT_EQ(held, object);  // held once, whole
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string().rfind(*c.error, 0), 0u) << result.error().to_string();
    }
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.target, "/v1/objects/" + t::kHash.text());
      ranges.push_back(r.header("Range"));
    }
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST(ObjectDownloadTest, EachWaitIsAnnouncedAndTheLastErrorReturned) {
  namespace t = object_download_test;
  t::LoopbackHttpServer server;
  auto busy = t::refused(503, t::problem(503));
  busy.header("Retry-After", "5");
  server.enqueue(t::cut_at(1000));
  server.enqueue(t::refused(500, t::problem(500)));
  server.enqueue(busy);
  server.enqueue(t::refused(429, t::problem(429)));
  server.enqueue(t::refused(502, t::problem(502)));
  server.enqueue(t::whole());  // never asked for: the attempts are spent
  const Client client = t::client_for(server);
  morvex::testing::CapturedLog log;
  BufferSink sink;
  auto result = download_object(client, t::quick_policy(), t::kHash, sink);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "502 Bad Gateway service unavailable (retry-after: None)");
  EXPECT_EQ(sink.bytes().size(), 1000u);  // what arrived stays
  EXPECT_EQ(server.request_count(), 5u);

  const auto events = log.events("morvexhub_client::download");
  ASSERT_EQ(events.size(), 4u);
  // Doubling from 2 ms; a Retry-After (5 s, and 429's default 1 s) raises
  // the wait, the 20 ms cap bounds it.
  const std::vector<std::string> delays = {"2", "4", "20", "20"};
  const std::vector<std::string> errors = {"", "server error 500 Internal Server Error: scripted",
                                           "503 Service Unavailable service unavailable (retry-after: Some(5s))",
                                           "429 Rate Limited; retry after 1s"};
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e.level, core::LogLevel::Warn);
    EXPECT_EQ(e.message, "stream error; will Range-resume after backoff");
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"hash", "bytes_written", "attempt", "of", "delay_ms", "error"}));
    EXPECT_EQ(morvex::testing::field_of(e, "hash"), t::kHash.text());
    EXPECT_EQ(morvex::testing::field_of(e, "bytes_written"), "1000");
    EXPECT_EQ(morvex::testing::field_of(e, "attempt"), std::to_string(i + 1));
    EXPECT_EQ(morvex::testing::field_of(e, "of"), "5");
    EXPECT_EQ(morvex::testing::field_of(e, "delay_ms"), delays[i]);
    if (i > 0) {
      EXPECT_EQ(morvex::testing::field_of(e, "error"), errors[i]);
    }
  }
  EXPECT_TRUE(morvex::testing::field_of(events[0], "error").starts_with("network error (retryable=true): "))
      << morvex::testing::field_of(events[0], "error");
}

TEST(ObjectDownloadTest, AStalledBodyTimesOutAndIsResumed) {
  namespace t = object_download_test;
  t::LoopbackHttpServer server;
  t::ScriptedResponse stalled = t::cut_at(1000);
  stalled.hold_after_cut = std::chrono::milliseconds(5000);
  server.enqueue(stalled);
  server.enqueue(t::rest_from(1000));
  const Client client = t::client_for(server, core::Duration::from_secs(1));
  morvex::testing::CapturedLog log;
  BufferSink sink;
  const auto start = std::chrono::steady_clock::now();
  auto result = download_object(client, t::quick_policy(), t::kHash, sink);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().end()), t::object_bytes());
  const auto events = log.events("morvexhub_client::download");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(morvex::testing::field_of(events[0], "error"), "request timed out after 1s");
  EXPECT_EQ(server.requests()[1].header("Range"), "bytes=1000-");
}

TEST(ObjectDownloadTest, OneAttemptAndSinkFailuresEndAtOnce) {
  namespace t = object_download_test;
  for (uint32_t attempts : {0u, 1u}) {
    t::LoopbackHttpServer server;
    server.enqueue(t::refused(500, t::problem(500)));
    const Client client = t::client_for(server);
    morvex::testing::CapturedLog log;
    BufferSink sink;
    auto result = download_object(client, t::quick_policy(attempts), t::kHash, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ClientError::Kind::server_error);
    EXPECT_TRUE(log.events("morvexhub_client::download").empty());
    EXPECT_EQ(server.request_count(), 1u);
  }

  struct FullSink final : ObjectSink {
    Result<void, std::string> append(std::span<const uint8_t>) override {
      return std::unexpected(std::string("No space left on device"));
    }
    Result<void, std::string> clear() override { return {}; }
  };
  t::LoopbackHttpServer server;
  server.enqueue(t::whole());
  server.enqueue(t::whole());
  const Client client = t::client_for(server);
  FullSink sink;
  auto result = download_object(client, t::quick_policy(), t::kHash, sink);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "download sink write failed: No space left on device");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace morvex::hub::client
