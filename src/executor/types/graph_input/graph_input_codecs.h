// How the graph input records (node and edge data, bulk nodes and edges, the
// analytics budget) are described, for their .cc files only (they bring in
// the frame's codecs). Every optional member is none when left out or null,
// left out when written absent, and free to end the array form; `properties`
// is held as a value tree holds it. Lenient records (the batch payloads) skip
// keys they do not know; strict ones (bulk elements, the budget) refuse them
// with the list of their members. Both refuse a member given twice (a null
// counts as given), read values as they are met, and report the first
// missing required member after the last key.
//
// API:
//   common::result_record(describe<R>(...)) / cj::as_met_body(describe<R>(...))   the two reading rules
//   node_members<R>() / edge_members<R>()   the members node data and a bulk node share
//                                           (properties, binding, object_type), and edge data
//                                           and a bulk edge (weight, properties), as a tuple of fields
//   input_record<R>(name, lead_fields, shared_members)   the description: lead fields, then the shared ones
// Each record's codecs come from the frame's MORVEX_DESCRIBED_INPUT_RECORD_IN with this
// namespace as its scope.
#pragma once

#include "core/json/record_codec.h"
#include "executor/types/common/described_record_members.h"
#include "executor/types/graph_input/graph_boxed_properties.h"

namespace morvex::executor::types::graph_input::graph_input_codecs {

namespace cj = core::json;

using HeldPropertiesKind = cj::OptionalKind<cj::TreeOrderedContentKind>;

// The same rules for the boxed properties of the bulk elements.
struct BoxedPropertiesKind {
  static Result<GraphBoxedProperties, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource source) {
    MORVEX_ASSIGN_OR_RETURN(auto held, HeldPropertiesKind::read(value, source));
    if (!held) return GraphBoxedProperties();
    return GraphBoxedProperties(std::move(*held));
  }
  template <class W>
  static void write(W& writer, const GraphBoxedProperties& value) {
    if (value) {
      cj::TreeOrderedContentKind::write(writer, *value);
    } else {
      writer.null();
    }
  }
  static nlohmann::json tree(const GraphBoxedProperties& value) {
    return value ? cj::TreeOrderedContentKind::tree(*value) : nlohmann::json(nullptr);
  }
  static bool absent(const GraphBoxedProperties& value) { return !value; }
  static GraphBoxedProperties sample(uint64_t seed) {
    if (seed % 3 == 0) return GraphBoxedProperties();
    return GraphBoxedProperties(cj::TreeOrderedContentKind::sample(seed));
  }
};

// The `properties` field of a record: boxed in the bulk elements, inline
// elsewhere, read and written alike.
template <class R>
constexpr auto properties_field() {
  if constexpr (std::is_same_v<decltype(R::properties), GraphBoxedProperties>) {
    return cj::field<BoxedPropertiesKind>("properties", &R::properties, cj::optional_member);
  } else {
    return cj::field<HeldPropertiesKind>("properties", &R::properties, cj::optional_member);
  }
}

template <class R>
constexpr auto node_members() {
  return std::tuple(properties_field<R>(),
                    cj::field("binding", &R::binding, cj::optional_member),
                    cj::field("object_type", &R::object_type, cj::optional_member));
}

template <class R>
constexpr auto edge_members() {
  return std::tuple(cj::field("weight", &R::weight, cj::optional_member),
                    properties_field<R>());
}

template <class R, class Lead, class Shared>
constexpr auto input_record(std::string_view name, Lead lead, Shared shared) {
  return std::apply([&](auto... fields) { return cj::describe<R>(name, fields...); }, std::tuple_cat(lead, shared));
}

}  // namespace morvex::executor::types::graph_input::graph_input_codecs
