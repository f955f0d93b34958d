// The records of the four commands that freeze and read a graph's ontology,
// "graph_freeze_ontology", "graph_get_ontology", "graph_ontology_summary" and
// "graph_nodes_by_type", with their body readers and writers. The freeze
// always acts on the current state, so it has no as-of fields. `as_of` is a
// commit version and `as_of_time` a wall-clock instant; the readers accept
// both together and leave the refusal, like the default page size, to the
// handlers.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"

namespace morvex::executor::types::graph_commands {

struct GraphFreezeOntology {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  MORVEX_COMMAND_MEMBERS(GraphFreezeOntology);
};

struct GraphGetOntology {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphGetOntology);
};

struct GraphOntologySummary {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphOntologySummary);
};

struct GraphNodesByType {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string object_type{};
  std::optional<std::string> cursor{};  // the page begins after this node id
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphNodesByType);
};

}  // namespace morvex::executor::types::graph_commands
