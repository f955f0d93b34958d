// The summary of a graph's ontology: every declared type with the number of
// rows that carry it at the read point (type-index rows for object types,
// forward edge rows for link types), and the commit point of the ontology row
// that was read. Counts come from rows alone and are never stored.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/data/graph/graph_ontology_record.h"
#include "engine/data/graph/graph_type_def.h"

namespace morvex::engine::data::graph {

struct GraphObjectTypeSummary {
  GraphObjectTypeDef definition;
  uint64_t node_count = 0;

  bool operator==(const GraphObjectTypeSummary&) const = default;
};

struct GraphLinkTypeSummary {
  GraphLinkTypeDef definition;
  uint64_t edge_count = 0;

  bool operator==(const GraphLinkTypeSummary&) const = default;
};

// Types in name order.
struct GraphOntologySummary {
  GraphName graph;
  GraphOntologyStatus status = GraphOntologyStatus::Draft;
  std::vector<GraphObjectTypeSummary> object_types;
  std::vector<GraphLinkTypeSummary> link_types;
  uint64_t version = 0;
  uint64_t timestamp = 0;

  bool operator==(const GraphOntologySummary&) const = default;
};

}  // namespace morvex::engine::data::graph
