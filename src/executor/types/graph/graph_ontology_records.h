// The records that carry a graph's ontology out of the executor:
//   GraphOntologyData {graph, status, object_types, link_types, version, timestamp}
//                                        the full type definitions
//   GraphOntologySummaryData             the same members, each type with its count:
//   GraphObjectTypeSummaryData {definition, node_count}
//   GraphLinkTypeSummaryData {definition, edge_count}
// An ontology is written in declaration order in text (byte order in a value
// tree), an empty type list left out; it is read as an object (unknown members
// skipped, a repeat refused, a null list refused) or as an array of exactly
// six elements, the lists placed as (possibly empty) arrays. A type summary is
// one flat object: the definition's own members, then the count. It is read
// from an object only; the count is taken and checked first, the definition
// then read from the other members, whose unknown ones are dropped.
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"
#include "executor/types/graph/graph_ontology_defs.h"

namespace morvex::executor::types::graph {

struct GraphObjectTypeSummaryData {
  GraphObjectTypeDefData definition;
  uint64_t node_count = 0;

  MORVEX_RECORD_MEMBERS(GraphObjectTypeSummaryData);
};

struct GraphLinkTypeSummaryData {
  GraphLinkTypeDefData definition;
  uint64_t edge_count = 0;

  MORVEX_RECORD_MEMBERS(GraphLinkTypeSummaryData);
};

struct GraphOntologyData {
  std::string graph;
  std::string status;  // "draft" or "frozen" as the handlers write it; any text is read
  std::vector<GraphObjectTypeDefData> object_types;  // in the graph service's order
  std::vector<GraphLinkTypeDefData> link_types;
  uint64_t version = 0;    // as the graph service reports them with the ontology
  uint64_t timestamp = 0;

  MORVEX_RECORD_MEMBERS(GraphOntologyData);
};

struct GraphOntologySummaryData {
  std::string graph;
  std::string status;
  std::vector<GraphObjectTypeSummaryData> object_types;
  std::vector<GraphLinkTypeSummaryData> link_types;
  uint64_t version = 0;
  uint64_t timestamp = 0;

  MORVEX_RECORD_MEMBERS(GraphOntologySummaryData);
};

}  // namespace morvex::executor::types::graph
