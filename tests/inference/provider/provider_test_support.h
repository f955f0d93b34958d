// Shared by the provider tests: records from JSON text, a transport that
// notes the time-out each call is handed before posting for real, and the
// part of a recorded request's head that the client chose (from
// "content-type" on, without the length).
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
#include "inference/provider/cloud_transport.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::testing {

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

}  // namespace morvex::testing
