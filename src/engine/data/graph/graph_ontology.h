// GraphOntology: the view of a graph's ontology that reads hand back: the
// record's types as lists in name order, with the commit version and
// timestamp of the ontology row that was read. Its JSON form is what branch
// exports carry (after dropping "version" and "timestamp").
#pragma once

#include <cstdint>
#include <vector>

#include "core/json/json_content.h"
#include "engine/data/graph/graph_ontology_record.h"

namespace morvex::engine::data::graph {

struct GraphOntology {
  GraphName graph;
  GraphOntologyStatus status = GraphOntologyStatus::Draft;
  std::vector<GraphObjectTypeDef> object_types;
  std::vector<GraphLinkTypeDef> link_types;
  uint64_t version = 0;
  uint64_t timestamp = 0;

  // Copies of the record's types, in name order.
  static GraphOntology from_record(const GraphOntologyRecord& record, uint64_t version, uint64_t timestamp);

  bool operator==(const GraphOntology&) const = default;
};

// {"graph","status" ("Draft"/"Frozen"),"object_types":[{"name","properties"}],
//  "link_types":[{"name","source","target","cardinality","properties"}],
//  "version","timestamp"}; a property map is {"<name>":{"value_type","required"}}
// in name order; an absent hint or cardinality is null. Members keep this
// order, so the value is content, not a key-sorted value tree. Cannot fail.
core::json::JsonContent graph_ontology_to_json(const GraphOntology& ontology);

}  // namespace morvex::engine::data::graph
