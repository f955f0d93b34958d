// Embeds texts through a cloud provider's embeddings API (OpenAI or Google)
// and scales every vector to unit length. One text is one request (30 s);
// 2 to 64 texts one batch request (60 s); longer lists go as consecutive
// batches of 64, one after another, the first failure ending the call.
// Anthropic offers no embeddings and local models are not run here: both
// are refused at construction. Every message the engine passes on has its
// key scrubbed out.
//
// API:
//   CloudEmbeddingEngine::create(provider, key, model)
//                          "use EmbeddingEngine for local models, not CloudEmbeddingEngine",
//                          "Anthropic does not offer an embedding API" (not supported), then
//                          "{provider} API key is empty", "{provider} model name is empty"
//   e.with_base_url(url) / e.with_transport(t)
//   e.embed_batch(texts)   one unit vector per text as the provider answered them
//   normalize(vector)      divides by the single-precision norm when it is above zero
//   debug_string(e)        provider, model and base URL; the key as "[REDACTED]"
//   kMaxBatchTexts         64
// Immutable after construction; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/embedding_bodies.h"
#include "inference/provider/cloud_client.h"
#include "inference/settings/provider_kind.h"

namespace morvex::inference::cloud_embed {

using provider::Embedding;

inline constexpr size_t kMaxBatchTexts = 64;

class CloudEmbeddingEngine : public provider::CloudClient<CloudEmbeddingEngine> {
 public:
  static Result<CloudEmbeddingEngine, error::InferenceError> create(settings::ProviderKind provider,
                                                                   std::string api_key, std::string model);

  Result<std::vector<Embedding>, error::InferenceError> embed_batch(const std::vector<std::string>& texts) const;

  settings::ProviderKind provider() const { return provider_; }

 private:
  CloudEmbeddingEngine(settings::ProviderKind provider, std::string api_key, std::string model);
  Result<Embedding, error::InferenceError> embed_single(const std::string& text) const;
  Result<std::vector<Embedding>, error::InferenceError> embed_many(const std::vector<std::string>& texts) const;
  Result<std::string, error::InferenceError> post(const std::string& url, const std::string& body,
                                                  uint64_t timeout_seconds) const;
  std::string google_url(std::string_view method) const;

  settings::ProviderKind provider_;
};

void normalize(Embedding& vector);

std::string debug_string(const CloudEmbeddingEngine& engine);

}  // namespace morvex::inference::cloud_embed
