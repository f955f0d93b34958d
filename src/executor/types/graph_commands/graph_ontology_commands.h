// The records of the four commands that edit a graph's draft ontology,
// "graph_define_object_type", "graph_define_link_type",
// "graph_delete_object_type" and "graph_delete_link_type", with their body
// readers and writers. A define replaces the type of the same name; its
// properties arrive as a map read by the property definition's own reader.
// Names and hints are taken as given; the handlers and the graph service
// judge them, and whether the ontology is still a draft.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph/graph_ontology_defs.h"
#include "executor/types/graph_commands/graph_command_body.h"

namespace morvex::executor::types::graph_commands {

struct GraphDefineObjectType {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string name{};
  graph::GraphPropertyMap properties{};
  MORVEX_COMMAND_MEMBERS(GraphDefineObjectType);
};

struct GraphDefineLinkType {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string name{};
  std::string source{};  // object type at the link's source end
  std::string target{};  // object type at the link's target end
  std::optional<std::string> cardinality{};
  graph::GraphPropertyMap properties{};
  MORVEX_COMMAND_MEMBERS(GraphDefineLinkType);
};

struct GraphDeleteObjectType {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string name{};
  MORVEX_COMMAND_MEMBERS(GraphDeleteObjectType);
};

struct GraphDeleteLinkType {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string name{};
  MORVEX_COMMAND_MEMBERS(GraphDeleteLinkType);
};

}  // namespace morvex::executor::types::graph_commands
