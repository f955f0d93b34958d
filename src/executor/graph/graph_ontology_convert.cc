// The ontology converters: command definitions into engine definitions
// (hints, then names), engine ontologies and outcomes into result records.
#include "executor/graph/graph_ontology_convert.h"

#include <utility>

#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace graph_ontology_convert {

namespace engine_graph = engine::data::graph;
using types::common::MutationEffect;
using types::common::MutationEffectKind;

// Rebuilds the map one entry at a time because the engine definition is read through accessors
// while the record is built from plain values. Object types and link types both go through here,
// so their properties are reported alike, and an empty map gives an empty map.
types::graph::GraphPropertyMap output_properties(const engine_graph::GraphPropertyMap& properties) {
  types::graph::GraphPropertyMap out;
  for (const auto& [name, definition] : properties) {
    out.emplace(name, types::graph::GraphPropertyDef{definition.value_type(), definition.required()});
  }
  return out;
}

// Only Frozen is tested for; every other status value reads as "draft", so a status added to the
// engine enum would fall into that branch without a compile error.
std::string status_text(engine_graph::GraphOntologyStatus status) {
  return status == engine_graph::GraphOntologyStatus::Frozen ? "frozen" : "draft";
}

}  // namespace graph_ontology_convert

// --- inputs ---

error::ExecutorResult<engine::data::graph::GraphPropertyPairs> engine_graph_property_defs(
    const types::graph::GraphPropertyMap& properties) {
  engine::data::graph::GraphPropertyPairs pairs;
  // One pair is added per property, so reserving the map's size up front avoids reallocation while
  // the list grows.
  pairs.reserve(properties.size());
  for (const auto& [name, definition] : properties) {
    // The macro leaves the function at the first definition the engine refuses, and the pairs
    // gathered so far are dropped. With three properties whose second is refused, the third is
    // never looked at.
    MORVEX_ASSIGN_OR_RETURN(auto engine_definition, from_engine(engine::data::graph::GraphPropertyDef::create(
                                                        definition.value_type, definition.required)));
    pairs.emplace_back(name, std::move(engine_definition));
  }
  return pairs;
}

error::ExecutorResult<engine::data::graph::GraphObjectTypeDef> engine_graph_object_type_def(
    engine::data::graph::GraphTypeName name, engine::data::graph::GraphPropertyPairs properties) {
  // Consumes the pairs and yields the map the definition holds. On failure the function returns
  // before the definition is built, so no caller sees a type with unchecked property names.
  MORVEX_ASSIGN_OR_RETURN(auto map, from_engine(engine::data::graph::validated_properties(std::move(properties))));
  return engine::data::graph::GraphObjectTypeDef{std::move(name), std::move(map)};
}

// --- results ---

types::graph::GraphObjectTypeDefData output_graph_object_type_def(const engine::data::graph::GraphObjectTypeDef& def) {
  return types::graph::GraphObjectTypeDefData{def.name.as_str(),
                                              graph_ontology_convert::output_properties(def.properties)};
}

types::graph::GraphLinkTypeDefData output_graph_link_type_def(const engine::data::graph::GraphLinkTypeDef& def) {
  // The fields are filled by position, and source and target are both given as text, so swapping
  // them would still compile but reverse the link.
  return types::graph::GraphLinkTypeDefData{def.name().as_str(), def.source().as_str(), def.target().as_str(),
                                            def.cardinality(),
                                            graph_ontology_convert::output_properties(def.properties())};
}

types::graph::GraphOntologyData graph_ontology_data(const engine::data::graph::GraphOntology& ontology) {
  types::graph::GraphOntologyData out;
  out.graph = ontology.graph.as_str();
  out.status = graph_ontology_convert::status_text(ontology.status);
  out.object_types.reserve(ontology.object_types.size());
  for (const auto& def : ontology.object_types) out.object_types.push_back(output_graph_object_type_def(def));
  out.link_types.reserve(ontology.link_types.size());
  for (const auto& def : ontology.link_types) out.link_types.push_back(output_graph_link_type_def(def));
  out.version = ontology.version;
  out.timestamp = ontology.timestamp;
  return out;
}

// Follows the same steps as graph_ontology_data, but pairs each definition with a count: nodes for
// an object type, edges for a link type.
types::graph::GraphOntologySummaryData graph_ontology_summary_data(
    const engine::data::graph::GraphOntologySummary& summary) {
  types::graph::GraphOntologySummaryData out;
  out.graph = summary.graph.as_str();
  out.status = graph_ontology_convert::status_text(summary.status);
  out.object_types.reserve(summary.object_types.size());
  for (const auto& type : summary.object_types) {
    // The inner braces build the element in place, definition first and count second, so their
    // order must match the record's fields.
    out.object_types.push_back({output_graph_object_type_def(type.definition), type.node_count});
  }
  out.link_types.reserve(summary.link_types.size());
  for (const auto& type : summary.link_types) {
    out.link_types.push_back({output_graph_link_type_def(type.definition), type.edge_count});
  }
  out.version = summary.version;
  out.timestamp = summary.timestamp;
  return out;
}

output::Output graph_ontology_write_output(const engine::data::graph::GraphWriteOutcome& outcome, std::string kind) {
  using graph_ontology_convert::MutationEffectKind;
  // Derived from outcome.created alone. A new type gives {true, created, false, 1}; a replaced one
  // gives {true, updated, true, 1}, so the third value is the opposite of created.
  const graph_ontology_convert::MutationEffect effect{
      true, outcome.created ? MutationEffectKind::created : MutationEffectKind::updated, !outcome.created, 1};
  return output::Output(output::GraphOntologyWriteResult{outcome.graph.as_str(), std::move(kind), outcome.id, effect,
                                                         commit_receipt(outcome.commit)});
}

output::Output graph_ontology_delete_output(const engine::data::graph::GraphDeleteOutcome& outcome, std::string kind,
                                            std::string type_name) {
  using graph_ontology_convert::MutationEffectKind;
  output::GraphOntologyDeleteResult out;
  out.graph = outcome.graph.as_str();
  out.kind = std::move(kind);
  out.type_name = std::move(type_name);
  // Deleting a type that isn't there is a normal answer, not an error: it yields not_found with
  // both flags false and a count of 0, against 1 for a real deletion.
  out.effect = outcome.deleted ? graph_ontology_convert::MutationEffect{true, MutationEffectKind::deleted, true, 1}
                               : graph_ontology_convert::MutationEffect{false, MutationEffectKind::not_found, false, 0};
  // The receipt is optional here, unlike in the write and freeze outputs, so it is tested before
  // being dereferenced; without one, out.commit keeps its default.
  if (outcome.commit) out.commit = commit_receipt(*outcome.commit);
  return output::Output(std::move(out));
}

output::Output graph_ontology_freeze_output(const engine::data::graph::GraphOntologyFreezeOutcome& outcome) {
  // The outcome's object_types and link_types are handed on as they stand, without the per-type
  // conversion used for full ontologies.
  return output::Output(output::GraphOntologyFreezeResult{outcome.graph.as_str(), outcome.object_types,
                                                          outcome.link_types, commit_receipt(outcome.commit)});
}

}  // namespace morvex::executor::executor
