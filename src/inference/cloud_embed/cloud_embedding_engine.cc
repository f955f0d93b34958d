// The cloud embedding engine: request sizes, time-outs and normalisation.
#include "inference/cloud_embed/cloud_embedding_engine.h"

#include <algorithm>
#include <cmath>

#include "inference/error/secret_scrub.h"

namespace morvex::inference::cloud_embed {

using error::InferenceError;
using settings::ProviderKind;

namespace {

// Any provider but OpenAI is labelled Google, which holds because `create` lets only these two
// through.
std::string_view label_of(ProviderKind provider) { return provider == ProviderKind::openai ? "OpenAI" : "Google"; }

InferenceError unsupported_provider(ProviderKind provider) {
  return InferenceError::not_supported("cloud embedding not supported for provider: " + settings::to_string(provider));
}

}  // namespace

Result<CloudEmbeddingEngine, InferenceError> CloudEmbeddingEngine::create(ProviderKind provider, std::string api_key,
                                                                         std::string model) {
  // The provider is judged before the credentials, so a local or Anthropic choice gets its own
  // message even when the key is empty.
  if (provider == ProviderKind::local) {
    return std::unexpected(
        InferenceError::not_supported("use EmbeddingEngine for local models, not CloudEmbeddingEngine"));
  }
  if (provider == ProviderKind::anthropic) {
    return std::unexpected(InferenceError::not_supported("Anthropic does not offer an embedding API"));
  }
  // The check has to come before the moves below, which empty `api_key` and `model`.
  MORVEX_TRY(provider::check_credentials(settings::name(provider), api_key, model));
  return CloudEmbeddingEngine(provider, std::move(api_key), std::move(model));
}

// `default_base_url` is dereferenced without a test, so the constructor relies on `create` having
// turned away the providers that are not served here.
CloudEmbeddingEngine::CloudEmbeddingEngine(ProviderKind provider, std::string api_key, std::string model)
    : CloudClient(label_of(provider), std::move(api_key), std::move(model), *settings::default_base_url(provider)),
      provider_(provider) {}

Result<std::vector<Embedding>, InferenceError> CloudEmbeddingEngine::embed_batch(
    const std::vector<std::string>& texts) const {
  // An empty list succeeds without a request.
  if (texts.empty()) return std::vector<Embedding>{};
  // A lone text takes the single-request path, which has the shorter time-out and, for Google, a
  // different method and body.
  if (texts.size() == 1) {
    MORVEX_ASSIGN_OR_RETURN(Embedding vector, embed_single(texts[0]));
    std::vector<Embedding> out;
    out.push_back(std::move(vector));
    return out;
  }
  return embed_many(texts);
}

Result<Embedding, InferenceError> CloudEmbeddingEngine::embed_single(const std::string& text) const {
  Embedding vector;
  if (provider_ == ProviderKind::openai) {
    MORVEX_ASSIGN_OR_RETURN(std::string reply,
                            post(base_url_ + "/embeddings", provider::openai::build_embed_request_json(model_, {text}), 30));
    auto vectors = provider::openai::parse_embed_response_json(reply);
    // The parser works on the provider's reply, so its error is scrubbed of the key before it is
    // passed on.
    if (!vectors.has_value()) return std::unexpected(error::scrub_secret(vectors.error(), call_.key));
    // A reply can parse well and still hold no vectors, and `front()` on an empty list would be
    // undefined.
    if (vectors->empty()) return std::unexpected(InferenceError::provider("OpenAI: no embeddings returned"));
    vector = std::move(vectors->front());
  } else if (provider_ == ProviderKind::google) {
    // This body is built from the text alone; the model is named in the URL.
    MORVEX_ASSIGN_OR_RETURN(std::string reply,
                            post(google_url("embedContent"), provider::google::build_embed_request_json(text), 30));
    auto read = provider::google::parse_embed_response_json(reply);
    if (!read.has_value()) return std::unexpected(error::scrub_secret(read.error(), call_.key));
    vector = std::move(*read);
  } else {
    return std::unexpected(unsupported_provider(provider_));
  }
  normalize(vector);
  return vector;
}

Result<std::vector<Embedding>, InferenceError> CloudEmbeddingEngine::embed_many(
    const std::vector<std::string>& texts) const {
  // The loop below treats whatever is not OpenAI as Google, so other providers must be refused
  // first.
  if (provider_ != ProviderKind::openai && provider_ != ProviderKind::google) {
    return std::unexpected(unsupported_provider(provider_));
  }
  std::vector<Embedding> out;
  // For 130 texts the batches are 0 to 64, 64 to 128 and 128 to 130, each end being exclusive.
  // They run in order, which keeps the vectors in the order of the batches.
  for (size_t start = 0; start < texts.size(); start += kMaxBatchTexts) {
    const size_t end = std::min(texts.size(), start + kMaxBatchTexts);
    const std::vector<std::string> chunk(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                         texts.begin() + static_cast<std::ptrdiff_t>(end));
    // The empty list is only a starting value; one of the two branches below replaces it.
    Result<std::vector<Embedding>, InferenceError> vectors = std::vector<Embedding>{};
    if (provider_ == ProviderKind::openai) {
      MORVEX_ASSIGN_OR_RETURN(std::string reply,
                              post(base_url_ + "/embeddings", provider::openai::build_embed_request_json(model_, chunk), 60));
      vectors = provider::openai::parse_embed_response_json(reply);
    } else {
      MORVEX_ASSIGN_OR_RETURN(
          std::string reply,
          post(google_url("batchEmbedContents"), provider::google::build_batch_embed_request_json(model_, chunk), 60));
      vectors = provider::google::parse_batch_embed_response_json(reply);
    }
    // A failure here drops the vectors of the earlier batches too: the caller gets the whole list
    // or an error.
    if (!vectors.has_value()) return std::unexpected(error::scrub_secret(vectors.error(), call_.key));
    for (auto& vector : *vectors) {
      normalize(vector);
      out.push_back(std::move(vector));
    }
  }
  return out;
}

// Both providers take the key in a header, so it stays out of the URL. `call_.post` does the
// sending; this method chooses the header and turns the seconds into a duration.
Result<std::string, InferenceError> CloudEmbeddingEngine::post(const std::string& url, const std::string& body,
                                                               uint64_t timeout_seconds) const {
  provider::HeaderList headers;
  if (provider_ == ProviderKind::openai) {
    headers.emplace_back("Authorization", "Bearer " + call_.key);
  } else if (provider_ == ProviderKind::google) {
    headers.emplace_back("x-goog-api-key", call_.key);
  } else {
    return std::unexpected(unsupported_provider(provider_));
  }
  return call_.post(url, headers, body, core::Duration::from_secs(timeout_seconds));
}

std::string CloudEmbeddingEngine::google_url(std::string_view method) const {
  // The prefix is stripped because the path already holds `models/`: a model given as `models/m`
  // ends as `/v1beta/models/m:embedContent`, without a doubled part.
  return base_url_ + "/v1beta/models/" + std::string(provider::strip_models_prefix(model_)) + ":" + std::string(method);
}

// Scales the vector in place to length one: (3, 4) has the sum 25 and the norm 5, and becomes
// (0.6, 0.8).
void normalize(Embedding& vector) {
  float sum = -0.0f;
  for (float x : vector) sum += x * x;
  // An empty or all-zero vector has no length to divide by and is left as it is. A sum that is not
  // a number fails this test as well.
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : vector) x /= norm;
  }
}

// Fixed text stands in the key's place and `call_.key` is not read, so the result can be logged
// without showing it.
std::string debug_string(const CloudEmbeddingEngine& engine) {
  return "CloudEmbeddingEngine { provider: " + settings::to_string(engine.provider()) +
         ", api_key: [REDACTED], model: " + engine.model() + ", base_url: " + engine.base_url() + " }";
}

}  // namespace morvex::inference::cloud_embed
