// The pieces every provider client shares.
#include "inference/provider/provider_call.h"

#include <cmath>

#include "core/json/json_parser.h"
#include "core/structured_log.h"
#include "inference/error/secret_scrub.h"

namespace morvex::inference::provider {

using error::InferenceError;

// Supplies the steps around a provider exchange: checking credentials, posting with the key
// scrubbed from errors, reading JSON without throwing on odd shapes, and assembling the final
// response. The readers build on member, which answers nullptr for anything that is no object, so
// lookups can be chained without checking each level first. Credentials are tested key first, so
// two blank values report the key. Trimming is only for the test, and the caller's strings keep
// their spaces.
Result<void, InferenceError> check_credentials(std::string_view label, std::string_view key,
                                               std::string_view model) {
  if (settings::trim_unicode_space(key).empty()) {
    return std::unexpected(InferenceError::provider(std::string(label) + " API key is empty"));
  }
  if (settings::trim_unicode_space(model).empty()) {
    return std::unexpected(InferenceError::provider(std::string(label) + " model name is empty"));
  }
  return {};
}

// Returns only the text; each client wraps it in its own provider error.
std::string grammar_refusal(std::string_view label) {
  return std::string(label) + ": GBNF `grammar` is local-only; use `response_format` for cloud models";
}

Result<std::string, InferenceError> ProviderCall::post(const std::string& url, const HeaderList& headers,
                                                       const std::string& body, core::Duration timeout) const {
  // A transport that has been set replaces the default post_json and receives the same arguments.
  auto answer = transport ? transport(label, url, headers, body, timeout) : post_json(label, url, headers, body, timeout);
  // Only the error is scrubbed. A successful body is returned as received, so callers must scrub
  // any error they build from it.
  if (!answer.has_value()) return std::unexpected(error::scrub_secret(answer.error(), key));
  return answer;
}

void warn(std::string_view target, std::string_view message, std::string_view reason, std::string_view key) {
  core::LogEvent event;
  event.level = core::LogLevel::Warn;
  event.target = std::string(target);
  event.message = std::string(message);
  // The reason is text from a reply and is therefore scrubbed. The target and message are logged
  // unchanged, so reply text belongs in the reason.
  event.fields.push_back({"reason", error::scrub_secret(std::string(reason), key)});
  core::log_event(std::move(event));
}

nlohmann::json float_value(float value) {
  // JSON has no form for NaN or infinity, so these become null.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// The pointer leads into the given tree and is good only while that tree lives unchanged. A member
// whose value is JSON null is found and gives a non-null pointer.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The view borrows the string inside the tree, so copy it if it must outlive the parsed reply.
std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::optional<double> number_value(const nlohmann::json& value) {
  if (const auto* d = value.get_ptr<const double*>()) return *d;
  // Unsigned is tried before signed because the signed accessor also matches unsigned values and
  // would read those above the int64 range as negative.
  if (const auto* u = value.get_ptr<const uint64_t*>()) return static_cast<double>(*u);
  if (const auto* i = value.get_ptr<const int64_t*>()) return static_cast<double>(*i);
  return std::nullopt;
}

// The cast keeps the low 32 bits: 4294967301 becomes 5. Negative numbers, fractions and strings
// count as 0, as does a null object.
uint32_t token_count(const nlohmann::json* object, std::string_view name) {
  if (object == nullptr) return 0;
  const nlohmann::json* value = member(*object, name);
  if (value == nullptr) return 0;
  if (const auto* u = value->get_ptr<const uint64_t*>()) return static_cast<uint32_t>(*u);
  if (const auto* i = value->get_ptr<const int64_t*>(); i != nullptr && *i >= 0) return static_cast<uint32_t>(*i);
  return 0;
}

nlohmann::json arguments_value(std::string_view arguments) {
  auto parsed = core::json::parse_value_tree(arguments);
  // Any valid JSON is kept, so "[1]" gives an array; only text that does not parse is replaced by
  // an empty object.
  return parsed.has_value() ? std::move(*parsed) : nlohmann::json::object();
}

std::string_view strip_models_prefix(std::string_view model) {
  constexpr std::string_view kPrefix = "models/";
  // One prefix is removed at most: "models/models/x" becomes "models/x". The result is a view into
  // the caller's string.
  if (model.starts_with(kPrefix)) model.remove_prefix(kPrefix.size());
  return model;
}

std::string google_error_text(std::string_view head, const nlohmann::json& error) {
  std::string text(head);
  // A code of 429 with the message "slow down" gives "{head} (code 429): slow down". A code sent
  // as a string is left out.
  if (const nlohmann::json* code = member(error, "code")) {
    if (const auto* u = code->get_ptr<const uint64_t*>()) {
      text += " (code " + std::to_string(*u) + ")";
    } else if (const auto* i = code->get_ptr<const int64_t*>(); i != nullptr && *i >= 0) {
      text += " (code " + std::to_string(*i) + ")";
    }
  }
  return text + ": " + std::string(string_member(error, "message").value_or("unknown error"));
}

const std::vector<wire::ChatMessage>& conversation(const wire::ChatRequest& request,
                                                   std::vector<wire::ChatMessage>& holder) {
  // messages win over the prompt even when the list is empty. Otherwise the result refers to
  // holder, which the caller must pass in empty and keep alive.
  if (request.messages) return *request.messages;
  if (request.prompt) holder.push_back(wire::ChatMessage{wire::Role::user, *request.prompt, {}, {}, {}});
  return holder;
}

wire::ChatResponse single_choice_response(std::string_view model, wire::ChatChoice choice, const nlohmann::json* usage,
                                          std::string_view prompt_name, std::string_view completion_name) {
  wire::ChatResponse response;
  response.model = std::string(model);
  // The member names are parameters because providers name their counts differently. The total is
  // added up here, not read from the reply.
  response.usage.prompt_tokens = token_count(usage, prompt_name);
  response.usage.completion_tokens = token_count(usage, completion_name);
  response.usage.total_tokens = response.usage.prompt_tokens + response.usage.completion_tokens;
  response.choices.push_back(std::move(choice));
  return response;
}

}  // namespace morvex::inference::provider
