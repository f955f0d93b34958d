// The records of the two paged graph queries that reach past one node or
// edge: the neighbours of a node ("graph_neighbors") and the nodes bound to
// one entity ("graph_bindings_for_entity"), with their body readers and
// writers. `direction` has no default and refuses null; `target` names the
// entity by its own data model, branch, space and key, while the command's
// `branch` and `space` choose where graphs are searched.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

struct GraphNeighbors {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string node_id{};
  graph_input::GraphDirection direction = graph_input::GraphDirection::outgoing;
  std::optional<std::string> edge_type{};  // none: edges of every type
  std::optional<std::string> cursor{};
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphNeighbors);
};

struct GraphBindingsForEntity {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  graph_input::GraphBindingTarget target{};
  std::optional<std::string> cursor{};
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphBindingsForEntity);
};

}  // namespace morvex::executor::types::graph_commands
