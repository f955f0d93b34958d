#include "executor/types/graph/graph_ontology_defs.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_ontology_defs {
namespace {

// `required` and `properties` have defaults, yet a null given for them is a
// wrong value, not an absent one.
constexpr std::array<cj::FieldSpec, 2> kPropertyFields{{{"value_type", false}, {"required", false, {}, nullptr, true}}};
constexpr std::array<cj::FieldSpec, 2> kObjectTypeFields{{{"name", true}, {"properties", false, {}, nullptr, true}}};
constexpr std::array<cj::FieldSpec, 5> kLinkTypeFields{{{"name", true},
                                                        {"source", true},
                                                        {"target", true},
                                                        {"cardinality", false},
                                                        {"properties", false, {}, nullptr, true}}};

// Object form: unknown members skipped, a repeat refused. Array form: the
// leading `required_elements` places must be there, the rest may be left off.
GraphFieldStatus read_definition(const cj::JsonContent& value, std::span<const cj::FieldSpec> fields,
                                 std::string_view struct_name, cj::ContentSource source, size_t required_elements,
                                 const cj::FieldRead& read) {
  return cj::read_record_fields(value, fields, struct_name, source, cj::RepeatedFields::refused, required_elements,
                                read);
}

GraphFieldStatus properties_into(GraphPropertyMap& out, const cj::JsonContent* value, cj::ContentSource source) {
  out.clear();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, read_graph_property_map(*value, source));
  return {};
}

template <common::ResultWriter W>
void write_property(W& writer, const GraphPropertyDef& property) {
  writer.begin_object();
  if (property.value_type) {
    writer.key("value_type");
    writer.string(*property.value_type);
  }
  writer.key("required");
  writer.boolean(property.required);
  writer.end_object();
}

template <common::ResultWriter W>
void write_properties(W& writer, const GraphPropertyMap& properties) {
  writer.begin_object();
  for (const auto& [name, property] : properties) {
    writer.key(name);
    write_property(writer, property);
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_properties_member(W& writer, const GraphPropertyMap& properties) {
  if (properties.empty()) return;
  writer.key("properties");
  write_properties(writer, properties);
}

template <common::ResultWriter W>
void write_object_type_members(W& writer, const GraphObjectTypeDefData& type) {
  writer.key("name");
  writer.string(type.name);
  write_properties_member(writer, type.properties);
}

template <common::ResultWriter W>
void write_link_type_members(W& writer, const GraphLinkTypeDefData& type) {
  writer.key("name");
  writer.string(type.name);
  writer.key("source");
  writer.string(type.source);
  writer.key("target");
  writer.string(type.target);
  if (type.cardinality) {
    writer.key("cardinality");
    writer.string(*type.cardinality);
  }
  write_properties_member(writer, type.properties);
}

template <common::ResultWriter W, class Type>
void write_type(W& writer, const Type& type) {
  writer.begin_object();
  type.write_members(writer);
  writer.end_object();
}

}  // namespace
}  // namespace graph_ontology_defs

namespace defs = graph_ontology_defs;

// --- GraphPropertyDef ---
void GraphPropertyDef::write_json(cj::JsonWriter& writer) const { defs::write_property(writer, *this); }
void GraphPropertyDef::write_json(cj::JsonTreeWriter& writer) const { defs::write_property(writer, *this); }
nlohmann::json GraphPropertyDef::to_value_tree() const { return tree_of(*this); }

