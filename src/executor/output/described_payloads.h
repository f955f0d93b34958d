// The Output payloads described once: the space, KV, document and vector
// single writes, the event append and count, the branch deletion and the
// remote origin; every page (its own members described, then the page
// members), read by one reader for the pages named here; and every
// single-value payload, written through its value's field kind. Each
// description gives the payload's "data" writer (both writers, members in
// declaration order, an optional `commit` left out when absent, every other
// optional written as null) and its reader on the IPC client's road back
// (the rules of payload_reading.h), so the two cannot drift apart.
//
// API:
//   PayloadDescription<P>::kDescription   the description of payload P
//   DescribedPayload<P>                    P has one
//   kPageDescription<P>                    page P: `total_count` of a counted page, `items`, the page members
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

// `collection`, `key`, `effect`, `commit`, then `vector_revision` unless the
// kind has none. A u64 revision and a receipt commit are required and always
// written; their optional forms take null and a missing key alike as none
// and are left out when none.
template <class Write>
constexpr auto vector_key_write_payload(std::string_view variant) {
  namespace json = core::json;
  auto describe_with = [variant](auto... revision) {
    return payload_description(json::describe<Write>(
        variant, json::field("collection", &Write::collection), json::field("key", &Write::key),
        json::field("effect", &Write::effect), json::field("commit", &Write::commit, json::left_out), revision...));
  };
  if constexpr (std::same_as<decltype(Write::vector_revision), NoRevision>) {
    return describe_with();
  } else {
    return describe_with(json::field("vector_revision", &Write::vector_revision, json::left_out));
  }
}

#define MORVEX_VECTOR_KEY_WRITE_PAYLOAD(P)                                                            \
  template <>                                                                                        \
  struct PayloadDescription<P> {                                                                     \
    static constexpr auto kDescription = vector_key_write_payload<P>("variant Output::" #P);         \
  };
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorWriteResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorMetadataUpdateResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorEmbeddingUpdateResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorDeleteResult)
#undef MORVEX_VECTOR_KEY_WRITE_PAYLOAD

template <>
struct PayloadDescription<VectorBulkDeleteResult> {
  static constexpr auto kDescription = payload_description(core::json::describe<VectorBulkDeleteResult>(
      "variant Output::VectorBulkDeleteResult", core::json::field("collection", &VectorBulkDeleteResult::collection),
      core::json::field("effect", &VectorBulkDeleteResult::effect),
      core::json::field("commit", &VectorBulkDeleteResult::commit, core::json::left_out)));
};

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

// The paged payloads: a page read back here is named once (its name appears
// in the reader's messages); its items are read by their type's field kind:
// text, Bytes, or a record through its own reader. The page members are a
// flattened member of the description, written after `items` into the same
// object and read by PageInfo from the members the page's own fields leave.
template <class P>
struct PageName {};

template <class P>
struct PageShape {
  static constexpr bool kIsPage = false;
};
template <OutputKind K, class Item, class Cursor>
struct PageShape<Page<K, Item, Cursor>> {
  static constexpr bool kIsPage = true;
};
template <OutputKind K, class Item, class Cursor>
struct PageShape<CountedPage<K, Item, Cursor>> {
  static constexpr bool kIsPage = true;
};

// A page read back by the one page reader, named as its Output variant
// (the graph pages are named in graph_payload_readers.h).
#define MORVEX_NAMED_PAGE(P)                                              \
  template <>                                                             \
  struct PageName<P> {                                                    \
    static constexpr std::string_view kName = "variant Output::" #P;      \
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
MORVEX_NAMED_PAGE(VectorKeyPage)
MORVEX_NAMED_PAGE(VectorScanResult)
MORVEX_NAMED_PAGE(VectorSampleResult)
MORVEX_NAMED_PAGE(VectorCollectionList)
MORVEX_NAMED_PAGE(InferenceModels)

template <class P>
concept NamedPage = requires { PageName<P>::kName; };

template <class P>
constexpr std::string_view page_name() {
  if constexpr (NamedPage<P>) {
    return PageName<P>::kName;
  } else {
    return "Page";  // written only: its reader is its family's own
  }
}

template <class P>
constexpr auto page_description() {
  namespace json = core::json;
  using Members = PageMembersKind<std::remove_cvref_t<decltype(*P{}.page.cursor())>>;
  if constexpr (requires { &P::total_count; }) {
    return payload_description(json::describe<P>(page_name<P>(), json::field("total_count", &P::total_count),
                                                 json::field("items", &P::items),
                                                 json::field<Members>("page", &P::page)));
  } else {
    return payload_description(
        json::describe<P>(page_name<P>(), json::field("items", &P::items), json::field<Members>("page", &P::page)));
  }
}

template <class P>
inline constexpr auto kPageDescription = page_description<P>();

template <NamedPage P>
Result<P, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                         core::json::ContentSource source, std::type_identity<P>) {
  return read_described_payload<kPageDescription<P>>(payload, source);
}

template <class T>
struct SingleValueShape {
  static constexpr bool kIsSingle = false;
};
template <OutputKind K, class T>
struct SingleValueShape<SingleValue<K, T>> {
  static constexpr bool kIsSingle = true;
  using Value = T;
};

template <PayloadWriter W, class P>
void write_payload_data(W& writer, const P& payload) {
  namespace json = core::json;
  if constexpr (DescribedPayload<P>) {
    json::write_record<PayloadDescription<P>::kDescription>(writer, payload);
  } else if constexpr (SingleValueShape<P>::kIsSingle) {
    json::KindOf<typename SingleValueShape<P>::Value>::write(writer, payload.value);
  } else {
    static_assert(PageShape<P>::kIsPage, "an Output payload is described, a single value or a page");
    json::write_record<kPageDescription<P>>(writer, payload);
  }
}

template <DescribedPayload P>
Result<P, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                         core::json::ContentSource source, std::type_identity<P>) {
  return read_described_payload<PayloadDescription<P>::kDescription>(payload, source);
}

}  // namespace morvex::executor::output
