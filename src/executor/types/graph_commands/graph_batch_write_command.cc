#include "executor/types/graph_commands/graph_batch_write_command.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_batch_write_command {

constexpr auto kBatchWrite = core::json::command<GraphBatchWrite>(
    "variant Command::GraphBatchWrite", MORVEX_GRAPH_LOCATION(GraphBatchWrite),
    cj::field<cj::ListKind<gb::TextWritten<graph_input::GraphBatchOperation>>>("operations",
                                                                              &GraphBatchWrite::operations));

}  // namespace graph_batch_write_command

MORVEX_COMMAND_CODECS(GraphBatchWrite, graph_batch_write_command::kBatchWrite, "graph_batch_write")

}  // namespace morvex::executor::types::graph_commands
