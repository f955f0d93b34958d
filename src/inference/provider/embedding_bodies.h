// The embeddings request bodies and reply readers of the two providers that
// embed, as plain functions: OpenAI's "/embeddings" and Google's
// ":embedContent" (one text) and ":batchEmbedContents" (several). Bodies are
// compact JSON with members in byte order; texts are sent unchanged. Number
// elements of a vector become 32-bit floats, anything else 0.0; readers never
// compare counts or dimensions with what was sent.
//
// API:
//   openai::build_embed_request_json(model, texts)   {"input":[...],"model":M}
//   openai::parse_embed_response_json(body)          vectors ordered by "index" (stable)
//   google::build_embed_request_json(text)           {"content":{"parts":[{"text":T}]}}
//   google::build_batch_embed_request_json(model, texts)   {"requests":[{"content":..,"model":"models/M"}]}
//   google::parse_embed_response_json(body)          "embedding"."values"
//   google::parse_batch_embed_response_json(body)    each "embeddings"[]."values", in answer order
// Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "inference/error/inference_error.h"

namespace morvex::inference::provider {

using Embedding = std::vector<float>;

namespace openai {
std::string build_embed_request_json(std::string_view model, const std::vector<std::string>& texts);
Result<std::vector<Embedding>, error::InferenceError> parse_embed_response_json(std::string_view body);
}  // namespace openai

namespace google {
std::string build_embed_request_json(std::string_view text);
std::string build_batch_embed_request_json(std::string_view model, const std::vector<std::string>& texts);
Result<Embedding, error::InferenceError> parse_embed_response_json(std::string_view body);
Result<std::vector<Embedding>, error::InferenceError> parse_batch_embed_response_json(std::string_view body);
}  // namespace google

}  // namespace morvex::inference::provider
