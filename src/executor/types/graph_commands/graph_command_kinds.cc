/*
 * Holds the readers of the field kinds for held properties, directions and node weights. The first
 * two hand the value straight to the graph input readers, while the weight map is checked and
 * built here.
 */
#include "executor/types/graph_commands/graph_command_kinds.h"

#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_commands::graph_body {

Result<cj::JsonContent, cj::JsonReadError> HeldProperties::read(const cj::JsonContent& value, cj::ContentSource) {
  return graph_input::hold_graph_properties(value);
}

// DirectionKind takes this function as a template argument, so its signature must stay exactly the
// one EnumerationKind declares for Read.
Result<graph_input::GraphDirection, cj::JsonReadError> read_direction(const cj::JsonContent& value) {
  return graph_input::read_graph_direction(value);
}

// Keys are node ids in any order; the map sorts them and a repeated id keeps its later weight.
Result<std::map<std::string, double>, cj::JsonReadError> WeightMapKind::read(const cj::JsonContent& map,
                                                                             cj::ContentSource) {
  if (map.kind != cj::JsonContent::Kind::map)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(map), "a map")));
  std::map<std::string, double> weights;
  for (const cj::JsonEntry& entry : cj::entries_of(map)) {
    MORVEX_ASSIGN_OR_RETURN(double weight, cj::read_f64(entry.value));
    // Entries a: 1, a: 2 end with a at 2; insert would have kept 1.
    weights.insert_or_assign(entry.key, weight);
  }
  return weights;
}

}  // namespace morvex::executor::types::graph_commands::graph_body
