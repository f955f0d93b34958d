// GenerationEngine: one chat client per cloud provider behind one type, so
// the runtime runs a chat without caring which provider serves it. It owns
// its client; the runtime builds a fresh one for every chat call.
//
// API:
//   GenerationEngine::cloud(provider, key, model)   the provider's client; local refused with
//                                                   Provider "use from_gguf() for local models, not cloud()";
//                                                   logs "Cloud generation engine ready" {provider, model}
//   engine.with_base_url(url) &&                    the client pointed at `url`
//   engine.generate_chat(request)                   the client's answer, unchanged
//   engine.provider()
// Immutable after construction; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/anthropic_provider.h"
#include "inference/provider/google_provider.h"
#include "inference/provider/openai_provider.h"
#include "inference/settings/provider_kind.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::inference::runtime {

inline constexpr std::string_view kRuntimeLogTarget = "morvex_inference::runtime";

class GenerationEngine {
 public:
  static Result<GenerationEngine, error::InferenceError> cloud(settings::ProviderKind provider, std::string api_key,
                                                               std::string model);

  GenerationEngine with_base_url(std::string base_url) &&;
  Result<wire::ChatResponse, error::InferenceError> generate_chat(const wire::ChatRequest& request) const;
  settings::ProviderKind provider() const;

 private:
  using Client = std::variant<provider::AnthropicProvider, provider::OpenAIProvider, provider::GoogleProvider>;
  explicit GenerationEngine(Client client) : client_(std::move(client)) {}

  Client client_;
};

}  // namespace morvex::inference::runtime
