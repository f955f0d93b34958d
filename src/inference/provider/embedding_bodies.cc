// Embeddings bodies and readers of OpenAI and Google.
#include "inference/provider/embedding_bodies.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/json_parser.h"
#include "inference/provider/provider_call.h"

namespace morvex::inference::provider {

using error::InferenceError;
using nlohmann::json;

namespace {

// Turns texts into embedding request bodies and reply bodies back into float vectors, in separate
// namespaces for OpenAI and Google. Each reader parses the text, reports an "error" member before
// looking for data, checks the arrays it needs and passes them to vector_of, which keeps the
// element count. Google's two readers share the first two steps through google_reply. One
// malformed item fails a whole reply, so no partial list is returned.
Embedding vector_of(const json& array) {
  Embedding out;
  out.reserve(array.size());
  for (const auto& item : array) out.push_back(static_cast<float>(number_value(item).value_or(0.0)));
  return out;
}

// json::array states the array outright, so the single part does not depend on how a one-element
// brace list is read.
json text_content(std::string_view text) {
  return json{{"parts", json::array({json{{"text", std::string(text)}}})}};
}

// The reply tree, or the failure of a reply that is no JSON or carries "error".
Result<json, InferenceError> google_reply(std::string_view body) {
  auto parsed = core::json::parse_value_tree(body);
  if (!parsed.has_value()) {
    return std::unexpected(InferenceError::provider("Google: invalid JSON response: " + parsed.error().message()));
  }
  // Checked first, so the caller sees the provider's own error and not a complaint about missing
  // vectors.
  if (const json* error = member(*parsed, "error")) {
    return std::unexpected(InferenceError::provider(google_error_text("Google embedding API error", *error)));
  }
  return std::move(*parsed);
}

}  // namespace

namespace openai {

std::string build_embed_request_json(std::string_view model, const std::vector<std::string>& texts) {
  return core::json::to_compact_text(json{{"input", texts}, {"model", std::string(model)}});
}

// Returns one vector per data item, ordered by "index" but not placed at it: indexes 0 and 5 give
// two adjacent vectors, with no gap filled.
Result<std::vector<Embedding>, InferenceError> parse_embed_response_json(std::string_view body) {
  auto parsed = core::json::parse_value_tree(body);
  if (!parsed.has_value()) {
    return std::unexpected(InferenceError::provider("OpenAI: invalid JSON response: " + parsed.error().message()));
  }
  if (const json* error = member(*parsed, "error")) {
    const auto message = string_member(*error, "message");
    return std::unexpected(
        InferenceError::provider("OpenAI embedding API error: " + std::string(message.value_or("unknown error"))));
  }
  const json* data = member(*parsed, "data");
  if (data == nullptr || !data->is_array()) {
    return std::unexpected(InferenceError::provider("OpenAI: missing or invalid 'data' array in embedding response"));
  }
  if (data->empty()) return std::unexpected(InferenceError::provider("OpenAI: empty data array in embedding response"));
  std::vector<std::pair<uint64_t, Embedding>> indexed;
  for (const auto& item : *data) {
    // A missing, negative or non-integer index counts as 0.
    uint64_t index = 0;
    if (const json* i = member(item, "index")) {
      if (const auto* u = i->get_ptr<const uint64_t*>()) index = *u;
      // The signed pointer also answers for unsigned numbers, reading the same bits. An index
      // above INT64_MAX looks negative here and so keeps the value stored by the line before.
      if (const auto* s = i->get_ptr<const int64_t*>(); s != nullptr && *s >= 0) index = static_cast<uint64_t>(*s);
    }
    const json* embedding = member(item, "embedding");
    if (embedding == nullptr || !embedding->is_array()) {
      return std::unexpected(InferenceError::provider("OpenAI: data item missing 'embedding' array"));
    }
    indexed.emplace_back(index, vector_of(*embedding));
  }
  // Stability keeps answer order among equal indexes: items A (1), B (no index) and C (0) come out
  // as B, C, A.
  std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Embedding> out;
  out.reserve(indexed.size());
  for (auto& [index, vector] : indexed) out.push_back(std::move(vector));
  return out;
}

}  // namespace openai

namespace google {

std::string build_embed_request_json(std::string_view text) {
  return core::json::to_compact_text(json{{"content", text_content(text)}});
}

std::string build_batch_embed_request_json(std::string_view model, const std::vector<std::string>& texts) {
  const std::string name = "models/" + std::string(strip_models_prefix(model));
  // Starting from an explicit array makes an empty `texts` give "requests":[] and not null.
  json requests = json::array();
  for (const auto& text : texts) requests.push_back(json{{"content", text_content(text)}, {"model", name}});
  return core::json::to_compact_text(json{{"requests", std::move(requests)}});
}

// An absent or non-array "values" fails, but an empty array passes and gives an empty vector.
Result<Embedding, InferenceError> parse_embed_response_json(std::string_view body) {
  MORVEX_ASSIGN_OR_RETURN(json reply, google_reply(body));
  const json* embedding = member(reply, "embedding");
  const json* values = embedding ? member(*embedding, "values") : nullptr;
  if (values == nullptr || !values->is_array()) {
    return std::unexpected(InferenceError::provider("Google: missing 'embedding.values' in response"));
  }
  return vector_of(*values);
}

// No index is read here, so position is the only link between a vector and its text. Skipping a
// bad item would shift all later vectors, which is why it fails the reply.
Result<std::vector<Embedding>, InferenceError> parse_batch_embed_response_json(std::string_view body) {
  MORVEX_ASSIGN_OR_RETURN(json reply, google_reply(body));
  const json* embeddings = member(reply, "embeddings");
  if (embeddings == nullptr || !embeddings->is_array()) {
    return std::unexpected(
        InferenceError::provider("Google: missing or invalid 'embeddings' array in batch response"));
  }
  if (embeddings->empty()) {
    return std::unexpected(InferenceError::provider("Google: empty embeddings array in batch response"));
  }
  std::vector<Embedding> out;
  for (const auto& item : *embeddings) {
    const json* values = member(item, "values");
    if (values == nullptr || !values->is_array()) {
      return std::unexpected(InferenceError::provider("Google: batch embedding item missing 'values'"));
    }
    out.push_back(vector_of(*values));
  }
  return out;
}

}  // namespace google

}  // namespace morvex::inference::provider
