// What the graph node, edge and bulk records share: a held `properties`
// value (any JSON value, objects keeping each key once, the later of two
// equal keys winning, in ascending byte order, as a value tree holds them).
//
// API:
//   hold_graph_properties(content)
#pragma once

#include "core/json/json_content.h"

namespace morvex::executor::types::graph_input {

core::json::JsonContent hold_graph_properties(const core::json::JsonContent& content);

}  // namespace morvex::executor::types::graph_input
