/*
 * Describes two paged graph queries as ordered member lists from which their bodies are read and
 * written. The place of a member in its list is its place in an array body.
 */
#include "executor/types/graph_commands/graph_query_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_query_commands {

using core::json::command;

}  // namespace graph_query_commands

// `direction` uses the bare DirectionKind, not the OptionalKind form, so the `outgoing` in the
// record is only an initial value and never stands in for a missing member. The second command
// lists `branch` and `space` itself because its record has no `graph`.
MORVEX_DESCRIBED_COMMAND_IN(graph_query_commands, GraphNeighbors, "graph_neighbors",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id),
                                       cj::field<gb::DirectionKind>("direction", &R::direction),
                                       MORVEX_OPTIONAL(edge_type), MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(graph_query_commands, GraphBindingsForEntity, "graph_bindings_for_entity",
                            command<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space), MORVEX_FIELD(target),
                                       MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit), MORVEX_OPTIONAL(as_of),
                                       MORVEX_OPTIONAL(as_of_time)))

}  // namespace morvex::executor::types::graph_commands
