#include "executor/types/graph/graph_ontology_records.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_ontology_records {
namespace {

// A type summary: the definition's own members flat, then the count, which
// is read as met (a repeat refused) and checked before the definition is
// read from the other members.
template <class R, class Count>
constexpr auto type_summary(std::string_view name, std::string_view count_key, Count R::*count) {
  return cj::describe<R>(name, cj::field<cj::FlattenedKind<decltype(R::definition)>>("definition", &R::definition),
                         cj::field(count_key, count))
      .read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused);
}

// A list of types, left out when empty; in object form a list left out is
// empty and a null list a wrong value, in array form only the lists may be cut off.
template <class Item>
struct TypeListKind : cj::ListKind<cj::NestedKind<Item>> {
  static bool absent(const std::vector<Item>& list) { return list.empty(); }
};
constexpr auto kTypeList = cj::defaulted | cj::null_is_value | cj::left_out | cj::may_end_array;

template <class R>
constexpr auto ontology(std::string_view name) {
  using Object = typename decltype(R::object_types)::value_type;
  using Link = typename decltype(R::link_types)::value_type;
  return cj::describe<R>(name, MORVEX_FIELD(graph), MORVEX_FIELD(status),
                         cj::field<TypeListKind<Object>>("object_types", &R::object_types, kTypeList),
                         cj::field<TypeListKind<Link>>("link_types", &R::link_types, kTypeList), MORVEX_FIELD(version),
                         MORVEX_FIELD(timestamp))
      .read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused);
}

}  // namespace

}  // namespace graph_ontology_records

namespace records = graph_ontology_records;

MORVEX_DESCRIBED_RECORD_IN(graph_ontology_records, GraphObjectTypeSummaryData,
                           type_summary(kName, "node_count", &R::node_count))
MORVEX_DESCRIBED_RECORD_IN(graph_ontology_records, GraphLinkTypeSummaryData,
                           type_summary(kName, "edge_count", &R::edge_count))
MORVEX_DESCRIBED_RECORD_IN(graph_ontology_records, GraphOntologyData, ontology<R>(kName))
MORVEX_DESCRIBED_RECORD_IN(graph_ontology_records, GraphOntologySummaryData, ontology<R>(kName))

}  // namespace morvex::executor::types::graph
