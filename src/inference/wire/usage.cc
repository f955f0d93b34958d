/*
 * Binds the three token counts through one description, which the codecs and the tree overload of
 * write_json share.
 */
#include "inference/wire/usage.h"

#include "core/json/record_codec.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// Order matters for the array form: [3,5,8] reads as prompt 3, completion 5, total 8.
constexpr auto kUsage =
    cj::describe<Usage>("Usage", cj::field("prompt_tokens", &Usage::prompt_tokens),
                        cj::field("completion_tokens", &Usage::completion_tokens),
                        cj::field("total_tokens", &Usage::total_tokens))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(Usage, kUsage)

void Usage::write_json(cj::JsonTreeWriter& writer) const { cj::write_record<kUsage>(writer, *this); }

}  // namespace morvex::inference::wire
