// The result of one chat generation ("inference_generation"):
//   ChatResponse {model, choices: [ChatChoice], usage: Usage}
//   ChatChoice   {index: u32, message: ChatMessage, finish_reason: FinishReason, logprobs?: LogProbs}
//   FinishReason: "stop" | "length" | "tool_calls" | "content_filter" | "cancelled"
//   LogProbs     {content: [TokenLogProb]}
//   TokenLogProb {token, logprob: f32, bytes?: [u8], top_logprobs: [TopLogProb] = []}
//   TopLogProb   {token, logprob: f32, bytes?: [u8]}
// Written as compact text in this member order (floats as the shortest text
// that reads back to the same 32-bit value, non-finite as null) or as a
// value tree (floats widened); absent `logprobs` and `bytes` and an empty
// `top_logprobs` are left out. Read back on the IPC client from buffered
// content or a value tree, object or array form, undeclared members skipped,
// a repeat refused when met; a null `top_logprobs` is refused.
//
// API (each record): serialize(writer), to_value_tree(), deserialize(content, source), deserialize(tree)
//   name(reason), kFinishReasonNames
#pragma once

#include <array>

#include "core/json/record_members.h"
#include "inference/wire/chat_message.h"
#include "inference/wire/usage.h"

namespace morvex::inference::wire {

enum class FinishReason : uint8_t { stop, length, tool_calls, content_filter, cancelled };
inline constexpr std::array<std::string_view, 5> kFinishReasonNames{"stop", "length", "tool_calls", "content_filter",
                                                                    "cancelled"};
std::string_view name(FinishReason reason);

struct TopLogProb {
  std::string token;
  float logprob = 0;
  std::optional<std::vector<uint8_t>> bytes;
  MORVEX_RECORD_MEMBERS(TopLogProb);
};

struct TokenLogProb {
  std::string token;
  float logprob = 0;
  std::optional<std::vector<uint8_t>> bytes;
  std::vector<TopLogProb> top_logprobs;
  MORVEX_RECORD_MEMBERS(TokenLogProb);
};

struct LogProbs {
  std::vector<TokenLogProb> content;
  MORVEX_RECORD_MEMBERS(LogProbs);
};

struct ChatChoice {
  uint32_t index = 0;
  ChatMessage message;
  FinishReason finish_reason = FinishReason::stop;
  std::optional<LogProbs> logprobs;
  MORVEX_RECORD_MEMBERS(ChatChoice);
};

struct ChatResponse {
  std::string model;
  std::vector<ChatChoice> choices;
  Usage usage;
  MORVEX_RECORD_MEMBERS(ChatResponse);
};

}  // namespace morvex::inference::wire
