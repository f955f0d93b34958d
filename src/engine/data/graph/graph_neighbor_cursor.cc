/*
 * Writes and reads back the text that marks where a page of neighbors ended. neighbor_cursor_text
 * joins the components and parse_neighbor_cursor splits and validates them, so both must keep the
 * same component order and leg letters.
 */
#include "engine/data/graph/graph_neighbor_cursor.h"

#include <vector>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

namespace {

constexpr char kNeighborCursorSeparator = '\x1f';

EngineError neighbor_cursor_error(std::string_view message) {
  return EngineError::build(engine_codes::kInvalidArgumentGraphCursor, std::string(message));
}

}  // namespace

uint8_t neighbor_leg_rank(GraphDirection leg) { return leg == GraphDirection::Incoming ? 0 : 1; }

diagnostics::EngineResult<NeighborPosition> parse_neighbor_cursor(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty parts are kept, so n separators give n + 1 parts: empty text yields one part, and a
  // valid cursor with a separator appended yields five and is refused.
  while (true) {
    const size_t at = text.find(kNeighborCursorSeparator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() != 4) {
    return std::unexpected(
        neighbor_cursor_error("graph neighbor cursor does not have the four components this listing produces"));
  }
  GraphDirection leg;
  if (parts[0] == "o") {
    leg = GraphDirection::Outgoing;
  } else if (parts[0] == "i") {
    leg = GraphDirection::Incoming;
  } else {
    return std::unexpected(
        neighbor_cursor_error("graph neighbor cursor names a direction this listing never produces"));
  }
  // The destination is built only to be checked and is then dropped.
  MORVEX_TRY(GraphNodeId::create(std::string(parts[3])));
  MORVEX_ASSIGN_OR_RETURN(auto edge_type, GraphEdgeType::create(std::string(parts[1])));
  MORVEX_ASSIGN_OR_RETURN(auto neighbor, GraphNodeId::create(std::string(parts[2])));
  return NeighborPosition{leg, std::move(edge_type), std::move(neighbor)};
}

std::string neighbor_cursor_text(GraphDirection leg, const GraphEdgeType& edge_type, const GraphNodeId& neighbor,
                                 const GraphNodeId& destination) {
  std::string text = leg == GraphDirection::Outgoing ? "o" : "i";
  // Iterates over pointers because an initializer list of strings would copy each one.
  for (const std::string* part : {&edge_type.as_str(), &neighbor.as_str(), &destination.as_str()}) {
    text.push_back(kNeighborCursorSeparator);
    text += *part;
  }
  return text;
}

}  // namespace morvex::engine::data::graph
