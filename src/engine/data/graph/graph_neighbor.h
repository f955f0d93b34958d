// One hit of the neighbor listing and a page of them: the neighbor node, the
// edge that reaches it (carrying the commit point of the adjacency row it was
// read from), the leg that found it, and the status of the neighbor's bound
// entity when it has a binding. Owned values handed to the caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_outcome.h"

namespace morvex::engine::data::graph {

struct GraphNeighbor {
  GraphNode node;
  GraphEdge edge;
  // Outgoing or Incoming, never Both.
  GraphDirection direction = GraphDirection::Outgoing;
  std::optional<GraphBindingTargetStatus> target_status;

  bool operator==(const GraphNeighbor&) const = default;
};

// Invariant: has_more exactly when next_cursor is present.
struct GraphNeighborPage {
  std::vector<GraphNeighbor> neighbors;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};

}  // namespace morvex::engine::data::graph