Result<GraphPropertyDef, cj::JsonReadError> GraphPropertyDef::deserialize(const cj::JsonContent& value,
                                                                          cj::ContentSource source) {
  GraphPropertyDef property;
  MORVEX_TRY(defs::read_definition(value, defs::kPropertyFields, "GraphPropertyDef", source, 0,
                                   [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                     if (field == 0) return graph_optional_text_into(property.value_type, member);
                                     property.required = false;
                                     if (member == nullptr) return {};
                                     MORVEX_ASSIGN_OR_RETURN(property.required, cj::read_bool(*member));
                                     return {};
                                   }));
  return property;
}
Result<GraphPropertyDef, cj::JsonReadError> GraphPropertyDef::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- the property map ---
Result<GraphPropertyMap, cj::JsonReadError> read_graph_property_map(const cj::JsonContent& value,
                                                                    cj::ContentSource source) {
  if (value.kind != cj::JsonContent::Kind::map)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "a map")));
  GraphPropertyMap properties;
  for (const cj::JsonEntry& entry : value.entries) {
    MORVEX_ASSIGN_OR_RETURN(GraphPropertyDef property, GraphPropertyDef::deserialize(entry.value, source));
    properties.insert_or_assign(entry.key, std::move(property));  // a repeated name: the later one stands
  }
  return properties;
}

void write_graph_property_map(cj::JsonWriter& writer, const GraphPropertyMap& properties) {
  defs::write_properties(writer, properties);
}
void write_graph_property_map(cj::JsonTreeWriter& writer, const GraphPropertyMap& properties) {
  defs::write_properties(writer, properties);
}

// --- GraphObjectTypeDefData ---
void GraphObjectTypeDefData::write_members(cj::JsonWriter& writer) const {
  defs::write_object_type_members(writer, *this);
}
void GraphObjectTypeDefData::write_members(cj::JsonTreeWriter& writer) const {
  defs::write_object_type_members(writer, *this);
}
void GraphObjectTypeDefData::write_json(cj::JsonWriter& writer) const { defs::write_type(writer, *this); }
void GraphObjectTypeDefData::write_json(cj::JsonTreeWriter& writer) const { defs::write_type(writer, *this); }
nlohmann::json GraphObjectTypeDefData::to_value_tree() const { return tree_of(*this); }

Result<GraphObjectTypeDefData, cj::JsonReadError> GraphObjectTypeDefData::deserialize(const cj::JsonContent& value,
                                                                                      cj::ContentSource source) {
  GraphObjectTypeDefData type;
  MORVEX_TRY(defs::read_definition(value, defs::kObjectTypeFields, "GraphObjectTypeDefData", source, 1,
                                   [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                     if (field == 0) return graph_text_into(type.name, member);
                                     return defs::properties_into(type.properties, member, source);
                                   }));
  return type;
}
Result<GraphObjectTypeDefData, cj::JsonReadError> GraphObjectTypeDefData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphLinkTypeDefData ---
void GraphLinkTypeDefData::write_members(cj::JsonWriter& writer) const { defs::write_link_type_members(writer, *this); }
void GraphLinkTypeDefData::write_members(cj::JsonTreeWriter& writer) const {
  defs::write_link_type_members(writer, *this);
}
void GraphLinkTypeDefData::write_json(cj::JsonWriter& writer) const { defs::write_type(writer, *this); }
void GraphLinkTypeDefData::write_json(cj::JsonTreeWriter& writer) const { defs::write_type(writer, *this); }
nlohmann::json GraphLinkTypeDefData::to_value_tree() const { return tree_of(*this); }

Result<GraphLinkTypeDefData, cj::JsonReadError> GraphLinkTypeDefData::deserialize(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  GraphLinkTypeDefData type;
  MORVEX_TRY(defs::read_definition(value, defs::kLinkTypeFields, "GraphLinkTypeDefData", source, 3,
                                   [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                     switch (field) {
                                       case 0: return graph_text_into(type.name, member);
                                       case 1: return graph_text_into(type.source, member);
                                       case 2: return graph_text_into(type.target, member);
                                       case 3: return graph_optional_text_into(type.cardinality, member);
                                       default: return defs::properties_into(type.properties, member, source);
                                     }
                                   }));
  return type;
}
Result<GraphLinkTypeDefData, cj::JsonReadError> GraphLinkTypeDefData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::graph
