// GraphEdgeData: what an edge carries (a finite weight, optional properties),
// and GraphDirection, the way edges are followed from a node. JSON form of
// edge data: {"weight":<shortest round-trip number>,"properties":{...}},
// properties left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/data/graph/graph_properties.h"

namespace morvex::engine::data::graph {

// Immutable value; any thread.
class GraphEdgeData {
 public:
  // Refuses NaN and infinities (invalid_argument.engine.graph_edge_weight);
  // zero and negative weights are allowed here.
  static diagnostics::EngineResult<GraphEdgeData> create(double weight, std::optional<GraphProperties> properties);

  double weight() const { return weight_; }
  const std::optional<GraphProperties>& properties() const { return properties_; }
  bool operator==(const GraphEdgeData&) const = default;

 private:
  GraphEdgeData(double weight, std::optional<GraphProperties> properties)
      : weight_(weight), properties_(std::move(properties)) {}

  double weight_;
  std::optional<GraphProperties> properties_;
};

// Appends the compact JSON form to `out`.
void write_graph_edge_data_json(std::string& out, const GraphEdgeData& data);

// Readers of a raw direction treat 0 as outgoing, 1 as incoming and every
// other value as both (direction_from_raw).
enum class GraphDirection : uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

// "outgoing", "incoming", "both".
std::string_view name(GraphDirection direction);
GraphDirection direction_from_raw(uint8_t raw);

}  // namespace morvex::engine::data::graph
