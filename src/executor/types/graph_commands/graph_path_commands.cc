/*
 * Describes the bodies of three graph analyses as data: a command name, then the members in wire
 * order, each tied to a field of the record. The two aliases give the shared optional kinds one
 * spelling, so `direction` and `budget` are read and written alike wherever they appear. The order
 * of a list is also the order of places in the array form, so the lists are part of the wire
 * format.
 */
#include "executor/types/graph_commands/graph_path_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_path_commands {

using core::json::command;
using Direction = cj::OptionalKind<gb::DirectionKind>;
using Budget = cj::OptionalKind<gb::TextWritten<graph_input::GraphAnalyticsBudget>>;

}  // namespace graph_path_commands

// `source` is a plain field while the tuning members are optional. Here `direction` takes the
// place right after `source` and `edge_types` the next one; "graph_bfs" has the two the other way
// round, with `edge_types` first. Swapping them to match would make existing array bodies put a
// direction where a list is expected.
MORVEX_DESCRIBED_COMMAND_IN(graph_path_commands, GraphSssp, "graph_sssp",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(source),
                                       cj::field<Direction>("direction", &R::direction, cj::optional_member),
                                       MORVEX_OPTIONAL(edge_types),
                                       cj::field<Budget>("budget", &R::budget, cj::optional_member),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(graph_path_commands, GraphPagerank, "graph_pagerank",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(damping),
                                       MORVEX_OPTIONAL(max_iterations), MORVEX_OPTIONAL(tolerance),
                                       cj::field<cj::OptionalKind<gb::WeightMapKind>>("personalization",
                                                                                      &R::personalization,
                                                                                      cj::optional_member),
                                       cj::field<Budget>("budget", &R::budget, cj::optional_member),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(graph_path_commands, GraphBfs, "graph_bfs",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(start), MORVEX_OPTIONAL(max_depth),
                                       MORVEX_OPTIONAL(max_nodes), MORVEX_OPTIONAL(edge_types),
                                       cj::field<Direction>("direction", &R::direction, cj::optional_member),
                                       cj::field<Budget>("budget", &R::budget, cj::optional_member),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))

}  // namespace morvex::executor::types::graph_commands
