#include "inference/wire/chat_request.h"

#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

using R = ChatRequest;
using OptF32 = cj::OptionalKind<F32Kind>;
constexpr auto kOptional = cj::left_out | cj::may_end_array;

constexpr auto kMirostat = cj::describe<Mirostat>("Mirostat", cj::field("mode", &Mirostat::mode),
                                                  cj::field<F32Kind>("tau", &Mirostat::tau),
                                                  cj::field<F32Kind>("eta", &Mirostat::eta))
                               .read(cj::ReadOrder::as_met)
                               .repeats(cj::RepeatedFields::refused);

constexpr auto kChatRequest =
    cj::describe<R>(
        "ChatRequest", cj::field("messages", &R::messages, kOptional), cj::field("prompt", &R::prompt, kOptional),
        cj::field("max_tokens", &R::max_tokens, kOptional),
        cj::field<OptF32>("temperature", &R::temperature, kOptional),
        cj::field<OptF32>("top_p", &R::top_p, kOptional), cj::field("stop", &R::stop, kOptional),
        cj::field("seed", &R::seed, kOptional),
        cj::field<OptF32>("frequency_penalty", &R::frequency_penalty, kOptional),
        cj::field<OptF32>("presence_penalty", &R::presence_penalty, kOptional),
        cj::field<cj::OptionalKind<LogitBiasKind>>("logit_bias", &R::logit_bias, kOptional),
        cj::field("logprobs", &R::logprobs, kOptional), cj::field("top_logprobs", &R::top_logprobs, kOptional),
        cj::field("response_format", &R::response_format, kOptional), cj::field("tools", &R::tools, kOptional),
        cj::field("tool_choice", &R::tool_choice, kOptional), cj::field("top_k", &R::top_k, kOptional),
        cj::field<OptF32>("min_p", &R::min_p, kOptional), cj::field<OptF32>("typical_p", &R::typical_p, kOptional),
        cj::field<OptF32>("tfs_z", &R::tfs_z, kOptional),
        cj::field<OptF32>("repeat_penalty", &R::repeat_penalty, kOptional),
        cj::field("repeat_last_n", &R::repeat_last_n, kOptional), cj::field("mirostat", &R::mirostat, kOptional),
        cj::field("grammar", &R::grammar, kOptional), cj::field("stop_token_ids", &R::stop_token_ids, kOptional),
        cj::field("model_config", &R::model_config, kOptional))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(Mirostat, kMirostat)
MORVEX_RECORD_CODECS_WITH_TREE(ChatRequest, kChatRequest)

Result<void, error::InferenceError> ChatRequest::validate() const {
  if (!messages) {
    if (!prompt) return std::unexpected(error::InferenceError::invalid_model_spec(
                     "request must set either `messages` or `prompt`"));
    return {};
  }
  if (prompt)
    return std::unexpected(
        error::InferenceError::invalid_model_spec("set exactly one of `messages` or `prompt`, not both"));
  if (messages->empty())
    return std::unexpected(error::InferenceError::invalid_model_spec("`messages` must not be empty"));
  return {};
}

}  // namespace morvex::inference::wire
