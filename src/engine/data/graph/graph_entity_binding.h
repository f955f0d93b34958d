// GraphEntityBinding: a node's binding to one entity of another data model.
// Its JSON form, as branch artifacts carry it:
//   {"target":{"primitive":"kv"|"json"|"vector"|"event"|"graph",
//              "branch":str (left out when absent),"space":str,"key":str}}
// Readers also take the array forms [target] and
// [primitive, branch|null, space, key], skip unknown members, refuse repeated
// ones, and validate the branch, space and key while reading (a refusal is a
// reader error "<code>: <message>").
#pragma once

#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "engine/data/graph/graph_binding_target.h"

namespace morvex::engine::data::graph {

struct GraphEntityBinding {
  GraphBindingTarget target;

  // Primitive, branch (absent vs present counts), space and key alike.
  bool operator==(const GraphEntityBinding&) const = default;
};

void write_graph_entity_binding_json(core::json::JsonWriter& writer, const GraphEntityBinding& binding);

Result<GraphBindingPrimitive, core::json::JsonReadError> read_graph_binding_primitive(
    const core::json::JsonContent& value);
Result<GraphBindingTarget, core::json::JsonReadError> read_graph_binding_target(const core::json::JsonContent& value);
Result<GraphEntityBinding, core::json::JsonReadError> read_graph_entity_binding(const core::json::JsonContent& value);

}  // namespace morvex::engine::data::graph
