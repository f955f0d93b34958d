// The records of the five commands on the nodes of one graph,
// "graph_add_node", "graph_get_node", "graph_remove_node",
// "graph_list_nodes" and "graph_sample", with their body readers and writers.
// `properties` takes any JSON value and only the handler insists on an
// object; an absent `limit` or `count` is left for the handler to size (100
// nodes a page, 10 sampled), so a written command leaves it out too.
//
// API:
//   GraphAddNode, GraphGetNode, GraphRemoveNode, GraphListNodes, GraphSample
//   read_graph_<command>(body)       body: the command's map or sequence, without the tag
//   record.serialize(writer)         the whole command object, absent fields left out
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

GraphReadResult<GraphAddNode> read_graph_add_node(const core::json::JsonContent& body);
GraphReadResult<GraphGetNode> read_graph_get_node(const core::json::JsonContent& body);
GraphReadResult<GraphRemoveNode> read_graph_remove_node(const core::json::JsonContent& body);
GraphReadResult<GraphListNodes> read_graph_list_nodes(const core::json::JsonContent& body);
GraphReadResult<GraphSample> read_graph_sample(const core::json::JsonContent& body);

}  // namespace morvex::executor::types::graph_commands
