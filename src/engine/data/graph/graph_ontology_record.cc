/*
 * Gives the text of an ontology status and stores object type definitions under their own names.
 */
#include "engine/data/graph/graph_ontology_record.h"

namespace morvex::engine::data::graph {

std::string_view name(GraphOntologyStatus status) {
  return status == GraphOntologyStatus::Draft ? "Draft" : "Frozen";
}

bool GraphOntologyRecord::put_object_type(GraphObjectTypeDef definition) {
  // Copied, not moved: the definition must keep its name when it is stored.
  GraphTypeName key = definition.name;
  auto [it, inserted] = object_types.insert_or_assign(std::move(key), std::move(definition));
  return inserted;
}

}  // namespace morvex::engine::data::graph
