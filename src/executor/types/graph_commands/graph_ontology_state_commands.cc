/*
 * Describes the bodies that freeze a graph's ontology, read it in full or in summary, and page
 * through the nodes of one type. Freezing takes the location alone, and the two reads share a
 * template.
 */
#include "executor/types/graph_commands/graph_ontology_state_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_ontology_state_commands {

using core::json::command;

// The ontology read and its summary take the same fields.
template <class R>
constexpr auto ontology_read(std::string_view variant) {
  // Both as-of fields are independent options here, so a body that gives the two together is still
  // read.
  return command<R>(variant, MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time));
}
}  // namespace graph_ontology_state_commands

// The first argument names the namespace the description is looked up in: ontology_read and the
// bare command are declared only there, so naming another one would not compile.
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_state_commands, GraphFreezeOntology, "graph_freeze_ontology",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R)))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_state_commands, GraphGetOntology, "graph_get_ontology",
                            ontology_read<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_state_commands, GraphOntologySummary, "graph_ontology_summary",
                            ontology_read<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_state_commands, GraphNodesByType, "graph_nodes_by_type",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(object_type),
                                       MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit), MORVEX_OPTIONAL(as_of),
                                       MORVEX_OPTIONAL(as_of_time)))

}  // namespace morvex::executor::types::graph_commands
