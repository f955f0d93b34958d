// The bound on hub answers read whole, over real HTTP on 127.0.0.1 with a
// small configured bound: every request but an object body, 2xx and refused
// alike, is refused one byte past the bound, whether the answer announces
// its length, comes chunked or ends with its connection, and read at the
// bound exactly; an announced length past the bound is refused at the head,
// before any of the body is waited for.
#include "hub/client/answer_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/loopback_http_server.h"
#include "hub/client/client.h"
#include "hub/client/object_sink.h"

namespace morvex::hub::client {
namespace answer_bound_test {

using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

constexpr uint64_t kBound = 4096;
const std::string kHash = "blake3:" + std::string(64, 'c');
const std::string kInfo = R"({"protocol_version": "1", "server_implementation": "hub", "server_version": "0.9",
  "hash_algorithm": "blake3", "max_object_size_bytes": 1, "max_manifest_size_bytes": 1,
  "max_dataset_size_bytes": 2, "supported_object_content_types": [], "telemetry_endpoint_enabled": false})";
const std::string kProblem =
    R"({"type":"about:blank","title":"Gone","status":404,"error_code":"MORVEX-API-RESOURCE-NOT-FOUND"})";

Client client_with_bound(const std::string& base) {
  ClientConfig config;
  config.max_answer_bytes = kBound;
  auto client = Client::create(*core::Url::parse(base), config);
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

enum class Delivery { content_length, chunked, until_close };

// `body` padded with blanks to `size` bytes, delivered as asked.
ScriptedResponse padded(uint16_t status, const std::string& body, uint64_t size, Delivery delivery) {
  ScriptedResponse r;
  r.status = status;
  r.body = body;
  r.filler_bytes = size - body.size();
  r.chunked = delivery == Delivery::chunked;
  r.add_content_length = delivery == Delivery::content_length;
  return r;
}

// One request of the client, its error if it failed.
struct Request {
  std::string path;
  std::function<std::optional<ClientError>(const Client&)> send;
};

template <class R>
std::optional<ClientError> error_of(const R& result) {
  if (result.has_value()) return std::nullopt;
  return result.error();
}

const std::vector<Request>& requests() {
  static const auto dataset = *protocol::DatasetName::parse("trips");
  static const std::vector<Request> all = {
      {"/v1/info", [](const Client& c) { return error_of(c.info()); }},
      {"/v1/datasets/trips", [](const Client& c) { return error_of(c.get_dataset(dataset)); }},
      {"/v1/datasets", [](const Client& c) { return error_of(c.list_datasets({}, {})); }},
      {"/v1/datasets/trips/refs", [](const Client& c) { return error_of(c.list_refs(dataset)); }},
      {"/v1/yanked", [](const Client& c) { return error_of(c.yanked(std::nullopt)); }},
      {"/v1/refs/trips/main",
       [](const Client& c) { return error_of(c.resolve_ref(dataset, *protocol::name::BranchName::parse("main"))); }},
      {"/v1/manifests/" + kHash, [](const Client& c) { return error_of(c.get_manifest(*protocol::Hash::parse(kHash))); }},
  };
  return all;
}

std::string refusal(const std::string& path) {
  return "protocol violation: answer to `" + path + "` is larger than 4096 bytes, the bound on a hub answer read whole";
}

}  // namespace answer_bound_test

TEST(HubAnswerBound, EveryAnswerReadWholeIsRefusedOneBytePastTheBound) {
  namespace t = answer_bound_test;
  t::LoopbackHttpServer server;
  const Client client = t::client_with_bound(server.base_url());
  for (const auto delivery : {t::Delivery::content_length, t::Delivery::chunked, t::Delivery::until_close}) {
    for (const t::Request& request : t::requests()) {
      for (const uint16_t status : {uint16_t{200}, uint16_t{404}}) {
        SCOPED_TRACE(request.path + " status " + std::to_string(status) + " delivery " +
                     std::to_string(static_cast<int>(delivery)));
        server.enqueue(t::padded(status, status == 200 ? t::kInfo : t::kProblem, t::kBound + 1, delivery));
        const auto failed = request.send(client);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->kind(), ClientError::Kind::protocol_violation);
        EXPECT_EQ(failed->to_string(), t::refusal(request.path));
      }
    }
    // An object's refused answer is read whole too; its body streams into its sink.
    server.enqueue(t::padded(404, t::kProblem, t::kBound + 1, delivery));
    BufferSink sink;
    uint64_t written = 0;
    auto object = client.get_object(*protocol::Hash::parse(t::kHash), sink, written);
    ASSERT_FALSE(object.has_value());
    EXPECT_EQ(object.error().to_string(), t::refusal("/v1/objects/" + t::kHash));
    server.enqueue(t::padded(200, "", t::kBound * 4, delivery));
    ASSERT_TRUE(client.get_object(*protocol::Hash::parse(t::kHash), sink, written).has_value());
    EXPECT_EQ(sink.bytes().size(), t::kBound * 4);
  }
}

TEST(HubAnswerBound, AnAnswerOfExactlyTheBoundIsRead) {
  namespace t = answer_bound_test;
  t::LoopbackHttpServer server;
  const Client client = t::client_with_bound(server.base_url());
  for (const auto delivery : {t::Delivery::content_length, t::Delivery::chunked, t::Delivery::until_close}) {
    server.enqueue(t::padded(200, t::kInfo, t::kBound, delivery));
    auto info = client.info();
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(info->server_version, "0.9");
    server.enqueue(t::padded(404, t::kProblem, t::kBound, delivery));
    auto refused = client.info();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ClientError::Kind::not_found);
  }
}

TEST(HubAnswerBound, AnAnnouncedLengthPastTheBoundEndsTheAnswerAtItsHead) {
  namespace t = answer_bound_test;
  t::LoopbackHttpServer server;
  const Client client = t::client_with_bound(server.base_url());
  // 512 MiB announced, and the body held back for longer than the test waits.
  for (const uint16_t status : {uint16_t{200}, uint16_t{503}}) {
    auto huge = t::padded(status, "", uint64_t{512} << 20, t::Delivery::content_length);
    huge.delay_before_body = std::chrono::milliseconds(5000);
    server.enqueue(huge);
    const auto start = std::chrono::steady_clock::now();
    auto info = client.info();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().to_string(), t::refusal("/v1/info"));
  }
}

}  // namespace morvex::hub::client
