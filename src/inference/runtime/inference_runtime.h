// InferenceRuntime: the inference service of this system. It resolves every
// model string against the catalogue and the models directory, runs chats and
// embeddings through the cloud providers (a fresh client per call, keys and
// base URLs asked of the shared settings each time), answers the listing,
// capability, pull, cache and unload questions, and refuses local execution,
// tokenizing and ranking with typed errors. The `model` of a chat or
// embeddings answer is the caller's model string exactly as passed.
//
// Every message, log event and rendering the runtime builds has the key it
// used replaced by "[REDACTED]".
//
// API:
//   InferenceRuntime::with_settings(config, settings)
//   the InferenceService operations (inference_service.h)
//   embed_batch(model, texts)                (outcomes, dimension)
//   api_key(provider) / base_url(provider)   the text to use, or the typed refusal
//   cloud_generation_engine(resolved) / cloud_embedding_engine(resolved)
//   registry() / settings() / network_enabled()
//
// Thread safety: every operation may run concurrently. The generation cache
// is guarded by its mutex, held only by unload, cache_status and the local
// chat branch, never across a provider call; everything else is immutable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "inference/cloud_embed/cloud_embedding_engine.h"
#include "inference/registry/model_registry.h"
#include "inference/resolve/resolved_model.h"
#include "inference/runtime/generation_engine.h"
#include "inference/runtime/inference_service.h"
#include "inference/settings/provider_settings.h"

namespace morvex::inference::runtime {

struct InferenceRuntimeConfig {
  std::optional<std::filesystem::path> models_dir;  // none: the registry's default
  bool network_enabled = false;
};

struct EmbedOk {
  std::vector<float> embedding;
  friend bool operator==(const EmbedOk&, const EmbedOk&) = default;
};
struct EmbedFailed {
  std::string code;
  std::string message;
  friend bool operator==(const EmbedFailed&, const EmbedFailed&) = default;
};
using EmbedRuntimeOutcome = std::variant<EmbedOk, EmbedFailed>;

struct EmbedBatch {
  std::vector<EmbedRuntimeOutcome> outcomes;
  uint64_t dimension = 0;
};

class InferenceRuntime final : public InferenceService {
 public:
  static std::unique_ptr<InferenceRuntime> with_settings(InferenceRuntimeConfig config,
                                                         std::shared_ptr<const settings::ProviderSettings> settings);

  std::vector<registry::ModelInfo> list_models() const override;
  std::vector<registry::ModelInfo> list_local_models() const override;
  InferenceResult<PullModelOutput> pull_model(std::string_view spec) const override;
  InferenceResult<registry::InferenceCapability> capability(std::string_view spec) const override;
  InferenceResult<wire::ChatResponse> chat(std::string_view spec, const wire::ChatRequest& request) const override;
  InferenceResult<std::vector<uint32_t>> tokenize(std::string_view spec, std::string_view text,
                                                  bool add_special) const override;
  InferenceResult<std::string> detokenize(std::string_view spec, const std::vector<uint32_t>& tokens) const override;
  InferenceResult<wire::EmbeddingsResponse> embeddings(std::string_view spec,
                                                       const wire::EmbeddingsRequest& request) const override;
  InferenceResult<RankResponse> rank(std::string_view spec, const RankRequest& request) const override;
  InferenceResult<bool> unload(std::optional<std::string_view> model) const override;
  ModelCacheStatus cache_status() const override;
  // Takes no lock; reads the settings and the models directory.
  InferenceStatus status() const override { return build_inference_status(registry_, *settings_); }

  InferenceResult<EmbedBatch> embed_batch(std::string_view spec, const std::vector<std::string>& texts) const;
  InferenceResult<std::string> api_key(settings::ProviderKind provider) const;
  InferenceResult<std::string> base_url(settings::ProviderKind provider) const;
  InferenceResult<GenerationEngine> cloud_generation_engine(const resolve::ResolvedModel& resolved) const;
  InferenceResult<cloud_embed::CloudEmbeddingEngine> cloud_embedding_engine(
      const resolve::ResolvedModel& resolved) const;

  const registry::ModelRegistry& registry() const { return registry_; }
  const settings::ProviderSettings& settings() const { return *settings_; }
  bool network_enabled() const { return config_.network_enabled; }

 private:
  InferenceRuntime(registry::ModelRegistry registry, InferenceRuntimeConfig config,
                   std::shared_ptr<const settings::ProviderSettings> settings)
      : registry_(std::move(registry)), config_(std::move(config)), settings_(std::move(settings)) {}

  template <class Engine>
  struct KeyedEngine {
    Engine engine;
    std::string key;  // the key the engine holds, to scrub from what the runtime passes on
  };

  InferenceResult<resolve::ResolvedModel> resolve_for(std::string_view spec,
                                                      std::optional<resolve::ModelUse> use) const;
  InferenceResult<KeyedEngine<GenerationEngine>> keyed_generation_engine(const resolve::ResolvedModel& resolved) const;
  InferenceResult<KeyedEngine<cloud_embed::CloudEmbeddingEngine>> keyed_embedding_engine(
      const resolve::ResolvedModel& resolved) const;
  InferenceResult<wire::ChatResponse> local_chat(const resolve::ResolvedModel& resolved,
                                                 const wire::ChatRequest& request) const;

  registry::ModelRegistry registry_;
  InferenceRuntimeConfig config_;
  std::shared_ptr<const settings::ProviderSettings> settings_;
  // Engines of local models by cache key. Nothing in this build inserts
  // into it (no local model runs), so it is only ever read and emptied.
  mutable std::mutex generation_mutex_;
  mutable std::map<std::string, GenerationEngine, std::less<>> generation_cache_;
};

}  // namespace morvex::inference::runtime
