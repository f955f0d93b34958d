// What the three chat clients and the embedding engine share: the checks of
// their key and model at construction, the one refusal of local grammars,
// the POST that scrubs the exact key out of whatever comes back, and the
// lenient readers of provider replies (a member of the wrong type counts as
// absent).
//
// API:
//   check_credentials(label, key, model)   "{label} API key is empty", then
//                                          "{label} model name is empty" (Unicode-trimmed tests)
//   grammar_refusal(label)                 "{label}: GBNF `grammar` is local-only; ..."
//   ProviderCall{label, key, transport}    .post(url, headers, body, timeout): the transport's
//                                          answer, an error's message scrubbed of the key
//   warn(target, message, reason, key)     a warning event with the field `reason`, key scrubbed
//   float_value(f)                         the exact widening of `f` (null when not finite)
//   member(obj, name)                      the member or nullptr (also when `obj` is no object)
//   string_member(obj, name)               the member when a string
//   number_value(v)                        any JSON number as a double
//   token_count(obj, name)                 a non-negative integer's low 32 bits, else 0
//   arguments_value(text)                  a tool call's arguments as a value; no JSON gives {}
//   strip_models_prefix(model)             one leading "models/" removed
//   conversation(request, holder)          `messages`, else the prompt as one user message (kept
//                                          in `holder`), else none
//   single_choice_response(model, choice, usage, prompt_name, completion_name)
//                                          the response with that one choice and the usage
//                                          object's two counts (total their 32-bit sum)
//   google_error_text(head, error)         "{head} (code N): {message}", the code part only
//                                          for a non-negative integer, "unknown error" without a message
// Plain functions and a value type; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/cloud_transport.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"

namespace morvex::inference::provider {

Result<void, error::InferenceError> check_credentials(std::string_view label, std::string_view key,
                                                      std::string_view model);

std::string grammar_refusal(std::string_view label);

struct ProviderCall {
  std::string label;
  std::string key;
  CloudTransport transport;

  Result<std::string, error::InferenceError> post(const std::string& url, const HeaderList& headers,
                                                  const std::string& body, core::Duration timeout) const;
};

void warn(std::string_view target, std::string_view message, std::string_view reason, std::string_view key);

nlohmann::json float_value(float value);

const nlohmann::json* member(const nlohmann::json& object, std::string_view name);
std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view name);
std::optional<double> number_value(const nlohmann::json& value);
uint32_t token_count(const nlohmann::json* object, std::string_view name);

nlohmann::json arguments_value(std::string_view arguments);

std::string_view strip_models_prefix(std::string_view model);

std::string google_error_text(std::string_view head, const nlohmann::json& error);

const std::vector<wire::ChatMessage>& conversation(const wire::ChatRequest& request,
                                                   std::vector<wire::ChatMessage>& holder);

wire::ChatResponse single_choice_response(std::string_view model, wire::ChatChoice choice, const nlohmann::json* usage,
                                          std::string_view prompt_name, std::string_view completion_name);

}  // namespace morvex::inference::provider
