// The payloads of a node and an edge in a graph batch write: what the client
// sent, typed only as JSON allows (ids, types, properties and weights are
// judged when the handler converts them; an edge without weight gets its
// default there). Both skip keys they do not know and refuse a member given
// twice; every member is optional, null or left off meaning absent. Read from
// buffered content as an object or an array by position ([properties,
// binding, object_type]; [weight, properties]); written compact in that
// order, absent members left out. Both are described once
// (graph_input_codecs.h), with the members the bulk elements share.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_input/graph_binding.h"

namespace morvex::executor::types::graph_input {

struct GraphNodeData {
  std::optional<core::json::JsonContent> properties;  // held as a value tree holds it
  std::optional<GraphEntityBinding> binding;
  std::optional<std::string> object_type;

  MORVEX_COMMAND_MEMBERS(GraphNodeData);
};

struct GraphEdgeData {
  std::optional<double> weight;
  std::optional<core::json::JsonContent> properties;  // held as a value tree holds it

  MORVEX_COMMAND_MEMBERS(GraphEdgeData);
};

}  // namespace morvex::executor::types::graph_input
