// The cloud transport against a scripted server on 127.0.0.1: the request
// as sent (content type first, the provider's headers in order, the body
// verbatim, a fresh connection each call, no redirect followed), 2xx bodies
// handed back as they are, the classification of failed answers, the size
// and time limits, and the failures of the exchange itself (refused
// connection, a self-signed TLS peer).
#include "inference/provider/cloud_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/self_signed_tls_endpoint.h"

namespace morvex::inference::provider {
namespace {

using error::InferenceError;
using error::ProviderErrorKind;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::ScriptedResponse;
using std::chrono::milliseconds;

ScriptedResponse scripted(uint16_t status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!r.body.empty() && r.body.front() == '{') r.header("Content-Type", "application/json");
  return r;
}

Result<std::string, InferenceError> post_to_server(const LoopbackHttpServer& server, core::Duration timeout =
                                                                                  core::Duration::from_secs(10)) {
  return post_json("OpenAI", server.base_url() + "/chat/completions", {{"Authorization", "Bearer k"}}, "{}",
                   timeout);
}

TEST(CloudTransport, SendsOnePostWithOurHeadersFirstAndReusesNoConnection) {
  LoopbackHttpServer server;
  server.enqueue(scripted(200, R"({"ok":true})"));
  server.enqueue(scripted(200, R"({"ok":2})"));
  const HeaderList headers{{"x-api-key", "secret-1"}, {"anthropic-version", "2023-06-01"}};
  const std::string body = R"({"b":[1,2],"a":"\u00e9"})";
  auto first = post_json("Anthropic", server.base_url() + "/v1/messages", headers, body, core::Duration::from_secs(5));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, R"({"ok":true})");
  auto second = post_json("Anthropic", server.base_url() + "/v1/messages", headers, body, core::Duration::from_secs(5));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, R"({"ok":2})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(server.connection_count(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.body, body);
    std::vector<std::pair<std::string, std::string>> ours;
    bool seen_type = false;
    for (const auto& [name, value] : request.headers) {
      if (morvex::testing::ascii_iequals(name, "content-type")) seen_type = true;
      if (seen_type && !morvex::testing::ascii_iequals(name, "content-length")) ours.emplace_back(name, value);
    }
    const std::vector<std::pair<std::string, std::string>> want{
        {"content-type", "application/json"}, {"x-api-key", "secret-1"}, {"anthropic-version", "2023-06-01"}};
    EXPECT_EQ(ours, want);
    EXPECT_FALSE(request.header("Expect").has_value());
  }
}

TEST(CloudTransport, HandsBackEvery2xxBodyUnchanged) {
  LoopbackHttpServer server;
  server.enqueue(scripted(200, ""));
  server.enqueue(scripted(204, ""));
  server.enqueue(scripted(201, "not json at all"));
  for (const std::string want : {"", "", "not json at all"}) {
    auto result = post_to_server(server);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, want);
  }
}

struct TransportFailureCase {
  const char* name;
  ScriptedResponse response;
  ProviderErrorKind kind;
  const char* message;
};

TEST(CloudTransport, ClassifiesFailedAnswersByCodeThenMessageThenStatus) {
  auto redirect = scripted(302, "");
  redirect.header("Location", "http://127.0.0.1:1/elsewhere");
  const std::vector<TransportFailureCase> cases{
      {"quota code wins over rate-limit code and status",
       scripted(429, R"({"error":{"type":"insufficient_quota","code":"rate_limit_exceeded","message":"  You exceeded your quota  "}})"),
       ProviderErrorKind::quota_exhausted, "OpenAI: You exceeded your quota (HTTP 429)"},
      {"credit balance in any case",
       scripted(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Your Credit Balance is too low"}})"),
       ProviderErrorKind::quota_exhausted, "OpenAI: Your Credit Balance is too low (HTTP 400)"},
      {"API_KEY_INVALID among the details",
       scripted(400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT","details":[{"@type":"t"},{"reason":7},{"reason":"API_KEY_INVALID"}]}})"),
       ProviderErrorKind::auth_failed, "OpenAI: API key not valid. (HTTP 400)"},
      {"PERMISSION_DENIED status",
       scripted(403, R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}})"),
       ProviderErrorKind::auth_failed, "OpenAI: denied (HTTP 403)"},
      {"model not found code under 400",
       scripted(400, R"({"error":{"type":"not_found_error","message":"model: x"}})"),
       ProviderErrorKind::model_not_found, "OpenAI: model: x (HTTP 400)"},
      {"rate limit code under 500", scripted(500, R"({"error":{"type":"rate_limit_error","message":"slow down"}})"),
       ProviderErrorKind::rate_limited, "OpenAI: slow down (HTTP 500)"},
      {"deadline code", scripted(400, R"({"error":{"status":"DEADLINE_EXCEEDED"}})"), ProviderErrorKind::timeout,
       "OpenAI: bad request (HTTP 400)"},
      {"529 overloaded", scripted(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       ProviderErrorKind::unavailable, "OpenAI: Overloaded (HTTP 529)"},
      {"504 without body", scripted(504, ""), ProviderErrorKind::timeout, "OpenAI: HTTP error (HTTP 504)"},
      {"408 without body", scripted(408, ""), ProviderErrorKind::timeout, "OpenAI: HTTP error (HTTP 408)"},
      {"404 without body", scripted(404, ""), ProviderErrorKind::model_not_found, "OpenAI: not found (HTTP 404)"},
      {"HTML 500", scripted(500, "<html><body>oops</body></html>"), ProviderErrorKind::unavailable,
       "OpenAI: server error (HTTP 500)"},
      {"402", scripted(402, ""), ProviderErrorKind::unavailable, "OpenAI: HTTP error (HTTP 402)"},
      {"string error member", scripted(401, R"({"error":"bad key"})"), ProviderErrorKind::auth_failed,
       "OpenAI: invalid API key (HTTP 401)"},
      {"blank message", scripted(400, R"({"error":{"message":" \t\u3000 "}})"), ProviderErrorKind::invalid_request,
       "OpenAI: bad request (HTTP 400)"},
      {"top-level message ignored", scripted(503, R"({"message":"look at me","type":"insufficient_quota"})"),
       ProviderErrorKind::unavailable, "OpenAI: service unavailable (HTTP 503)"},
      {"numeric code ignored", scripted(429, R"({"error":{"code":401}})"), ProviderErrorKind::rate_limited,
       "OpenAI: rate limited (too many requests) (HTTP 429)"},
      {"502", scripted(502, ""), ProviderErrorKind::unavailable, "OpenAI: bad gateway (HTTP 502)"},
      {"redirect not followed", redirect, ProviderErrorKind::unavailable, "OpenAI: HTTP error (HTTP 302)"},
  };
  LoopbackHttpServer server;
  for (const auto& c : cases) server.enqueue(c.response);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = post_to_server(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().variant(), InferenceError::Variant::provider_failure);
    EXPECT_EQ(result.error().provider_kind(), c.kind);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().details(), nullptr);
  }
  EXPECT_EQ(server.request_count(), cases.size());
}

