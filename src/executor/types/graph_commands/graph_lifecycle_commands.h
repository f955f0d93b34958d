// The records of the four commands that create, delete, list and describe
// whole graphs, "graph_create", "graph_delete", "graph_list" and
// "graph_get_meta", with their body readers and writers. `as_of` is a commit
// version and `as_of_time` a wall-clock instant; the readers accept both
// together and leave the refusal to the handlers.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"

namespace morvex::executor::types::graph_commands {

struct GraphCreate {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  MORVEX_COMMAND_MEMBERS(GraphCreate);
};

struct GraphDelete {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  bool force = false;  // delete even while the graph still holds visible data
  MORVEX_COMMAND_MEMBERS(GraphDelete);
};

struct GraphList {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::optional<std::string> cursor{};  // the page holds names strictly after this one
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphList);
};

struct GraphGetMeta {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphGetMeta);
};

}  // namespace morvex::executor::types::graph_commands
