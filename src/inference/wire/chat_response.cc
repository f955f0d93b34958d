/*
 * Builds the codecs of a chat result's five records from compile-time tables. Each table ties JSON
 * keys to struct members, with flags for what may be missing, and the macros at the end turn the
 * tables into the member functions the header declares. The order of the fields in a table is also
 * the order they are written in.
 */
#include "inference/wire/chat_response.h"

#include "core/json/record_codec.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// A list that is written only when it holds something.
template <class Inner>
struct NonEmptyListKind : cj::ListKind<Inner> {
  // The member is a plain vector with no null state, so being empty has to stand for being absent.
  template <class T>
  static bool absent(const std::vector<T>& items) { return items.empty(); }
};

// Covers both directions: the key is dropped when there is no value, and an array may stop before
// it, so ["a", -0.5] is a TopLogProb without bytes.
constexpr auto kAbsentAtEnd = cj::left_out | cj::may_end_array;

constexpr auto kTopLogProb = cj::describe<TopLogProb>("TopLogProb", cj::field("token", &TopLogProb::token),
                                                      cj::field<F32Kind>("logprob", &TopLogProb::logprob),
                                                      cj::field("bytes", &TopLogProb::bytes, kAbsentAtEnd))
                                 .read(cj::ReadOrder::as_met)
                                 .repeats(cj::RepeatedFields::refused);

// For top_logprobs, defaulted turns a missing key into an empty list, while null_is_value hands a
// null to the list reader instead of treating it as missing.
constexpr auto kTokenLogProb =
    cj::describe<TokenLogProb>(
        "TokenLogProb", cj::field("token", &TokenLogProb::token),
        cj::field<F32Kind>("logprob", &TokenLogProb::logprob),
        cj::field("bytes", &TokenLogProb::bytes, kAbsentAtEnd),
        cj::field<NonEmptyListKind<cj::NestedKind<TopLogProb>>>("top_logprobs", &TokenLogProb::top_logprobs,
                                                                kAbsentAtEnd | cj::defaulted | cj::null_is_value))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kLogProbs = cj::describe<LogProbs>("LogProbs", cj::field("content", &LogProbs::content))
                               .read(cj::ReadOrder::as_met)
                               .repeats(cj::RepeatedFields::refused);

// finish_reason travels as a name from kFinishReasonNames, whose positions must follow the enum.
constexpr auto kChatChoice =
    cj::describe<ChatChoice>(
        "ChatChoice", cj::field("index", &ChatChoice::index), cj::field("message", &ChatChoice::message),
        cj::field<cj::UnitVariantKind<FinishReason, kFinishReasonNames>>("finish_reason", &ChatChoice::finish_reason),
        cj::field("logprobs", &ChatChoice::logprobs, kAbsentAtEnd))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kChatResponse =
    cj::describe<ChatResponse>("ChatResponse", cj::field("model", &ChatResponse::model),
                               cj::field("choices", &ChatResponse::choices), cj::field("usage", &ChatResponse::usage))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

// The enum value is the array index: tool_calls is 2 and gives "tool_calls". Reordering either
// list alone would change the names on the wire.
std::string_view name(FinishReason reason) { return kFinishReasonNames[static_cast<size_t>(reason)]; }

MORVEX_RECORD_CODECS_WITH_TREE(TopLogProb, kTopLogProb)
MORVEX_RECORD_CODECS_WITH_TREE(TokenLogProb, kTokenLogProb)
MORVEX_RECORD_CODECS_WITH_TREE(LogProbs, kLogProbs)
MORVEX_RECORD_CODECS_WITH_TREE(ChatChoice, kChatChoice)
MORVEX_RECORD_CODECS_WITH_TREE(ChatResponse, kChatResponse)

}  // namespace morvex::inference::wire
