// The Output payloads described once: the space, KV and document single
// writes, the event append and count, the branch deletion and the remote
// origin; and the pages of those families, read by one reader. Each description gives the payload's "data" writer (both writers,
// members in declaration order, an optional `commit` left out when absent,
// every other optional written as null) and its reader on the IPC client's
// road back (the rules of payload_reading.h), so the two cannot drift apart.
//
// API:
//   PayloadDescription<P>::kDescription   the description of payload P
//   DescribedPayload<P>                    P has one
//   write_payload_data(writer, payload)    what goes under "data"
//   read_struct_payload(payload, source, std::type_identity<P>{})   P a described payload or a named page
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_codec.h"
#include "core/result.h"
#include "executor/output/output_payloads.h"
#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

template <class P>
struct PayloadDescription {};

template <class P>
concept DescribedPayload = requires { PayloadDescription<P>::kDescription; };

template <>
struct PayloadDescription<SpaceCreateResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<SpaceCreateResult>(
      "variant Output::SpaceCreateResult", core::json::field("space", &SpaceCreateResult::space),
      core::json::field("effect", &SpaceCreateResult::effect),
      core::json::field("commit", &SpaceCreateResult::commit, core::json::left_out)));
};

template <>
struct PayloadDescription<SpaceDeleteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<SpaceDeleteResult>(
      "variant Output::SpaceDeleteResult", core::json::field("space", &SpaceDeleteResult::space),
      core::json::field("force", &SpaceDeleteResult::force),
      core::json::field("deleted_rows", &SpaceDeleteResult::deleted_rows),
      core::json::field("effect", &SpaceDeleteResult::effect),
      core::json::field("commit", &SpaceDeleteResult::commit, core::json::left_out)));
};

#define MORVEX_KEYED_WRITE_PAYLOAD(P)                                                                 \
  template <>                                                                                        \
  struct PayloadDescription<P> {                                                                     \
    static constexpr auto kDescription = keyed_write_payload<P>("variant Output::" #P);              \
  };
MORVEX_KEYED_WRITE_PAYLOAD(WriteResult)
MORVEX_KEYED_WRITE_PAYLOAD(DeleteResult)
MORVEX_KEYED_WRITE_PAYLOAD(JsonWriteResult)
MORVEX_KEYED_WRITE_PAYLOAD(JsonDeleteResult)
#undef MORVEX_KEYED_WRITE_PAYLOAD

template <>
struct PayloadDescription<EventAppendResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<EventAppendResult>(
      "variant Output::EventAppendResult", core::json::field("sequence", &EventAppendResult::sequence),
      core::json::field("event_type", &EventAppendResult::event_type),
      core::json::field("effect", &EventAppendResult::effect), core::json::field("commit", &EventAppendResult::commit)));
};

template <>
struct PayloadDescription<EventCount> {
  static constexpr auto kDescription = payload_description(
      core::json::describe<EventCount>("variant Output::EventCount", core::json::field("count", &EventCount::count)));
};

// No `commit` member: a branch deletion is a catalog change, not a data commit.
template <>
struct PayloadDescription<BranchDeleteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<BranchDeleteResult>(
      "variant Output::BranchDeleteResult", core::json::field("deleted", &BranchDeleteResult::deleted),
      core::json::field("effect", &BranchDeleteResult::effect),
      core::json::field("branch", &BranchDeleteResult::branch),
      core::json::field("generation_before", &BranchDeleteResult::generation_before),
      core::json::field("generation_after", &BranchDeleteResult::generation_after),
      core::json::field("cleanup", &BranchDeleteResult::cleanup)));
};

template <>
struct PayloadDescription<RemoteOriginResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<RemoteOriginResult>(
      "variant Output::RemoteOriginResult", core::json::field("origin", &RemoteOriginResult::origin)));
};

// The paged payloads of the same families: each is named once (its name
// appears in the reader's messages) and its items are read by their type:
// text, Bytes, or a record through its own reader.
template <class P>
struct PageName {};

template <class P>
struct PageShape {};
template <OutputKind K, class Item, class Cursor>
struct PageShape<Page<K, Item, Cursor>> {
  using ItemType = Item;
  static constexpr bool kCounted = false;
};
template <OutputKind K, class Item, class Cursor>
struct PageShape<CountedPage<K, Item, Cursor>> {
  using ItemType = Item;
  static constexpr bool kCounted = true;
};

#define MORVEX_NAMED_PAGE(P)                        \
  template <>                                       \
  struct PageName<P> {                              \
    static constexpr std::string_view kName = #P;   \
  };
MORVEX_NAMED_PAGE(SpaceList)
MORVEX_NAMED_PAGE(KeysPage)
MORVEX_NAMED_PAGE(KvScanResult)
MORVEX_NAMED_PAGE(SampleResult)
MORVEX_NAMED_PAGE(JsonListResult)
MORVEX_NAMED_PAGE(JsonScanResult)
MORVEX_NAMED_PAGE(JsonSampleResult)
MORVEX_NAMED_PAGE(JsonIndexList)
MORVEX_NAMED_PAGE(EventRecords)
MORVEX_NAMED_PAGE(EventRangeResult)
MORVEX_NAMED_PAGE(EventTypeList)
MORVEX_NAMED_PAGE(Branches)
#undef MORVEX_NAMED_PAGE

template <class P>
concept NamedPage = requires { PageName<P>::kName; };

template <class Item>
Result<std::vector<Item>, core::json::JsonReadError> read_page_items(const core::json::JsonContent& items,
                                                                     core::json::ContentSource source) {
  if constexpr (std::same_as<Item, std::string>) {
    return read_text_list(items);
  } else if constexpr (std::same_as<Item, Bytes>) {
    return types::common::read_bytes_list(items);
  } else {
    return read_record_list<Item>(items, source);
  }
}

template <NamedPage P>
Result<P, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                         core::json::ContentSource source, std::type_identity<P>) {
  auto read_items = [source](const core::json::JsonContent& items) {
    return read_page_items<typename PageShape<P>::ItemType>(items, source);
  };
  if constexpr (PageShape<P>::kCounted) {
    return read_counted_page_payload<P>(payload, source, PageName<P>::kName, read_items);
  } else {
    return read_item_list_payload<P>(payload, source, PageName<P>::kName, read_items);
  }
}

template <PayloadWriter W, class P>
void write_payload_data(W& writer, const P& payload) {
  if constexpr (DescribedPayload<P>) {
    core::json::write_record<PayloadDescription<P>::kDescription>(writer, payload);
  } else {
    payload.write_data(writer);
  }
}

template <DescribedPayload P>
Result<P, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                         core::json::ContentSource source, std::type_identity<P>) {
  return read_described_payload<PayloadDescription<P>::kDescription>(payload, source);
}

}  // namespace morvex::executor::output
