// The records of the two graph writes that act on many nodes at once: a bulk
// load of nodes and edges into one graph ("graph_bulk_insert") and a delete
// policy applied to the nodes bound to one entity of another data model
// ("graph_apply_delete_policy"), with their body readers and writers. The
// lists default to empty but refuse null, so an array body that gives
// `chunk_size` holds arrays before it; the chunk size is bounded by the graph
// service, not here. The policy command names the bound entity, no graph.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_bulk_elements.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

struct GraphBulkInsert {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::vector<graph_input::GraphBulkNode> nodes{};  // in the given order, repeated ids kept
  std::vector<graph_input::GraphBulkEdge> edges{};
  std::optional<uint64_t> chunk_size{};  // 0 stays 0
  MORVEX_COMMAND_MEMBERS(GraphBulkInsert);
};

struct GraphApplyDeletePolicy {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  graph_input::GraphBindingTarget target{};
  graph_input::GraphDeletePolicy policy = graph_input::GraphDeletePolicy::cascade;
  MORVEX_COMMAND_MEMBERS(GraphApplyDeletePolicy);
};

}  // namespace morvex::executor::types::graph_commands
