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
//   struct_variant_expectation(variant)      "struct variant Output::WriteResult"
//   read_payload_keys(payload, variant, keys, read)
//                                            read(key index, value or nullptr)
//   read_record_list<R>(value, source)       a JSON array of records R, in order
// Reader messages: "invalid type: <what>, expected struct variant Output::<Variant>",
// "duplicate field `<key>`", "missing field `<key>`", "invalid type: <what>, expected a sequence".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::output {

inline std::string struct_variant_expectation(std::string_view variant) {
  return "struct variant Output::" + std::string(variant);
}

inline Result<void, core::json::JsonReadError> read_payload_keys(const core::json::JsonContent& payload,
                                                                 std::string_view variant,
                                                                 std::span<const core::json::FieldSpec> keys,
                                                                 const core::json::FieldRead& read) {
  namespace json = core::json;
  if (payload.kind != json::JsonContent::Kind::map)
    return std::unexpected(
        json::JsonReadError(json::invalid_type_message(json::describe(payload), struct_variant_expectation(variant))));
  // An object never takes the array path, so the source and the element
  // minimum play no part here.
  return json::read_record_fields(payload, keys, variant, json::ContentSource::value_tree,
                                  json::RepeatedFields::refused, 0, read);
}

template <class Record>
Result<std::vector<Record>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                        core::json::ContentSource source) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<Record> records;
  records.reserve(value.items.size());
  for (const auto& element : value.items) {
    MORVEX_ASSIGN_OR_RETURN(Record record, Record::deserialize(element, source));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace morvex::executor::output
