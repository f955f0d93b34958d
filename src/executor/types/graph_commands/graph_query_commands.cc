#include "executor/types/graph_commands/graph_query_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_query_commands {

using core::json::command;

constexpr auto kNeighbors = command<GraphNeighbors>(
    "variant Command::GraphNeighbors", MORVEX_GRAPH_LOCATION(GraphNeighbors),
    cj::field("node_id", &GraphNeighbors::node_id),
    cj::field<gb::DirectionKind>("direction", &GraphNeighbors::direction),
    graph_optional("edge_type", &GraphNeighbors::edge_type), graph_optional("cursor", &GraphNeighbors::cursor),
    graph_optional("limit", &GraphNeighbors::limit), graph_optional("as_of", &GraphNeighbors::as_of),
    graph_optional("as_of_time", &GraphNeighbors::as_of_time));
constexpr auto kBindings = command<GraphBindingsForEntity>(
    "variant Command::GraphBindingsForEntity", graph_optional("branch", &GraphBindingsForEntity::branch),
    graph_optional("space", &GraphBindingsForEntity::space), cj::field("target", &GraphBindingsForEntity::target),
    graph_optional("cursor", &GraphBindingsForEntity::cursor), graph_optional("limit", &GraphBindingsForEntity::limit),
    graph_optional("as_of", &GraphBindingsForEntity::as_of),
    graph_optional("as_of_time", &GraphBindingsForEntity::as_of_time));

}  // namespace graph_query_commands

MORVEX_COMMAND_CODECS(GraphNeighbors, graph_query_commands::kNeighbors, "graph_neighbors")
MORVEX_COMMAND_CODECS(GraphBindingsForEntity, graph_query_commands::kBindings, "graph_bindings_for_entity")

}  // namespace morvex::executor::types::graph_commands
