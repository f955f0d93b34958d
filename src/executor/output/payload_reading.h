// The rules every reader of a struct-shaped Output payload shares, on the
// IPC client's road back from the owner's JSON to an Output: the payload must
// be an object (an array is refused even when its elements would fit the keys
// by position); its own keys are read as they are met (so a wrongly typed
// value under the key met first is the one reported), keys it does not
// declare are passed over unread (the page keys among them, which the paged
// readers hand to PageInfo afterwards), and the first missing required key
// is reported in declaration order. A key repeated in buffered text is
// refused; a value tree holds each key once. The description gives the last
// three (the rule every result record shares, result_record); the reader
// below adds the first.
//
// API:
//   read_described_payload<D>(payload, source)   a payload read from its description (an object only)
// Reader messages: "invalid type: <what>, expected struct variant Output::<Variant>",
// "duplicate field `<key>`", "missing field `<key>`".
#pragma once

#include "core/json/record_codec.h"

namespace morvex::executor::output {

template <const auto& D>
Result<core::json::DescribedRecord<D>, core::json::JsonReadError> read_described_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source) {
  namespace json = core::json;
  if (payload.kind != json::JsonContent::Kind::map)
    return std::unexpected(
        json::JsonReadError(json::invalid_type_message(json::describe(payload), "struct " + std::string(D.name))));
  return json::read_record<D>(payload, source);
}

}  // namespace morvex::executor::output
