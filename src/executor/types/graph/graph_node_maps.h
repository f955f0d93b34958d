// Maps keyed by node id, as the graph analytics and traversal results carry
// them: one value per node (a text, a score or a depth), held in byte order of
// the id so both writers print them in that order without sorting. A score
// that is not finite has no JSON number and is written as null, which no
// reader takes back as a score. Read from an object whose members may come
// in any order, a repeated id keeping its last value.
//
// API:
//   NodeTextMap, NodeScoreMap, NodeDepthMap
//   write_node_map(writer, map)             either writer
//   read_node_map_into(out, value)          the record binders' field reader
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "core/json/json_content.h"
#include "executor/types/common/record_elements.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

using NodeTextMap = std::map<std::string, std::string>;
using NodeScoreMap = std::map<std::string, double>;
using NodeDepthMap = std::map<std::string, uint64_t>;

namespace graph_node_maps {

template <common::ResultWriter W>
void write_node_value(W& writer, const std::string& value) {
  writer.string(value);
}
template <common::ResultWriter W>
void write_node_value(W& writer, uint64_t value) {
  writer.unsigned_integer(value);
}
template <common::ResultWriter W>
void write_node_value(W& writer, double value) {
  if (std::isfinite(value)) {
    writer.floating(value);
  } else {
    writer.null();
  }
}

}  // namespace graph_node_maps

template <common::ResultWriter W, class V>
void write_node_map(W& writer, const std::map<std::string, V>& map) {
  writer.begin_object();
  for (const auto& [node_id, value] : map) {
    writer.key(node_id);
    graph_node_maps::write_node_value(writer, value);
  }
  writer.end_object();
}

GraphFieldStatus read_node_map_into(NodeTextMap& out, const core::json::JsonContent* value);
GraphFieldStatus read_node_map_into(NodeScoreMap& out, const core::json::JsonContent* value);
GraphFieldStatus read_node_map_into(NodeDepthMap& out, const core::json::JsonContent* value);

}  // namespace morvex::executor::types::graph
