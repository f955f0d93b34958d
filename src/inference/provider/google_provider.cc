// Google generateContent: the request body and the reply reader.
#include "inference/provider/google_provider.h"

#include "core/json/json_parser.h"
#include "inference/error/secret_scrub.h"

namespace morvex::inference::provider {

using error::InferenceError;
using nlohmann::json;

namespace {

// Turns a wire chat request into a generateContent body, posts it, and reads the reply back into a
// wire response. Control runs through generate_chat: build the body, serialise it, send it, parse
// the reply, with errors from the build and parse steps scrubbed of the key on the way out. The
// builder and parser in namespace google are plain functions that share no state. They meet only
// in tool call ids: the parser makes the ids up, and the builder later uses them to find the
// function name that a tool result answers.
constexpr std::string_view kGoogleLabel = "Google";

InferenceError google_error(std::string message) { return InferenceError::provider(std::move(message)); }

json text_parts(const std::string& text) { return json::array({json{{"text", text}}}); }

// A tool message's content as the function's response: a JSON object as it
// is, anything else wrapped as {"result": the text}.
json function_response(const std::string& content) {
  // Only an object passes through: {"t":20} stays as it is, while 42, [1,2] and plain words become
  // {"result": "42"} and so on. The wrapped value is the original text, not the parsed one, and a
  // parse error is dropped rather than reported.
  auto parsed = core::json::parse_value_tree(content);
  if (parsed.has_value() && parsed->is_object()) return std::move(*parsed);
  return json{{"result", content}};
}

// A template because the chosen token and its alternatives are different types with the same two
// fields. A missing or wrongly typed member gives an empty token or 0.0 instead of failing the
// reply.
template <class Entry>
void read_candidate_token(const json& item, Entry& entry) {
  entry.token = std::string(string_member(item, "token").value_or(""));
  const json* logprob = member(item, "logProbability");
  entry.logprob = logprob ? static_cast<float>(number_value(*logprob).value_or(0.0)) : 0.0f;
}

}  // namespace

Result<GoogleProvider, InferenceError> GoogleProvider::create(std::string api_key, std::string model) {
  // The check has to come before the moves in the next statement, which empty both strings. The
  // constructor is private, so outside code gets its first client through this test.
  MORVEX_TRY(check_credentials(kGoogleLabel, api_key, model));
  return GoogleProvider(std::move(api_key), std::move(model));
}

// The default URL is dereferenced unchecked, so settings must hold one for the google kind.
GoogleProvider::GoogleProvider(std::string api_key, std::string model)
    : CloudClient(kGoogleLabel, std::move(api_key), std::move(model),
                  *settings::default_base_url(settings::ProviderKind::google)) {}

Result<std::string, InferenceError> GoogleProvider::send(std::string body) const {
  // With or without its prefix a model gives one path: "models/abc" and "abc" both end in
  // "/v1beta/models/abc:generateContent".
  const std::string url =
      base_url_ + "/v1beta/models/" + std::string(strip_models_prefix(model_)) + ":generateContent";
  return call_.post(url, {{"x-goog-api-key", call_.key}}, body, core::Duration::from_secs(30));
}

Result<wire::ChatResponse, InferenceError> GoogleProvider::generate_chat(const wire::ChatRequest& request) const {
  auto body = google::build_chat_request_json(request);
  // Builder errors can quote the caller's text, such as an unknown tool_call_id, so they are
  // scrubbed too. Returning here also means a refused request never reaches the transport.
  if (!body.has_value()) return std::unexpected(error::scrub_secret(body.error(), call_.key));
  MORVEX_ASSIGN_OR_RETURN(std::string reply, send(core::json::to_compact_text(*body)));
  // The response reports the configured model name, prefix included. The key is passed only so
  // that a logged finish reason can be scrubbed.
  auto response = google::parse_chat_response_json(reply, model_, call_.key);
  // send scrubs transport errors but hands a successful body back untouched, and parse errors may
  // quote that body, so this second scrub is needed.
  if (!response.has_value()) return std::unexpected(error::scrub_secret(response.error(), call_.key));
  return response;
}

std::string debug_string(const GoogleProvider& provider) {
  return "GoogleProvider { api_key: [REDACTED], model: " + provider.model() + ", base_url: " + provider.base_url() +
         " }";
}

namespace google {

json function_declaration_json(const wire::Tool& tool) {
  json declaration{{"name", tool.function.name}};
  // "parameters" is present in each declaration; a tool without a schema is declared as taking a
  // plain object.
  declaration["parameters"] = tool.function.parameters ? *tool.function.parameters : json{{"type", "object"}};
  if (tool.function.description) declaration["description"] = *tool.function.description;
  return declaration;
}

// Returns the bare array of declarations. The caller must still wrap it in an object under
// "functionDeclarations".
json build_tools_json(const std::vector<wire::Tool>& tools) {
  json declarations = json::array();
  for (const auto& tool : tools) declarations.push_back(function_declaration_json(tool));
  return declarations;
}

Result<json, InferenceError> build_chat_request_json(const wire::ChatRequest& request) {
  // generate_chat has no grammar check of its own and relies on this one.
  if (request.grammar) return std::unexpected(google_error(grammar_refusal(kGoogleLabel)));
  // conversation may return a reference to this vector, so it has to live as long as source is
  // used.
  std::vector<wire::ChatMessage> prompt_only;
  const std::vector<wire::ChatMessage>& source = conversation(request, prompt_only);

  json contents = json::array();
  std::string system;
  // Gathers the functionResponse parts of one unbroken run of tool messages until flush turns them
  // into a single user content.
  json pending = json::array();
  // Maps a call id to its function name, because a functionResponse is labelled by name. Assistant
  // messages fill it and later tool messages read it, so a result placed before its call is an
  // error.
  std::map<std::string, std::string, std::less<>> call_names;
  const auto flush = [&] {
    // Without this test each ordinary message would be preceded by a user content with no parts.
    if (pending.empty()) return;
    contents.push_back(json{{"parts", std::move(pending)}, {"role", "user"}});
    pending = json::array();
  };
  for (const auto& message : source) {
    if (message.role == wire::Role::tool) {
      if (!message.tool_call_id) return std::unexpected(google_error("Google: `tool` message is missing `tool_call_id`"));
      const auto name = call_names.find(*message.tool_call_id);
      if (name == call_names.end()) {
        return std::unexpected(google_error("Google: `tool` message references unknown tool_call_id `" +
                                            *message.tool_call_id + "`; no preceding assistant tool_call declared it"));
      }
      // Calls a and b answered by two tool messages and followed by a user message give three
      // contents: the model's calls, one user content with two functionResponse parts, then the
      // user's text.
      pending.push_back(
          json{{"functionResponse", json{{"name", name->second}, {"response", function_response(message.content)}}}});
      continue;
    }
    // Any other role ends the run, even a system message that adds no content itself: tool,
    // system, tool gives two user contents. Flushing before the switch keeps the results ahead of
    // the message that follows them.
    flush();
    switch (message.role) {
      case wire::Role::system:
        // The newline goes only between texts, so "A" and "B" become "A\nB" wherever they stand in
        // the conversation.
        if (!system.empty()) system += '\n';
        system += message.content;
        break;
      case wire::Role::user:
        contents.push_back(json{{"parts", text_parts(message.content)}, {"role", "user"}});
        break;
      case wire::Role::assistant:
        if (message.tool_calls && !message.tool_calls->empty()) {
          json parts = json::array();
          // Beside tool calls an empty text is left out; a message without calls keeps its text
          // part even when empty.
          if (!message.content.empty()) parts.push_back(json{{"text", message.content}});
          for (const auto& call : *message.tool_calls) {
            // A repeated id overwrites the earlier name, so a tool message resolves to the latest
            // call before it. This matters because the reply parser restarts its numbering at
            // "call_0" for each reply.
            call_names[call.id] = call.function.name;
            // The wire form holds arguments as text, while "args" carries a JSON value, hence the
            // conversion.
            parts.push_back(json{{"functionCall", json{{"args", arguments_value(call.function.arguments)},
                                                       {"name", call.function.name}}}});
          }
          contents.push_back(json{{"parts", std::move(parts)}, {"role", "model"}});
        } else {
          contents.push_back(json{{"parts", text_parts(message.content)}, {"role", "model"}});
        }
        break;
      // Tool messages were handled above and never get here; the case only completes the switch.
      case wire::Role::tool:
        break;
    }
  }
  // A conversation that ends in tool results has no later message to trigger the flush, and
  // without this call they would be lost.
  flush();

  json config = json::object();
  if (request.max_tokens) config["maxOutputTokens"] = *request.max_tokens;
  if (request.temperature) config["temperature"] = float_value(*request.temperature);
  if (request.top_p) config["topP"] = float_value(*request.top_p);
  if (request.top_k) config["topK"] = *request.top_k;
  if (request.stop && !request.stop->empty()) config["stopSequences"] = *request.stop;
  if (request.response_format) {
    // Plain JSON mode sets only the MIME type. A schema format sets the same type and adds the
    // schema itself; the rest of the spec is not sent.
    if (request.response_format->kind() == wire::ResponseFormatKind::json_object) {
      config["responseMimeType"] = "application/json";
    } else if (const wire::JsonSchemaSpec* spec = request.response_format->schema()) {
      config["responseMimeType"] = "application/json";
      config["responseSchema"] = spec->schema;
    }
  }
  // A top_logprobs count has no effect unless logprobs is true.
  if (request.logprobs.value_or(false)) {
    config["responseLogprobs"] = true;
    if (request.top_logprobs) config["logprobs"] = *request.top_logprobs;
  }
  config["thinkingConfig"] = json{{"thinkingBudget", 0}};

  json body{{"contents", std::move(contents)}, {"generationConfig", std::move(config)}};
  if (!system.empty()) body["system_instruction"] = json{{"parts", text_parts(system)}};
  if (request.tools && !request.tools->empty()) {
    // All functions share one tools entry: two tools give one element with two declarations.
    body["tools"] = json::array({json{{"functionDeclarations", build_tools_json(*request.tools)}}});
  }
  if (request.tool_choice) {
    json calling;
    if (const wire::ToolChoiceMode* mode = request.tool_choice->as_mode()) {
      switch (*mode) {
        case wire::ToolChoiceMode::none: calling = json{{"mode", "NONE"}}; break;
        case wire::ToolChoiceMode::auto_: calling = json{{"mode", "AUTO"}}; break;
        case wire::ToolChoiceMode::required: calling = json{{"mode", "ANY"}}; break;
      }
    } else if (const wire::NamedToolChoice* named = request.tool_choice->as_named()) {
      // Forcing one function is mode ANY narrowed to a single name. The name is not compared with
      // the declared tools here.
      calling = json{{"allowedFunctionNames", json::array({named->function.name})}, {"mode", "ANY"}};
    }
    body["toolConfig"] = json{{"functionCallingConfig", std::move(calling)}};
  }
  return body;
}

// Reads two parallel arrays: entry i of "topCandidates" lists the alternatives to entry i of
// "chosenCandidates". No chosen array gives nullopt, while an empty one gives a LogProbs with no
// tokens.
std::optional<wire::LogProbs> parse_logprobs(const json& candidate) {
  const json* result = member(candidate, "logprobsResult");
  const json* chosen = result ? member(*result, "chosenCandidates") : nullptr;
  if (chosen == nullptr || !chosen->is_array()) return std::nullopt;
  // result cannot be null here, since chosen was found inside it.
  const json* top = member(*result, "topCandidates");
  wire::LogProbs out;
  for (size_t i = 0; i < chosen->size(); ++i) {
    wire::TokenLogProb token;
    read_candidate_token((*chosen)[i], token);
    // The alternatives may be absent or shorter than the chosen list. With three chosen tokens and
    // two top entries, the third token is kept without alternatives.
    if (top != nullptr && top->is_array() && i < top->size()) {
      const json* alternatives = member((*top)[i], "candidates");
      if (alternatives != nullptr && alternatives->is_array()) {
        for (const auto& alt : *alternatives) {
          wire::TopLogProb entry;
          read_candidate_token(alt, entry);
          token.top_logprobs.push_back(std::move(entry));
        }
      }
    }
    out.content.push_back(std::move(token));
  }
  return out;
}

Result<wire::ChatResponse, InferenceError> parse_chat_response_json(std::string_view text, std::string_view model,
                                                                    std::string_view key) {
  auto parsed = core::json::parse_value_tree(text);
  if (!parsed.has_value()) {
    return std::unexpected(google_error("Google: invalid JSON response: " + parsed.error().message()));
  }
  const json& root = *parsed;
  // Tested before the candidates, so that a reply carrying an error reports the service's own
  // message and not a missing array.
  if (const json* error = member(root, "error")) {
    return std::unexpected(google_error(google_error_text("Google API error", *error)));
  }
  const json* candidates = member(root, "candidates");
  if (candidates == nullptr || !candidates->is_array()) {
    return std::unexpected(google_error("Google: missing or invalid 'candidates' array"));
  }
  if (candidates->empty()) return std::unexpected(google_error("Google: empty candidates array in response"));
  // Later candidates are ignored.
  const json& candidate = (*candidates)[0];
  // A candidate may lack its content (a blocked one does), but a candidate,
  // or a part, that is no object makes a reply of another shape, not an
  // empty answer.
  if (!candidate.is_object()) return std::unexpected(google_error("Google: malformed candidate in response"));

  wire::ChatChoice choice;
  choice.message.role = wire::Role::assistant;
  std::vector<wire::ToolCall> calls;
  const json* content = member(candidate, "content");
  const json* parts = content ? member(*content, "parts") : nullptr;
  if (parts != nullptr && parts->is_array()) {
    for (const auto& part : *parts) {
      if (!part.is_object()) return std::unexpected(google_error("Google: malformed candidate part in response"));
      // Text parts are joined with no separator, so "Hel" and "lo" give "Hello". A part with
      // neither text nor a function call is skipped.
      if (const auto piece = string_member(part, "text")) {
        choice.message.content += *piece;
      } else if (const json* function = member(part, "functionCall")) {
        wire::ToolCall call;
        // The number is the count of calls read so far, and text parts do not advance it: text, f,
        // g gives f "call_0" and g "call_1".
        call.id = "call_" + std::to_string(calls.size());
        call.function.name = std::string(string_member(*function, "name").value_or(""));
        const json* args = member(*function, "args");
        // Missing args become "{}", so the arguments text is still valid JSON for whoever parses
        // it.
        call.function.arguments = args ? core::json::to_compact_text(*args) : "{}";
        calls.push_back(std::move(call));
      }
    }
  }
  // Function calls outrank the reply's own reason: "STOP" together with a call still yields
  // tool_calls. With no calls and no reason string, finish_reason keeps its initial value.
  if (!calls.empty()) {
    choice.finish_reason = wire::FinishReason::tool_calls;
  } else if (const auto reason = string_member(candidate, "finishReason")) {
    if (*reason == "STOP") {
      choice.finish_reason = wire::FinishReason::stop;
    } else if (*reason == "MAX_TOKENS") {
      choice.finish_reason = wire::FinishReason::length;
    } else if (*reason == "SAFETY" || *reason == "RECITATION") {
      choice.finish_reason = wire::FinishReason::content_filter;
    } else {
      warn(kGoogleLogTarget, "Unknown finish reason from Google, defaulting to Stop", *reason, key);
      choice.finish_reason = wire::FinishReason::stop;
    }
  }
  // The move comes after the finish reason is settled, because that step tests whether calls is
  // empty.
  if (!calls.empty()) choice.message.tool_calls = std::move(calls);
  choice.logprobs = parse_logprobs(candidate);

  // The usage object may be absent, in which case the counts are 0.
  return single_choice_response(model, std::move(choice), member(root, "usageMetadata"), "promptTokenCount", "candidatesTokenCount");
}

}  // namespace google

}  // namespace morvex::inference::provider
