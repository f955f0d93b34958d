/*
 * Reads a JSON object into a map keyed by node id. The three overloads differ only in the reader
 * they pass for a member's value; the shared template checks the shape, gathers the pairs and
 * sorts them once.
 */
#include "executor/types/graph/graph_node_maps.h"

#include "core/json/json_messages.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_node_maps {

template <class V, class Read>
GraphFieldStatus read_map(NodeMap<V>& out, const cj::JsonContent* value, Read read) {
  if (value->kind != cj::JsonContent::Kind::map)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(*value), "a map")));
  std::vector<typename NodeMap<V>::value_type> entries;
  entries.reserve(cj::member_count(*value));
  for (const cj::JsonEntry& entry : cj::entries_of(*value)) {
    MORVEX_ASSIGN_OR_RETURN(V item, read(entry.value));
    entries.emplace_back(entry.key, std::move(item));
  }
  // Assigned only after every member has been read, so a value that is refused leaves `out` as it
  // was. Members b=1, a=2, b=3 end as a=2, b=3.
  out = NodeMap<V>::keeping_last(std::move(entries));
  return {};
}

}  // namespace graph_node_maps

GraphFieldStatus read_node_map_into(NodeTextMap& out, const cj::JsonContent* value) {
  return graph_node_maps::read_map(out, value, cj::read_string);
}

GraphFieldStatus read_node_map_into(NodeScoreMap& out, const cj::JsonContent* value) {
  return graph_node_maps::read_map(out, value, cj::read_f64);
}

GraphFieldStatus read_node_map_into(NodeDepthMap& out, const cj::JsonContent* value) {
  return graph_node_maps::read_map(out, value, cj::read_u64);
}

}  // namespace morvex::executor::types::graph
