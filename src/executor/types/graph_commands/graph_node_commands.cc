/*
 * Describes the bodies of the commands that add, get, remove, list and sample nodes. Each opens
 * with the shared location fields, and those for a single node then require its id.
 */
#include "executor/types/graph_commands/graph_node_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

// Only properties need a kind written out, to hold any JSON value as it comes; binding and
// object_type take theirs from the member's type. All three may be left off, so a location and a
// node id make a complete body.
MORVEX_DESCRIBED_COMMAND(GraphAddNode, "graph_add_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id),
                         cj::field<cj::OptionalKind<gb::HeldProperties>>("properties", &R::properties,
                                                                         cj::optional_member),
                         MORVEX_OPTIONAL(binding), MORVEX_OPTIONAL(object_type))
MORVEX_DESCRIBED_COMMAND(GraphGetNode, "graph_get_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id),
                         MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time))
MORVEX_DESCRIBED_COMMAND(GraphRemoveNode, "graph_remove_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id))
MORVEX_DESCRIBED_COMMAND_IN(graph_node_commands, GraphListNodes, "graph_list_nodes",
                            core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(prefix),
                                                   MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit),
                                                   MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND(GraphSample, "graph_sample", MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(count))

}  // namespace morvex::executor::types::graph_commands
