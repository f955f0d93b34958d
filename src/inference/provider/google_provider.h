// The chat client for Google models: one chat request becomes one POST to
// "{base}/v1beta/models/{model}:generateContent" with "x-goog-api-key"
// (30 s). System messages join into "system_instruction", assistant tool
// calls become "functionCall" parts, and consecutive tool messages one user
// content of "functionResponse" parts named by the call they answer. Every
// request turns thinking off ("thinkingBudget": 0). The reply's first
// candidate becomes one choice, its function calls numbered "call_0" on.
//
// API:
//   GoogleProvider::create(key, model)   "Google API key is empty" / "Google model name is empty"
//   p.with_base_url(url) / p.with_transport(t)
//   p.send(body) / p.generate_chat(request)
//   google::build_chat_request_json(request)     the body as a value tree
//   google::function_declaration_json(tool) / build_tools_json(tools)
//   google::parse_chat_response_json(text, model, key) / parse_logprobs(candidate)
//   debug_string(p)                       the key as "[REDACTED]"
// Immutable after construction; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/cloud_client.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::inference::provider {

inline constexpr std::string_view kGoogleLogTarget = "morvex_inference::provider::google";

class GoogleProvider : public CloudClient<GoogleProvider> {
 public:
  static Result<GoogleProvider, error::InferenceError> create(std::string api_key, std::string model);

  Result<std::string, error::InferenceError> send(std::string body) const;
  Result<wire::ChatResponse, error::InferenceError> generate_chat(const wire::ChatRequest& request) const;

 private:
  GoogleProvider(std::string api_key, std::string model);
};

std::string debug_string(const GoogleProvider& provider);

namespace google {
Result<nlohmann::json, error::InferenceError> build_chat_request_json(const wire::ChatRequest& request);
nlohmann::json function_declaration_json(const wire::Tool& tool);
nlohmann::json build_tools_json(const std::vector<wire::Tool>& tools);
Result<wire::ChatResponse, error::InferenceError> parse_chat_response_json(std::string_view text,
                                                                           std::string_view model,
                                                                           std::string_view key);
std::optional<wire::LogProbs> parse_logprobs(const nlohmann::json& candidate);
}  // namespace google

}  // namespace morvex::inference::provider
