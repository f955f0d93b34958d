// Anthropic messages: the request body and the reply reader.
#include "inference/provider/anthropic_provider.h"

#include "core/json/json_parser.h"
#include "inference/error/secret_scrub.h"

namespace morvex::inference::provider {

using error::InferenceError;
using nlohmann::json;

namespace {

constexpr std::string_view kAnthropicLabel = "Anthropic";

// Makes a free-text provider error, so its code comes from the wording: "missing or invalid
// 'content' array" becomes inference.provider_malformed_response through the word "missing". Check
// provider_code() before rewording a refusal.
InferenceError refusal(std::string message) { return InferenceError::provider(std::move(message)); }

}  // namespace

Result<AnthropicProvider, InferenceError> AnthropicProvider::create(std::string api_key, std::string model) {
  // The check has to come first, while both strings are intact; the return below moves them away.
  MORVEX_TRY(check_credentials(kAnthropicLabel, api_key, model));
  return AnthropicProvider(std::move(api_key), std::move(model));
}

// The default base URL is dereferenced untested, so the settings must hold one for this provider
// kind.
AnthropicProvider::AnthropicProvider(std::string api_key, std::string model)
    : CloudClient(kAnthropicLabel, std::move(api_key), std::move(model),
                  *settings::default_base_url(settings::ProviderKind::anthropic)) {}

Result<std::string, InferenceError> AnthropicProvider::send(std::string body) const {
  // The anthropic-version header selects the wire format, so changing it means checking the
  // builder and the parser below against the new one.
  return call_.post(base_url_ + "/v1/messages", {{"x-api-key", call_.key}, {"anthropic-version", "2023-06-01"}}, body,
                    core::Duration::from_secs(30));
}

Result<wire::ChatResponse, InferenceError> AnthropicProvider::generate_chat(const wire::ChatRequest& request) const {
  // The builder turns a JSON schema format into a forced tool of this name. The parser needs the
  // same name to tell the structured answer from an ordinary tool call.
  std::optional<std::string> structured_tool;
  if (request.response_format) {
    if (const wire::JsonSchemaSpec* spec = request.response_format->schema()) structured_tool = spec->name;
  }
  MORVEX_ASSIGN_OR_RETURN(std::string body, anthropic::build_chat_request_json(model_, request));
  MORVEX_ASSIGN_OR_RETURN(std::string reply, send(std::move(body)));
  auto response = anthropic::parse_chat_response_json(reply, model_, structured_tool);
  // A parse error can quote the provider's own words, which may echo the key, so the key held by
  // this client is scrubbed from the message.
  if (!response.has_value()) return std::unexpected(error::scrub_secret(response.error(), call_.key));
  return response;
}

// The key's place is filled with fixed text; the key itself is not read.
std::string debug_string(const AnthropicProvider& provider) {
  return "AnthropicProvider { api_key: [REDACTED], model: " + provider.model() + ", base_url: " +
         provider.base_url() + " }";
}

namespace anthropic {

// Builds the body without sending anything; a request that cannot be expressed is refused with an
// error instead of being trimmed to fit.
Result<std::string, InferenceError> build_chat_request_json(std::string_view model, const wire::ChatRequest& request) {
  if (request.grammar) return std::unexpected(refusal(grammar_refusal(kAnthropicLabel)));
  if (request.temperature && request.top_p) {
    return std::unexpected(refusal("Anthropic: set `temperature` or `top_p`, not both"));
  }
  // Declared at this level because `source` may refer to it until the loop ends.
  std::vector<wire::ChatMessage> prompt_only;
  const std::vector<wire::ChatMessage>& source = conversation(request, prompt_only);

  std::string system;
  json messages = json::array();
  json pending = json::array();
  // Sends the collected tool results as one user message, since the API has no tool role. With
  // none collected it adds nothing, and the reset makes `pending` an empty array again after the
  // move.
  const auto flush = [&] {
    if (pending.empty()) return;
    messages.push_back(json{{"content", std::move(pending)}, {"role", "user"}});
    pending = json::array();
  };
  for (const auto& message : source) {
    if (message.role == wire::Role::tool) {
      // A tool_result block must name the tool_use it answers, so a result without an id cannot be
      // sent.
      if (!message.tool_call_id) {
        return std::unexpected(refusal("Anthropic: `tool` message is missing `tool_call_id`"));
      }
      pending.push_back(
          json{{"content", message.content}, {"tool_use_id", *message.tool_call_id}, {"type", "tool_result"}});
      continue;
    }
    // Any other role ends a run of tool results, and flushing first keeps the order: assistant,
    // tool, tool, user becomes assistant, user with two results, user.
    flush();
    switch (message.role) {
      case wire::Role::system:
        // System text goes in a top-level field, not among the messages, so system messages from
        // anywhere in the conversation are joined by newlines: "A" and "B" give "A\nB".
        if (!system.empty()) system += '\n';
        system += message.content;
        break;
      case wire::Role::user:
        messages.push_back(json{{"content", message.content}, {"role", "user"}});
        break;
      case wire::Role::assistant:
        if (message.tool_calls && !message.tool_calls->empty()) {
          json blocks = json::array();
          // The API refuses empty text blocks, so a turn that only calls tools carries just its
          // tool_use blocks.
          if (!message.content.empty()) blocks.push_back(json{{"text", message.content}, {"type", "text"}});
          for (const auto& call : *message.tool_calls) {
            blocks.push_back(json{{"id", call.id},
                                  {"input", arguments_value(call.function.arguments)},
                                  {"name", call.function.name},
                                  {"type", "tool_use"}});
          }
          messages.push_back(json{{"content", std::move(blocks)}, {"role", "assistant"}});
        } else {
          messages.push_back(json{{"content", message.content}, {"role", "assistant"}});
        }
        break;
      // Not reached, as tool messages continue above; the case keeps the switch complete.
      case wire::Role::tool:
        break;
    }
  }
  // A conversation often ends with tool results, and without this last flush they would be lost.
  flush();

  json body = json::object();
  body["model"] = std::string(model);
  // The API requires max_tokens, so a request without one gets 1024.
  body["max_tokens"] = request.max_tokens.value_or(1024);
  body["messages"] = std::move(messages);
  if (!system.empty()) body["system"] = system;
  if (request.temperature) body["temperature"] = float_value(*request.temperature);
  if (request.top_p) body["top_p"] = float_value(*request.top_p);
  if (request.top_k) body["top_k"] = *request.top_k;
  if (request.stop && !request.stop->empty()) body["stop_sequences"] = *request.stop;

  json tools = json::array();
  if (request.tools) {
    for (const auto& tool : *request.tools) {
      json entry{{"name", tool.function.name}};
      // input_schema is required as well, so a tool without parameters gets the schema of an
      // object with no properties.
      entry["input_schema"] = tool.function.parameters ? *tool.function.parameters
                                                       : json{{"properties", json::object()}, {"type", "object"}};
      if (tool.function.description) entry["description"] = *tool.function.description;
      tools.push_back(std::move(entry));
    }
  }
  std::optional<json> choice;
  if (request.tool_choice) {
    if (const wire::ToolChoiceMode* mode = request.tool_choice->as_mode()) {
      switch (*mode) {
        case wire::ToolChoiceMode::none: choice = json{{"type", "none"}}; break;
        case wire::ToolChoiceMode::auto_: choice = json{{"type", "auto"}}; break;
        // "required" means that some tool must be called, which Anthropic spells "any"; its "tool"
        // type is for one named tool.
        case wire::ToolChoiceMode::required: choice = json{{"type", "any"}}; break;
      }
    } else if (const wire::NamedToolChoice* named = request.tool_choice->as_named()) {
      choice = json{{"name", named->function.name}, {"type", "tool"}};
    }
  }
  if (request.response_format) {
    if (request.response_format->kind() == wire::ResponseFormatKind::json_object) {
      return std::unexpected(
          refusal("Anthropic: json_object is unsupported; use response_format json_schema or prompt for JSON"));
    }
    if (const wire::JsonSchemaSpec* spec = request.response_format->schema()) {
      // The schema is sent as a forced tool and takes the single tool_choice, leaving no room for
      // the caller's own. Even an empty `tools` list is refused, because only its presence is
      // tested.
      if (request.tools || request.tool_choice) {
        return std::unexpected(
            refusal("Anthropic: response_format json_schema cannot be combined with `tools` or `tool_choice`"));
      }
      json entry{{"input_schema", spec->schema}, {"name", spec->name}};
      if (spec->description) entry["description"] = *spec->description;
      tools.push_back(std::move(entry));
      // Forcing the tool makes the model answer with input shaped by the schema, which the parser
      // turns back into message content.
      choice = json{{"name", spec->name}, {"type", "tool"}};
    }
  }
  if (!tools.empty()) body["tools"] = std::move(tools);
  if (choice) body["tool_choice"] = std::move(*choice);
  return core::json::to_compact_text(body);
}

Result<wire::ChatResponse, InferenceError> parse_chat_response_json(std::string_view text, std::string_view model,
                                                                    const std::optional<std::string>& structured_tool) {
  auto parsed = core::json::parse_value_tree(text);
  if (!parsed.has_value()) {
    return std::unexpected(refusal("Anthropic: invalid JSON response: " + parsed.error().message()));
  }
  const json& root = *parsed;
  // Tested before `content`, which an error reply lacks, so that the provider's own message is
  // reported: an error with message "Overloaded" gives "Anthropic API error: Overloaded". A reply
  // without `type` goes on to the content check.
  if (string_member(root, "type") == std::optional<std::string_view>("error")) {
    const json* error = member(root, "error");
    const auto message = error ? string_member(*error, "message") : std::nullopt;
    return std::unexpected(refusal("Anthropic API error: " + std::string(message.value_or("unknown error"))));
  }
  const json* content = member(root, "content");
  if (content == nullptr || !content->is_array()) {
    return std::unexpected(refusal("Anthropic: missing or invalid 'content' array"));
  }
  std::string answer;
  std::optional<std::string> structured;
  std::vector<wire::ToolCall> calls;
  for (const auto& block : *content) {
    // A block is an object, and a text block carries its text: a reply
    // holding anything else is of another shape, not an empty answer. A
    // block of a type this reader does not know is passed over.
    if (!block.is_object()) return std::unexpected(refusal("Anthropic: malformed 'content' block in response"));
    const auto type = string_member(block, "type");
    if (type == std::optional<std::string_view>("text")) {
      const auto part = string_member(block, "text");
      if (!part) return std::unexpected(refusal("Anthropic: malformed 'content' block in response"));
      // Text blocks are joined with nothing between them: "Hel" and "lo" give "Hello".
      answer += *part;
    } else if (type == std::optional<std::string_view>("tool_use")) {
      const std::string name(string_member(block, "name").value_or(""));
      const json* input = member(block, "input");
      // Arguments travel as JSON text in our response, so the input object is serialised, and a
      // missing one becomes "{}".
      const std::string arguments = input ? core::json::to_compact_text(*input) : "{}";
      if (structured_tool && name == *structured_tool) {
        // Kept out of `calls`, since the caller asked for a format and not a tool. If the block
        // comes twice, the last one wins.
        structured = arguments;
        continue;
      }
      wire::ToolCall call;
      call.id = std::string(string_member(block, "id").value_or(""));
      call.function.name = name;
      call.function.arguments = arguments;
      calls.push_back(std::move(call));
    }
  }
  wire::ChatChoice choice;
  choice.message.role = wire::Role::assistant;
  // A structured answer replaces any text and other calls, and finishes with `stop` whatever
  // stop_reason says, because no tool is left for the caller to run.
  if (structured) {
    choice.message.content = std::move(*structured);
    choice.finish_reason = wire::FinishReason::stop;
  } else {
    choice.message.content = std::move(answer);
    if (!calls.empty()) choice.message.tool_calls = std::move(calls);
    const auto stop = string_member(root, "stop_reason");
    if (stop == std::optional<std::string_view>("tool_use")) {
      choice.finish_reason = wire::FinishReason::tool_calls;
    } else if (stop == std::optional<std::string_view>("max_tokens")) {
      choice.finish_reason = wire::FinishReason::length;
    } else {
      // Every other reason, or none at all, counts as a normal stop.
      choice.finish_reason = wire::FinishReason::stop;
    }
  }
  // The last two names are Anthropic's own token counters inside `usage`.
  return single_choice_response(model, std::move(choice), member(root, "usage"), "input_tokens", "output_tokens");
}

}  // namespace anthropic

}  // namespace morvex::inference::provider
