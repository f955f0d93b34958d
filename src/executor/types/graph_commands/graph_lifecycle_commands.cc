/*
 * Describes the bodies of the commands on whole graphs. Three of them open with the shared
 * location fields; the listing names branch and space itself, since its record has no graph
 * member.
 */
#include "executor/types/graph_commands/graph_lifecycle_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

// The location macro expands to three comma-separated fields, and of these only graph is not
// marked optional.
MORVEX_DESCRIBED_COMMAND(GraphCreate, "graph_create", MORVEX_GRAPH_LOCATION(R))
MORVEX_DESCRIBED_COMMAND(GraphDelete, "graph_delete", MORVEX_GRAPH_LOCATION(R), core::json::force_field(&R::force))
MORVEX_DESCRIBED_COMMAND_IN(graph_lifecycle_commands, GraphList, "graph_list",
                            core::json::command<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                   MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit),
                                                   MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND(GraphGetMeta, "graph_get_meta", MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(as_of),
                         MORVEX_OPTIONAL(as_of_time))

}  // namespace morvex::executor::types::graph_commands
