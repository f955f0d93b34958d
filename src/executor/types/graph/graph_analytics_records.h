// The results of the whole-graph analyses, one record per command, each the
// `data` of its own Output kind:
//   GraphWccData      {graph, components, component_count}   component of each node, named by its
//                                                            smallest node id
//   GraphLccData      {graph, coefficients}                  local clustering coefficient of each node
//   GraphSsspData     {graph, source, direction, distances, predecessors}
//                                                            reached nodes only; the source has no predecessor
//   GraphPagerankData {graph, ranks, iterations, personalized}
//   GraphCdlpData     {graph, labels}                        community label (a node id) of each node
// Every member is always written, empty maps too; a score that is not finite
// is written as null and is then refused on reading. Read back as an object
// (unknown members skipped, a repeated one refused) or as an array of every
// member.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph/graph_node_maps.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph {

struct GraphWccData {
  std::string graph;
  NodeTextMap components;
  uint64_t component_count = 0;
  MORVEX_RECORD_MEMBERS(GraphWccData);
};

struct GraphLccData {
  std::string graph;
  NodeScoreMap coefficients;
  MORVEX_RECORD_MEMBERS(GraphLccData);
};

struct GraphSsspData {
  std::string graph;
  std::string source;
  graph_input::GraphDirection direction = graph_input::GraphDirection::outgoing;
  NodeScoreMap distances;
  NodeTextMap predecessors;
  MORVEX_RECORD_MEMBERS(GraphSsspData);
};

struct GraphPagerankData {
  std::string graph;
  NodeScoreMap ranks;
  uint64_t iterations = 0;
  bool personalized = false;
  MORVEX_RECORD_MEMBERS(GraphPagerankData);
};

struct GraphCdlpData {
  std::string graph;
  NodeTextMap labels;
  MORVEX_RECORD_MEMBERS(GraphCdlpData);
};

}  // namespace morvex::executor::types::graph
