#include "executor/types/graph_commands/graph_node_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

MORVEX_DESCRIBED_COMMAND(GraphAddNode, "graph_add_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id),
                         cj::field<cj::OptionalKind<gb::HeldProperties>>("properties", &R::properties,
                                                                         cj::optional_member),
                         graph_optional("binding", &R::binding), graph_optional("object_type", &R::object_type))
MORVEX_DESCRIBED_COMMAND(GraphGetNode, "graph_get_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id),
                         graph_optional("as_of", &R::as_of), graph_optional("as_of_time", &R::as_of_time))
MORVEX_DESCRIBED_COMMAND(GraphRemoveNode, "graph_remove_node", MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(node_id))
MORVEX_DESCRIBED_COMMAND_IN(
    graph_node_commands, GraphListNodes, "graph_list_nodes",
    core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), graph_optional("prefix", &R::prefix),
                           graph_optional("cursor", &R::cursor), graph_optional("limit", &R::limit),
                           graph_optional("as_of", &R::as_of), graph_optional("as_of_time", &R::as_of_time)))
MORVEX_DESCRIBED_COMMAND(GraphSample, "graph_sample", MORVEX_GRAPH_LOCATION(R), graph_optional("count", &R::count))

}  // namespace morvex::executor::types::graph_commands
