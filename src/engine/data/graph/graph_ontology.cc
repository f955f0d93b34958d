/*
 * Turns a stored ontology record into the view that reads return, and that view into JSON.
 * from_record flattens the two name-keyed maps into lists; the keys can be dropped because each
 * definition carries its own name. graph_ontology_to_json works on the view alone, building both
 * type lists first and then placing them in the outer object. Two local helpers give object and
 * link types the same form for optional text and property maps.
 */
#include "engine/data/graph/graph_ontology.h"

namespace morvex::engine::data::graph {

namespace {

using core::json::JsonContent;
using core::json::JsonEntry;

// An absent value becomes an explicit null, so the member is present in every definition.
JsonContent optional_text_json(const std::optional<std::string>& text) {
  return text ? JsonContent::string(*text) : JsonContent::null();
}

// A required property "age" without a type hint becomes
// {"age":{"value_type":null,"required":true}}; no properties give an empty map, not null.
JsonContent property_map_json(const GraphPropertyMap& properties) {
  std::vector<JsonEntry> entries;
  for (const auto& [name, definition] : properties) {
    entries.push_back({name, JsonContent::map({{"value_type", optional_text_json(definition.value_type())},
                                               {"required", JsonContent::boolean(definition.required())}})});
  }
  return JsonContent::map(std::move(entries));
}

}  // namespace

GraphOntology GraphOntology::from_record(const GraphOntologyRecord& record, uint64_t version, uint64_t timestamp) {
  // Designated initialisers must follow the declaration order of the struct's fields, so
  // reordering those means reordering these.
  GraphOntology view{.graph = record.graph,
                     .status = record.status,
                     .object_types = {},
                     .link_types = {},
                     .version = version,
                     .timestamp = timestamp};
  for (const auto& [name, definition] : record.object_types) view.object_types.push_back(definition);
  for (const auto& [name, definition] : record.link_types) view.link_types.push_back(definition);
  return view;
}

JsonContent graph_ontology_to_json(const GraphOntology& ontology) {
  std::vector<JsonContent> object_types;
  for (const auto& type : ontology.object_types) {
    object_types.push_back(JsonContent::map(
        {{"name", JsonContent::string(type.name.as_str())}, {"properties", property_map_json(type.properties)}}));
  }
  std::vector<JsonContent> link_types;
  for (const auto& type : ontology.link_types) {
    link_types.push_back(JsonContent::map({{"name", JsonContent::string(type.name().as_str())},
                                           {"source", JsonContent::string(type.source().as_str())},
                                           {"target", JsonContent::string(type.target().as_str())},
                                           {"cardinality", optional_text_json(type.cardinality())},
                                           {"properties", property_map_json(type.properties())}}));
  }
  // The status text comes from the free function name(); a local variable called name in this
  // function would hide it.
  return JsonContent::map({{"graph", JsonContent::string(ontology.graph.as_str())},
                           {"status", JsonContent::string(std::string(name(ontology.status)))},
                           {"object_types", JsonContent::sequence(std::move(object_types))},
                           {"link_types", JsonContent::sequence(std::move(link_types))},
                           {"version", JsonContent::unsigned_integer(ontology.version)},
                           {"timestamp", JsonContent::unsigned_integer(ontology.timestamp)}});
}

}  // namespace morvex::engine::data::graph
