#include "executor/types/graph_commands/graph_edge_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_edge_commands {

#define MORVEX_GRAPH_EDGE_KEY(R) \
  cj::field("src", &R::src), cj::field("edge_type", &R::edge_type), cj::field("dst", &R::dst)

constexpr auto kAddEdge = core::json::command<GraphAddEdge>(
    "variant Command::GraphAddEdge", MORVEX_GRAPH_LOCATION(GraphAddEdge), MORVEX_GRAPH_EDGE_KEY(GraphAddEdge),
    graph_optional("weight", &GraphAddEdge::weight),
    cj::field<cj::OptionalKind<gb::HeldProperties>>("properties", &GraphAddEdge::properties, cj::optional_member));
constexpr auto kGetEdge = core::json::command<GraphGetEdge>(
    "variant Command::GraphGetEdge", MORVEX_GRAPH_LOCATION(GraphGetEdge), MORVEX_GRAPH_EDGE_KEY(GraphGetEdge),
    graph_optional("as_of", &GraphGetEdge::as_of), graph_optional("as_of_time", &GraphGetEdge::as_of_time));
constexpr auto kRemoveEdge = core::json::command<GraphRemoveEdge>(
    "variant Command::GraphRemoveEdge", MORVEX_GRAPH_LOCATION(GraphRemoveEdge), MORVEX_GRAPH_EDGE_KEY(GraphRemoveEdge));

#undef MORVEX_GRAPH_EDGE_KEY

}  // namespace graph_edge_commands

MORVEX_COMMAND_CODECS(GraphAddEdge, graph_edge_commands::kAddEdge, "graph_add_edge")
MORVEX_COMMAND_CODECS(GraphGetEdge, graph_edge_commands::kGetEdge, "graph_get_edge")
MORVEX_COMMAND_CODECS(GraphRemoveEdge, graph_edge_commands::kRemoveEdge, "graph_remove_edge")

}  // namespace morvex::executor::types::graph_commands
