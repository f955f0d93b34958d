// The Output payloads described once: the space, KV, document, vector and
// graph single writes, the event append and count, the branch deletion and
// the remote origin; every page (its own members described, then the page
// members), read by one reader for the pages named here; and every
// single-value payload, written through its value's field kind. Each
// description gives the payload's "data" writer (both writers, members in
// declaration order, an optional `commit` left out when absent, every other
// optional written as null) and its reader on the IPC client's road back
// (the rules of payload_reading.h), so the two cannot drift apart. What a
// reader takes is its description's: a required receipt (put, set, append,
// vector upsert) refuses a missing or null `commit`, an optional one reads
// both as none; a page's present cursor counts whatever its value (0 and the
// empty text included) and is not compared with its items.
//
// API:
//   PayloadDescription<P>::kDescription   the description of payload P
//   MORVEX_OUTPUT_PAYLOAD(P, json::field("name", &R::member)...)   describes P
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

namespace json = core::json;

// P's description, its fields naming their members through `R`; or, with
// _AS, a description built by a helper over `R`.
#define MORVEX_OUTPUT_PAYLOAD_AS(P, description)     \
  template <>                                         \
  struct PayloadDescription<P> {                      \
    using R = P;                                      \
    static constexpr auto kDescription = description; \
  }
#define MORVEX_OUTPUT_PAYLOAD(P, ...) \
  MORVEX_OUTPUT_PAYLOAD_AS(P, payload_description(json::describe<R>("variant Output::" #P, __VA_ARGS__)))

MORVEX_OUTPUT_PAYLOAD(SpaceCreateResult, json::field("space", &R::space), json::field("effect", &R::effect),
                      json::field("commit", &R::commit, json::left_out));

MORVEX_OUTPUT_PAYLOAD(SpaceDeleteResult, json::field("space", &R::space), json::field("force", &R::force),
                      json::field("deleted_rows", &R::deleted_rows), json::field("effect", &R::effect),
                      json::field("commit", &R::commit, json::left_out));

#define MORVEX_KEYED_WRITE_PAYLOAD(P) MORVEX_OUTPUT_PAYLOAD_AS(P, keyed_write_payload<R>("variant Output::" #P));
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

#define MORVEX_VECTOR_KEY_WRITE_PAYLOAD(P) \
  MORVEX_OUTPUT_PAYLOAD_AS(P, vector_key_write_payload<R>("variant Output::" #P));
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorWriteResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorMetadataUpdateResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorEmbeddingUpdateResult)
MORVEX_VECTOR_KEY_WRITE_PAYLOAD(VectorDeleteResult)
#undef MORVEX_VECTOR_KEY_WRITE_PAYLOAD

MORVEX_OUTPUT_PAYLOAD(VectorBulkDeleteResult, json::field("collection", &R::collection),
                      json::field("effect", &R::effect), json::field("commit", &R::commit, json::left_out));

MORVEX_OUTPUT_PAYLOAD(EventAppendResult, json::field("sequence", &R::sequence),
                      json::field("event_type", &R::event_type), json::field("effect", &R::effect),
                      json::field("commit", &R::commit));

MORVEX_OUTPUT_PAYLOAD(EventCount, json::field("count", &R::count));

// No `commit` member: a branch deletion is a catalog change, not a data commit.
MORVEX_OUTPUT_PAYLOAD(BranchDeleteResult, json::field("deleted", &R::deleted), json::field("effect", &R::effect),
                      json::field("branch", &R::branch), json::field("generation_before", &R::generation_before),
                      json::field("generation_after", &R::generation_after), json::field("cleanup", &R::cleanup));

MORVEX_OUTPUT_PAYLOAD(RemoteOriginResult, json::field("origin", &R::origin));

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
// (the graph pages below).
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

// The graph writes (a receipt required for a node, an edge, a graph and an
// ontology type written; a delete's element texts and receipt left out when
// absent, any combination kept as sent), the batch write (`graph`, then the
// batch result's members flat in the same object, read once `graph` is in)
// and the graph pages.
MORVEX_OUTPUT_PAYLOAD(GraphCreateResult, json::field("info", &R::info), json::field("effect", &R::effect),
                      json::field("commit", &R::commit));

MORVEX_OUTPUT_PAYLOAD(GraphNodeWriteResult, json::field("graph", &R::graph), json::field("node_id", &R::node_id),
                      json::field("effect", &R::effect), json::field("commit", &R::commit));

MORVEX_OUTPUT_PAYLOAD(GraphEdgeWriteResult, json::field("graph", &R::graph), json::field("src", &R::src),
                      json::field("edge_type", &R::edge_type), json::field("dst", &R::dst),
                      json::field("effect", &R::effect), json::field("commit", &R::commit));

MORVEX_OUTPUT_PAYLOAD(GraphDeleteResult, json::field("graph", &R::graph),
                      json::field("node_id", &R::node_id, json::left_out), json::field("src", &R::src, json::left_out),
                      json::field("edge_type", &R::edge_type, json::left_out),
                      json::field("dst", &R::dst, json::left_out), json::field("effect", &R::effect),
                      json::field("commit", &R::commit, json::left_out));

template <OutputKind K, class Commit>
struct PayloadDescription<GraphOntologyTypeResult<K, Commit>> {
  using R = GraphOntologyTypeResult<K, Commit>;
  static constexpr auto kDescription = payload_description(json::describe<R>(
      K == OutputKind::graph_ontology_write_result ? "variant Output::GraphOntologyWriteResult"
                                                   : "variant Output::GraphOntologyDeleteResult",
      json::field("graph", &R::graph), json::field("kind", &R::kind), json::field("type_name", &R::type_name),
      json::field("effect", &R::effect), json::field("commit", &R::commit, json::left_out)));
};

MORVEX_OUTPUT_PAYLOAD(GraphBulkInsertResult, json::field("graph", &R::graph),
                      json::field("nodes_inserted", &R::nodes_inserted),
                      json::field("edges_inserted", &R::edges_inserted), json::field("commits", &R::commits),
                      json::field("commit", &R::commit, json::left_out));

MORVEX_OUTPUT_PAYLOAD(GraphDeletePolicyResult, json::field("policy", &R::policy), json::field("effect", &R::effect),
                      json::field("commit", &R::commit, json::left_out));

MORVEX_OUTPUT_PAYLOAD(GraphOntologyFreezeResult, json::field("graph", &R::graph),
                      json::field("object_types", &R::object_types), json::field("link_types", &R::link_types),
                      json::field("commit", &R::commit));

MORVEX_OUTPUT_PAYLOAD(GraphBatchWriteResult, json::field("graph", &R::graph),
                      json::field<json::FlattenedKind<decltype(R::batch)>>("batch", &R::batch));

MORVEX_NAMED_PAGE(GraphNamePage)
MORVEX_NAMED_PAGE(GraphNodePage)
MORVEX_NAMED_PAGE(GraphSampleResult)
MORVEX_NAMED_PAGE(GraphNeighborPage)
MORVEX_NAMED_PAGE(GraphBindingPage)

}  // namespace morvex::executor::output
