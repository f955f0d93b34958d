// The chat client for OpenAI models: one chat request becomes one
// chat-completions POST ("{base}/chat/completions", "Authorization: Bearer
// KEY", 30 s), and the reply a ChatResponse with one choice, its tool calls
// and log probabilities. Request fields OpenAI has no member for (the local
// sampling knobs) are left out; a local grammar is refused before anything
// is sent. Bodies are compact JSON with every object's members in byte order.
//
// API:
//   OpenAIProvider::create(key, model)   "OpenAI API key is empty" / "OpenAI model name is empty"
//   p.with_base_url(url) / p.with_transport(t)
//   p.send(body)                         the reply text or the transport's error
//   p.generate_chat(request)             a ChatResponse or an InferenceError
//   openai::build_chat_request_json(model, request)   the body as a value tree
//   openai::parse_chat_response_json(text, model, key)
//   debug_string(p)                      model and base URL; the key as "[REDACTED]"
// Every message, log event and rendering a client builds has its key scrubbed.
// Immutable after construction; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/cloud_client.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::inference::provider {

inline constexpr std::string_view kOpenAILogTarget = "morvex_inference::provider::openai";

class OpenAIProvider : public CloudClient<OpenAIProvider> {
 public:
  static Result<OpenAIProvider, error::InferenceError> create(std::string api_key, std::string model);

  Result<std::string, error::InferenceError> send(std::string body) const;
  Result<wire::ChatResponse, error::InferenceError> generate_chat(const wire::ChatRequest& request) const;

 private:
  OpenAIProvider(std::string api_key, std::string model);
};

std::string debug_string(const OpenAIProvider& provider);

namespace openai {
Result<nlohmann::json, error::InferenceError> build_chat_request_json(std::string_view model,
                                                                      const wire::ChatRequest& request);
Result<wire::ChatResponse, error::InferenceError> parse_chat_response_json(std::string_view text,
                                                                           std::string_view model,
                                                                           std::string_view key);
}  // namespace openai

}  // namespace morvex::inference::provider
