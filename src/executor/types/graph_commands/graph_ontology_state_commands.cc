#include "executor/types/graph_commands/graph_ontology_state_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_ontology_state_commands {

using core::json::command;

constexpr auto kFreeze =
    command<GraphFreezeOntology>("variant Command::GraphFreezeOntology", MORVEX_GRAPH_LOCATION(GraphFreezeOntology));

// The ontology read and its summary take the same fields.
template <class R>
constexpr auto ontology_read(std::string_view variant) {
  return command<R>(variant, MORVEX_GRAPH_LOCATION(R), graph_optional("as_of", &R::as_of),
                    graph_optional("as_of_time", &R::as_of_time));
}
constexpr auto kGetOntology = ontology_read<GraphGetOntology>("variant Command::GraphGetOntology");
constexpr auto kSummary = ontology_read<GraphOntologySummary>("variant Command::GraphOntologySummary");
constexpr auto kNodesByType = command<GraphNodesByType>(
    "variant Command::GraphNodesByType", MORVEX_GRAPH_LOCATION(GraphNodesByType),
    cj::field("object_type", &GraphNodesByType::object_type), graph_optional("cursor", &GraphNodesByType::cursor),
    graph_optional("limit", &GraphNodesByType::limit), graph_optional("as_of", &GraphNodesByType::as_of),
    graph_optional("as_of_time", &GraphNodesByType::as_of_time));

}  // namespace graph_ontology_state_commands

MORVEX_COMMAND_CODECS(GraphFreezeOntology, graph_ontology_state_commands::kFreeze, "graph_freeze_ontology")
MORVEX_COMMAND_CODECS(GraphGetOntology, graph_ontology_state_commands::kGetOntology, "graph_get_ontology")
MORVEX_COMMAND_CODECS(GraphOntologySummary, graph_ontology_state_commands::kSummary, "graph_ontology_summary")
MORVEX_COMMAND_CODECS(GraphNodesByType, graph_ontology_state_commands::kNodesByType, "graph_nodes_by_type")

}  // namespace morvex::executor::types::graph_commands
