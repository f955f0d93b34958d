#include "executor/types/graph/graph_ontology_defs.h"

#include "executor/types/common/described_record_members.h"
#include "core/json/field_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_ontology_defs {
namespace {

// Object form: members read as met, unknown ones skipped, a repeat refused.
// Array form: a short array is refused before any element is read; the
// trailing defaulted members may be left off.
template <class D>
constexpr auto definition(D description) {
  return common::result_record(description).short_array(cj::ShortArrays::refused_first);
}

// A hint: none when left out or null, left out when written absent.
constexpr auto kHint = cj::left_out | cj::may_end_array;
// `required` and `properties` have defaults, yet a null given for them is a
// wrong value, not an absent one.
constexpr auto kDefaultedMember = cj::defaulted | cj::null_is_value | cj::may_end_array;

}  // namespace
}  // namespace graph_ontology_defs

MORVEX_DESCRIBED_RECORD_IN(graph_ontology_defs, GraphPropertyDef,
                           definition(cj::describe<R>(kName, MORVEX_FIELD(value_type, kHint),
                                                      MORVEX_FIELD(required, kDefaultedMember))))

namespace graph_ontology_defs {
namespace {

// A type's properties: a map of name to definition, written in name order and
// left out when empty; a repeated name keeps its later definition.
struct PropertiesKind
    : cj::KeyedMapKind<cj::DescribedKind<GraphPropertyDefDescription::kValue>> {
  static bool absent(const GraphPropertyMap& properties) { return properties.empty(); }
};

constexpr auto kProperties = cj::left_out | kDefaultedMember;

}  // namespace
}  // namespace graph_ontology_defs

MORVEX_DESCRIBED_RECORD_IN(graph_ontology_defs, GraphObjectTypeDefData,
                           definition(cj::describe<R>(kName, MORVEX_FIELD(name),
                                                      cj::field<PropertiesKind>("properties", &R::properties,
                                                                                kProperties))))
MORVEX_DESCRIBED_RECORD_IN(graph_ontology_defs, GraphLinkTypeDefData,
                           definition(cj::describe<R>(kName, MORVEX_FIELD(name), MORVEX_FIELD(source),
                                                      MORVEX_FIELD(target), MORVEX_FIELD(cardinality, kHint),
                                                      cj::field<PropertiesKind>("properties", &R::properties,
                                                                                kProperties))))

namespace defs = graph_ontology_defs;

// --- the property map ---
// The definitions' own members, for the flat type summaries.
void GraphObjectTypeDefData::write_members(cj::JsonWriter& writer) const {
  cj::write_fields<defs::GraphObjectTypeDefDataDescription::kValue>(writer, *this);
}
void GraphObjectTypeDefData::write_members(cj::JsonTreeWriter& writer) const {
  cj::write_fields<defs::GraphObjectTypeDefDataDescription::kValue>(writer, *this);
}
void GraphLinkTypeDefData::write_members(cj::JsonWriter& writer) const {
  cj::write_fields<defs::GraphLinkTypeDefDataDescription::kValue>(writer, *this);
}
void GraphLinkTypeDefData::write_members(cj::JsonTreeWriter& writer) const {
  cj::write_fields<defs::GraphLinkTypeDefDataDescription::kValue>(writer, *this);
}

}  // namespace morvex::executor::types::graph
