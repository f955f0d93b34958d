// The hub client over real HTTP on 127.0.0.1: where each request goes (the
// root of the base's host, the listing and yanked queries, branch segments,
// the full hash), how each refused answer reads, the manifest hash check,
// and the transport failures.
#include "hub/client/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"
#include "hub/client/http_status.h"
#include "hub/protocol/blake3_hasher.h"

namespace morvex::hub::client {
namespace client_test {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

const std::string kHash = "blake3:" + std::string(64, 'c');
const std::string kInfo = R"({"protocol_version": "1", "server_implementation": "hub", "server_version": "0.9",
  "hash_algorithm": "blake3", "max_object_size_bytes": 1, "max_manifest_size_bytes": 1,
  "max_dataset_size_bytes": 2, "supported_object_content_types": [], "telemetry_endpoint_enabled": false,
  "region": "eu"})";
const std::string kRef = R"({"dataset": "other", "branch": "x", "manifest_hash": ")" + kHash +
                         R"(", "last_updated": "2024-05-01T10:00:00Z"})";
const std::string kRefList = R"({"dataset": "trips", "default_branch": "release", "refs": []})";
const std::string kPage = R"({"total": 0, "offset": 0, "limit": 20, "items": []})";
const std::string kYanked = R"({"generated_at": "2024-06-01T00:00:00Z", "total": 0, "items": []})";

std::string problem(uint16_t status, std::optional<std::string> detail = std::nullopt) {
  std::string body = R"({"type":"about:blank","title":"Refused","status":)" + std::to_string(status) +
                     R"(,"error_code":"MORVEX-API-TEST-REFUSED")";
  if (detail) body += R"(,"detail":")" + *detail + "\"";
  return body + "}";
}

ScriptedResponse answer(uint16_t status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Client client_for(const std::string& base, core::Duration timeout = core::Duration::from_secs(30)) {
  auto url = core::Url::parse(base);
  EXPECT_TRUE(url.has_value());
  ClientConfig config;
  config.timeout = timeout;
  auto client = Client::create(std::move(*url), config);
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

protocol::DatasetName dataset(std::string_view text) { return *protocol::DatasetName::parse(text); }

}  // namespace client_test

TEST(HubClientTest, SendsEachRequestToItsEndpointAtTheRootOfTheBase) {
  namespace t = client_test;
  t::LoopbackHttpServer server([](const t::RecordedRequest& r) {
    if (r.target == "/v1/info") return t::answer(200, t::kInfo);
    if (r.target.starts_with("/v1/refs/")) return t::answer(200, t::kRef);
    if (r.target == "/v1/datasets/trips/refs") return t::answer(200, t::kRefList);
    if (r.target.starts_with("/v1/datasets")) return t::answer(200, t::kPage);
    if (r.target.starts_with("/v1/yanked")) return t::answer(200, t::kYanked);
    return t::answer(404, t::problem(404));
  });
  // The base's path and query are replaced by each endpoint's.
  const Client client = t::client_for(server.base_url() + "/api/?token=1");

  auto info = client.info();
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->server_version, "0.9");

  // The ref comes back as the hub sent it, even naming another dataset.
  auto ref = client.resolve_ref(t::dataset("trips"), *protocol::name::BranchName::parse("team/main"));
  ASSERT_TRUE(ref.has_value()) << ref.error().to_string();
  EXPECT_EQ(ref->dataset.text(), "other");
  EXPECT_EQ(ref->manifest_hash.text(), t::kHash);

  auto refs = client.list_refs(t::dataset("trips"));
  ASSERT_TRUE(refs.has_value()) << refs.error().to_string();
  EXPECT_EQ(refs->default_branch.text(), "release");

  DatasetFilter filter;
  ASSERT_TRUE(client.list_datasets(filter, {}).has_value());
  filter.q = "a b";
  filter.tags = {"x", "y"};
  filter.sort = DatasetSort::recent;
  ASSERT_TRUE(client.list_datasets(filter, PageRequest{20, 40}).has_value());

  ASSERT_TRUE(client.yanked(std::nullopt).has_value());
  ASSERT_TRUE(client.yanked(*core::parse_rfc3339("2024-05-01T12:00:00Z")).has_value());

  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/info",
                         "/v1/refs/trips/team/main",
                         "/v1/datasets/trips/refs",
                         "/v1/datasets",
                         "/v1/datasets?q=a+b&tag=x&tag=y&sort=recent&limit=20&offset=40",
                         "/v1/yanked",
                         "/v1/yanked?since=2024-05-01T12%3A00%3A00Z",
                     }));
  EXPECT_EQ(server.connection_count(), 1u);  // one pooled connection for all
}

