// The hub's HTTP runtime against the loopback server: streamed bodies,
// pooled connections, no redirects, the time-outs (0 included), the failure
// kinds the retry decision rests on, concurrent callers, and TLS refusing a
// self-signed certificate.
#include "hub/client/http_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_signed_tls_endpoint.h"

namespace morvex::hub::client {
namespace {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::ScriptedResponse;
using morvex::testing::SelfSignedTlsEndpoint;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct CollectingReceiver : HttpReceiver {
  uint16_t status = 0;
  ResponseHeaders headers;
  std::string body;
  size_t chunks = 0;
  bool stop_at_head = false;
  bool on_head(uint16_t s, ResponseHeaders h) override {
    status = s;
    headers = std::move(h);
    return !stop_at_head;
  }
  bool on_body(std::span<const uint8_t> chunk) override {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    ++chunks;
    return true;
  }
};

std::unique_ptr<HttpRuntime> runtime_with(core::Duration timeout) {
  ClientConfig config;
  config.timeout = timeout;
  auto runtime = HttpRuntime::start(config);
  EXPECT_TRUE(runtime.has_value());
  return std::move(*runtime);
}

TEST(HttpRuntime, StreamsAnswersOverOnePooledConnectionAndFollowsNoRedirect) {
  LoopbackHttpServer server;
  ScriptedResponse big;
  big.body = std::string(3 << 20, 'x');
  big.header("X-Trace", "abc");
  server.enqueue(big);
  ScriptedResponse moved;
  moved.status = 301;
  moved.header("Location", server.base_url() + "/elsewhere");
  moved.body = "see elsewhere";
  server.enqueue(moved);
  auto runtime = runtime_with(core::Duration::from_secs(30));

  CollectingReceiver first;
  ASSERT_TRUE(runtime->get(server.base_url() + "/big", {"Range: bytes=0-"}, first).has_value());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers.first("x-trace"), "abc");
  EXPECT_EQ(first.body.size(), size_t(3 << 20));
  EXPECT_GT(first.chunks, 1u);  // handed over as it arrived

  CollectingReceiver second;
  second.stop_at_head = true;
  ASSERT_TRUE(runtime->get(server.base_url() + "/moved", {}, second).has_value());
  EXPECT_EQ(second.status, 301);
  EXPECT_EQ(second.body, "");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "morvexhub-client/0.1.0");
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-");
  EXPECT_EQ(requests[1].header("Range"), std::nullopt);
  EXPECT_EQ(requests[1].target, "/moved");
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpRuntime, ReportsEachFailureKind) {
  LoopbackHttpServer server;
  auto runtime = runtime_with(core::Duration::from_secs(1));

  ScriptedResponse cut;
  cut.body = std::string(2000, 'c');
  cut.cut_after = 1000;
  server.enqueue(cut);
  CollectingReceiver cut_receiver;
  auto cut_result = runtime->get(server.base_url() + "/cut", {}, cut_receiver);
  ASSERT_FALSE(cut_result.has_value());
  EXPECT_EQ(cut_result.error().kind, HttpFailure::Kind::transfer) << cut_result.error().text;
  EXPECT_EQ(cut_receiver.body.size(), 1000u);

  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  server.enqueue(dropped);
  CollectingReceiver drop_receiver;
  auto drop_result = runtime->get(server.base_url() + "/drop", {}, drop_receiver);
  ASSERT_FALSE(drop_result.has_value());
  EXPECT_EQ(drop_result.error().kind, HttpFailure::Kind::transfer) << drop_result.error().text;

  // A stalled body and a late head both end at the total time-out.
  ScriptedResponse stalled;
  stalled.body = std::string(100, 's');
  stalled.cut_after = 10;
  stalled.hold_after_cut = milliseconds(5000);
  server.enqueue(stalled);
  ScriptedResponse late;
  late.delay_before_head = milliseconds(3000);
  server.enqueue(late);
  for (const char* path : {"/stalled", "/late"}) {
    CollectingReceiver receiver;
    const auto start = Clock::now();
    auto result = runtime->get(server.base_url() + path, {}, receiver);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind, HttpFailure::Kind::timeout) << path << ": " << result.error().text;
    EXPECT_LT(Clock::now() - start, milliseconds(2500)) << path;
  }

  // Nothing listens on a port the server had and gave up.
  uint16_t closed_port;
  {
    LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  CollectingReceiver refused_receiver;
  auto refused = runtime->get("http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, refused_receiver);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpFailure::Kind::connect) << refused.error().text;

  CollectingReceiver ftp_receiver;
  auto ftp = runtime->get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/", {}, ftp_receiver);
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind, HttpFailure::Kind::other);
}

TEST(HttpRuntime, ZeroTimeoutFailsAtOnceWithoutSending) {
  LoopbackHttpServer server;
  ScriptedResponse slow;
  slow.delay_before_head = milliseconds(2000);
  server.enqueue(slow);
  auto runtime = runtime_with(core::Duration::zero());
  CollectingReceiver receiver;
  const auto start = Clock::now();
  auto result = runtime->get(server.base_url() + "/", {}, receiver);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailure::Kind::timeout);
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpRuntime, ServesConcurrentCallersTogether) {
  LoopbackHttpServer server([](const morvex::testing::RecordedRequest& r) {
    ScriptedResponse answer;
    answer.delay_before_head = milliseconds(400);
    answer.body = r.target;
    return answer;
  });
  auto runtime = runtime_with(core::Duration::from_secs(30));
  std::vector<std::string> bodies(6);
  const auto start = Clock::now();
  {
    std::vector<std::jthread> callers;
    for (size_t i = 0; i < bodies.size(); ++i) {
      callers.emplace_back([&, i] {
        CollectingReceiver receiver;
        EXPECT_TRUE(runtime->get(server.base_url() + "/c" + std::to_string(i), {}, receiver).has_value());
        bodies[i] = receiver.body;
      });
    }
  }
  EXPECT_LT(Clock::now() - start, milliseconds(2000));  // not one after another (2.4 s)
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "/c" + std::to_string(i));
}

TEST(HttpRuntime, SleepIsCutShortWhenTheRuntimeStops) {
  auto runtime = runtime_with(core::Duration::from_secs(30));
  const auto start = Clock::now();
  EXPECT_TRUE(runtime->sleep_for(core::Duration::from_millis(50)));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  // Destruction joins the worker at once, with nothing in flight.
  const auto drop_start = Clock::now();
  runtime.reset();
  EXPECT_LT(Clock::now() - drop_start, milliseconds(500));
}

TEST(HttpRuntime, RefusesASelfSignedCertificate) {
  morvex::testing::ScopedTempDir dir;
  SelfSignedTlsEndpoint endpoint(dir.path().string());
  auto runtime = runtime_with(core::Duration::from_secs(10));
  CollectingReceiver receiver;
  auto result = runtime->get("https://127.0.0.1:" + std::to_string(endpoint.port()) + "/v1/info", {}, receiver);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailure::Kind::connect) << result.error().text;
  EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
  EXPECT_EQ(receiver.status, 0);  // no answer was taken from it
  EXPECT_GE(endpoint.handshakes_seen(), 1);
}

}  // namespace
}  // namespace morvex::hub::client
