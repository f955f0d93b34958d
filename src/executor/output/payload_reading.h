// The rules every reader of a struct-shaped Output payload shares, on the
// IPC client's road back from the owner's JSON to an Output: the payload must
// be an object (an array is refused even when its elements would fit the keys
// by position); its own keys are read as they are met (so a wrongly typed
// value under the key met first is the one reported), keys it does not
// declare are passed over unread (the page keys among them, which the paged
// readers hand to PageInfo afterwards), and the first missing required key
// is reported in declaration order. A key repeated in buffered text is
// refused; a value tree holds each key once.
//
// API:
//   read_record_list<R>(value, source)       a JSON array of records R, in order
//   payload_description(describe<P>(...))   the rules above, for a payload described once
//   read_described_payload<D>(payload, source)
//                                            a payload read from its description (an object only)
//   keyed_write_payload<P>("variant Output::<Variant>")
//                                            the description of `key` (Bytes or text), `effect`,
//                                            `commit` (required when P's commit is a receipt)
// Reader messages: "invalid type: <what>, expected struct variant Output::<Variant>",
// "duplicate field `<key>`", "missing field `<key>`", "invalid type: <what>, expected a sequence".
#pragma once

#include "core/json/record_codec.h"
#include "executor/types/common/bytes.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"

namespace morvex::executor::output {

// A payload's own description is named "variant Output::<Variant>".
template <class D>
constexpr auto payload_description(D description) {
  return description.read(core::json::ReadOrder::as_met).repeats(core::json::RepeatedFields::refused);
}

template <const auto& D>
Result<core::json::DescribedRecord<D>, core::json::JsonReadError> read_described_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source) {
  namespace json = core::json;
  if (payload.kind != json::JsonContent::Kind::map)
    return std::unexpected(
        json::JsonReadError(json::invalid_type_message(json::describe(payload), "struct " + std::string(D.name))));
  return json::read_record<D>(payload, source);
}

template <class R>
Result<std::vector<R>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                   core::json::ContentSource source) {
  return core::json::ListKind<core::json::NestedKind<R>>::read(value, source);
}

// `key` (Bytes in the KV results, text in the document results), `effect`,
// `commit` (required where the payload's commit is a receipt, none when left
// out or null where it is optional; left out when written absent).
template <class Write>
constexpr auto keyed_write_payload(std::string_view variant) {
  namespace json = core::json;
  return payload_description(json::describe<Write>(variant, json::field("key", &Write::key),
                                                   json::field("effect", &Write::effect),
                                                   json::field("commit", &Write::commit, json::left_out)));
}

}  // namespace morvex::executor::output
