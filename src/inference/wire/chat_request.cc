/*
 * Describes the chat request and its Mirostat part as field tables, from which the macros define
 * reading and writing, and adds a separate completeness test. The request table lets every member
 * be absent, so a request that was read without error may still be unusable; validate has to be
 * called to learn whether it gives its input in exactly one way.
 */
#include "inference/wire/chat_request.h"

#include "core/json/record_codec.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

using R = ChatRequest;
using OptF32 = cj::OptionalKind<F32Kind>;
// Shared by every entry of the request table: an empty member is left out when written, and the
// array form may stop before it.
constexpr auto kRequestOptional = cj::left_out | cj::may_end_array;

constexpr auto kMirostat = cj::describe<Mirostat>("Mirostat", cj::field("mode", &Mirostat::mode),
                                                  cj::field<F32Kind>("tau", &Mirostat::tau),
                                                  cj::field<F32Kind>("eta", &Mirostat::eta))
                               .read(cj::ReadOrder::as_met)
                               .repeats(cj::RepeatedFields::refused);

// Entry order is both the written order and the position in the array form, so a member inserted
// in the middle shifts the meaning of every later array element. The float members name their kind
// explicitly to get the 32-bit number handling.
constexpr auto kChatRequest =
    cj::describe<R>(
        "ChatRequest", cj::field("messages", &R::messages, kRequestOptional), cj::field("prompt", &R::prompt, kRequestOptional),
        cj::field("max_tokens", &R::max_tokens, kRequestOptional),
        cj::field<OptF32>("temperature", &R::temperature, kRequestOptional),
        cj::field<OptF32>("top_p", &R::top_p, kRequestOptional), cj::field("stop", &R::stop, kRequestOptional),
        cj::field("seed", &R::seed, kRequestOptional),
        cj::field<OptF32>("frequency_penalty", &R::frequency_penalty, kRequestOptional),
        cj::field<OptF32>("presence_penalty", &R::presence_penalty, kRequestOptional),
        cj::field<cj::OptionalKind<LogitBiasKind>>("logit_bias", &R::logit_bias, kRequestOptional),
        cj::field("logprobs", &R::logprobs, kRequestOptional), cj::field("top_logprobs", &R::top_logprobs, kRequestOptional),
        cj::field("response_format", &R::response_format, kRequestOptional), cj::field("tools", &R::tools, kRequestOptional),
        cj::field("tool_choice", &R::tool_choice, kRequestOptional), cj::field("top_k", &R::top_k, kRequestOptional),
        cj::field<OptF32>("min_p", &R::min_p, kRequestOptional), cj::field<OptF32>("typical_p", &R::typical_p, kRequestOptional),
        cj::field<OptF32>("tfs_z", &R::tfs_z, kRequestOptional),
        cj::field<OptF32>("repeat_penalty", &R::repeat_penalty, kRequestOptional),
        cj::field("repeat_last_n", &R::repeat_last_n, kRequestOptional), cj::field("mirostat", &R::mirostat, kRequestOptional),
        cj::field("grammar", &R::grammar, kRequestOptional), cj::field("stop_token_ids", &R::stop_token_ids, kRequestOptional),
        cj::field("model_config", &R::model_config, kRequestOptional))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(Mirostat, kMirostat)
MORVEX_RECORD_CODECS_WITH_TREE(ChatRequest, kChatRequest)

Result<void, error::InferenceError> ChatRequest::validate() const {
  if (!messages) {
    // Only presence counts here: an empty prompt string passes.
    if (!prompt) return std::unexpected(error::InferenceError::invalid_model_spec(
                     "request must set either `messages` or `prompt`"));
    return {};
  }
  // Tested before emptiness, so an empty `messages` list together with a prompt is reported as
  // both being set.
  if (prompt)
    return std::unexpected(
        error::InferenceError::invalid_model_spec("set exactly one of `messages` or `prompt`, not both"));
  // Reached only with `messages` set and no prompt, so an empty list would leave nothing to
  // generate from.
  if (messages->empty())
    return std::unexpected(error::InferenceError::invalid_model_spec("`messages` must not be empty"));
  return {};
}

}  // namespace morvex::inference::wire
