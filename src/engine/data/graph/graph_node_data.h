// GraphNodeData: what a node carries: optional properties, an optional
// binding and an optional ontology object type. JSON form (branch artifacts):
//   {"properties":{...},"binding":{"target":{...}},"object_type":str}
// each member left out when absent, so an empty node data is {}. The reader
// also takes [properties, binding, object_type] with trailing elements left
// off, treats null as absent, skips unknown members and refuses repeated ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_read_error.h"
#include "core/result.h"
#include "engine/data/graph/graph_entity_binding.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_properties.h"

namespace morvex::engine::data::graph {

struct GraphNodeData {
  std::optional<GraphProperties> properties;
  std::optional<GraphEntityBinding> binding;
  std::optional<GraphTypeName> object_type;

  GraphNodeData with_object_type(GraphTypeName type) && {
    object_type = std::move(type);
    return std::move(*this);
  }

  bool operator==(const GraphNodeData&) const = default;
};

// Appends the compact JSON form to `out`.
void write_graph_node_data_json(std::string& out, const GraphNodeData& data);
Result<GraphNodeData, core::json::JsonReadError> read_graph_node_data_json(std::string_view text);

}  // namespace morvex::engine::data::graph