TEST(CloudTransport, UnreadableBodiesAreFreeTextFailures) {
  LoopbackHttpServer server;
  server.enqueue(scripted(200, std::string(kMaxResponseBytes + 1, 'x')));
  server.enqueue(scripted(500, std::string(kMaxResponseBytes + 1, 'x')));
  server.enqueue(scripted(200, std::string("caf\xc3", 4)));
  auto exact = scripted(200, std::string(kMaxResponseBytes, 'y'));
  for (int i = 0; i < 3; ++i) {
    auto result = post_to_server(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().variant(), InferenceError::Variant::provider);
    EXPECT_TRUE(result.error().message().starts_with("OpenAI: failed to read response: ")) << result.error().message();
  }
  server.enqueue(exact);
  auto whole = post_to_server(server);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->size(), kMaxResponseBytes);
}

TEST(CloudTransport, TimeOutBeforeTheStatusIsATimeoutAndDuringTheBodyAReadFailure) {
  LoopbackHttpServer server;
  auto slow_head = scripted(200, "{}");
  slow_head.delay_before_head = milliseconds(3000);
  auto slow_body = scripted(200, R"({"choices":[]})");
  slow_body.delay_before_body = milliseconds(3000);
  auto stalled = scripted(200, R"({"choices":[]})");
  stalled.cut_after = 3;
  stalled.hold_after_cut = milliseconds(3000);
  server.enqueue(slow_head);
  server.enqueue(slow_body);
  server.enqueue(stalled);

  const auto start = std::chrono::steady_clock::now();
  auto before = post_to_server(server, core::Duration::from_millis(300));
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().variant(), InferenceError::Variant::provider_failure);
  EXPECT_EQ(before.error().provider_kind(), ProviderErrorKind::timeout);
  EXPECT_TRUE(before.error().message().starts_with("OpenAI: ")) << before.error().message();
  EXPECT_EQ(before.error().code(), "inference.provider_timeout");
  for (int i = 0; i < 2; ++i) {
    auto during = post_to_server(server, core::Duration::from_millis(300));
    ASSERT_FALSE(during.has_value());
    EXPECT_EQ(during.error().variant(), InferenceError::Variant::provider);
    EXPECT_TRUE(during.error().message().starts_with("OpenAI: failed to read response: "))
        << during.error().message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
}

TEST(CloudTransport, AnUnreachablePeerIsUnavailable) {
  // A port that was just free and is no longer listened on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto result = post_json("Google", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1beta/x", {}, "{}",
                          core::Duration::from_secs(5));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().provider_kind(), ProviderErrorKind::unavailable);
  EXPECT_TRUE(result.error().message().starts_with("Google: ")) << result.error().message();
  EXPECT_EQ(result.error().code(), "inference.provider_unavailable");
}

TEST(CloudTransport, RefusesASelfSignedCertificate) {
  morvex::testing::ScopedTempDir dir;
  morvex::testing::SelfSignedTlsEndpoint endpoint(dir.path().string());
  auto result = post_json("Anthropic", "https://127.0.0.1:" + std::to_string(endpoint.port()) + "/v1/messages", {},
                          "{}", core::Duration::from_secs(10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().variant(), InferenceError::Variant::provider_failure);
  EXPECT_EQ(result.error().provider_kind(), ProviderErrorKind::unavailable);
  EXPECT_NE(result.error().message().find("certificate"), std::string::npos) << result.error().message();
  EXPECT_GE(endpoint.handshakes_seen(), 1);
}

TEST(ErrorBody, CollectsCodesInOrderAndTrimsTheMessage) {
  const auto body = ErrorBody::parse(
      R"({"error":{"details":[{"reason":"B"},{"x":1},{"reason":"C"}],"status":"S","code":"Co","type":"T","message":"\u00a0 Hi There \n"}})");
  EXPECT_EQ(body.codes, (std::vector<std::string>{"t", "co", "s", "b", "c"}));
  EXPECT_EQ(body.message, std::optional<std::string>("Hi There"));
  for (const char* text : {"", "not json", "[]", R"({"error":null})", R"({"error":[1]})", R"("error")"}) {
    const auto none = ErrorBody::parse(text);
    EXPECT_TRUE(none.codes.empty()) << text;
    EXPECT_FALSE(none.message.has_value()) << text;
  }
}

}  // namespace
}  // namespace morvex::inference::provider
