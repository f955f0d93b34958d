// The records of the five commands on the nodes of one graph,
// "graph_add_node", "graph_get_node", "graph_remove_node",
// "graph_list_nodes" and "graph_sample", with their body readers and writers.
// `properties` takes any JSON value and only the handler insists on an
// object; an absent `limit` or `count` is left for the handler to size (100
// nodes a page, 10 sampled), so a written command leaves it out too.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_binding.h"

namespace morvex::executor::types::graph_commands {

struct GraphAddNode {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string node_id{};
  std::optional<core::json::JsonContent> properties{};
  std::optional<graph_input::GraphEntityBinding> binding{};
  std::optional<std::string> object_type{};
  MORVEX_COMMAND_MEMBERS(GraphAddNode);
};

struct GraphGetNode {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string node_id{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphGetNode);
};

struct GraphRemoveNode {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string node_id{};
  MORVEX_COMMAND_MEMBERS(GraphRemoveNode);
};

struct GraphListNodes {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<std::string> prefix{};
  std::optional<std::string> cursor{};  // the page goes on after this node id
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphListNodes);
};

struct GraphSample {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<uint64_t> count{};  // 0 stays 0
  MORVEX_COMMAND_MEMBERS(GraphSample);
};

}  // namespace morvex::executor::types::graph_commands
