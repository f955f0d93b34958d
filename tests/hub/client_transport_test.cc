// The blocking hub transport the clone and the hub commands run on: the
// time-out from MORVEX_HUB_TIMEOUT_SECONDS (0 failing at once), the clone's
// operations with their error text, the hub URL as shown, and dropping the
// transport joining its worker.
#include "hub/client_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "hub/protocol/blake3_hasher.h"

namespace morvex::hub {
namespace client_transport_test {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

const std::string kCard = R"({"name": "trips", "description": "d", "size_bytes": 10, "downloads": 0,
  "primitives": ["kv"], "tasks": [], "tags": [], "license": "mit", "default_branch": "team/main",
  "last_updated": "2024-05-01T10:00:00Z",
  "owner": "ana", "summary_excerpt": "s", "created": "2024-04-01T08:00:00.000+00:00",
  "manifest_hash": "blake3:eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
  "engine_version_required": ">=0.3", "format_version": "1", "capability_registry_version": 1,
  "clone_command": "morvex clone trips", "readme": "# trips", "quick_start_snippets": {}})";

std::unique_ptr<ClientTransport> transport_for(const std::string& url) {
  auto transport = ClientTransport::create(*core::Url::parse(url));
  EXPECT_TRUE(transport.has_value());
  return std::move(*transport);
}

ScriptedResponse answer(uint16_t status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace client_transport_test

TEST(ClientTransportTest, TimeoutVariableIsAWholeNumberOfSecondsOrIgnored) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"5", 5},          {"+5", 5}, {"0", 0},         {"18446744073709551615", UINT64_MAX},
      {" 5", std::nullopt}, {"-5", std::nullopt}, {"5s", std::nullopt}, {"1.5", std::nullopt},
      {"", std::nullopt},   {"+", std::nullopt},  {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    const auto parsed = parse_hub_timeout(text);
    EXPECT_EQ(parsed.has_value(), seconds.has_value()) << text;
    if (parsed && seconds) {
      EXPECT_EQ(parsed->seconds(), *seconds) << text;
    }
  }
  for (const auto& [text, seconds] : std::vector<std::pair<const char*, uint64_t>>{
           {"5", 5}, {"+5", 5}, {" 5", 30}, {"-5", 30}, {"5s", 30}, {"1.5", 30}, {"", 30}}) {
    morvex::testing::ScopedEnv env(kHubTimeoutVariable, text);
    EXPECT_EQ(client_transport_test::transport_for("http://127.0.0.1:1/")->client().timeout().seconds(), seconds)
        << text;
  }
  morvex::testing::ScopedEnv unset(kHubTimeoutVariable, nullptr);
  EXPECT_EQ(client_transport_test::transport_for("http://127.0.0.1:1/")->client().timeout().seconds(), 30u);
}

TEST(ClientTransportTest, ZeroTimeoutFailsEveryRequestAtOnce) {
  namespace t = client_transport_test;
  t::LoopbackHttpServer server([](const t::RecordedRequest&) {
    auto late = t::answer(200, t::kCard);
    late.delay_before_head = std::chrono::milliseconds(2000);
    return late;
  });
  morvex::testing::ScopedEnv env(kHubTimeoutVariable, "0");
  auto transport = t::transport_for(server.base_url());
  const auto start = std::chrono::steady_clock::now();
  auto branch = transport->default_branch(*protocol::DatasetName::parse("trips"));
  auto object = transport->get_object(*protocol::Hash::parse("blake3:" + std::string(64, 'a')), 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_FALSE(branch.has_value());
  EXPECT_EQ(branch.error().to_string(), "hub transport failed: request timed out after 0ns");
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error().to_string(), "hub transport failed: request timed out after 0ns");
  EXPECT_EQ(server.request_count(), 0u);  // nothing was sent, nothing retried
}

