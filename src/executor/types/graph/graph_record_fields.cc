/*
 * Defines the list reader for graph records once and instantiates it for five item types. The
 * header only declares the template, so callers in other source files link against these
 * instantiations, and the record headers are included to make each item type complete.
 */
#include "executor/types/graph/graph_record_fields.h"

#include "core/json/field_kinds.h"
#include "executor/types/graph/graph_element_records.h"
#include "executor/types/graph/graph_hit_records.h"
#include "executor/types/graph/graph_ontology_defs.h"

namespace morvex::executor::types::graph {

template <class Item>
Result<std::vector<Item>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                      core::json::ContentSource source) {
  return core::json::ListKind<core::json::NestedKind<Item>>::read(value, source);
}

// A list of a further item type needs its own instantiation here; without it a caller in another
// source file still compiles but fails to link.
template Result<std::vector<GraphObjectTypeDefData>, core::json::JsonReadError> read_record_list(
    const core::json::JsonContent&, core::json::ContentSource);
template Result<std::vector<GraphLinkTypeDefData>, core::json::JsonReadError> read_record_list(
    const core::json::JsonContent&, core::json::ContentSource);
template Result<std::vector<GraphNodeDataOutput>, core::json::JsonReadError> read_record_list(
    const core::json::JsonContent&, core::json::ContentSource);
template Result<std::vector<GraphNeighborHit>, core::json::JsonReadError> read_record_list(
    const core::json::JsonContent&, core::json::ContentSource);
template Result<std::vector<GraphBindingHit>, core::json::JsonReadError> read_record_list(
    const core::json::JsonContent&, core::json::ContentSource);

}  // namespace morvex::executor::types::graph
