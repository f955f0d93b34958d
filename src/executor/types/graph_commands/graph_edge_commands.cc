/*
 * Describes the bodies of the commands that add, get and remove one edge. All three put the edge's
 * key fields right after the graph location and differ only in what follows.
 */
#include "executor/types/graph_commands/graph_edge_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_edge_commands {

// The commas make this three separate arguments of the command call, which is why it is a macro.
// Namespaces do not confine macros, so the #undef below ends it, and that must stay after the last
// use.
#define MORVEX_GRAPH_EDGE_KEY(R) MORVEX_FIELD(src), MORVEX_FIELD(edge_type), MORVEX_FIELD(dst)

}  // namespace graph_edge_commands

// Properties name their kind explicitly so that any JSON value is held: an array such as [1, 2]
// gets through the read.
MORVEX_DESCRIBED_COMMAND_IN(
    graph_edge_commands, GraphAddEdge, "graph_add_edge",
    core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_GRAPH_EDGE_KEY(R), MORVEX_OPTIONAL(weight),
                           cj::field<cj::OptionalKind<gb::HeldProperties>>("properties", &R::properties,
                                                                           cj::optional_member)))
MORVEX_DESCRIBED_COMMAND_IN(graph_edge_commands, GraphGetEdge, "graph_get_edge",
                            core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_GRAPH_EDGE_KEY(R),
                                                   MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(graph_edge_commands, GraphRemoveEdge, "graph_remove_edge",
                            core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_GRAPH_EDGE_KEY(R)))

#undef MORVEX_GRAPH_EDGE_KEY

}  // namespace morvex::executor::types::graph_commands