TEST(ClientTransportTest, CloneOperationsOverTheHub) {
  namespace t = client_transport_test;
  const std::string object(5000, 'o');
  const protocol::Hash object_hash = protocol::hash_bytes(std::string_view(object));
  const protocol::Hash manifest_hash = *protocol::Hash::parse("blake3:" + std::string(64, 'f'));
  const protocol::Hash whole_hash = *protocol::Hash::parse("blake3:" + std::string(64, 'b'));
  t::LoopbackHttpServer server([&](const t::RecordedRequest& r) {
    if (r.target == "/v1/objects/" + whole_hash.text()) return t::answer(200, object);
    if (r.target == "/v1/datasets/trips") return t::answer(200, t::kCard);
    if (r.target == "/v1/refs/trips/main") {
      return t::answer(200, R"({"dataset": "trips", "branch": "main", "manifest_hash": ")" + manifest_hash.text() +
                                R"(", "last_updated": "2024-05-01T10:00:00Z"})");
    }
    if (r.target.starts_with("/v1/objects/")) {
      if (auto range = r.header("Range")) {
        const size_t from = std::stoul(range->substr(6));
        auto rest = t::answer(206, object.substr(from));
        rest.header("Content-Range", "bytes " + std::to_string(from) + "-4999/5000");
        return rest;
      }
      auto cut = t::answer(200, object);
      cut.cut_after = 2000;
      return cut;
    }
    return t::answer(404, R"({"type":"about:blank","title":"Not Found","status":404,)"
                          R"("error_code":"MORVEX-API-RESOURCE-NOT-FOUND","detail":"no such manifest"})");
  });
  auto transport = t::transport_for(server.base_url() + "/");
  const auto dataset = *protocol::DatasetName::parse("trips");

  auto branch = transport->default_branch(dataset);
  ASSERT_TRUE(branch.has_value()) << branch.error().to_string();
  EXPECT_EQ(branch->text(), "team/main");

  auto resolved = transport->resolve_ref(dataset, *protocol::name::BranchName::parse("main"));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().to_string();
  EXPECT_EQ(*resolved, manifest_hash);
  auto manifest = transport->get_manifest(*resolved);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().to_string(), "hub transport failed: 404 Not Found: no such manifest");

  // Served in two interrupted pieces: one first request, one ranged request.
  morvex::testing::CapturedLog log;
  auto body = transport->get_object(object_hash, object.size());
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  EXPECT_EQ(std::string(body->begin(), body->end()), object);
  std::vector<std::optional<std::string>> ranges;
  for (const auto& r : server.requests()) {
    if (r.target.starts_with("/v1/objects/")) ranges.push_back(r.header("Range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt, "bytes=2000-"}));
  ASSERT_EQ(log.events("morvexhub_client::download").size(), 1u);
  EXPECT_EQ(morvex::testing::field_of(log.events("morvexhub_client::download")[0], "of"), "5");

  // An object body is bounded by the size its manifest declares: one byte
  // more is refused as it arrives, and not asked for again.
  const size_t before = server.request_count();
  auto longer = transport->get_object(whole_hash, object.size() - 1);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().to_string(),
            "hub transport failed: download sink write failed: object body is longer than its declared 4999 bytes");
  EXPECT_EQ(server.request_count(), before + 1);
  auto exact = transport->get_object(whole_hash, object.size());
  ASSERT_TRUE(exact.has_value()) << exact.error().to_string();
  EXPECT_EQ(exact->size(), object.size());
}

TEST(ClientTransportTest, StalledBodyUnderAOneSecondTimeoutIsResumed) {
  namespace t = client_transport_test;
  const std::string object(3000, 's');
  t::LoopbackHttpServer server;
  auto stalled = t::answer(200, object);
  stalled.cut_after = 1000;
  stalled.hold_after_cut = std::chrono::milliseconds(5000);
  server.enqueue(stalled);
  server.enqueue(t::answer(206, object.substr(1000)));
  morvex::testing::ScopedEnv env(kHubTimeoutVariable, "1");
  auto transport = t::transport_for(server.base_url());
  morvex::testing::CapturedLog log;
  auto body = transport->get_object(protocol::hash_bytes(std::string_view(object)), object.size());
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  EXPECT_EQ(body->size(), object.size());
  const auto events = log.events("morvexhub_client::download");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(morvex::testing::field_of(events[0], "error"), "request timed out after 1s");
  EXPECT_EQ(morvex::testing::field_of(events[0], "bytes_written"), "1000");
}

TEST(ClientTransportTest, HubUrlIsShownWithoutTrailingSlashOrUserInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://hub.example/api//", "https://hub.example/api"},
      {"http://user:secret@127.0.0.1:9/", "http://127.0.0.1:9"},
  };
  for (const auto& [given, shown] : cases) {
    EXPECT_EQ(client_transport_test::transport_for(given)->hub_url(), shown) << given;
  }
  auto ftp = ClientTransport::create(*core::Url::parse("ftp://127.0.0.1/"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().to_string(),
            "hub transport failed: invalid URL: base URL scheme must be http or https; got `ftp`");
}

}  // namespace morvex::hub
