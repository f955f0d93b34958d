#include "executor/types/graph/graph_ontology_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_ontology_records {
namespace {

// Object form: a list left out is empty, a null list is a wrong value.
constexpr std::array<cj::FieldSpec, 6> kOntologyObjectFields{{{"graph", true},
                                                              {"status", true},
                                                              {"object_types", false, {}, nullptr, true},
                                                              {"link_types", false, {}, nullptr, true},
                                                              {"version", true},
                                                              {"timestamp", true}}};
// Array form: every place, the lists' too, takes its value as given (a null
// list is refused there as well); only the lists may be cut off.
constexpr std::array<cj::FieldSpec, 6> kOntologyArrayFields{
    {{"graph", true}, {"status", true}, {"object_types", true}, {"link_types", true}, {"version", true},
     {"timestamp", true}}};
constexpr uint32_t kListsMayBeLeftOff = (1u << 2) | (1u << 3);

template <class Item>
GraphFieldStatus list_into(std::vector<Item>& out, const cj::JsonContent* value, cj::ContentSource source) {
  out.clear();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, read_record_list<Item>(*value, source));
  return {};
}

template <class Ontology>
Result<Ontology, cj::JsonReadError> read_ontology(const cj::JsonContent& value, cj::ContentSource source,
                                                  std::string_view struct_name) {
  Ontology ontology;
  const bool array_form = value.kind == cj::JsonContent::Kind::sequence;
  MORVEX_TRY(common::read_result_values(
      value, array_form ? std::span<const cj::FieldSpec>(kOntologyArrayFields) : kOntologyObjectFields, struct_name,
      source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: return graph_text_into(ontology.graph, member);
          case 1: return graph_text_into(ontology.status, member);
          case 2: return list_into(ontology.object_types, member, source);
          case 3: return list_into(ontology.link_types, member, source);
          case 4: return graph_u64_into(ontology.version, member);
          default: return graph_u64_into(ontology.timestamp, member);
        }
      },
      kListsMayBeLeftOff, cj::RepeatedFields::refused));
  return ontology;
}

template <common::ResultWriter W, class List>
void write_list_unless_empty(W& writer, std::string_view key, const List& list) {
  if (list.empty()) return;
  writer.key(key);
  writer.begin_array();
  for (const auto& item : list) item.write_json(writer);
  writer.end_array();
}

template <common::ResultWriter W, class Ontology>
void write_ontology(W& writer, const Ontology& ontology) {
  writer.begin_object();
  writer.key("graph");
  writer.string(ontology.graph);
  writer.key("status");
  writer.string(ontology.status);
  write_list_unless_empty(writer, "object_types", ontology.object_types);
  write_list_unless_empty(writer, "link_types", ontology.link_types);
  writer.key("version");
  writer.unsigned_integer(ontology.version);
  writer.key("timestamp");
  writer.unsigned_integer(ontology.timestamp);
  writer.end_object();
}

template <common::ResultWriter W, class Definition>
void write_type_summary(W& writer, const Definition& definition, std::string_view count_key, uint64_t count) {
  writer.begin_object();
  definition.write_members(writer);
  writer.key(count_key);
  writer.unsigned_integer(count);
  writer.end_object();
}

// The count is taken as it is met; every other member is set aside, in the
// order met, for the definition's reader, which keeps its own members and
// drops the rest. A missing count is reported before anything of the
// definition is looked at.
template <class Definition>
GraphFieldStatus read_type_summary(const cj::JsonContent& value, cj::ContentSource source,
                                   std::string_view struct_name, std::string_view count_key, Definition& definition,
                                   uint64_t& count) {
  if (value.kind != cj::JsonContent::Kind::map)
    return std::unexpected(
        cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "struct " + std::string(struct_name))));
  bool counted = false;
  std::vector<cj::JsonEntry> set_aside;
  for (const cj::JsonEntry& entry : value.entries) {
    if (entry.key != count_key) {
      set_aside.push_back(entry);
      continue;
    }
    if (counted) return std::unexpected(cj::JsonReadError(cj::duplicate_field_message(count_key)));
    counted = true;
    MORVEX_ASSIGN_OR_RETURN(count, cj::read_u64(entry.value));
  }
  if (!counted) return std::unexpected(cj::JsonReadError(cj::missing_field_message(count_key)));
  MORVEX_ASSIGN_OR_RETURN(definition, Definition::deserialize(cj::JsonContent::map(std::move(set_aside)), source));
  return {};
}

}  // namespace
}  // namespace graph_ontology_records

