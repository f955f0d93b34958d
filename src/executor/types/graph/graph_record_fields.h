// What the graph result records share beside their field kinds
// (graph_record_kinds.h): the status a member reader returns, and the held
// form of a JSON value (node and edge properties). A held value keeps its
// objects as a value tree would: members once each (the last of a repeated
// name), in byte order of their names, so both writers print the same order.
// Records built from the engine's properties are already in that form; the
// readers bring read values into it.
//
// API:
//   GraphFieldStatus                         Result<void, JsonReadError>
//   held_json_value(value)                   the value-tree form of any JSON value
//   read_record_list<Item>(value, source)    a sequence of graph records, each by its own reader
//                                            (instantiated for the ontology types, the node items
//                                            and the neighbour and binding hits)
#pragma once

#include "core/json/record_reader.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph {

using GraphFieldStatus = Result<void, core::json::JsonReadError>;

inline core::json::JsonContent held_json_value(const core::json::JsonContent& value) {
  return graph_input::hold_graph_properties(value);
}

template <class Item>
Result<std::vector<Item>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                      core::json::ContentSource source);

}  // namespace morvex::executor::types::graph
