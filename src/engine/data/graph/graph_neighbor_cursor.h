// The continuation cursor of the neighbor listing: where the last hit of a
// page was found (leg, edge type, neighbor id), written as four texts joined
// by U+001F: "o" or "i", the edge type, the neighbor id and the edge's
// destination. Names and ids refuse control characters, so the separator
// never occurs inside a component. The destination is checked on parse but
// not needed to resume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

// Legs are scanned incoming first, then outgoing; a leg's rank is its place
// in that order. `leg` is Incoming or Outgoing, never Both.
uint8_t neighbor_leg_rank(GraphDirection leg);

// Immutable value; any thread.
struct NeighborPosition {
  GraphDirection leg = GraphDirection::Outgoing;
  GraphEdgeType edge_type;
  GraphNodeId neighbor;
};

// Refuses anything but four components (invalid_argument.engine.graph_cursor),
// a first component other than "o" or "i" (same code), then returns the first
// failing check of the destination, the edge type and the neighbor id as
// those checks report it.
diagnostics::EngineResult<NeighborPosition> parse_neighbor_cursor(std::string_view text);

std::string neighbor_cursor_text(GraphDirection leg, const GraphEdgeType& edge_type, const GraphNodeId& neighbor,
                                 const GraphNodeId& destination);

}  // namespace morvex::engine::data::graph
