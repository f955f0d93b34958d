// OpenAI chat completions: the request body and the reply reader.
#include "inference/provider/openai_provider.h"

#include "core/json/json_parser.h"
#include "inference/error/secret_scrub.h"

namespace morvex::inference::provider {

using error::InferenceError;
using nlohmann::json;

namespace {

// Builds a chat-completions body from a wire chat request, posts it with a bearer key, and maps
// the first choice of the reply to a wire response. generate_chat runs the steps in order: refuse
// a grammar, build, send, parse, and scrub the key from a parse error. The builder and parser in
// namespace openai keep no state and can be called without a client. Reading is lenient about
// optional details such as log probabilities, but strict about the reply having a choice with a
// message that says something.
constexpr std::string_view kOpenAILabel = "OpenAI";

InferenceError openai_error(std::string message) { return InferenceError::provider(std::move(message)); }

// Token bytes: the non-negative integers, each cut to its low 8 bits.
std::vector<uint8_t> token_bytes(const json& array) {
  std::vector<uint8_t> out;
  // The array [72, 300, -1, "x"] gives the bytes 72 and 44: 300 keeps its low 8 bits, and the last
  // two items are skipped. The unsigned test comes first because the signed accessor also matches
  // unsigned values.
  for (const auto& item : array) {
    if (const auto* u = item.get_ptr<const uint64_t*>()) {
      out.push_back(static_cast<uint8_t>(*u));
    } else if (const auto* i = item.get_ptr<const int64_t*>(); i != nullptr && *i >= 0) {
      out.push_back(static_cast<uint8_t>(*i));
    }
  }
  return out;
}

// Serves both the token and its alternatives, which share these fields. A missing token or number
// falls back to an empty string or 0.0.
template <class Entry>
void read_token(const json& item, Entry& entry) {
  entry.token = std::string(string_member(item, "token").value_or(""));
  const json* logprob = member(item, "logprob");
  entry.logprob = logprob ? static_cast<float>(number_value(*logprob).value_or(0.0)) : 0.0f;
  const json* bytes = member(item, "bytes");
  // bytes is assigned only when the reply has an array, so a null or absent member leaves the
  // entry's initial value.
  if (bytes != nullptr && bytes->is_array()) entry.bytes = token_bytes(*bytes);
}

// Takes a pointer so that the caller can pass a failed lookup straight in. A JSON null also ends
// as nullopt, because member finds nothing in a value that is no object. An empty "content" array
// gives a LogProbs without tokens.
std::optional<wire::LogProbs> read_logprobs(const json* logprobs) {
  if (logprobs == nullptr) return std::nullopt;
  const json* content = member(*logprobs, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  wire::LogProbs out;
  for (const auto& item : *content) {
    wire::TokenLogProb token;
    read_token(item, token);
    const json* top = member(item, "top_logprobs");
    if (top != nullptr && top->is_array()) {
      for (const auto& alt : *top) {
        wire::TopLogProb entry;
        read_token(alt, entry);
        token.top_logprobs.push_back(std::move(entry));
      }
    }
    out.content.push_back(std::move(token));
  }
  return out;
}

std::vector<wire::ToolCall> read_tool_calls(const json& array) {
  std::vector<wire::ToolCall> calls;
  for (const auto& item : array) {
    const auto id = string_member(item, "id");
    const json* function = member(item, "function");
    // An entry without an id or a function name is dropped and the rest are kept in order: of
    // three calls whose second has no id, two come back.
    if (!id || function == nullptr) continue;
    const auto name = string_member(*function, "name");
    if (!name) continue;
    wire::ToolCall call;
    call.id = std::string(*id);
    call.function.name = std::string(*name);
    // The arguments stay as the text the reply sent and are not checked to be JSON; when they are
    // missing the text is empty.
    call.function.arguments = std::string(string_member(*function, "arguments").value_or(""));
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace

Result<OpenAIProvider, InferenceError> OpenAIProvider::create(std::string api_key, std::string model) {
  // Runs while both strings are still whole; the return below moves them away.
  MORVEX_TRY(check_credentials(kOpenAILabel, api_key, model));
  return OpenAIProvider(std::move(api_key), std::move(model));
}

// As the URL is dereferenced without a test, settings must have a default for the openai kind.
OpenAIProvider::OpenAIProvider(std::string api_key, std::string model)
    : CloudClient(kOpenAILabel, std::move(api_key), std::move(model),
                  *settings::default_base_url(settings::ProviderKind::openai)) {}

Result<std::string, InferenceError> OpenAIProvider::send(std::string body) const {
  return call_.post(base_url_ + "/chat/completions", {{"Authorization", "Bearer " + call_.key}}, body,
                    core::Duration::from_secs(30));
}

Result<wire::ChatResponse, InferenceError> OpenAIProvider::generate_chat(const wire::ChatRequest& request) const {
  // The check sits here because the builder does not look at the grammar: calling the builder
  // directly gives a body that leaves it out.
  if (request.grammar) return std::unexpected(openai_error(grammar_refusal(kOpenAILabel)));
  MORVEX_ASSIGN_OR_RETURN(json body, openai::build_chat_request_json(model_, request));
  MORVEX_ASSIGN_OR_RETURN(std::string reply, send(core::json::to_compact_text(body)));
  // model_ is only the fallback name for the response, and the key serves to scrub a logged finish
  // reason.
  auto response = openai::parse_chat_response_json(reply, model_, call_.key);
  // The transport scrubs its own errors only. A parse error can carry message text from a body
  // that arrived successfully, so it is scrubbed here.
  if (!response.has_value()) return std::unexpected(error::scrub_secret(response.error(), call_.key));
  return response;
}

std::string debug_string(const OpenAIProvider& provider) {
  return "OpenAIProvider { api_key: [REDACTED], model: " + provider.model() + ", base_url: " + provider.base_url() +
         " }";
}

namespace openai {

// Optional fields are written only when the request has them, so an unset field leaves the choice
// to the service. The Result type matches its callers' macros, though each path here returns a
// body.
Result<json, InferenceError> build_chat_request_json(std::string_view model, const wire::ChatRequest& request) {
  json body = json::object();
  body["model"] = std::string(model);
  json messages = json::array();
  // The prompt is tested first, so messages are used only when there is none. With neither,
  // "messages" is sent as an empty array.
  if (request.prompt) {
    messages.push_back(json{{"content", *request.prompt}, {"role", "user"}});
  } else if (request.messages) {
    for (const auto& message : *request.messages) messages.push_back(message.to_value_tree());
  }
  body["messages"] = std::move(messages);
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.temperature) body["temperature"] = float_value(*request.temperature);
  if (request.top_p) body["top_p"] = float_value(*request.top_p);
  if (request.seed) body["seed"] = *request.seed;
  if (request.frequency_penalty) body["frequency_penalty"] = float_value(*request.frequency_penalty);
  if (request.presence_penalty) body["presence_penalty"] = float_value(*request.presence_penalty);
  if (request.logit_bias) {
    json bias = json::object();
    // JSON member names are strings, so the token number is turned into text: token 50 with bias
    // -1.5 becomes {"50": -1.5}.
    for (const auto& [token, value] : *request.logit_bias) bias[std::to_string(token)] = float_value(value);
    body["logit_bias"] = std::move(bias);
  }
  // An empty stop list is treated like an absent one.
  if (request.stop && !request.stop->empty()) body["stop"] = *request.stop;
  if (request.response_format) {
    if (request.response_format->kind() == wire::ResponseFormatKind::json_object) {
      body["response_format"] = json{{"type", "json_object"}};
    } else if (const wire::JsonSchemaSpec* spec = request.response_format->schema()) {
      // The name and schema are part of each json_schema format; description and strict are added
      // only when set, so a false strict is still sent.
      json schema{{"name", spec->name}, {"schema", spec->schema}};
      if (spec->description) schema["description"] = *spec->description;
      if (spec->strict) schema["strict"] = *spec->strict;
      body["response_format"] = json{{"json_schema", std::move(schema)}, {"type", "json_schema"}};
    }
  }
  if (request.tools && !request.tools->empty()) {
    json tools = json::array();
    for (const auto& tool : *request.tools) tools.push_back(tool.to_value_tree());
    body["tools"] = std::move(tools);
  }
  if (request.tool_choice) body["tool_choice"] = request.tool_choice->to_value_tree();
  // top_logprobs goes out only together with logprobs, so a count without the flag is dropped.
  if (request.logprobs.value_or(false)) {
    body["logprobs"] = true;
    if (request.top_logprobs) body["top_logprobs"] = *request.top_logprobs;
  }
  return body;
}

Result<wire::ChatResponse, InferenceError> parse_chat_response_json(std::string_view text, std::string_view model,
                                                                    std::string_view key) {
  auto parsed = core::json::parse_value_tree(text);
  if (!parsed.has_value()) {
    return std::unexpected(openai_error("OpenAI: invalid JSON response: " + parsed.error().message()));
  }
  const json& root = *parsed;
  // Looked at before the choices, so the service's message wins over a complaint about a missing
  // array. An error that is not an object, such as a bare string, reads as "unknown error".
  if (const json* error = member(root, "error")) {
    const auto message = error->is_object() ? string_member(*error, "message") : std::nullopt;
    return std::unexpected(openai_error("OpenAI API error: " + std::string(message.value_or("unknown error"))));
  }
  const json* choices = member(root, "choices");
  if (choices == nullptr || !choices->is_array()) {
    return std::unexpected(openai_error("OpenAI: missing or invalid 'choices' array"));
  }
  if (choices->empty()) return std::unexpected(openai_error("OpenAI: empty choices array in response"));
  // Only the first choice is read. If it is not an object, the lookup below finds nothing and the
  // reply fails as one without a message.
  const json& first = (*choices)[0];
  const json* message = member(first, "message");
  if (message == nullptr) return std::unexpected(openai_error("OpenAI: choice missing 'message'"));

  wire::ChatChoice choice;
  choice.message.role = wire::Role::assistant;
  // A null content, as can come with tool calls, reads as an empty string.
  choice.message.content = std::string(string_member(*message, "content").value_or(""));
  const json* calls = member(*message, "tool_calls");
  if (calls != nullptr && calls->is_array()) {
    auto found = read_tool_calls(*calls);
    // Set only when at least one call was readable. The two tests of tool_calls further down rely
    // on a set list never being empty.
    if (!found.empty()) choice.message.tool_calls = std::move(found);
  }
  // This runs before the finish reason is read, so a reply with no text and no usable call is an
  // error whatever reason it gives. Calls that were all dropped as incomplete count as none.
  if (choice.message.content.empty() && !choice.message.tool_calls) {
    return std::unexpected(openai_error("OpenAI: response missing message content"));
  }
  // A stated reason is taken at its word, even when it does not mention the tool calls that were
  // found.
  if (const auto reason = string_member(first, "finish_reason")) {
    if (*reason == "stop") {
      choice.finish_reason = wire::FinishReason::stop;
    } else if (*reason == "length") {
      choice.finish_reason = wire::FinishReason::length;
    } else if (*reason == "tool_calls") {
      choice.finish_reason = wire::FinishReason::tool_calls;
    } else if (*reason == "content_filter") {
      choice.finish_reason = wire::FinishReason::content_filter;
    } else {
      warn(kOpenAILogTarget, "Unknown finish_reason from OpenAI, defaulting to Stop", *reason, key);
      choice.finish_reason = wire::FinishReason::stop;
    }
  } else {
    // Without a reason string the outcome is inferred: calls present means tool_calls, otherwise
    // stop.
    choice.finish_reason = choice.message.tool_calls ? wire::FinishReason::tool_calls : wire::FinishReason::stop;
  }
  choice.logprobs = read_logprobs(member(first, "logprobs"));

  // The reply's own model name is preferred to the configured one. It is a view into the parsed
  // tree, which is still alive while the response copies it.
  return single_choice_response(string_member(root, "model").value_or(model), std::move(choice),
                                member(root, "usage"), "prompt_tokens", "completion_tokens");
}

}  // namespace openai

}  // namespace morvex::inference::provider
