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
//   read_list_of<Item>(value, read_item)     a JSON array, each element by read_item
//   read_record_list<R>(value, source)       a JSON array of records R, in order
//   read_text_list(value)                    a JSON array of strings
//   read_item_list_payload<P>(payload, source, variant, read_items)
//                                            a page whose only own key is `items`
//   read_counted_page_payload<P>(payload, source, variant, read_items)
//                                            `total_count`, `items`, then the page keys
//   payload_description(describe<P>(...))   the rules above, for a payload described once
//   read_described_payload<D>(payload, source)
//                                            a payload read from its description (an object only)
//   keyed_write_payload<P>("variant Output::<Variant>")
//                                            the description of `key` (Bytes or text), `effect`,
//                                            `commit` (required when P's commit is a receipt)
// Reader messages: "invalid type: <what>, expected struct variant Output::<Variant>",
// "duplicate field `<key>`", "missing field `<key>`", "invalid type: <what>, expected a sequence".
#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/record_codec.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/bytes.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/common/mutation_effect.h"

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

template <class Item, class ReadItem>
Result<std::vector<Item>, core::json::JsonReadError> read_list_of(const core::json::JsonContent& value,
                                                                  ReadItem&& read_item) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<Item> list;
  list.reserve(value.items.size());
  for (const auto& element : value.items) {
    MORVEX_ASSIGN_OR_RETURN(Item item, read_item(element));
    list.push_back(std::move(item));
  }
  return list;
}

template <class R>
Result<std::vector<R>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                   core::json::ContentSource source) {
  return core::json::ListKind<core::json::NestedKind<R>>::read(value, source);
}

inline Result<std::vector<std::string>, core::json::JsonReadError> read_text_list(
    const core::json::JsonContent& value) {
  return read_list_of<std::string>(value, [](const core::json::JsonContent& element) {
    return core::json::read_string(element);
  });
}

// The page keys are not declared: they are passed over here and read by
// PageInfo once the own keys are in.
inline constexpr std::array<core::json::FieldSpec, 1> kItemListPayloadKeys{{{"items", true}}};
inline constexpr std::array<core::json::FieldSpec, 2> kCountedPagePayloadKeys{{{"total_count", true}, {"items", true}}};

template <class Page, class ReadItems>
Result<Page, core::json::JsonReadError> read_item_list_payload(const core::json::JsonContent& payload,
                                                               core::json::ContentSource source,
                                                               std::string_view variant, ReadItems&& read_items) {
  namespace json = core::json;
  Page page;
  MORVEX_TRY(read_payload_keys(payload, variant, kItemListPayloadKeys,
                               [&](size_t, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
                                 MORVEX_ASSIGN_OR_RETURN(page.items, read_items(*value));
                                 return {};
                               }));
  MORVEX_ASSIGN_OR_RETURN(page.page, decltype(page.page)::deserialize(payload, source));
  return page;
}

template <class Page, class ReadItems>
Result<Page, core::json::JsonReadError> read_counted_page_payload(const core::json::JsonContent& payload,
                                                                  core::json::ContentSource source,
                                                                  std::string_view variant, ReadItems&& read_items) {
  namespace json = core::json;
  Page page;
  MORVEX_TRY(read_payload_keys(payload, variant, kCountedPagePayloadKeys,
                               [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
                                 if (key == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(page.total_count, json::read_u64(*value));
                                 } else {
                                   MORVEX_ASSIGN_OR_RETURN(page.items, read_items(*value));
                                 }
                                 return {};
                               }));
  MORVEX_ASSIGN_OR_RETURN(page.page, decltype(page.page)::deserialize(payload, source));
  return page;
}

// A required `commit` refuses null through the receipt's reader; an optional
// one takes null (nullptr here) and a missing key alike as absent.
inline Result<types::common::CommitReceipt, core::json::JsonReadError> read_payload_commit(
    const core::json::JsonContent* value, core::json::ContentSource source, const types::common::CommitReceipt*) {
  return types::common::CommitReceipt::deserialize(*value, source);
}
inline Result<std::optional<types::common::CommitReceipt>, core::json::JsonReadError> read_payload_commit(
    const core::json::JsonContent* value, core::json::ContentSource source,
    const std::optional<types::common::CommitReceipt>*) {
  return types::common::read_optional_receipt(value, source);
}

template <class Commit>
inline constexpr bool kPayloadCommitRequired = std::same_as<Commit, types::common::CommitReceipt>;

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
