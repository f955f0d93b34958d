// The chat client for Anthropic models: one chat request becomes one POST
// to "{base}/v1/messages" with "x-api-key" and "anthropic-version:
// 2023-06-01" (30 s). System messages join into the body's "system" text,
// tool results gather into user turns, and a JSON-schema answer is asked for
// as a forced tool whose input is read back as the answer. Requests Anthropic
// cannot express (a grammar, temperature with top_p, json_object, a schema
// beside tools) are refused before anything is sent.
//
// API:
//   AnthropicProvider::create(key, model)   "Anthropic API key is empty" / "... model name is empty"
//   p.with_base_url(url) / p.with_transport(t)
//   p.send(body) / p.generate_chat(request)
//   anthropic::build_chat_request_json(model, request)   the body as compact text
//   anthropic::parse_chat_response_json(text, model, structured_tool)
//   debug_string(p)                          the key as "[REDACTED]"
// Immutable after construction; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/cloud_client.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::inference::provider {

class AnthropicProvider : public CloudClient<AnthropicProvider> {
 public:
  static Result<AnthropicProvider, error::InferenceError> create(std::string api_key, std::string model);

  Result<std::string, error::InferenceError> send(std::string body) const;
  Result<wire::ChatResponse, error::InferenceError> generate_chat(const wire::ChatRequest& request) const;

 private:
  AnthropicProvider(std::string api_key, std::string model);
};

std::string debug_string(const AnthropicProvider& provider);

namespace anthropic {
Result<std::string, error::InferenceError> build_chat_request_json(std::string_view model,
                                                                   const wire::ChatRequest& request);
Result<wire::ChatResponse, error::InferenceError> parse_chat_response_json(
    std::string_view text, std::string_view model, const std::optional<std::string>& structured_tool);
}  // namespace anthropic

}  // namespace morvex::inference::provider
