// The records of the three commands that address one edge by its triple of
// source node, edge type and destination node: "graph_add_edge",
// "graph_get_edge" and "graph_remove_edge", with their body readers and
// writers. `weight` takes any JSON number as a 64-bit float (none: the
// handler writes 1.0); `properties` takes any JSON value and only the handler
// insists on an object.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"

namespace morvex::executor::types::graph_commands {

struct GraphAddEdge {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string src{};
  std::string edge_type{};
  std::string dst{};
  std::optional<double> weight{};
  std::optional<core::json::JsonContent> properties{};
  MORVEX_COMMAND_MEMBERS(GraphAddEdge);
};

struct GraphGetEdge {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string src{};
  std::string edge_type{};
  std::string dst{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphGetEdge);
};

struct GraphRemoveEdge {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string src{};
  std::string edge_type{};
  std::string dst{};
  MORVEX_COMMAND_MEMBERS(GraphRemoveEdge);
};

}  // namespace morvex::executor::types::graph_commands
