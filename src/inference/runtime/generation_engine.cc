/*
 * Builds the chat client for one cloud provider and passes calls on to whichever client the
 * variant holds. A caller goes through cloud(), then with_base_url() on the resulting temporary,
 * then generate_chat(). The variant's active alternative is the only record of the provider.
 */
#include "inference/runtime/generation_engine.h"

#include "core/structured_log.h"

namespace morvex::inference::runtime {

using settings::ProviderKind;

Result<GenerationEngine, error::InferenceError> GenerationEngine::cloud(ProviderKind provider, std::string api_key,
                                                                        std::string model) {
  // The copy is for the log event, since build() moves `model` into the client.
  const std::string model_name = model;
  auto build = [&]() -> Result<Client, error::InferenceError> {
    switch (provider) {
      case ProviderKind::anthropic: {
        MORVEX_ASSIGN_OR_RETURN(auto client, provider::AnthropicProvider::create(std::move(api_key), std::move(model)));
        return Client(std::move(client));
      }
      case ProviderKind::openai: {
        MORVEX_ASSIGN_OR_RETURN(auto client, provider::OpenAIProvider::create(std::move(api_key), std::move(model)));
        return Client(std::move(client));
      }
      case ProviderKind::google: {
        MORVEX_ASSIGN_OR_RETURN(auto client, provider::GoogleProvider::create(std::move(api_key), std::move(model)));
        return Client(std::move(client));
      }
      case ProviderKind::local: break;
    }
    // A local provider breaks out of the switch and lands here.
    return std::unexpected(error::InferenceError::provider("use from_gguf() for local models, not cloud()"));
  };
  MORVEX_ASSIGN_OR_RETURN(Client client, build());
  core::log_event({core::LogLevel::Info,
                   std::string(kRuntimeLogTarget),
                   "Cloud generation engine ready",
                   {{"provider", std::string(settings::name(provider))}, {"model", model_name}}});
  return GenerationEngine(std::move(client));
}

GenerationEngine GenerationEngine::with_base_url(std::string base_url) && {
  // visit runs the lambda once, so `base_url` can be moved; the assignment keeps the same
  // alternative, and so provider() keeps its answer.
  std::visit([&](auto& client) { client = std::move(client).with_base_url(std::move(base_url)); }, client_);
  return std::move(*this);
}

Result<wire::ChatResponse, error::InferenceError> GenerationEngine::generate_chat(
    const wire::ChatRequest& request) const {
  return std::visit([&](const auto& client) { return client.generate_chat(request); }, client_);
}

// The indexes follow the order of alternatives in Client, so a reorder there must be repeated
// here.
ProviderKind GenerationEngine::provider() const {
  switch (client_.index()) {
    case 0: return ProviderKind::anthropic;
    case 1: return ProviderKind::openai;
    default: return ProviderKind::google;
  }
}

}  // namespace morvex::inference::runtime
