// Shared by the provider tests: records from JSON text, a transport that
// notes the time-out each call is handed before posting for real, a client
// pointed at a loopback server through its base-URL variable, the part of a
// recorded request's head that the client chose (from "content-type" on,
// without the length), and the table run of reply-reading failures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/duration.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "inference/provider/cloud_transport.h"
#include "inference/settings/provider_settings.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::testing {

using settings_kind = inference::settings::ProviderKind;

inline inference::wire::ChatRequest chat_request(std::string_view text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  if (!content) return {};
  auto request = inference::wire::ChatRequest::deserialize(*content);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().message());
  return request ? *request : inference::wire::ChatRequest{};
}

inline inference::wire::ChatResponse chat_response(std::string_view text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  if (!content) return {};
  auto response = inference::wire::ChatResponse::deserialize(*content);
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message());
  return response ? *response : inference::wire::ChatResponse{};
}

inline std::string compact(const inference::wire::ChatResponse& response) {
  return core::json::to_compact_text(response.to_value_tree());
}

// Posts for real through post_json, noting each call's time-out and URL.
class RecordingTransport {
 public:
  inference::provider::CloudTransport transport() {
    return [calls = calls_](std::string_view label, const std::string& url,
                            const inference::provider::HeaderList& headers, const std::string& body,
                            core::Duration timeout) {
      calls->push_back({url, timeout});
      return inference::provider::post_json(label, url, headers, body, timeout);
    };
  }
  struct Call {
    std::string url;
    core::Duration timeout;
  };
  const std::vector<Call>& calls() const { return *calls_; }

 private:
  std::shared_ptr<std::vector<Call>> calls_ = std::make_shared<std::vector<Call>>();
};

inline std::vector<std::pair<std::string, std::string>> chosen_headers(const RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> out;
  bool seen = false;
  for (const auto& [name, value] : request.headers) {
    if (ascii_iequals(name, "content-type")) seen = true;
    if (seen && !ascii_iequals(name, "content-length")) out.emplace_back(name, value);
  }
  return out;
}

inline ScriptedResponse json_answer(std::string body, uint16_t status = 200) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", "application/json");
  return r;
}

// A client of `kind` built with `key` and `model`, its base URL read from
// `variable` set to `base`, posting through `recorder`.
template <class Client>
Client client_for(settings_kind kind, const char* variable, const std::string& base, RecordingTransport& recorder,
                  std::string key, std::string model) {
  ScopedEnv env(variable, base.c_str());
  const auto url = inference::settings::EnvProviderSettings().base_url(kind);
  EXPECT_TRUE(url.has_value());
  auto client = Client::create(std::move(key), std::move(model));
  EXPECT_TRUE(client.has_value());
  return std::move(*client).with_base_url(url ? url->value : "").with_transport(recorder.transport());
}

// `message` exactly, or, when the wanted text ends in ": ", as its start
// followed by the parser's reason.
inline void expect_message(const inference::error::InferenceError& error, std::string_view want) {
  EXPECT_EQ(error.variant(), inference::error::InferenceError::Variant::provider);
  if (want.ends_with(": ")) {
    EXPECT_TRUE(error.message().starts_with(want)) << error.message();
    EXPECT_GT(error.message().size(), want.size());
  } else {
    EXPECT_EQ(error.message(), want);
  }
}

// A chat request and the exact body it must be sent as.
struct ChatRequestCase {
  const char* name;
  const char* request;
  const char* body;
};

// Sends each case's request through `client` and checks what arrived: a POST
// to `target` with `headers` after the content type and the case's body, and
// a 30 s time-out handed to the transport.
template <class Client>
void expect_requests(const Client& client, LoopbackHttpServer& server, const RecordingTransport& recorder,
                     const std::vector<ChatRequestCase>& cases, const char* reply, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  const size_t calls_before = recorder.calls().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(json_answer(reply));
    auto response = client.generate_chat(chat_request(c.request));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, target);
    EXPECT_EQ(chosen_headers(sent), headers);
    EXPECT_EQ(sent.body, c.body);
  }
  ASSERT_EQ(recorder.calls().size(), calls_before + cases.size());
  for (size_t i = calls_before; i < recorder.calls().size(); ++i) {
    EXPECT_EQ(recorder.calls()[i].timeout, core::Duration::from_secs(30));
  }
}

// A reply and the ChatResponse it must give for `request` (a prompt when none).
struct ChatReplyCase {
  const char* name;
  const char* reply;
  const char* response;
  const char* request = nullptr;
};

template <class Client>
void expect_replies(const Client& client, LoopbackHttpServer& server, const std::vector<ChatReplyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(json_answer(c.reply));
    auto response = client.generate_chat(chat_request(c.request ? c.request : R"({"prompt":"x"})"));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(compact(*response), compact(chat_response(c.response)));
  }
}

// Each request is refused with its message before anything is sent.
template <class Client>
void expect_refusals(const Client& client, const LoopbackHttpServer& server,
                     const std::vector<std::pair<const char*, const char*>>& cases) {
  const size_t before = server.request_count();
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    auto response = client.generate_chat(chat_request(request));
    ASSERT_FALSE(response.has_value());
    expect_message(response.error(), message);
  }
  EXPECT_EQ(server.request_count(), before);
}

// Each reply, answered with 200, fails the chat of a prompt with its message.
template <class Client>
void expect_reply_failures(const Client& client, LoopbackHttpServer& server,
                           const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [reply, message] : cases) {
    SCOPED_TRACE(reply);
    server.enqueue(json_answer(reply));
    auto response = client.generate_chat(chat_request(R"({"prompt":"x"})"));
    ASSERT_FALSE(response.has_value());
    expect_message(response.error(), message);
  }
}

}  // namespace morvex::testing
