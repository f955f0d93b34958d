/*
 * Builds checked edge data, renders it as JSON and converts directions from raw bytes and to text.
 * The constructor is private, so a weight has passed the finite check in create before the JSON
 * writer sees it.
 */
#include "engine/data/graph/graph_edge_data.h"

#include <cmath>

#include "core/json/json_writer.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

diagnostics::EngineResult<GraphEdgeData> GraphEdgeData::create(double weight,
                                                               std::optional<GraphProperties> properties) {
  if (!std::isfinite(weight))
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentGraphEdgeWeight,
                                                           "graph edge weight must be finite"));
  return GraphEdgeData(weight, std::move(properties));
}

void write_graph_edge_data_json(std::string& out, const GraphEdgeData& data) {
  core::json::JsonWriter writer(out);
  writer.begin_object();
  writer.key("weight");
  writer.floating(data.weight());
  // Without properties the key is left out here, whereas the stored edge record spells out a null.
  if (data.properties()) {
    writer.key("properties");
    writer.value_tree(data.properties()->value());
  }
  writer.end_object();
}

std::string_view name(GraphDirection direction) {
  switch (direction) {
    case GraphDirection::Outgoing: return "outgoing";
    case GraphDirection::Incoming: return "incoming";
    // Both leaves the switch and shares the return below with values outside the enum.
    case GraphDirection::Both: break;
  }
  return "both";
}

GraphDirection direction_from_raw(uint8_t raw) {
  if (raw == 0) return GraphDirection::Outgoing;
  if (raw == 1) return GraphDirection::Incoming;
  return GraphDirection::Both;
}

}  // namespace morvex::engine::data::graph
