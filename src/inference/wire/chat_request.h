// One chat generation request, the `request` of `inference_generate`:
//   ChatRequest {messages?, prompt?, max_tokens?: u32, temperature?: f32, top_p?: f32,
//     stop?: [string], seed?: u64, frequency_penalty?: f32, presence_penalty?: f32,
//     logit_bias?: {token id: f32}, logprobs?: bool, top_logprobs?: u32,
//     response_format?, tools?: [Tool], tool_choice?, top_k?: u32, min_p?: f32,
//     typical_p?: f32, tfs_z?: f32, repeat_penalty?: f32, repeat_last_n?: u32,
//     mirostat?: Mirostat, grammar?: string, stop_token_ids?: [u32], model_config?}
//   Mirostat {mode: u8, tau: f32, eta: f32}      every field required
// Every request field is optional (absent and null alike none, none left out
// when written); the reader checks shapes and types only, and `validate`
// decides whether the request is complete. Read from buffered content or a
// value tree, object or array form (up to 25 elements), undeclared members
// skipped, a repeat refused the moment it is met. Floats are written as the
// shortest text that reads back to the same 32-bit value (in a value tree as
// the exact widening), non-finite as null; `logit_bias` in token-id order.
//
// API:
//   request.serialize(writer) / to_value_tree() / ChatRequest::deserialize(content, source) / (tree)
//   request.validate()     InvalidModelSpec: "request must set either `messages` or `prompt`",
//                          "set exactly one of `messages` or `prompt`, not both",
//                          "`messages` must not be empty"
#pragma once

#include <map>

#include "core/json/record_members.h"
#include "inference/error/inference_error.h"
#include "inference/wire/chat_message.h"
#include "inference/wire/model_config.h"
#include "inference/wire/response_format.h"
#include "inference/wire/tool.h"
#include "inference/wire/tool_choice.h"

namespace morvex::inference::wire {

struct Mirostat {
  uint8_t mode = 0;
  float tau = 0;
  float eta = 0;

  MORVEX_RECORD_MEMBERS(Mirostat);
};

struct ChatRequest {
  std::optional<std::vector<ChatMessage>> messages;
  std::optional<std::string> prompt;
  std::optional<uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  std::optional<uint64_t> seed;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::map<uint32_t, float>> logit_bias;
  std::optional<bool> logprobs;
  std::optional<uint32_t> top_logprobs;
  std::optional<ResponseFormat> response_format;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<uint32_t> top_k;
  std::optional<float> min_p;
  std::optional<float> typical_p;
  std::optional<float> tfs_z;
  std::optional<float> repeat_penalty;
  std::optional<uint32_t> repeat_last_n;
  std::optional<Mirostat> mirostat;
  std::optional<std::string> grammar;
  std::optional<std::vector<uint32_t>> stop_token_ids;
  std::optional<ModelConfig> model_config;

  Result<void, error::InferenceError> validate() const;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<ChatRequest, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<ChatRequest, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  // Floats compare by value (NaN never equal), like the wire values they hold.
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

}  // namespace morvex::inference::wire
