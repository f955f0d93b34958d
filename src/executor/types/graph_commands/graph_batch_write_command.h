// The record of "graph_batch_write": node and edge upserts and deletes for
// one graph, applied in list order as one batch, with its body reader and
// writer. The list keeps the order of the JSON array, may be empty and has
// no bound here: the handler applies it as one commit or refuses it whole.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_batch_operation.h"

namespace morvex::executor::types::graph_commands {

struct GraphBatchWrite {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::vector<graph_input::GraphBatchOperation> operations{};
  MORVEX_COMMAND_MEMBERS(GraphBatchWrite);
};

}  // namespace morvex::executor::types::graph_commands