TEST(HubClientTest, RefusedAnswersReadAsTheirErrorsWithOneDebugEventEach) {
  namespace t = client_test;
  struct Case {
    t::ScriptedResponse response;
    ClientError::Kind kind;
    std::string display;
    bool debug_event;
  };
  t::ScriptedResponse moved = t::answer(301, "moved body");
  moved.header("Location", "http://elsewhere.invalid/");
  t::ScriptedResponse busy = t::answer(503, t::problem(503));
  busy.header("Retry-After", "7");
  t::ScriptedResponse html = t::answer(503, "<html>busy</html>");
  const std::vector<Case> cases = {
      {moved, ClientError::Kind::protocol_violation,
       "protocol violation: V1 protocol doesn't use redirects; got 301 Moved Permanently", false},
      {t::answer(404, t::problem(404)), ClientError::Kind::not_found, "404 Not Found: ", true},
      {t::answer(404, t::problem(404, "no such dataset")), ClientError::Kind::not_found,
       "404 Not Found: no such dataset", true},
      {t::answer(429, t::problem(429)), ClientError::Kind::rate_limited, "429 Rate Limited; retry after 1s", true},
      {busy, ClientError::Kind::service_unavailable,
       "503 Service Unavailable service unavailable (retry-after: Some(7s))", true},
      {html, ClientError::Kind::protocol_violation, "", true},
      {t::answer(410, t::problem(410, "yanked_at=2024-05-01T12:00:00Z; reason=security")),
       ClientError::Kind::ref_yanked, "ref yanked at 2024-05-01 12:00:00.0 +00:00:00 (security)", true},
      {t::answer(500, t::problem(500, "boom")), ClientError::Kind::server_error,
       "server error 500 Internal Server Error: boom", true},
  };
  t::LoopbackHttpServer server;
  const Client client = t::client_for(server.base_url());
  for (const Case& c : cases) {
    morvex::testing::CapturedLog log;
    server.enqueue(c.response);
    auto result = client.resolve_ref(t::dataset("trips"), *protocol::name::BranchName::parse("main"));
    ASSERT_FALSE(result.has_value()) << c.display;
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().to_string();
    if (!c.display.empty()) {
      EXPECT_EQ(result.error().to_string(), c.display);
    } else {
      EXPECT_EQ(result.error().to_string().rfind("protocol violation: error body didn't parse as ProblemDetails: ", 0), 0u)
          << result.error().to_string();
      EXPECT_TRUE(result.error().to_string().ends_with("; status=503 Service Unavailable; body=<html>busy</html>"))
          << result.error().to_string();
    }
    const auto events = log.events("morvexhub_client");
    ASSERT_EQ(events.size(), c.debug_event ? 1u : 0u) << c.display;
    if (c.debug_event) {
      EXPECT_EQ(events[0].level, core::LogLevel::Debug);
      EXPECT_EQ(events[0].message, "hub returned an error response");
      EXPECT_EQ(morvex::testing::field_of(events[0], "status"), status_text(c.response.status)) << c.display;
    }
  }
  EXPECT_EQ(server.request_count(), cases.size());  // never a second request, never a redirect followed
}

TEST(HubClientTest, ManifestBytesAreHashedBeforeTheyAreRead) {
  namespace t = client_test;
  const std::string text = R"([1, "blake3", "2024-05-01T10:00:00Z", [">=1.0", 1, []], "main", [["main", "c1"]], 10, 1,
            [["blake3:)" + std::string(64, 'a') + R"(", "data/a.bin", 10]]])";
  const protocol::Hash hash = protocol::hash_bytes(std::string_view(text));
  t::LoopbackHttpServer server;
  server.enqueue(t::answer(200, text));
  server.enqueue(t::answer(200, text + "\n\n"));
  server.enqueue(t::answer(200, ""));
  const Client client = t::client_for(server.base_url());

  auto fetched = client.get_manifest(hash);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().to_string();
  EXPECT_EQ(std::string(fetched->bytes.begin(), fetched->bytes.end()), text);
  EXPECT_EQ(fetched->manifest.default_branch.text(), "main");

  for (const std::string& served : {text + "\n\n", std::string()}) {
    auto refused = client.get_manifest(hash);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "integrity mismatch on `" + hash.text() + "`: server bytes hash to `" +
                                               protocol::hash_bytes(std::string_view(served)).text() + "`");
  }
  EXPECT_EQ(server.requests()[0].target, "/v1/manifests/" + hash.text());
}

TEST(HubClientTest, TransportFailuresAndBaseUrlChecks) {
  namespace t = client_test;
  auto ftp = Client::create(*core::Url::parse("ftp://127.0.0.1/"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().to_string(), "invalid URL: base URL scheme must be http or https; got `ftp`");
  EXPECT_TRUE(Client::create(*core::Url::parse("HTTPS://127.0.0.1/")).has_value());
  ClientConfig injecting;
  injecting.user_agent = "agent\r\nX-Injected: 1";
  auto bad_agent = Client::create(*core::Url::parse("http://127.0.0.1/"), injecting);
  ASSERT_FALSE(bad_agent.has_value());
  EXPECT_EQ(bad_agent.error().to_string(), "invalid URL: HTTP client construction failed: user agent is no valid header value");

  uint16_t closed_port;
  {
    t::LoopbackHttpServer gone;
    closed_port = gone.port();
  }
  auto refused = t::client_for("http://127.0.0.1:" + std::to_string(closed_port)).info();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ClientError::Kind::network);
  EXPECT_TRUE(refused.error().retryable());

  t::LoopbackHttpServer server;
  t::ScriptedResponse late = t::answer(200, t::kInfo);
  late.delay_before_head = std::chrono::milliseconds(2500);
  server.enqueue(late);
  server.enqueue(t::answer(200, ""));
  const Client client = t::client_for(server.base_url(), core::Duration::from_secs(1));
  auto timed_out = client.info();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().to_string(), "request timed out after 1s");

  auto empty = client.info();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ClientError::Kind::deserialize);
  EXPECT_EQ(empty.error().body_excerpt(), "");
}

}  // namespace morvex::hub::client
