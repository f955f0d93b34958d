/*
 * Describes the batch command's body as the graph's location followed by its operations.
 */
#include "executor/types/graph_commands/graph_batch_write_command.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

// `operations` carries no optional flag, unlike the lists of the bulk insert, so leaving it out
// differs from giving an empty array.
MORVEX_DESCRIBED_COMMAND_IN(
    graph_batch_write_command, GraphBatchWrite, "graph_batch_write",
    core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R),
                           cj::field<cj::ListKind<gb::TextWritten<graph_input::GraphBatchOperation>>>("operations",
                                                                                                      &R::operations)))

}  // namespace morvex::executor::types::graph_commands