namespace records = graph_ontology_records;

// --- GraphObjectTypeSummaryData ---
void GraphObjectTypeSummaryData::write_json(cj::JsonWriter& writer) const {
  records::write_type_summary(writer, definition, "node_count", node_count);
}
void GraphObjectTypeSummaryData::write_json(cj::JsonTreeWriter& writer) const {
  records::write_type_summary(writer, definition, "node_count", node_count);
}
nlohmann::json GraphObjectTypeSummaryData::to_value_tree() const { return tree_of(*this); }

Result<GraphObjectTypeSummaryData, cj::JsonReadError> GraphObjectTypeSummaryData::deserialize(
    const cj::JsonContent& value, cj::ContentSource source) {
  GraphObjectTypeSummaryData summary;
  MORVEX_TRY(records::read_type_summary(value, source, "GraphObjectTypeSummaryData", "node_count",
                                        summary.definition, summary.node_count));
  return summary;
}
Result<GraphObjectTypeSummaryData, cj::JsonReadError> GraphObjectTypeSummaryData::deserialize(
    const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphLinkTypeSummaryData ---
void GraphLinkTypeSummaryData::write_json(cj::JsonWriter& writer) const {
  records::write_type_summary(writer, definition, "edge_count", edge_count);
}
void GraphLinkTypeSummaryData::write_json(cj::JsonTreeWriter& writer) const {
  records::write_type_summary(writer, definition, "edge_count", edge_count);
}
nlohmann::json GraphLinkTypeSummaryData::to_value_tree() const { return tree_of(*this); }

Result<GraphLinkTypeSummaryData, cj::JsonReadError> GraphLinkTypeSummaryData::deserialize(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  GraphLinkTypeSummaryData summary;
  MORVEX_TRY(records::read_type_summary(value, source, "GraphLinkTypeSummaryData", "edge_count", summary.definition,
                                        summary.edge_count));
  return summary;
}
Result<GraphLinkTypeSummaryData, cj::JsonReadError> GraphLinkTypeSummaryData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphOntologyData ---
void GraphOntologyData::write_json(cj::JsonWriter& writer) const { records::write_ontology(writer, *this); }
void GraphOntologyData::write_json(cj::JsonTreeWriter& writer) const { records::write_ontology(writer, *this); }
nlohmann::json GraphOntologyData::to_value_tree() const { return tree_of(*this); }

Result<GraphOntologyData, cj::JsonReadError> GraphOntologyData::deserialize(const cj::JsonContent& value,
                                                                            cj::ContentSource source) {
  return records::read_ontology<GraphOntologyData>(value, source, "GraphOntologyData");
}
Result<GraphOntologyData, cj::JsonReadError> GraphOntologyData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphOntologySummaryData ---
void GraphOntologySummaryData::write_json(cj::JsonWriter& writer) const { records::write_ontology(writer, *this); }
void GraphOntologySummaryData::write_json(cj::JsonTreeWriter& writer) const {
  records::write_ontology(writer, *this);
}
nlohmann::json GraphOntologySummaryData::to_value_tree() const { return tree_of(*this); }

Result<GraphOntologySummaryData, cj::JsonReadError> GraphOntologySummaryData::deserialize(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  return records::read_ontology<GraphOntologySummaryData>(value, source, "GraphOntologySummaryData");
}
Result<GraphOntologySummaryData, cj::JsonReadError> GraphOntologySummaryData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::graph
