// The Output payloads' "data", written and read back from descriptions:
// the shapes several kinds share are described once here (a page:
// `total_count` of a counted page, `items`, then the page members flat in
// the same object; the keyed and vector single writes; the ontology type
// writes), every other struct payload in its family's .cc
// (MORVEX_OUTPUT_PAYLOAD), and a single value is written through its value's
// field kind. Each description is named as its Output variant, the kind's
// name in upper camel case ("variant Output::SpaceList"), and gives both
// writers (members in declaration order, an optional `commit` left out when
// absent, every other optional written as null) and the reader on the IPC
// client's road back (the rules of payload_reading.h), so the two cannot
// drift apart. A required receipt (put, set, append, vector upsert) refuses a
// missing or null `commit`, an optional one reads both as none; a page's
// present cursor counts whatever its value (0 and the empty text included)
// and is not compared with its items.
//
// API:
//   MORVEX_OUTPUT_PAYLOAD(P, MORVEX_FIELD(member)...)   in a family's .cc: P's description
//                                          and the members MORVEX_PAYLOAD_MEMBERS declares
//   write_payload_data(writer, payload)    what goes under "data"
//   read_struct_payload(payload, source, std::type_identity<P>{})   P a struct payload or a page
#pragma once

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/record_codec.h"
#include "executor/output/output_payloads.h"
#include "executor/output/payload_reading.h"
#include "executor/types/common/described_record_members.h"

namespace morvex::executor::output {

namespace json = core::json;

#define MORVEX_OUTPUT_KIND_NAME(name) #name,
inline constexpr std::string_view kOutputKindNames[] = {MORVEX_OUTPUT_KINDS(MORVEX_OUTPUT_KIND_NAME)};
#undef MORVEX_OUTPUT_KIND_NAME

template <OutputKind K>
inline constexpr auto kVariantText = [] {
  constexpr std::string_view kPrefix = "variant Output::";
  constexpr std::string_view kKindName = kOutputKindNames[static_cast<size_t>(K)];
  std::array<char, kPrefix.size() + kKindName.size()> text{};
  size_t size = 0;
  for (char c : kPrefix) text[size++] = c;
  for (size_t i = 0; i < kKindName.size(); ++i) {
    const bool word_start = i == 0 || kKindName[i - 1] == '_';
    if (kKindName[i] != '_') text[size++] = word_start ? static_cast<char>(kKindName[i] - 'a' + 'A') : kKindName[i];
  }
  return std::pair{text, size};
}();

template <OutputKind K>
inline constexpr std::string_view kVariantName{kVariantText<K>.first.data(), kVariantText<K>.second};

// A payload described by its fields, named as its variant, read by the
// rule every result record shares.
template <class P, class... Fields>
constexpr auto payload_description(Fields... fields) {
  return types::common::result_record(json::describe<P>(kVariantName<P::kKind>, fields...));
}

template <class P>
struct PayloadDescription {};

template <OutputKind K, class Item, class Cursor>
struct PayloadDescription<Page<K, Item, Cursor>> {
  using R = Page<K, Item, Cursor>;
  static constexpr auto kDescription =
      payload_description<R>(MORVEX_FIELD(items), json::field<PageMembersKind<Cursor>>("page", &R::page));
};

template <OutputKind K, class Item, class Cursor>
struct PayloadDescription<CountedPage<K, Item, Cursor>> {
  using R = CountedPage<K, Item, Cursor>;
  static constexpr auto kDescription = payload_description<R>(
      MORVEX_FIELD(total_count), MORVEX_FIELD(items), json::field<PageMembersKind<Cursor>>("page", &R::page));
};

// A receipt `commit` is required and always written; its optional form takes
// null and a missing key alike as none and is left out when none.
template <OutputKind K, class Key, class Commit>
struct PayloadDescription<KeyedWriteResult<K, Key, Commit>> {
  using R = KeyedWriteResult<K, Key, Commit>;
  static constexpr auto kDescription =
      payload_description<R>(MORVEX_FIELD(key), MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out));
};

// So is a u64 `vector_revision` and its optional form; a deletion has none.
template <OutputKind K, class Commit, class Revision>
struct PayloadDescription<VectorKeyWriteResult<K, Commit, Revision>> {
  using R = VectorKeyWriteResult<K, Commit, Revision>;
  static constexpr auto kDescription =
      payload_description<R>(MORVEX_FIELD(collection), MORVEX_FIELD(key), MORVEX_FIELD(effect),
                             MORVEX_FIELD(commit, json::left_out), MORVEX_FIELD(vector_revision, json::left_out));
};

template <OutputKind K, class Commit>
struct PayloadDescription<VectorKeyWriteResult<K, Commit, NoRevision>> {
  using R = VectorKeyWriteResult<K, Commit, NoRevision>;
  static constexpr auto kDescription = payload_description<R>(
      MORVEX_FIELD(collection), MORVEX_FIELD(key), MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out));
};

template <OutputKind K, class Commit>
struct PayloadDescription<GraphOntologyTypeResult<K, Commit>> {
  using R = GraphOntologyTypeResult<K, Commit>;
  static constexpr auto kDescription =
      payload_description<R>(MORVEX_FIELD(graph), MORVEX_FIELD(kind), MORVEX_FIELD(type_name),
                             MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out));
};

template <class P>
concept OwnDescribedPayload = requires { &P::read_data; };
template <class P>
concept SharedShapePayload = requires { PayloadDescription<P>::kDescription; };

template <PayloadWriter W, class P>
void write_payload_data(W& writer, const P& payload) {
  if constexpr (OwnDescribedPayload<P>) {
    payload.write_data(writer);
  } else if constexpr (SharedShapePayload<P>) {
    json::write_record<PayloadDescription<P>::kDescription>(writer, payload);
  } else {
    json::KindOf<typename P::Value>::write(writer, payload.value);
  }
}

template <class P>
  requires OwnDescribedPayload<P> || SharedShapePayload<P>
Result<P, json::JsonReadError> read_struct_payload(const json::JsonContent& payload, json::ContentSource source,
                                                   std::type_identity<P>) {
  if constexpr (OwnDescribedPayload<P>) {
    return P::read_data(payload, source);
  } else {
    return read_described_payload<PayloadDescription<P>::kDescription>(payload, source);
  }
}

}  // namespace morvex::executor::output

// P's description from its fields (MORVEX_FIELD, naming P's members), held in
// the file's namespace, and the members MORVEX_PAYLOAD_MEMBERS declares.
#define MORVEX_OUTPUT_PAYLOAD(P, ...)                                                                           \
  namespace payload_descriptions {                                                                              \
  struct P##Description {                                                                                       \
    using R = P;                                                                                                \
    static constexpr auto kValue = ::morvex::executor::output::payload_description<R>(__VA_ARGS__);            \
  };                                                                                                            \
  }                                                                                                             \
  void P::write_data(::morvex::core::json::JsonWriter& writer) const {                                          \
    ::morvex::core::json::write_record<payload_descriptions::P##Description::kValue>(writer, *this);            \
  }                                                                                                             \
  void P::write_data(::morvex::core::json::JsonTreeWriter& writer) const {                                      \
    ::morvex::core::json::write_record<payload_descriptions::P##Description::kValue>(writer, *this);            \
  }                                                                                                             \
  ::morvex::Result<P, ::morvex::core::json::JsonReadError> P::read_data(                                        \
      const ::morvex::core::json::JsonContent& payload, ::morvex::core::json::ContentSource source) {           \
    return ::morvex::executor::output::read_described_payload<payload_descriptions::P##Description::kValue>(   \
        payload, source);                                                                                       \
  }
